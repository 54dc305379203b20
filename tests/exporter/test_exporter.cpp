// sentrova-exporter in-process against wdsim: routing and refusals, deadlines,
// one request per server for concurrent scrapes, bounded parallel probes,
// settings-file reloads, and exposition output for any comm-port bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <future>
#include <algorithm>
#include <sstream>
#include <thread>


#include "ExporterOptions.h"
#include "ExporterRunner.h"
#include "ExporterServer.h"
#include "FailureLog.h"
#include "HttpClient.h"
#include "Probe.h"
#include "ProbeScheduler.h"
#include "ProgramRun.h"
#include "SettingsText.h"
#include "StatusFormat.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// True when the text is well-formed UTF-8 (no overlong forms, surrogates or
// code points above U+10FFFF).
bool ValidUtf8(const std::string& s)
{
    // The lead byte fixes the sequence length n and supplies the top bits of the code point; each
    // continuation byte then adds six more. For C3 A9, n is 2, cp starts as 3 and ends as (3 << 6)
    // | 0x29 = 0xE9. An empty string passes.
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // This must come before the inner loop, which reads up to s[i + n - 1]. A text cut off
        // inside a sequence is refused here and not read past its end.
        if (i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (b & 0x3F);
        }
        // Indexed by n, which is 2 to 4 here, so the first two entries are padding. Each value is
        // the smallest code point that needs n bytes: C0 AF decodes to 0x2F, below 0x80, and is
        // refused as overlong.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

// Gives each test its own directory and the path of a settings file in it. The file does not exist
// yet, so a test writes it before it starts an exporter.
class Exporter : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to build
        // paths from an empty directory name.
        ASSERT_FALSE(dir.Path().empty());
        settings = dir.Path() + "/sentrovaSettings.ini";
    }
    TempDir dir;
    std::string settings;
};

TEST(ExporterOptions, CommandLines)
{
    // One row per command line. Host, port, timeout and allow are compared only for rows that
    // expect Run; in the other rows they are fillers.
    struct Case {
        std::vector<std::string> args;
        TParseOutcome outcome;
        const char* host;
        unsigned port;
        // The option is given in seconds and may have a fraction, while the result is compared in
        // milliseconds: "2.5" must give 2500.
        long long timeoutMs;
        bool allow;
    } cases[] = {
        {{}, TParseOutcome::Run, "127.0.0.1", 9753, 5000, false},
        {{"--listen", "0.0.0.0:9100", "--timeout", "2.5", "--allow-address"}, TParseOutcome::Run, "0.0.0.0", 9100,
         2500, true},
        {{"--listen", "[::1]:0"}, TParseOutcome::Run, "::1", 0, 5000, false},
        {{"--config", "/x/y.ini"}, TParseOutcome::Run, "127.0.0.1", 9753, 5000, false},
        {{"--listen", "9100"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--listen", "host:70000"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout", "0"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout", "-1"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout", "5s"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout", "nan"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout", "120"}, TParseOutcome::Run, "127.0.0.1", 9753, 120000, false},
        {{"--timeout", "121"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--max-scrape-timeout", "121"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--max-scrape-timeout", "30"}, TParseOutcome::Run, "127.0.0.1", 9753, 5000, false},
        {{"--max-waiting", "0"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--max-parallel", "0"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--bogus"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--timeout"}, TParseOutcome::Error, "", 0, 0, false},
        {{"stray"}, TParseOutcome::Error, "", 0, 0, false},
        {{"--help"}, TParseOutcome::Help, "", 0, 0, false},
        {{"--version"}, TParseOutcome::Version, "", 0, 0, false},
    };
    for (const Case& c : cases) {
        // The parser takes char* as main does, so it needs writable strings; the row itself is
        // const and is copied.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "sentrova-exporter");
        std::vector<char*> argv;
        // The pointers are taken after the program name is inserted, because the insertion can
        // move the strings. From here on args must not change while argv is in use.
        for (auto& a : args)
            argv.push_back(&a[0]);
        // As in main, argv ends with a null pointer that argc does not count; argc comes from
        // args.size().
        argv.push_back(nullptr);
        TExporterOptions o;
        std::string message;
        const std::string what = testing::PrintToString(c.args);
        ASSERT_EQ(ParseExporterOptions(static_cast<int>(args.size()), argv.data(), o, message), c.outcome) << what;
        // A refused command line must also say why, since the message is all the user gets.
        if (c.outcome == TParseOutcome::Error) {
            EXPECT_FALSE(message.empty()) << what;
        }
        if (c.outcome != TParseOutcome::Run)
            continue;
        EXPECT_EQ(o.listenHost, c.host) << what;
        EXPECT_EQ(o.listenPort, c.port) << what;
        EXPECT_EQ(o.timeout.count(), c.timeoutMs) << what;
        EXPECT_EQ(o.allowAddress, c.allow) << what;
    }
}

TEST(ExporterOptions, ProbeTimeoutFromTheScrape)
{
    // The fallback comes back whole when the header is missing, not a number, negative or
    // infinite. A usable header loses a margin of 500 ms, so 10 s gives 9500.
    const milliseconds fallback(5000);
    EXPECT_EQ(ProbeTimeout("", fallback).count(), 5000);
    EXPECT_EQ(ProbeTimeout("10", fallback).count(), 9500);
    EXPECT_EQ(ProbeTimeout("0.8", fallback).count(), 400);  // half when the margin would eat more
    EXPECT_EQ(ProbeTimeout("abc", fallback).count(), 5000);
    EXPECT_EQ(ProbeTimeout("-3", fallback).count(), 5000);
    EXPECT_EQ(ProbeTimeout("inf", fallback).count(), 5000);
    // A day asked for is cut to the ceiling before the margin.
    EXPECT_EQ(ProbeTimeout("86400", fallback, milliseconds(30000)).count(), 29500);
    // With no ceiling passed the default one applies: a day is cut to 120 s, and the margin leaves
    // 119500 ms.
    EXPECT_EQ(ProbeTimeout("86400", fallback).count(), 119500);
    // A ceiling above the requested time changes nothing.
    EXPECT_EQ(ProbeTimeout("10", fallback, milliseconds(30000)).count(), 9500);
}

TEST(ExporterFailureLog, ClientTextCannotForgeLinesOrDriveTheTerminal)
{
    // In the rows, the NUL text is built with an explicit length of 7, or it would end at the NUL.
    // The literal before "fig" is split because f is a hex digit and would be taken into the \xa4
    // escape.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Rack 1", "Rack 1"},
        {"a\nb", "a\\nb"},
        {"x\n2027-01-01T00:00:00Z probe of y failed", "x\\n2027-01-01T00:00:00Z probe of y failed"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash", "back\\\\slash"},
        {"K\xc3\xa4" "fig \xe2\x82\xac", "K\xc3\xa4" "fig \xe2\x82\xac"},  // UTF-8 kept
        {"c1 \xc2\x85 \xc2\x9b", "c1 \\u0085 \\u009b"},                 // C1 controls as UTF-8
        {"latin1 \xe4 \x9b", "latin1 \\xe4 \\x9b"},                        // not UTF-8
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LogText(c.in), c.out) << c.in;
}

TEST(ExporterFailureLog, EachRefusalOncePerTargetAndReason)
{
    // An unnamed temporary file stands in for the log's output stream, so the test can read back
    // exactly what was written.
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    TRefusalLog log(out);
    // The return value says whether a line was written. Target and reason together form the key:
    // the repeat is dropped, while the same target with another reason, or another target with the
    // same reason, is logged.
    EXPECT_TRUE(log.Refused("Gone rack", "unknown_target", "no watchdog is named 'Gone rack'"));
    EXPECT_FALSE(log.Refused("Gone rack", "unknown_target", "no watchdog is named 'Gone rack'"));
    EXPECT_TRUE(log.Refused("Gone rack", "too_many_waiting", "8 scrapes already wait"));
    EXPECT_TRUE(log.Refused("Other\n", "unknown_target", "no watchdog is named 'Other\n'"));
    // The stream was just written to; C requires a repositioning call before the same stream is
    // read.
    std::rewind(out);
    std::string text;
    char buf[512];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
        text.append(buf, n);
    std::fclose(out);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // Four calls with one repeat give three lines. The last call has a newline in both its target
    // and its message, so a single unescaped one would raise this count.
    EXPECT_EQ(lines, 3u) << text;
    EXPECT_NE(text.find("probe of 'Gone rack' refused (unknown_target): no watchdog is named 'Gone rack'\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("probe of 'Other\\n' refused (unknown_target)"), std::string::npos) << text;
}

TEST(ExporterProbe, CommPortBytesGiveValidExposition)
{
    TWdOutcome r;
    // Quotes, backslashes, a newline, a valid two-byte letter, then bytes
    // that are no UTF-8 at all; the field holds 20 bytes with no NUL. Not
    // UTF-8 as a whole, so every byte is read as Latin-1, as the window and
    // the command line read it.
    const char port[20] = {'a', '"', 'b', '\\', 'c', '\n', '\xC3', '\xA9', '\xFF', '\xC3',
                           'x', '\xE2', '\x82', '\xF0', '\x9F', '\x98', '\x80', 'z', 'z', 'z'};
    // Exactly 20 bytes are copied and no terminator follows, so a renderer that treated the field
    // as a C string would run past its end.
    std::memcpy(r.status.commPort, port, sizeof port);
    // The largest 32-bit unsigned value: a signed conversion would print -1, and a rounded
    // floating-point form would lose digits.
    r.status.resetsCount = 4294967295u;
    const std::string text = RenderProbe(r);
    EXPECT_TRUE(ValidUtf8(text));
    // The quote, the backslash and the newline are escaped with a backslash. Every byte from 0x80
    // up becomes two bytes: C3 turns into C3 83, A9 into C2 A9 and FF into C3 BF, even where C3 A9
    // would have been a valid letter by itself.
    EXPECT_NE(text.find("sentrova_info{comm_port=\"a\\\"b\\\\c\\n\xC3\x83\xC2\xA9\xC3\xBF\xC3\x83x\xC3\xA2\xC2\x82"
                        "\xC3\xB0\xC2\x9F\xC2\x98\xC2\x80zzz\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\nsentrova_resets_total 4294967295\n"), std::string::npos) << text;
}

// The label is the text the command line's JSON and the window show.
TEST(ExporterProbe, CommPortLabelIsTheTextEveryProgramShows)
{
    // The inputs are plain ASCII, valid UTF-8, a lone Latin-1 byte, and a valid letter next to a
    // byte that makes the whole text invalid.
    for (const char* bytes : {"COM1", "ttyS\xC3\xA9", "COM\xE9", "\xFF\xC3\xA9"}) {
        TWdOutcome r;
        // At most size - 1 bytes are copied and the rest up to there is zero-filled. A new outcome
        // is made in each round, so no bytes of a longer name stay behind.
        std::strncpy(r.status.commPort, bytes, sizeof r.status.commPort - 1);
        const std::string text = RenderProbe(r);
        const std::string json = StatusToJson(TWdTarget{}, r.status)["comm_port"];
        EXPECT_EQ(json, DeviceText(bytes));
        // The JSON value can be searched for unescaped because none of the inputs contains a
        // quote, a backslash or a newline.
        EXPECT_NE(text.find("sentrova_info{comm_port=\"" + json + "\"} 1\n"), std::string::npos) << text;
    }
}

TEST(ExporterProbe, DownCarriesNothingAboutTheDevice)
{
    const std::string text = RenderProbe(TWdOutcome::Failure(TWdError::Timeout, "x"));
    // The leading newline ties the match to the start of a line, so the name inside a comment line
    // or at the end of a longer name does not count. Most searches for a sample in these tests do
    // the same.
    EXPECT_NE(text.find("\nsentrova_up 0\n"), std::string::npos);
    EXPECT_NE(text.find("\nsentrova_probe_duration_seconds "), std::string::npos);
    // The device's metrics must be absent, not zero: a zero would read as a measured value, and a
    // counter falling to zero as a restart.
    for (const char* name : {"sentrova_info", "sentrova_resets_total", "sentrova_log_entries", "sentrova_beeping"})
        EXPECT_EQ(text.find(name), std::string::npos) << name;
}

TEST(ExporterFailureLog, OneLinePerTargetWithinTheInterval)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // An hour is far longer than the test runs, so the second failure of "a" is sure to fall
    // within the interval.
    TFailureLog log(f, std::chrono::seconds(3600));
    EXPECT_TRUE(log.Failed("a", "timeout", "no reply"));
    EXPECT_FALSE(log.Failed("a", "timeout", "no reply"));
    EXPECT_TRUE(log.Failed("b", "refused", "connection refused"));
    // A second log on the same stream keeps its own memory of targets. With an interval of zero,
    // both failures of "a" are due at once.
    TFailureLog every(f, std::chrono::seconds(0));
    EXPECT_TRUE(every.Failed("a", "refused", "first"));
    EXPECT_TRUE(every.Failed("a", "refused", "second"));
    std::rewind(f);
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, f) != nullptr)
        text += buf;
    std::fclose(f);
    EXPECT_NE(text.find("probe of a failed (timeout): no reply\n"), std::string::npos) << text;
    EXPECT_NE(text.find("probe of b failed (refused): connection refused\n"), std::string::npos) << text;
    // Two lines come from the first log, one each for a and b, and two from the log without an
    // interval.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
}

TEST(ExporterScheduler, ProbesOfDifferentServersRunInParallelUpToTheBound)
{
    std::vector<std::unique_ptr<WdsimProcess>> sims;
    for (int i = 0; i < 4; ++i) {
        // The delay keeps the first probes running while the others arrive; with instant replies
        // the bound might never be reached.
        sims.push_back(std::make_unique<WdsimProcess>(std::vector<std::string>{"--delay-ms", "300"}));
        ASSERT_TRUE(sims.back()->Ok());
    }
    TProbeScheduler scheduler(2);
    std::vector<std::future<TWdOutcome>> results;
    // One deadline covers waiting for a slot as well as the probe. Four probes, two at a time at
    // 300 ms each, need about 600 ms, so 20 s leaves ample room for a slow machine.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    // The port is copied into each task, while scheduler and deadline are captured by reference.
    // That holds because every future is waited for below, before those locals go away.
    for (auto& sim : sims)
        results.push_back(std::async(std::launch::async, [&, port = sim->Port()] {
            return scheduler.Probe("127.0.0.1", port, deadline);
        }));
    for (auto& r : results) {
        const TWdOutcome result = r.get();
        EXPECT_TRUE(result.Ok()) << result.text;
    }
    // The exact value tests both sides: 1 would mean the probes ran one after another, and 3 or
    // more that the bound was broken. It is read after all results are in, so it is final.
    EXPECT_EQ(scheduler.PeakRunning(), 2u);
    EXPECT_EQ(scheduler.Running(), 0u);
}

TEST_F(Exporter, NameThatIsNotConfiguredIsRefused)
{
    // Nothing needs to listen on port 1, since each request below is refused before a probe could
    // start.
    WriteAll(settings, SettingsText{{"rack 1", "127.0.0.1", 1}}.Text());
    RunningExporter exporter(settings);
    ASSERT_TRUE(exporter.ok);
    // An unknown name, an empty target and a missing parameter must all end as a client error, not
    // as a probe that is down.
    for (const char* path : {"/probe?target=rack%202", "/probe?target=", "/probe"}) {
        auto res = exporter.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 400) << path;
    }
    auto res = exporter.Get("/probe?target=rack%202");
    EXPECT_NE(res->body.find("no watchdog is named 'rack 2'"), std::string::npos) << res->body;
}

TEST_F(Exporter, AddressOnlyWithAllowAddress)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    // The list is empty, so the target cannot match a name and can only be taken as an address.
    WriteAll(settings, SettingsText().Text());
    const std::string path = "/probe?target=127.0.0.1:" + std::to_string(sim.Port());
    {
        // The block ends this exporter before the second one starts on the same settings file. The
        // same path is then asked of both, so the option alone makes the difference.
        RunningExporter exporter(settings);
        ASSERT_TRUE(exporter.ok);
        auto res = exporter.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_NE(res->body.find("--allow-address"), std::string::npos) << res->body;
    }
    TExporterOptions allow;
    allow.allowAddress = true;
    RunningExporter exporter(settings, allow);
    ASSERT_TRUE(exporter.ok);
    auto res = exporter.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos) << res->body;
}

// Targets are the core's: a listed name first, then HOST:PORT, a name given
// twice refused; an IPv6 server is probed like any other and its address
// reads [addr]:port.
TEST_F(Exporter, TargetsAreResolvedAsEveryProgramResolvesThem)
{
    WdsimProcess six({"--bind", "::1"});
    ASSERT_TRUE(six.Ok());
    const std::string port = std::to_string(six.Port());
    // The two "twin" entries differ in their port, so picking either would be a guess. Neither
    // port is contacted, because the name is refused first.
    WriteAll(settings, SettingsText({{"six", "::1", six.Port()}, {"twin", "::1", 1}, {"twin", "::1", 2}}));
    TExporterOptions allow;
    allow.allowAddress = true;
    RunningExporter exporter(settings, allow);
    ASSERT_TRUE(exporter.ok);
    // The second target is [::1]:port with its brackets and colons percent-encoded. The first goes
    // by name and the second by address, and both reach the same server.
    for (const std::string& target : {std::string("six"), "%5B%3A%3A1%5D%3A" + port}) {
        auto res = exporter.Get("/probe?target=" + target);
        ASSERT_TRUE(res) << target;
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos) << target << ": " << res->body;
    }
    auto twin = exporter.Get("/probe?target=twin");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->status, 400);
    EXPECT_NE(twin->body.find("more than one watchdog is named 'twin'"), std::string::npos) << twin->body;
    const std::string metrics = exporter.Get("/metrics")->body;
    // The name and the address each count as one successful probe. The ambiguous name is counted
    // as a refusal instead and does not appear here.
    EXPECT_NE(metrics.find("sentrova_exporter_probes_total{result=\"ok\"} 2\n"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("reason=\"ambiguous_target\"} 1\n"), std::string::npos) << metrics;
    const std::string index = exporter.Get("/")->body;
    EXPECT_NE(index.find("<td>[::1]:" + port + "</td>"), std::string::npos) << index;
}

// The one rule for usable entries: every unspecified address and a bad port
// is down with the result "config", and nothing is asked of anyone.
TEST_F(Exporter, UnusableEntriesAreDownWithoutAProbe)
{
    WriteAll(settings, SettingsText{{"v4", "0.0.0.0", 4000},
                                     {"v6", "::", 4000},
                                     {"v6b", "[::]", 4000},
                                     {"noport", "127.0.0.1", 0}}.Text());
    TExporterOptions allow;
    allow.allowAddress = true;
    RunningExporter exporter(settings, allow);
    ASSERT_TRUE(exporter.ok);
    for (const char* target : {"v4", "v6", "v6b", "noport", "%5B%3A%3A%5D%3A4000", "0.0.0.0%3A4000"}) {
        auto res = exporter.Get(std::string("/probe?target=") + target);
        ASSERT_TRUE(res) << target;
        // These targets are known but unusable, so the scrape succeeds and reports down. Status
        // 400 is kept for targets that cannot be resolved.
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_NE(res->body.find("\nsentrova_up 0\n"), std::string::npos) << target << ": " << res->body;
    }
    const std::string metrics = exporter.Get("/metrics")->body;
    // Four names and two addresses make six.
    EXPECT_NE(metrics.find("sentrova_exporter_probes_total{result=\"config\"} 6\n"), std::string::npos) << metrics;
    // A connection attempt to a port where nobody listens would have been counted as refused, so a
    // zero here supports that none was made.
    EXPECT_NE(metrics.find("sentrova_exporter_probes_total{result=\"refused\"} 0\n"), std::string::npos) << metrics;
}

// --config follows the rule of every program: a relative file is the working
// directory's, and a missing one is a usage error naming its absolute path.
TEST(ExporterProgram, ConfigPathFromTheWorkingDirectory)
{
    TempDir dir;
    WriteAll(dir.Path() + "/rel.ini", SettingsText{{"rack", "127.0.0.1", 4000}}.Text());
    // HOME points into the test's directory, so neither run can pick up files from the real home
    // of whoever runs the tests.
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", dir.Path() + "/home"}};
    const ProgramResult missing =
        RunProgram(SENTROVA_EXPORTER_PATH, {"--config", "none.ini", "--listen", "127.0.0.1:0"}, env, dir.Path());
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("settings file " + dir.Path() + "/none.ini does not exist"), std::string::npos)
        << missing.err;

    // It serves until stopped: the time limit ends it once it said what it reads.
    const ProgramResult serving = RunProgram(SENTROVA_EXPORTER_PATH, {"--config", "rel.ini", "--listen", "127.0.0.1:0"},
                                             env, dir.Path(), milliseconds(1500));
    // True only if the program was still running when the 1500 ms were over; one that had exited
    // with an error by itself would fail here.
    EXPECT_TRUE(serving.killed);
    EXPECT_NE(serving.err.find("watchdogs from " + dir.Path() + "/rel.ini\n"), std::string::npos) << serving.err;
}

// A server that never answers and one that floods its line with invalid
// frames both end the probe at the scrape's deadline.
TEST_F(Exporter, SilentOrFloodingServerIsDownWithinTheScrapeDeadline)
{
    // The result is the label under which the exporter counts the failed probe. It differs by
    // fault although the scrape shows down for both.
    const struct {
        const char* fault;
        const char* result;
    } cases[] = {{"silent", "timeout"}, {"flood", "bad_reply"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        WdsimProcess sim({"--fault", c.fault});
        ASSERT_TRUE(sim.Ok());
        WriteAll(settings, SettingsText{{"mute", "127.0.0.1", sim.Port()}}.Text());
        TExporterOptions o;
        o.timeout = std::chrono::seconds(60);  // the scrape's header must win
        RunningExporter exporter(settings, o);
        ASSERT_TRUE(exporter.ok);
        // Served once, so that the time below is the probe's, not the server's start.
        ASSERT_TRUE(exporter.Get("/"));
        const auto start = Clock::now();
        // The scrape allows 1.5 s; less the margin of 500 ms, the probe has 1000 ms. The 60 s
        // configured above would fail the upper limit below.
        auto res = exporter.Get("/probe?target=mute", 1.5);
        const auto took = Clock::now() - start;
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_NE(res->body.find("\nsentrova_up 0\n"), std::string::npos) << res->body;
        // The reply must arrive before the scraper's own 1500 ms are over. The lower limit of 900
        // ms, a little under the expected 1000, shows that the probe used its time and did not
        // give up at once.
        EXPECT_LT(took, milliseconds(1500));
        EXPECT_GE(took, milliseconds(900));
        auto metrics = exporter.Get("/metrics");
        // Each case has a new exporter, so its counter starts from zero and must read exactly 1.
        EXPECT_NE(metrics->body.find(std::string("sentrova_exporter_probes_total{result=\"") + c.result + "\"} 1\n"),
                  std::string::npos);
    }
}

TEST_F(Exporter, CommPortFromTheServerGivesValidExposition)
{
    // C3 A9 is a valid letter, but the FF before it makes the whole text invalid UTF-8, so the
    // letter too is read byte by byte.
    WdsimProcess sim({"--comm-port", "q\"b\\s\xFF\xC3\xA9"});
    ASSERT_TRUE(sim.Ok());
    WriteAll(settings, SettingsText{{"odd", "127.0.0.1", sim.Port()}}.Text());
    RunningExporter exporter(settings);
    ASSERT_TRUE(exporter.ok);
    auto res = exporter.Get("/probe?target=odd");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_TRUE(ValidUtf8(res->body));
    // Not UTF-8 as a whole: Latin-1 byte for byte, the text every program shows.
    EXPECT_NE(res->body.find("sentrova_info{comm_port=\"q\\\"b\\\\s\xC3\xBF\xC3\x83\xC2\xA9\"} 1\n"), std::string::npos)
        << res->body;
}

// A switch byte is on only as 1: a device reporting 2 has both at 0.
TEST_F(Exporter, SwitchBytesOtherThanOneAreZero)
{
    // The value 2 is non-zero, so a plain truth test of the byte would wrongly report 1.
    WdsimProcess sim({"--beeping", "2", "--stop-resets", "2"});
    ASSERT_TRUE(sim.Ok());
    WriteAll(settings, SettingsText{{"two", "127.0.0.1", sim.Port()}}.Text());
    RunningExporter exporter(settings);
    ASSERT_TRUE(exporter.ok);
    auto res = exporter.Get("/probe?target=two");
    ASSERT_TRUE(res);
    // Checked first, so that the zeros below come from a device that answered.
    EXPECT_NE(res->body.find("\nsentrova_up 1\n"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\nsentrova_beeping 0\n"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\nsentrova_stop_resets 0\n"), std::string::npos) << res->body;
}

TEST_F(Exporter, ConcurrentScrapesOfOneWatchdogShareOneRequest)
{
    const std::string record = dir.Path() + "/frames.txt";
    // The delay holds the first request open long enough for the second scrape to join it, and the
    // record file shows what really reached the server.
    WdsimProcess sim({"--delay-ms", "500", "--record", record});
    ASSERT_TRUE(sim.Ok());
    // Two names for one server: still one request at a time to it.
    WriteAll(settings, SettingsText{{"a", "127.0.0.1", sim.Port()}, {"b", "127.0.0.1", sim.Port()}}.Text());
    RunningExporter exporter(settings);
    ASSERT_TRUE(exporter.ok);
    auto first = std::async(std::launch::async, [&] { return exporter.Get("/probe?target=a"); });
    // The second scrape starts while the first waits for the delayed reply.
    ASSERT_TRUE(WaitUntil([&] {
        // Polling the gauge is what orders the two scrapes. Without it the second might start
        // first, or after the first had finished, and a second request would be correct.
        return exporter.Get("/metrics")->body.find("sentrova_exporter_probes_in_flight 1\n") != std::string::npos;
    }));
    auto second = exporter.Get("/probe?target=b");
    auto firstRes = first.get();
    ASSERT_TRUE(firstRes);
    ASSERT_TRUE(second);
    EXPECT_NE(firstRes->body.find("\nsentrova_up 1\n"), std::string::npos);
    EXPECT_NE(second->body.find("\nsentrova_up 1\n"), std::string::npos);
    // Two good answers from one recorded frame: the second scrape was served from the first one's
    // request.
    EXPECT_EQ(ReadRecordedFrames(record).size(), 1u);
    EXPECT_NE(exporter.Get("/metrics")->body.find("sentrova_exporter_shared_probes_total 1\n"), std::string::npos);
}

TEST_F(Exporter, SettingsFileIsReadAgainWhenItChangesAndNeverWritten)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    // Keys the loader does not use, and values a writer would rewrite.
    const std::string first = "; hand-written\n" + SettingsText{{"old", "127.0.0.1", sim.Port()}}.Text() +
                              "[Options]\nConnectDelay=abc\nExtra = kept as is  \n";
    WriteAll(settings, first);
    // Held by pointer so that the test can end the exporter before it looks at the file for the
    // last time.
    auto exporter = std::make_unique<RunningExporter>(settings);
    ASSERT_TRUE(exporter->ok);
    EXPECT_NE(exporter->Get("/probe?target=old")->body.find("\nsentrova_up 1\n"), std::string::npos);
    EXPECT_EQ(exporter->Get("/probe?target=new")->status, 400);

    // Replaced the way an editor or the window's Save does: a new file renamed over.
    const std::string second = SettingsText{{"new", "127.0.0.1", sim.Port()}, {"bad port", "127.0.0.1", 0}}.Text();
    // The new content is written beside the file and renamed over it, so a reader sees either the
    // old file or the new one, never half of one.
    WriteAll(settings + ".tmp", second);
    ASSERT_EQ(std::rename((settings + ".tmp").c_str(), settings.c_str()), 0);
    // There is no wait after the rename: the very next request must already see the new list.
    EXPECT_NE(exporter->Get("/probe?target=new")->body.find("\nsentrova_up 1\n"), std::string::npos);
    EXPECT_EQ(exporter->Get("/probe?target=old")->status, 400);
    // The entry is listed but its port is 0, so it is down and not an unknown target.
    EXPECT_NE(exporter->Get("/probe?target=bad%20port")->body.find("\nsentrova_up 0\n"), std::string::npos);
    const std::string index = exporter->Get("/")->body;
    EXPECT_NE(index.find("/probe?target=bad%20port"), std::string::npos) << index;

    // Rewritten in place.
    WriteAll(settings, first);
    EXPECT_NE(exporter->Get("/probe?target=old")->body.find("\nsentrova_up 1\n"), std::string::npos);
    // The three loads are the start, the rename and the rewrite in place. The requests between
    // them must not add to the count.
    EXPECT_NE(exporter->Get("/metrics")->body.find("sentrova_exporter_config_reloads_total 3\n"), std::string::npos);
    // Taken after the exporter's last request and before it ends, so the comparison below covers
    // its shutdown.
    struct stat after {};
    ASSERT_EQ(stat(settings.c_str(), &after), 0);
    exporter.reset();
    // Byte for byte, with the comment line, the unusable number and the trailing spaces that a
    // load and save would lose.
    EXPECT_EQ(ReadAll(settings), first);
    struct stat end {};
    ASSERT_EQ(stat(settings.c_str(), &end), 0);
    // A new inode would betray a file renamed over this one, and a changed time a rewrite with the
    // same content. The nanoseconds catch a write within the same second.
    EXPECT_EQ(end.st_ino, after.st_ino);
    EXPECT_EQ(end.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(end.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// Among ten thousand names a probe finds the last one, and still tells a
// name given twice from one given once.
TEST_F(Exporter, TheLastOfTenThousandIsProbedByName)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    SettingsText list;
    // Entries 10 and 20 share the name "Twin", and only entry 9999 has the port of the running
    // server. An answer of up 1 therefore proves that the right entry was found.
    for (unsigned long i = 0; i < 10000; ++i)
        list.Watchdog(i == 10 || i == 20 ? "Twin" : "Rack " + std::to_string(i), "127.0.0.1",
                      i == 9999 ? sim.Port() : 1);
    WriteAll(settings, list);
    RunningExporter exporter(settings);
    ASSERT_TRUE(exporter.ok);
    const auto last = exporter.Get("/probe?target=Rack%209999");
    ASSERT_TRUE(last);
    EXPECT_NE(last->body.find("\nsentrova_up 1\n"), std::string::npos) << last->body;
    const auto twin = exporter.Get("/probe?target=Twin");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->status, 400);
    EXPECT_NE(twin->body.find("more than one watchdog is named 'Twin'"), std::string::npos) << twin->body;
    // The numbers end at 9999, so this name is one past the last and has a listed name as its near
    // neighbour.
    const auto unknown = exporter.Get("/probe?target=Rack%2010000");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400);
    // Entries are counted, not distinct names: both twins are included, which gives the full
    // 10000.
    EXPECT_NE(exporter.Get("/metrics")->body.find("\nsentrova_exporter_watchdogs 10000\n"),
              std::string::npos);
}

TEST_F(Exporter, StopCancelsARunningProbe)
{
    WdsimProcess sim({"--fault", "silent"});
    ASSERT_TRUE(sim.Ok());
    WriteAll(settings, SettingsText{{"mute", "127.0.0.1", sim.Port()}}.Text());
    TExporterOptions o;
    // The request sends no time limit of its own and the server stays silent, so without a cancel
    // the probe would last the full 60 s.
    o.timeout = std::chrono::seconds(60);
    auto exporter = std::make_unique<RunningExporter>(settings, o);
    ASSERT_TRUE(exporter->ok);
    auto scrape = std::async(std::launch::async, [&] { return exporter->Get("/probe?target=mute"); });
    // Stop must meet a running probe. Called earlier, it could win against the scrape and the test
    // would pass without cancelling anything.
    ASSERT_TRUE(WaitUntil([&] {
        return exporter->Get("/metrics")->body.find("sentrova_exporter_probes_in_flight 1\n") != std::string::npos;
    }));
    const auto start = Clock::now();
    exporter->server->Stop();
    // The scrape's thread still uses the exporter, so its result is collected before the reset
    // destroys the object.
    auto res = scrape.get();
    exporter.reset();
    // Ten seconds is generous for a slow machine yet far below the 60 s that an uncancelled probe
    // would take.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    // The connection may close before an answer is sent, so a missing response is accepted. One
    // that does arrive must report down.
    if (res) {
        EXPECT_NE(res->body.find("\nsentrova_up 0\n"), std::string::npos);
    }
}

}  // namespace
