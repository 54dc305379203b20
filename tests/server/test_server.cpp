// sentrova-server as a site runs it: the built program in the background on
// loopback, polling wdsim devices, asked over HTTP with users of each role;
// what the devices, the journal and the audit trail hold afterwards.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackgroundProgram.h"
#include "Clock.h"
#include "History.h"
#include "HistoryJson.h"
#include "HttpClient.h"
#include "ProgramRun.h"
#include "Schedule.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// bcrypt hashes (cost 4, to keep the tests quick) of "<user>-pw".
const char* const kWebConfig =
    "basic_auth_users:\n"
    "  viewer: $2y$04$zo93BLth3fRk/KowkdNedONyQhI3V8QawUNfj3JhWCokyzxxsb06q\n"
    "  operator: $2y$04$AkR0lYqbYpjNtX6v/iJI/.zHgRO2DbBIA.amMqg1U2w3aWMoIqebC\n"
    "  admin: $2y$04$39wDx1VaCrH7R/jmWKHvVOAzyN1kF//ozK0px2eIobLJuPe1ama/u\n"
    "roles:\n"
    "  viewer: viewer\n"
    "  operator: operator\n"
    "  admin: admin\n";

// Goes with each body that Call sends. RequestsThatAreRefused sends its own headers instead, to
// show that the same request with a form's content type is turned down with 415.
const std::vector<std::pair<std::string, std::string>> kJsonBody = {{"Content-Type", "application/json"}};

// Devices on loopback and the settings file that lists them as "Rack 1"...,
// plus one named with a slash and a space.
struct Site {
    // The simulators start first because the settings file needs their ports. Each one is a
    // process of its own with the same `wdsimArgs`, so index i in `sims` is also row i of the
    // list.
    explicit Site(size_t devices = 2, const std::vector<std::string>& wdsimArgs = {})
    {
        for (size_t i = 0; i < devices; ++i)
            sims.push_back(std::make_unique<WdsimProcess>(wdsimArgs));
        SettingsText list;
        // The odd name goes to the last device, and only when there are several: with 2 devices
        // the names are "Rack 1" and "Rack 9/B", with 3 they are "Rack 1", "Rack 2" and "Rack
        // 9/B", with 1 just "Rack 1". Tests rely on this when they pair a name with an index.
        for (size_t i = 0; i < devices; ++i)
            list.Watchdog(i + 1 == devices && devices > 1 ? "Rack 9/B" : "Rack " + std::to_string(i + 1), "127.0.0.1",
                          sims[i]->Port());
        WriteAll(dir.Path() + "/wd.ini", list);
        WriteAll(dir.Path() + "/web.yml", kWebConfig);
    }
    // To be asserted before a Server is started on this site: a device that did not come up would
    // otherwise show only later, as a fleet that does not turn OK.
    bool Ok() const
    {
        for (const auto& s : sims)
            if (!s->Ok())
                return false;
        return !dir.Path().empty();
    }
    // Asks the device directly over a session of its own, past the server, so a test compares what
    // the device holds with what the server claims. A failed read marks the test as failed but
    // still returns a default status, and the caller goes on.
    TWDGStatus Status(size_t i) const
    {
        TWdSession session("127.0.0.1", sims[i]->Port(), milliseconds(2000));
        TWDGStatus status;
        EXPECT_TRUE(session.GetStatus(status)) << session.ErrorText();
        return status;
    }
    // The server's configuration file: the list, the state directory, a
    // one-second period, `extra` lines.
    std::string Config(const std::string& extra = "web_config: web.yml\n") const
    {
        // Each call rewrites the same server.yml and returns the same path, so two servers started
        // from one Site share the state directory unless told otherwise. `extra` replaces the
        // default web_config line: a caller that adds other keys must repeat that line to keep the
        // users. Port 0 lets the system choose a free port, which Server then reads from the
        // program's output.
        const std::string path = dir.Path() + "/server.yml";
        WriteAll(path, "settings: wd.ini\nstate_dir: state\nlisten: 127.0.0.1:0\nperiod: 1\ntimeout: 1\n" + extra);
        return path;
    }

    // Declared before `sims` on purpose to keep: members are destroyed in reverse order, so the
    // simulators are gone before the directory object is.
    TempDir dir;
    std::vector<std::unique_ptr<WdsimProcess>> sims;
};

// One run of the built server. The constructor starts it and returns once it listens, has exited
// or 15 s have passed; Ok() tells the first from the others. Requests then go through As and Call,
// and Kill ends the run early with a chosen signal.
class Server {
public:
    explicit Server(const std::string& config, const std::vector<std::string>& extra = {})
    {
        // Numbers the output files (server1.out, server2.out ...) over the whole test process. A
        // server restarted on the same configuration thus gets fresh files, and neither the
        // "listening" line nor the messages of the earlier run can be taken for its own.
        static int runs = 0;
        const std::string base = std::filesystem::path(config).parent_path().string() + "/server" +
                                 std::to_string(++runs);
        std::vector<std::string> argv = {SENTROVA_SERVER_PATH, "--config", config};
        argv.insert(argv.end(), extra.begin(), extra.end());
        program = std::make_unique<BackgroundProgram>(argv, base + ".out", base + ".err");
        // The newline at the end is part of the match: the file may be read while the line is
        // being written, and without it a port 43210 could be picked up as 43.
        const std::regex listening("listening on ([0-9.]+):([0-9]+)\n");
        WaitUntil(
            [&] {
                // The match refers into the string it searched, so `out` has to be a named copy
                // that lives until the address and port have been taken from `m`.
                std::smatch m;
                const std::string out = program->Out();
                // With no match yet, the waiting goes on as long as Wait returns -1. Any other
                // result means the program has ended, and the loop stops with `url` still empty
                // instead of using up the 15 s.
                if (!std::regex_search(out, m, listening))
                    return program->Wait(milliseconds(0)) != -1;
                url = "http://" + m[1].str() + ":" + m[2].str();
                return true;
            },
            seconds(15));
    }
    // `url` is set nowhere but at the "listening" line, so a non-empty one means the server got as
    // far as opening its port.
    bool Ok() const { return !url.empty(); }
    std::string Err() const { return program->Err(); }

    // A client as `user` (its password "<user>-pw"); empty: none.
    std::unique_ptr<THttpClient> As(const std::string& user) const
    {
        // The password is built by the same rule as the hashes in kWebConfig, so a user added
        // there needs "<user>-pw" as well. With an empty user no credentials are sent, which the
        // tests use to provoke a 401.
        auto c = std::make_unique<THttpClient>(url);
        c->SetTimeout(15);
        if (!user.empty())
            c->SetBasicAuth(user, user + "-pw");
        return c;
    }
    // The reply's status and JSON body of one request as `user`.
    std::pair<long, json> Call(const std::string& user, const std::string& method, const std::string& path,
                               const std::string& body = "{}") const
    {
        // Makes a new client for each request, so no credentials carry over from one user to the
        // next. `body` is ignored for GET.
        auto c = As(user);
        const auto r = method == "GET" ? c->Get(path) : c->Send(method, path, body, kJsonBody);
        // Status 0 stands for no reply at all, so a comparison with an expected HTTP status fails
        // plainly instead of reading a missing reply.
        if (!r)
            return {0, json()};
        // Parsing without exceptions: a body that is not JSON gives a discarded value, for which
        // is_object() and contains() are false, and the test fails at its own check rather than by
        // a throw.
        return {r->status, json::parse(r->body, nullptr, false)};
    }
    // Sends the signal and waits up to 10 s for the end. The result tells how the program went: 0
    // when it handled SIGTERM and left by itself, 128 plus the signal when the signal ended it, so
    // 137 after SIGKILL.
    int Kill(int sig)
    {
        program->Signal(sig);
        return program->Wait(seconds(10));
    }

    // Public because tests need the process itself, such as its pid for the message about a second
    // server.
    std::unique_ptr<BackgroundProgram> program;
    std::string url;
};

// The fleet's row of `name`; null when there is none.
json Row(const json& fleet, const std::string& name)
{
    // Returns a copy, so the row outlives a reply that was only a temporary in the call. The key
    // "watchdogs" must be present, since [] on a const json does not add a missing one.
    for (const json& w : fleet["watchdogs"])
        if (w["name"] == name)
            return w;
    return json();
}

// The usual condition to wait for before a test goes on: the server lists as many rows as expected
// and has judged each one OK, so it has polled the devices. Asked as viewer, the weakest role that
// may read.
bool FleetOk(const Server& s, size_t rows)
{
    const auto [status, fleet] = s.Call("viewer", "GET", "/api/v1/fleet");
    // The row count is checked first because the loop below would accept an empty list as all OK.
    if (status != 200 || fleet["watchdogs"].size() != rows)
        return false;
    for (const json& w : fleet["watchdogs"])
        if (w["state"] != "OK")
            return false;
    return true;
}

// Reads a file with one JSON object per line and keeps the file's order, which the audit trail
// comparisons depend on. Blank lines and lines that do not parse to an object are left out.
std::vector<json> Lines(const std::string& path)
{
    std::vector<json> lines;
    std::istringstream in(ReadAll(path));
    for (std::string line; std::getline(in, line);) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object())  // a line being written is not one yet
            lines.push_back(std::move(j));
    }
    return lines;
}

// ---- the schedule's texts ---------------------------------------------------------

TEST(ServerSchedule, WhenTexts)
{
    // The dated rows below lie before this moment: 14:30Z is 90 minutes, or 5400000 ms, earlier.
    // ParseWhen still accepts them; it is the maintenance request that turns down a start that has
    // passed.
    const int64_t now = 1798992000000;  // 2027-01-03T16:00:00Z
    struct Case {
        const char* text;
        bool ok;
        // Also 0 in the rows that must be refused, where no time is compared.
        int64_t unixMs;  // with a zone; 0: local, checked for being after now
    };
    // An offset says how far the written time is ahead of UTC, so it is subtracted: 14:30+01:00 is
    // 13:30Z, 3600000 ms below the Z row, and 14:30-00:30 is 15:00Z, 1800000 ms above it. The
    // refused rows include a day its month does not have, hour 24, minute 60 and an offset cut
    // short.
    const Case cases[] = {
        {"2027-01-03T14:30:00Z", true, 1798986600000},
        {"2027-01-03T14:30Z", true, 1798986600000},
        {"2027-01-03 14:30:00.250Z", true, 1798986600250},
        {"2027-01-03T14:30:00+01:00", true, 1798983000000},
        {"2027-01-03T14:30:00-00:30", true, 1798988400000},
        {"14:30", true, 0},
        {"2027-02-31T10:00", false, 0},
        {"2027-01-03T24:00Z", false, 0},
        {"14:60", false, 0},
        {"tomorrow", false, 0},
        {"2027-01-03T14:30:00+1", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        int64_t at = 0;
        std::string error;
        EXPECT_EQ(ParseWhen(c.text, now, at, error), c.ok) << c.text << ": " << error;
        if (c.ok && c.unixMs != 0) {
            EXPECT_EQ(at, c.unixMs) << c.text;
        }
        // A bare clock time is read in the machine's zone, so no fixed value can be expected. What
        // holds in each zone is that it is the next such time: later than `now` and at most
        // 86400000 ms ahead.
        if (c.ok && c.unixMs == 0) {
            EXPECT_GT(at, now) << c.text;
            EXPECT_LE(at, now + 24 * 3600 * 1000) << c.text;
        }
        // The message has to quote the refused text, so that whoever typed it sees which value was
        // meant.
        if (!c.ok) {
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
}

TEST(ServerSchedule, RepeatsAndNextStarts)
{
    struct Case {
        const char* text;
        bool ok;
        // What RepeatText makes of the parsed value. Days come back in week order whatever order
        // they were given in, so "weekly:thu,mon" returns as "weekly:mon,thu". Not looked at in
        // the refused rows.
        const char* back;
    };
    for (const Case& c : {Case{"", true, ""}, Case{"daily", true, "daily"}, Case{"weekly:thu,mon", true,
                                                                                  "weekly:mon,thu"},
                          Case{"weekly:", false, ""}, Case{"weekly:monday", false, ""}, Case{"hourly", false, ""}}) {
        TRepeat r;
        std::string error;
        EXPECT_EQ(ParseRepeat(c.text, r, error), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(RepeatText(r), c.back);
        }
    }
    // Local times, whatever the machine's zone: a start at 02:00 local
    // stays at 02:00 local.
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so this and the next lines give 4 January
    // 2027.
    t.tm_year = 2027 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 4;  // a Monday
    t.tm_hour = 2;
    // Leaves it to mktime to find out whether summer time applies. A fixed 0 would move the hour
    // in a zone that has summer time in January.
    t.tm_isdst = -1;
    // Widened to 64 bits before the multiplication, then from seconds to the milliseconds that
    // NextStart works in.
    const int64_t first = static_cast<int64_t>(mktime(&t)) * 1000;
    TRepeat daily;
    std::string error;
    ASSERT_TRUE(ParseRepeat("daily", daily, error));
    // The last argument is an exclusive lower bound: asked from one millisecond before `first` the
    // answer is `first` itself, and asked from `first` it is the following start.
    EXPECT_EQ(NextStart(first, daily, first - 1), first);
    const int64_t second = NextStart(first, daily, first);
    std::tm s{};
    const time_t secs = second / 1000;
    // Checked through local calendar fields rather than as first + 86400000, because a local day
    // is 23 or 25 hours long when the clocks change.
    localtime_r(&secs, &s);
    EXPECT_EQ(s.tm_mday, 5);
    EXPECT_EQ(s.tm_hour, 2);
    TRepeat weekly;
    ASSERT_TRUE(ParseRepeat("weekly:thu", weekly, error));
    // `first` is a Monday and so not one of the weekly days. Although it lies after the bound, it
    // is passed over and the answer is Thursday the 7th at the same local hour; daily returned
    // `first` for the same bound.
    const int64_t thursday = NextStart(first, weekly, first - 1);
    const time_t tsecs = thursday / 1000;
    localtime_r(&tsecs, &s);
    EXPECT_EQ(s.tm_wday, 4);
    EXPECT_EQ(s.tm_mday, 7);
    EXPECT_EQ(s.tm_hour, 2);
    // A default TRepeat does not repeat: once its single start has passed, NextStart answers 0,
    // meaning there is none.
    TRepeat once;
    EXPECT_EQ(NextStart(first, once, first + 1), 0);
}

// ---- the program's start ------------------------------------------------------------

TEST(ServerStart, BadConfigurationsExitTwoAndSayWhy)
{
    TempDir dir;
    // An empty but existing list, so that a case fails for what its own row says and not because
    // wd.ini cannot be found.
    WriteAll(dir.Path() + "/wd.ini", SettingsText{});
    struct Case {
        std::string file;
        std::vector<std::string> args;
        // A part of the expected stderr that points to the culprit: the key, the option or the
        // file.
        std::string says;
    };
    // Mostly faults in the file; one row has a good file and a bad option instead, to show that
    // the command line is checked too. The two hook rows differ: one list entry names a program
    // that does not exist, the other gives an existing program where a list is required.
    const Case cases[] = {
        {"settings: wd.ini\nstate_dirr: s\n", {}, "unknown key \"state_dirr\""},
        {"settings: wd.ini\nperiod: 0\n", {}, "period"},
        {"settings: wd.ini\nlisten: nowhere\n", {}, "listen"},
        {"settings: wd.ini\nanonymous_role: god\n", {}, "anonymous_role"},
        {"state_dir: s\n", {}, "no settings file"},
        {"settings: wd.ini\n", {"--period", "x"}, "--period"},
        {"settings: wd.ini\nweb_config: missing.yml\n", {}, "missing.yml"},
        {"[not yaml", {}, "server.yml"},
        {"settings: wd.ini\nhooks:\n  - /no/such/hook\n", {}, "/no/such/hook"},
        {"settings: wd.ini\nhooks: /bin/true\n", {}, "hooks must be a list"},
    };
    for (const Case& c : cases) {
        WriteAll(dir.Path() + "/server.yml", c.file);
        std::vector<std::string> args = {"--config", dir.Path() + "/server.yml"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // A refused start ends by itself. A server that accepted the configuration would keep
        // running until the 20 s limit and fail the exit code check.
        const ProgramResult r = RunProgram(SENTROVA_SERVER_PATH, args, seconds(20));
        // Status 2 stands for a configuration or command line that cannot be used; a start that
        // fails with a good configuration, as in the next test, gives 1.
        EXPECT_EQ(r.exitCode, 2) << c.file << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << r.err;
        // The refusal has to come before the port is opened, or a supervisor watching for this
        // line would take the server as started.
        EXPECT_EQ(r.out.find("listening"), std::string::npos);
    }
}

TEST(ServerStart, SecondServerOnOneStateDirectoryIsRefused)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    Server first(site.Config());
    ASSERT_TRUE(first.Ok()) << first.Err();
    // Config() writes the same file again, so the state directory is the same one. As the port is
    // 0 in both runs, the two cannot collide over the port, and the refusal must come from the
    // directory.
    const ProgramResult second = RunProgram(SENTROVA_SERVER_PATH, {"--config", site.Config()}, seconds(20));
    EXPECT_EQ(second.exitCode, 1) << second.err;
    // The message carries the pid of the server that holds the directory, so an operator can find
    // it.
    EXPECT_NE(second.err.find("another sentrova-server (pid " + std::to_string(first.program->Pid()) + ")"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("listening"), std::string::npos);
    // A server of another state directory on the same list runs.
    Server other(site.Config(), {"--state-dir", site.dir.Path() + "/other"});
    // --state-dir takes precedence over the file's state_dir, which gives this server a directory
    // of its own. Sharing the watchdogs with another server is no reason to refuse.
    EXPECT_TRUE(other.Ok()) << other.Err();
}

// The start and stop the serving programs share: a refused command line in
// our words, and SIGTERM ending the serving with status 0.
TEST(ServerStart, CommandLineRefusedAndStopOnSigterm)
{
    // Compared in full with stderr, unlike the configuration cases, which look for a part: any
    // extra line, such as one from an option parser, would fail the test.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--bogus"}, "sentrova-server: unknown option \"--bogus\"\nsentrova-server: run with --help for usage\n"},
        {{"stray"}, "sentrova-server: unexpected argument \"stray\"\nsentrova-server: run with --help for usage\n"},
    };
    for (const auto& [args, says] : refused) {
        const ProgramResult r = RunProgram(SENTROVA_SERVER_PATH, args, seconds(20));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err, says);
    }
    Site site(1);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    // 0 shows that the program caught the signal and finished its own way out; had the signal
    // ended it, Kill would give 128 + 15 = 143.
    EXPECT_EQ(server.Kill(SIGTERM), 0) << server.Err();
    EXPECT_NE(server.Err().find("sentrova-server: SIGTERM, stopping\n"), std::string::npos) << server.Err();
}

// ---- reading -----------------------------------------------------------------------

TEST(ServerApi, FleetAndOneWatchdog)
{
    // With three devices the name with the slash belongs to index 2, which is why `sims[2]` and
    // Status(2) are compared with "Rack 9/B" below.
    Site site(3);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 3); }, seconds(10)));
    const auto [status, fleet] = server.Call("viewer", "GET", "/api/v1/fleet");
    ASSERT_EQ(status, 200);
    const json rack = Row(fleet, "Rack 9/B");
    EXPECT_EQ(rack["address"], "127.0.0.1:" + std::to_string(site.sims[2]->Port()));
    EXPECT_EQ(rack["values"]["resets"], site.Status(2).resetsCount);
    EXPECT_EQ(rack["values"]["stop_resets"], false);
    // Outside a maintenance the key is present with the value null, so a client can read it
    // without first checking that it exists.
    EXPECT_TRUE(rack["maintenance"].is_null());
    EXPECT_TRUE(rack["last_reply_unix_ms"].is_number_integer());
    // The period is 1 s, so 3000 ms leaves room for a poll or two that came late on a busy
    // machine.
    EXPECT_LE(rack["last_reply_age_ms"].get<int64_t>(), 3000);

    // Names in paths are %-encoded; a slash in a name stays in the name.
    const auto [one, row] = server.Call("viewer", "GET", "/api/v1/watchdogs/Rack%209%2FB");
    EXPECT_EQ(one, 200);
    EXPECT_EQ(row["name"], "Rack 9/B");
    const auto [byAddress, row2] =
        server.Call("viewer", "GET", "/api/v1/watchdogs/127.0.0.1:" + std::to_string(site.sims[0]->Port()));
    // A watchdog can be addressed by name or by address and port; either way the row carries the
    // name from the list.
    EXPECT_EQ(byAddress, 200);
    EXPECT_EQ(row2["name"], "Rack 1");
    const auto [missing, error] = server.Call("viewer", "GET", "/api/v1/watchdogs/Rack%207");
    EXPECT_EQ(missing, 404);
    // The error names the watchdog in its decoded form, with the space, as it would stand in the
    // list.
    EXPECT_NE(error["error"].get<std::string>().find("Rack 7"), std::string::npos);
    EXPECT_EQ(server.Call("viewer", "GET", "/api/v1/nothing").first, 404);
}

TEST(ServerApi, CredentialsAndRoles)
{
    Site site(2);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 2); }, seconds(10)));
    // Read before any attempt, so that the check further down can tell whether one of the refused
    // resets got through.
    const uint32_t resets = site.Status(0).resetsCount;

    // Nobody, and a wrong password: 401 on every path.
    for (const char* path : {"/api/v1/fleet", "/api/v1/events", "/metrics", "/api/v1/maintenances"}) {
        EXPECT_EQ(server.Call("", "GET", path).first, 401) << path;
        // Built by hand because As() gives each user the right password. The user name exists, so
        // the 401 comes from the password alone.
        auto wrong = std::make_unique<THttpClient>(server.url);
        wrong->SetBasicAuth("admin", "not-the-password");
        EXPECT_EQ(wrong->Get(path)->status, 401) << path;
    }
    // A change without credentials gets 401 as well, not the 403 kept for users who are known but
    // whose role is too weak.
    EXPECT_EQ(server.Call("", "POST", "/api/v1/watchdogs/Rack%201/reset").first, 401);

    // Each action against each role: 403 and nothing sent, or done.
    struct Case {
        const char* path;
        const char* body;
        const char* least;  // the weakest role allowed
    };
    // Each path and body is a request the server would otherwise accept, so a 403 can only come
    // from the role. Malformed requests have a test of their own.
    const Case cases[] = {
        {"/api/v1/watchdogs/Rack%201/status", "{}", "operator"},
        {"/api/v1/watchdogs/Rack%201/log", "{}", "operator"},
        {"/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"1s"})", "operator"},
        {"/api/v1/watchdogs/Rack%201/settings", R"({"beeping":false})", "admin"},
        {"/api/v1/watchdogs/Rack%201/reset", "{}", "admin"},
        {"/api/v1/watchdogs/Rack%201/clear-counters", "{}", "admin"},
        {"/api/v1/watchdogs/Rack%201/log/clear", "{}", "admin"},
    };
    const std::vector<std::string> roles = {"viewer", "operator", "admin"};
    for (const Case& c : cases) {
        for (const std::string& role : roles) {
            // Admin may do everything, operator what lists operator as the least role, viewer none
            // of these. Only the forbidden pairs are sent: 7 for viewer and 4 for operator, 11
            // requests in total, so this loop changes nothing if the roles are kept.
            const bool allowed = role == "admin" || (role == "operator" && std::string(c.least) == "operator");
            if (allowed)
                continue;
            const auto [status, body] = server.Call(role, "POST", c.path, c.body);
            EXPECT_EQ(status, 403) << role << " " << c.path;
            EXPECT_TRUE(body.contains("error"));
        }
    }
    // Nothing of that reached the device.
    const TWDGStatus after = site.Status(0);
    // Each value answers for one refused action: the count for the reset and clearing the
    // counters, `beeping` for the settings and `stopResets` for the maintenance.
    EXPECT_EQ(after.resetsCount, resets);
    EXPECT_EQ(after.beeping, 1);
    EXPECT_EQ(after.stopResets, 0);

    // Reading is for everyone with a role; reading the status now is an operator's.
    EXPECT_EQ(server.Call("viewer", "GET", "/api/v1/maintenances").first, 200);
    // A POST although it only reads, because it makes the server ask the device at once instead of
    // answering from its last poll.
    const auto [now, status] = server.Call("operator", "POST", "/api/v1/watchdogs/Rack%201/status");
    EXPECT_EQ(now, 200);
    EXPECT_EQ(status["status"]["resets"], resets);
}

// ---- changing ------------------------------------------------------------------------

TEST(ServerApi, RequestsThatAreRefused)
{
    Site site(2);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 2); }, seconds(10)));
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        long status;
        const char* says;
    };
    // Sent as admin, so that no row is refused for its role. A faulty body or query gives 400, and
    // a watchdog, id or action that does not exist gives 404. `says` is the part of the message
    // that tells the sender what to correct.
    const Case cases[] = {
        {"POST", "/api/v1/maintenances", "{not json", 400, "not JSON"},
        {"POST", "/api/v1/maintenances", "[1]", 400, "object"},
        {"POST", "/api/v1/maintenances", R"({"for":"1h"})", 400, "watchdogs"},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"]})", 400, "missing \"for\""},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"1h","until":"14:00"})", 400, "not both"},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"900h"})", 400, "for:"},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"1h","every":"daily"})", 400, "needs \"at\""},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"1h","at":"2020-01-01T00:00Z"})", 400,
         "has passed"},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 7"],"for":"1h"})", 404, "Rack 7"},
        {"POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"1h","colour":"red"})", 400,
         "unknown key \"colour\""},
        {"DELETE", "/api/v1/maintenances/no-such-id", "", 404, "no-such-id"},
        {"POST", "/api/v1/watchdogs/Rack%207/reset", "{}", 404, "Rack 7"},
        {"POST", "/api/v1/watchdogs/Rack%201/settings", "{}", 400, "nothing to set"},
        {"POST", "/api/v1/watchdogs/Rack%201/settings", R"({"trigger_time":"long"})", 400, "trigger_time"},
        {"POST", "/api/v1/watchdogs/Rack%201/settings", R"({"trigger_time":5})", 400, "trigger_time"},
        {"POST", "/api/v1/watchdogs/Rack%201/settings", R"({"beeping":1})", 400, "beeping"},
        {"POST", "/api/v1/watchdogs/Rack%201/settings", R"({"reset_now":true})", 400, "reset_now"},
        {"POST", "/api/v1/watchdogs/Rack%201/explode", "{}", 404, "explode"},
        {"GET", "/api/v1/events?since=abc", "", 400, "since"},
        {"GET", "/api/v1/history?days=0", "", 400, "days"},
    };
    // Taken before the first request: rows aimed at Rack 1 would change its settings or stop its
    // resets if one of them were let through.
    const TWDGStatus before = site.Status(0);
    for (const Case& c : cases) {
        const auto [status, body] = server.Call("admin", c.method, c.path, c.body);
        EXPECT_EQ(status, c.status) << c.method << " " << c.path << " " << c.body;
        // Has to be an assertion that ends the test: value() in the next line throws when called
        // on something that is not an object.
        ASSERT_TRUE(body.is_object()) << c.path;
        EXPECT_NE(body.value("error", "").find(c.says), std::string::npos) << c.path << ": " << body.dump();
    }
    // A form of another site cannot send JSON, nor pass for this one.
    auto admin = server.As("admin");
    // Both requests are a valid reset by an admin apart from one header. An HTML form cannot send
    // application/json, so insisting on that type stops the form, with 415.
    EXPECT_EQ(admin->Send("POST", "/api/v1/watchdogs/Rack%201/reset", "{}",
                          {{"Content-Type", "application/x-www-form-urlencoded"}})
                  ->status,
              415);
    // With the right content type but a foreign Origin the answer is 403, even though the
    // credentials are correct.
    EXPECT_EQ(admin->Send("POST", "/api/v1/watchdogs/Rack%201/reset", "{}",
                          {{"Content-Type", "application/json"}, {"Origin", "https://evil.example"}})
                  ->status,
              403);
    // The reset count shows that neither of the two resets above ran, and the trigger time that no
    // settings row was applied in part.
    const TWDGStatus after = site.Status(0);
    EXPECT_EQ(after.resetsCount, before.resetsCount);
    EXPECT_EQ(after.triggerTime, before.triggerTime);
    EXPECT_EQ(after.stopResets, 0);
}

TEST(ServerApi, ActionsReachTheDeviceTheStreamAndTheAuditTrail)
{
    // Each device starts with three log entries, the number that the log checks further down count
    // on.
    Site site(2, {"--log-entries", "3"});
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 2); }, seconds(10)));
    const TWDGStatus before = site.Status(0);

    // The live stream, read by curl as a browser's EventSource would.
    const std::string streamOut = site.dir.Path() + "/stream.txt";
    // curl's -N turns off its output buffering, so an event reaches the file as soon as it
    // arrives. The stream is limited to resets_rose; other events, such as those of the settings
    // change, would otherwise come before the one looked for.
    BackgroundProgram stream({"/usr/bin/curl", "-sN", "-u", "viewer:viewer-pw", "--max-time", "30",
                              server.url + "/api/v1/events/stream?kind=resets_rose"},
                             streamOut, site.dir.Path() + "/stream.err");
    // The server's greeting shows that the stream is open. The reset must not be sent before that,
    // or its event could pass before curl is listening.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(streamOut).find("sentrova-server events") != std::string::npos; },
                          seconds(10)));

    // Only the fields given are sent.
    const auto [set, setBody] = server.Call("admin", "POST", "/api/v1/watchdogs/Rack%201/settings",
                                            R"({"trigger_time":45000})");
    EXPECT_EQ(set, 200) << setBody.dump();
    TWDGStatus now = site.Status(0);
    EXPECT_EQ(now.triggerTime, 45000u);
    // The request held one field. The values it left out must keep what the device had, not fall
    // back to defaults.
    EXPECT_EQ(now.resetTime, before.resetTime);
    EXPECT_EQ(now.beeping, before.beeping);
    EXPECT_EQ(setBody["status"]["trigger_time"], 45000);

    // A reset reaches the stream within two periods (and a bit for the poll).
    const auto t0 = std::chrono::steady_clock::now();
    const auto [reset, resetBody] = server.Call("admin", "POST", "/api/v1/watchdogs/Rack%201/reset");
    EXPECT_EQ(reset, 200) << resetBody.dump();
    // Waits longer than the 3000 ms checked next, so that an event that comes late is reported as
    // late and one that does not come is reported as missing.
    ASSERT_TRUE(WaitUntil([&] { return ReadAll(streamOut).find("\"resets_rose\"") != std::string::npos; },
                          seconds(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(3000));
    const std::string text = ReadAll(streamOut);
    const size_t data = text.find("data: {");
    ASSERT_NE(data, std::string::npos);
    // "data: " is 6 characters long, so the JSON starts at data + 6 and runs to the end of that
    // line. With the match at 100 and the newline at 180, 74 characters are taken from 106.
    const json event = json::parse(text.substr(data + 6, text.find('\n', data) - data - 6));
    EXPECT_EQ(event["watchdog"], "Rack 1");
    EXPECT_EQ(event["new"], before.resetsCount + 1);
    EXPECT_EQ(event["source"], "sentrova-server");
    EXPECT_GT(event["id"].get<uint64_t>(), 0u);
    // The id line of the stream repeats the id inside the JSON. An EventSource sends back the last
    // such id when it reconnects, so the two have to agree.
    EXPECT_NE(text.find("id: " + std::to_string(event["id"].get<uint64_t>()) + "\n"), std::string::npos);

    // The same event from the events list, by id, kind and watchdog.
    const auto [listed, events] =
        server.Call("viewer", "GET", "/api/v1/events?kind=resets_rose&watchdog=Rack%201");
    EXPECT_EQ(listed, 200);
    ASSERT_EQ(events["events"].size(), 1u) << events.dump();
    // The list and the stream give one event the same id, so a client can start with the list and
    // carry on with the stream.
    EXPECT_EQ(events["events"][0]["id"], event["id"]);
    const auto [after, none] = server.Call(
        "viewer", "GET", "/api/v1/events?kind=resets_rose&since=" + std::to_string(event["id"].get<uint64_t>()));
    // `since` is exclusive: asking from the id of the newest matching event gives an empty list,
    // not that event again.
    EXPECT_EQ(after, 200);
    EXPECT_TRUE(none["events"].empty());
    // The other device was not reset, so the watchdog filter has to leave nothing for it.
    EXPECT_EQ(server.Call("viewer", "GET", "/api/v1/events?watchdog=Rack%209%2FB&kind=resets_rose").second["events"].size(),
              0u);

    // Counters cleared, the log fetched into the journal, then cleared once saved.
    const auto [cleared, clearedBody] = server.Call("admin", "POST", "/api/v1/watchdogs/Rack%201/clear-counters");
    EXPECT_EQ(cleared, 200) << clearedBody.dump();
    EXPECT_EQ(site.Status(0).resetsCount, 0u);
    const auto [fetched, log] = server.Call("operator", "POST", "/api/v1/watchdogs/Rack%209%2FB/log");
    EXPECT_EQ(fetched, 200) << log.dump();
    EXPECT_EQ(log["entries"].size(), 3u);
    // All three entries were new to the journal. The count of device_reset events at the end of
    // the test rests on this.
    EXPECT_EQ(log["journal"]["added"], 3);
    const auto [emptied, emptiedBody] = server.Call("admin", "POST", "/api/v1/watchdogs/Rack%209%2FB/log/clear");
    EXPECT_EQ(emptied, 200) << emptiedBody.dump();
    EXPECT_EQ(site.Status(1).logEntries, 0u);
    // The reply names the file in which the server saved the log before clearing it; it can be
    // read here because the server runs on the same machine.
    const std::string saved = ReadAll(emptiedBody.value("saved", ""));
    // rfind with position 0 tests for a prefix: the file must begin with the heading line.
    EXPECT_EQ(saved.rfind("entry,counter,run_time,date\n", 0), 0u) << saved;
    // Four newlines: one for the heading and one for each of the three entries.
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 4);

    // Every change names who asked.
    std::vector<std::string> trail;
    for (const json& line : Lines(site.dir.Path() + "/state/actions.jsonl"))
        trail.push_back(line.value("action", "") + " " + line.value("user", "") + " " + line.value("program", "") +
                        " " + line.value("result", ""));
    // In the order of the requests. Fetching the log is missing because it changes nothing on the
    // device, and so does not belong in this trail.
    const std::vector<std::string> expected = {
        "set admin sentrova-server ok", "reset admin sentrova-server ok", "clear_counters admin sentrova-server ok",
        "clear_log admin sentrova-server ok"};
    EXPECT_EQ(trail, expected);
    int devices = 0;
    for (const json& line : Lines(site.dir.Path() + "/state/overview-events.jsonl"))
        devices += line.value("event", "") == "device_reset";
    // The three entries fetched from Rack 9/B. Clearing the log afterwards must not enter them a
    // second time, and the reset of Rack 1 is journaled under resets_rose instead.
    EXPECT_EQ(devices, 3);
}

// ---- maintenances ----------------------------------------------------------------------

TEST(ServerMaintenance, StartedEndedAndTheWrongEnds)
{
    Site site(2);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 2); }, seconds(10)));

    const auto [started, m] = server.Call("operator", "POST", "/api/v1/maintenances",
                                          R"({"watchdogs":["Rack 1","Rack 9/B"],"for":"1h","reason":"disk swap"})");
    // 201 because a maintenance was created. The test stops here on failure, as the id is needed
    // for all that follows.
    ASSERT_EQ(started, 201) << m.dump();
    const std::string id = m["id"];
    EXPECT_EQ(m["state"], "running");
    EXPECT_EQ(m["user"], "operator");
    // Read without waiting: the reply may go out only after both devices have had their resets
    // stopped.
    EXPECT_EQ(site.Status(0).stopResets, 1);
    EXPECT_EQ(site.Status(1).stopResets, 1);
    // Seen in the fleet and in the metrics with its end.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const json row = Row(server.Call("viewer", "GET", "/api/v1/fleet").second, "Rack 1");
            // The order matters: while there is no maintenance that field is null, and looking up
            // "id" in it would throw, so the state is tested first.
            return row["state"] == "Maintenance" && row["maintenance"]["id"] == id;
        },
        seconds(5)));
    auto viewer = server.As("viewer");
    const std::string metrics = viewer->Get("/metrics")->body;
    // The whole sample including its value and newline, whereas the end time below is matched only
    // up to its label, since its value differs from run to run.
    EXPECT_NE(metrics.find("sentrova_maintenance{instance=\"Rack 1\",address=\"127.0.0.1:" +
                           std::to_string(site.sims[0]->Port()) + "\"} 1\n"),
              std::string::npos);
    EXPECT_NE(metrics.find("sentrova_maintenance_end_timestamp_seconds{instance=\"Rack 1\""), std::string::npos);
    // One at a time per watchdog.
    const auto [twice, twiceBody] =
        server.Call("operator", "POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"5m"})");
    // One shared watchdog is enough for the conflict, although the running maintenance covers two
    // and this request names just one.
    EXPECT_EQ(twice, 409) << twiceBody.dump();
    // Its end moved: in the record every watcher reads, and in the list.
    const auto [moved, movedBody] =
        server.Call("operator", "POST", "/api/v1/maintenances/" + id, R"({"for":"2h"})");
    EXPECT_EQ(moved, 200) << movedBody.dump();
    // Going from 1 h to 2 h moves the end by about 3600000 ms. Asking for more than 3000000 leaves
    // ten minutes of slack and still fails if the end stayed where it was.
    EXPECT_GT(movedBody["planned_end_unix_ms"].get<int64_t>(), m["planned_end_unix_ms"].get<int64_t>() + 3000 * 1000);
    // Looks for the new end, written as a number, in each file of the directory, so the test does
    // not depend on how the files are named.
    bool recorded = false;
    for (const auto& file : std::filesystem::directory_iterator(site.dir.Path() + "/state/maintenance"))
        recorded |= ReadAll(file.path().string()).find(std::to_string(movedBody["planned_end_unix_ms"].get<int64_t>())) !=
                    std::string::npos;
    EXPECT_TRUE(recorded);
    // A repetition belongs to a schedule; one that is already running cannot be given one.
    EXPECT_EQ(server.Call("operator", "POST", "/api/v1/maintenances/" + id, R"({"every":"daily"})").first, 400);
    // A viewer may not end it.
    EXPECT_EQ(server.Call("viewer", "DELETE", "/api/v1/maintenances/" + id, "").first, 403);
    EXPECT_EQ(site.Status(0).stopResets, 1);

    // Ended by somebody other than the user who started it, which the trail below has to show. As
    // at the start, both devices are switched before the reply.
    const auto [ended, endBody] = server.Call("admin", "DELETE", "/api/v1/maintenances/" + id, "");
    EXPECT_EQ(ended, 200) << endBody.dump();
    EXPECT_EQ(site.Status(0).stopResets, 0);
    EXPECT_EQ(site.Status(1).stopResets, 0);
    // Ended already: told apart from an id nobody knows.
    const auto [again, againBody] = server.Call("admin", "DELETE", "/api/v1/maintenances/" + id, "");
    // 409 for an id that has ended, while RequestsThatAreRefused expects 404 for one that did not
    // exist.
    EXPECT_EQ(again, 409) << againBody.dump();
    // The trail names who started it and who ended it.
    std::vector<std::string> trail;
    for (const json& line : Lines(site.dir.Path() + "/state/actions.jsonl"))
        trail.push_back(line.value("action", "") + " " + line.value("user", "") + " " + line.value("watchdog", ""));
    // One line for each watchdog and not one for each request. The second start and the viewer's
    // attempt to end it leave no line, as neither changed a device.
    const std::vector<std::string> expected = {"maintenance_start operator Rack 1", "maintenance_start operator Rack 9/B",
                                               "maintenance_end admin Rack 1", "maintenance_end admin Rack 9/B"};
    EXPECT_EQ(trail, expected);
}

TEST(ServerMaintenance, EndsOnTimeAcrossAKilledServer)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    const std::string config = site.Config();
    // Held by pointer so that a second run can take its place in the middle of the test.
    auto server = std::make_unique<Server>(config);
    ASSERT_TRUE(server->Ok()) << server->Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(*server, 1); }, seconds(10)));
    const auto [started, m] =
        server->Call("operator", "POST", "/api/v1/maintenances", R"({"watchdogs":["Rack 1"],"for":"4s"})");
    ASSERT_EQ(started, 201) << m.dump();
    // The end the first process promised. The second one has to keep to it, rather than count 4 s
    // again from its own start.
    const int64_t end = m["planned_end_unix_ms"];
    EXPECT_EQ(site.Status(0).stopResets, 1);
    // Killed without a word: the record stays, the device stays stopped.
    EXPECT_EQ(server->Kill(SIGKILL), 128 + SIGKILL);
    EXPECT_EQ(site.Status(0).stopResets, 1);
    // The new Server is constructed before the old object is destroyed. This works because Kill
    // above has already waited for the old process to end; while it lived, a second one on the
    // same state directory would be refused.
    server = std::make_unique<Server>(config);
    ASSERT_TRUE(server->Ok()) << server->Err();
    // Checked as soon as the server listens, so the maintenance must be taken up again before the
    // port opens.
    EXPECT_NE(server->Err().find("holding maintenance " + m["id"].get<std::string>() + " again"), std::string::npos)
        << server->Err();
    const auto [listed, list] = server->Call("viewer", "GET", "/api/v1/maintenances");
    ASSERT_EQ(list["maintenances"].size(), 1u) << list.dump();
    EXPECT_EQ(list["maintenances"][0]["id"], m["id"]);
    // Ended by the new process at its time: resets back on.
    ASSERT_TRUE(WaitUntil([&] { return site.Status(0).stopResets == 0; }, seconds(12)));
    // From the system clock, because the planned end is Unix time. It is taken after the resets
    // were seen back on, so a switch made too early would show as a value below `end`.
    const int64_t now = std::chrono::duration_cast<milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    EXPECT_GE(now, end);
    EXPECT_LT(now, end + 4000);
    ASSERT_TRUE(WaitUntil(
        [&] { return server->Call("viewer", "GET", "/api/v1/maintenances").second["maintenances"].empty(); },
        seconds(5)));
    // Journaled by the round that follows the switch back.
    EXPECT_TRUE(WaitUntil(
        [&] {
            // All three conditions must hold for the same record. "duration" sets an end by the
            // clock apart from one a user asked for. The inner object is looked up only once the
            // event's name fits.
            for (const json& line : Lines(site.dir.Path() + "/state/overview-events.jsonl"))
                if (line.value("event", "") == "maintenance_ended" &&
                    line["maintenance"].value("ended_by", "") == "duration" &&
                    line["maintenance"].value("id", "") == m["id"])
                    return true;
            return false;
        },
        seconds(5)));
}

TEST(ServerMaintenance, ScheduledStartsAtItsTime)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 1); }, seconds(10)));
    // Far enough ahead for the request to arrive and the state before the start to be checked,
    // near enough to wait for.
    const int64_t at = std::chrono::duration_cast<milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count() +
                       3000;
    const time_t secs = at / 1000;
    std::tm t{};
    gmtime_r(&secs, &t);
    char iso[64];
    std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", &t);
    // The text sent has whole seconds, so the expected start is rounded down too: a time ending in
    // 5750 ms becomes 5000. The start therefore lies between 2 and 3 s ahead.
    const int64_t start = (at / 1000) * 1000;
    const auto [scheduled, s] = server.Call("operator", "POST", "/api/v1/maintenances",
                                            std::string(R"({"watchdogs":["Rack 1"],"for":"2s","at":")") + iso +
                                                R"(","reason":"patch"})");
    ASSERT_EQ(scheduled, 201) << s.dump();
    EXPECT_EQ(s["state"], "scheduled");
    EXPECT_EQ(s["next_start_unix_ms"], start);
    // Accepting a schedule must not touch the device yet.
    EXPECT_EQ(site.Status(0).stopResets, 0);
    ASSERT_TRUE(WaitUntil([&] { return site.Status(0).stopResets == 1; }, seconds(8)));
    const int64_t began = std::chrono::duration_cast<milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // Not before its time, and within 1.5 s after it, which includes the time this test needs to
    // notice.
    EXPECT_GE(began, start);
    EXPECT_LT(began, start + 1500);
    // The maintenance lasts 2 s and the server ends it without being asked.
    ASSERT_TRUE(WaitUntil([&] { return site.Status(0).stopResets == 0; }, seconds(8)));
    // Once only: nothing left scheduled, nothing held.
    EXPECT_TRUE(WaitUntil(
        [&] { return server.Call("viewer", "GET", "/api/v1/maintenances").second["maintenances"].empty(); },
        seconds(5)));
}

TEST(ServerMaintenance, ScheduleCancelledAndRecurringListed)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    const auto [made, s] = server.Call("operator", "POST", "/api/v1/maintenances",
                                       R"({"watchdogs":["Rack 1"],"until":"02:30","at":"02:00","every":"weekly:mon,thu"})");
    ASSERT_EQ(made, 201) << s.dump();
    EXPECT_EQ(s["every"], "weekly:mon,thu");
    // "until" is taken relative to the start and not to now: from 02:00 to 02:30 is 30 minutes, or
    // 1800 s, whatever the time of day at which the test runs.
    EXPECT_EQ(s["seconds"], 1800);
    // Kept across a restart (the file in the state directory).
    const std::string id = s["id"];
    const auto [listed, list] = server.Call("viewer", "GET", "/api/v1/maintenances/" + id);
    EXPECT_EQ(listed, 200);
    EXPECT_EQ(list["next_start_unix_ms"], s["next_start_unix_ms"]);
    // Changed: daily, an hour long, another reason; its start kept.
    const auto [changed, c2] = server.Call("operator", "POST", "/api/v1/maintenances/" + id,
                                           R"({"every":"daily","for":"1h","reason":"backup"})");
    EXPECT_EQ(changed, 200) << c2.dump();
    EXPECT_EQ(c2["every"], "daily");
    EXPECT_EQ(c2["seconds"], 3600);
    EXPECT_EQ(c2["reason"], "backup");
    // The request gave no "at", so the first start stays while the repetition, length and reason
    // change.
    EXPECT_EQ(c2["first_start_unix_ms"], s["first_start_unix_ms"]);
    // Days that are in the weekly plan are in the daily one too, so the next start can only move
    // forward in time or stay. Made on a Tuesday at noon, the weekly plan starts next on Thursday
    // and the daily one on Wednesday; made on a Wednesday at noon, both mean Thursday, hence "less
    // or equal".
    EXPECT_LE(c2["next_start_unix_ms"].get<int64_t>(), s["next_start_unix_ms"].get<int64_t>());
    const auto [cancelled, c] = server.Call("operator", "DELETE", "/api/v1/maintenances/" + id, "");
    EXPECT_EQ(cancelled, 200) << c.dump();
    EXPECT_EQ(c["state"], "cancelled");
    // A cancelled schedule is gone for readers as well; the reply to the DELETE is the last to
    // show it.
    EXPECT_EQ(server.Call("viewer", "GET", "/api/v1/maintenances/" + id).first, 404);
}

TEST(ServerApi, HooksRunPerEventWithTheEventsVariables)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    const std::string hook = site.dir.Path() + "/hook.sh";
    const std::string out = site.dir.Path() + "/hook.txt";
    // Appends one line for each run, with the four variables separated by bars, so that runs for
    // other events do not overwrite the one looked for.
    WriteAll(hook, "#!/bin/sh\necho \"$SENTROVA_EVENT|$SENTROVA_WATCHDOG|$SENTROVA_OLD|$SENTROVA_NEW\" >>" + out + "\n");
    // Has to happen before the server starts, which checks the hooks in its configuration and
    // exits with 2 when one does not exist.
    ASSERT_EQ(chmod(hook.c_str(), 0755), 0);
    // web_config is repeated because the argument replaces Config's default; without it the users
    // of this test would not exist.
    Server server(site.Config("web_config: web.yml\nhooks:\n  - " + hook + "\n"));
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 1); }, seconds(10)));
    const uint32_t resets = site.Status(0).resetsCount;
    ASSERT_EQ(server.Call("admin", "POST", "/api/v1/watchdogs/Rack%201/reset").first, 200);
    // With a count of 0 before the reset this is "resets_rose|Rack 1|0|1": the old value, then the
    // new one.
    const std::string line = "resets_rose|Rack 1|" + std::to_string(resets) + "|" + std::to_string(resets + 1) + "\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadAll(out).find(line) != std::string::npos; }, seconds(5))) << ReadAll(out);
}

TEST(ServerApi, HistoryAsTheCommandLineGivesIt)
{
    Site site(1);
    ASSERT_TRUE(site.Ok());
    Server server(site.Config());
    ASSERT_TRUE(server.Ok()) << server.Err();
    ASSERT_TRUE(WaitUntil([&] { return FleetOk(server, 1); }, seconds(10)));
    ASSERT_EQ(server.Call("admin", "POST", "/api/v1/watchdogs/Rack%201/reset").first, 200);
    // The history is counted from journaled events, so the reset must have been seen by a poll
    // before the history is asked for.
    ASSERT_TRUE(WaitUntil(
        [&] { return !server.Call("viewer", "GET", "/api/v1/events?kind=resets_rose").second["events"].empty(); },
        seconds(5)));
    const auto [status, days] = server.Call("viewer", "GET", "/api/v1/history?days=2");
    ASSERT_EQ(status, 200);
    ASSERT_TRUE(days.is_array());
    // One row for each watchdog and day: one device over two days.
    EXPECT_EQ(days.size(), 2u);
    uint64_t resets = 0;
    for (const json& d : days) {
        EXPECT_EQ(d["watchdog"], "Rack 1");
        // Added up over both days, so the result is the same when midnight falls between the reset
        // and the request.
        resets += d["resets"].get<uint64_t>();
    }
    EXPECT_EQ(resets, 1u);

    // With the time lines, over periods the client chose: two hours up to
    // the next whole hour.
    const int64_t hour = 3600 * 1000;
    // Rounds up to the next whole hour. At 10:20 the end is 11:00 and the bounds are 09:00, 10:00
    // and 11:00, so a reset made seconds ago is inside even if the hour has just turned.
    const int64_t end = (UnixMs() / hour + 1) * hour;
    const std::string bounds = std::to_string(end - 2 * hour) + "," + std::to_string(end - hour) + "," +
                               std::to_string(end);
    const auto [timelineStatus, timeline] = server.Call("viewer", "GET", "/api/v1/history?bounds=" + bounds);
    ASSERT_EQ(timelineStatus, 200) << timeline.dump();
    THistory h;
    std::string error;
    // Read back with the function that turns the reply into a THistory, so the checks below cover
    // both directions of the format.
    ASSERT_TRUE(HistoryFromTimelineJson(timeline.dump(), h, error)) << error;
    EXPECT_EQ(h.Periods(), 2u);
    ASSERT_EQ(h.watchdogs.size(), 1u);
    EXPECT_EQ(h.watchdogs[0].name, "Rack 1");
    EXPECT_EQ(h.watchdogs[0].totalResets, 1u);
    ASSERT_EQ(h.watchdogs[0].resets.size(), 1u);
    // This reset was noticed by the server's polling as a risen count; it was not taken from a log
    // fetched from the device.
    EXPECT_FALSE(h.watchdogs[0].resets[0].fromDevice);
    EXPECT_EQ(h.files, std::vector<std::string>{"overview-events.jsonl"});  // not where it lies

    // Nobody may read it, and no one may make the server count without end.
    EXPECT_EQ(server.Call("", "GET", "/api/v1/history?bounds=" + bounds).first, 401);
    std::string tooMany = "0";
    // The loop adds HISTORY_PERIODS_MAX + 1 bounds to the leading 0. As n + 1 bounds enclose n
    // periods, this makes one period too many, while the bounds still rise as they should.
    for (size_t k = 1; k <= HISTORY_PERIODS_MAX + 1; ++k)
        tooMany += "," + std::to_string(k * 60000);
    struct Case {
        std::string query;
        const char* says;
    };
    // Each row breaks one rule: too many periods, a range one millisecond over the limit, bounds
    // that fall instead of rise, no bounds at all, and two ways of choosing the periods at once.
    const Case refused[] = {
        {"bounds=" + tooMany, "periods"},
        {"bounds=0," + std::to_string(HISTORY_RANGE_MAX_MS + 1), "3660 days"},
        {"bounds=2000,1000", "after"},
        {"bounds=", "Unix milliseconds"},
        {"days=2&bounds=" + bounds, "not both"},
    };
    for (const Case& c : refused) {
        const auto [status, body] = server.Call("viewer", "GET", "/api/v1/history?" + c.query);
        EXPECT_EQ(status, 400) << c.query;
        EXPECT_NE(body.value("error", "").find(c.says), std::string::npos) << body.dump();
    }
}

}  // namespace
