// sentrova-cli watch and journal as an operator runs them: the built program
// in the background against wdsim, ended with SIGTERM; its lines, the event
// journal, the runs of its --exec program; then the journal command over
// made-up journal and audit files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackgroundProgram.h"
#include "History.h"
#include "LoopbackPorts.h"
#include "ProgramRun.h"
#include "ScopedEnv.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// sentrova-cli in the background, its stdout and stderr in files of `dir`,
// its state (the journal) under dir/state.
class Background : public BackgroundProgram {
public:
    Background(const std::string& dir, const std::vector<std::string>& args)
        : BackgroundProgram(Arguments(dir, args), dir + "/out.txt", dir + "/err.txt",
                            {{"XDG_STATE_HOME", dir + "/state"}})
    {
    }

private:
    static std::vector<std::string> Arguments(const std::string& dir, const std::vector<std::string>& args)
    {
        WriteAll(dir + "/empty.ini", "");
        std::vector<std::string> all = {SENTROVA_CLI_PATH, "--config", dir + "/empty.ini"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<nlohmann::json> JsonLines(const std::string& text)
{
    std::vector<nlohmann::json> lines;
    for (const std::string& line : Lines(text))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A hook that writes its environment, one line per run, to `out`; then
// sleeps `sleepSeconds` (0: returns at once).
std::string WriteHook(const std::string& dir, const std::string& out, int sleepSeconds)
{
    const std::string path = dir + "/hook.sh";
    WriteAll(path, "#!/bin/sh\n"
                   "printf '%s|%s|%s|%s|%s|%s|%s|%s\\n' \"$SENTROVA_EVENT\" \"$SENTROVA_WATCHDOG\" "
                   "\"$SENTROVA_ADDRESS\" \"$SENTROVA_TEXT\" \"$SENTROVA_OLD\" \"$SENTROVA_NEW\" \"$SENTROVA_TIME\" "
                   "\"$$\" >> " + out + "\n" +
                   (sleepSeconds > 0 ? "exec sleep " + std::to_string(sleepSeconds) + "\n" : std::string()));
    chmod(path.c_str(), 0700);
    return path;
}

void ResetNow(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    ASSERT_TRUE(client.SetSettings(sfResetNow, TWDGStatus(), true, false)) << client.ErrorText();
}

// Triggers rising once a second are the host's heartbeat: six seconds of
// watching at a one-second period print nothing and journal nothing. (Six
// replies show the same as thirty: nothing is said per rise.) SIGTERM ends
// it with status 0.
TEST(CliWatch, RisingTriggersAreNoEventsAndSigtermEndsWithZero)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"watch", target, "--period", "1"});
    ASSERT_TRUE(WaitUntil([&] { return watch.Err().find("watching 1 watchdog") != std::string::npos; },
                          milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(6000));
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0) << watch.Err();
    EXPECT_EQ(watch.Out(), "");
    EXPECT_EQ(ReadAll(dir.Path() + "/state/sentrova/overview-events.jsonl"), "");
    EXPECT_EQ(watch.Err(), "sentrova-cli: watching 1 watchdog every 1 s; events also go to " + dir.Path() +
                               "/state/sentrova/overview-events.jsonl\n");
}

// A reset is one resets_rose line with both counts, the same object in the
// journal, and one run of the hook with the event in its environment.
TEST(CliWatch, ResetIsOneLineOneJournalLineAndOneHookRun)
{
    TempDir dir;
    WdsimProcess sim({"--log-entries", "4"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string runs = dir.Path() + "/runs.txt";
    Background watch(dir.Path(),
                     {"watch", target, "--period", "1", "--json", "--exec", WriteHook(dir.Path(), runs, 0)});
    // The reset must come after a first reply to compare with.
    std::this_thread::sleep_for(milliseconds(1800));
    ResetNow(sim.Port());
    ASSERT_TRUE(WaitUntil([&] { return !ReadAll(runs).empty(); }, milliseconds(8000))) << watch.Err();
    std::this_thread::sleep_for(milliseconds(1500));  // nothing more comes
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);

    const auto events = JsonLines(watch.Out());
    ASSERT_EQ(events.size(), 1u) << watch.Out();
    const nlohmann::json& e = events[0];
    EXPECT_EQ(e["event"], "resets_rose");
    EXPECT_EQ(e["old"], 4);
    EXPECT_EQ(e["new"], 5);
    EXPECT_EQ(e["text"], "Resets rose from 4 to 5");
    EXPECT_EQ(e["address"], target);
    EXPECT_EQ(e["watchdog"], "");
    // The journal holds the very line that was printed.
    EXPECT_EQ(ReadAll(dir.Path() + "/state/sentrova/overview-events.jsonl"), watch.Out());

    const auto hookRuns = Lines(ReadAll(runs));
    ASSERT_EQ(hookRuns.size(), 1u);
    EXPECT_EQ(hookRuns[0].substr(0, hookRuns[0].rfind('|')),
              "resets_rose||" + target + "|Resets rose from 4 to 5|4|5|" + e["time"].get<std::string>());
}

// The hook gets the journal's object as SENTROVA_JSON, and the SENTROVA_
// variables watch was started with, except those of the event itself, which
// the event's values replace.
TEST(CliWatch, HookGetsTheJournalObjectAndTheOperatorsVariables)
{
    TempDir dir;
    WdsimProcess sim({"--log-entries", "4"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string runs = dir.Path() + "/runs.txt";
    const std::string hook = dir.Path() + "/hook.sh";
    WriteAll(hook, "#!/bin/sh\nprintf '%s\\n%s\\n%s\\n' \"$SENTROVA_JSON\" \"$SENTROVA_WEBHOOK_URL\" "
                   "\"$SENTROVA_OLD\" >> " + runs + "\n");
    chmod(hook.c_str(), 0700);
    const ScopedEnv url("SENTROVA_WEBHOOK_URL", "http://127.0.0.1:9/events");
    const ScopedEnv stale("SENTROVA_OLD", "stale");
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--json", "--exec", hook});
    std::this_thread::sleep_for(milliseconds(1800));
    ResetNow(sim.Port());
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadAll(runs), "\n") == 3; }, milliseconds(8000)))
        << watch.Err();
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);

    const auto printed = Lines(watch.Out());
    ASSERT_EQ(printed.size(), 1u) << watch.Out();
    EXPECT_EQ(Lines(ReadAll(runs)), (std::vector<std::string>{printed[0], "http://127.0.0.1:9/events", "4"}));
}

// A host that stops triggering gives triggers_stopped once the count stood
// still over three replies spanning the span (2 s here, 60 s by default);
// its triggers rising again give triggers_back. wdsim holds the triggers
// after 2 s and lets them go on SIGUSR1.
TEST(CliWatch, TriggersThatStopAndComeBack)
{
    TempDir dir;
    WdsimProcess sim({"--triggers-stop-after", "2"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--stopped-after", "2"});
    ASSERT_TRUE(WaitUntil([&] { return watch.Out().find("triggers_stopped") != std::string::npos; },
                          milliseconds(10000)))
        << watch.Out() << watch.Err();
    kill(sim.Pid(), SIGUSR1);
    ASSERT_TRUE(WaitUntil([&] { return watch.Out().find("triggers_back") != std::string::npos; }, milliseconds(6000)))
        << watch.Out();
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    const auto lines = Lines(watch.Out());
    ASSERT_EQ(lines.size(), 2u) << watch.Out();
    EXPECT_NE(lines[0].find(" " + target + " triggers_stopped: Triggers stopped at 10"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(" " + target + " triggers_back: Triggers back: the count moved from 10"),
              std::string::npos)
        << lines[1];
}

// Sends a settings request whose stop-resets byte is `byte` as it is (the
// session's own requests carry 1 or 0 only).
void SendStopResetsByte(uint16_t port, uint8_t byte)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    TWDGProtocol request = TWDGProtocol::SettingsRequest(sfStopResets, TWDGStatus(), false, false);
    request.bytes[WDGOfs::SetStopResets] = byte;
    TWDGProtocol ack;
    ASSERT_TRUE(client.Exchange(request, ack)) << client.ErrorText();
}

// Stop resets by meaning, not by byte: a device going from 0 to 2 still has
// its resets running (nothing printed); from 2 to 1 it stopped them. wdsim
// keeps the bytes as sent; its --connections file counts the polls.
TEST(CliWatch, StopResetsEventsFollowTheMeaningOfTheByte)
{
    TempDir dir;
    const std::string accepts = dir.Path() + "/accepts.txt";
    WdsimProcess sim({"--fault", "keep-switch-bytes", "--connections", accepts});
    ASSERT_TRUE(sim.Ok());
    auto connections = [&] { return Count(ReadAll(accepts), "accept "); };
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--json"});
    // Two polls saw 0; one connection sends 2; the second poll after it was
    // accepted only once the first had its reply.
    ASSERT_TRUE(WaitUntil([&] { return connections() >= 2; }, milliseconds(8000))) << watch.Err();
    SendStopResetsByte(sim.Port(), 2);
    ASSERT_TRUE(WaitUntil([&] { return connections() >= 5; }, milliseconds(8000))) << watch.Err();
    EXPECT_EQ(watch.Out(), "");
    SendStopResetsByte(sim.Port(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !watch.Out().empty(); }, milliseconds(8000))) << watch.Err();
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    const auto events = JsonLines(watch.Out());
    ASSERT_EQ(events.size(), 1u) << watch.Out();
    EXPECT_EQ(events[0]["event"], "stop_resets_on");
}

// A hook that hangs is killed after 10 s, with the kill said on stderr;
// meanwhile the polling goes on (a second reset is printed at once), and
// the next run comes after the kill.
TEST(CliWatch, HangingHookIsKilledWhilePollingGoesOn)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string runs = dir.Path() + "/runs.txt";
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--exec", WriteHook(dir.Path(), runs, 60)});
    std::this_thread::sleep_for(milliseconds(1800));
    ResetNow(sim.Port());
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadAll(runs), "\n") == 1; }, milliseconds(8000)));
    const auto hungAt = Clock::now();
    ResetNow(sim.Port());
    ASSERT_TRUE(WaitUntil([&] { return Count(watch.Out(), "resets_rose") == 2; }, milliseconds(5000)))
        << watch.Out();
    EXPECT_LT(Clock::now() - hungAt, std::chrono::seconds(8));  // not held up by the hook
    EXPECT_EQ(Count(ReadAll(runs), "\n"), 1u);                  // the second run waits its turn

    const std::string firstPid = ReadAll(runs).substr(ReadAll(runs).rfind('|') + 1);
    ASSERT_TRUE(WaitUntil([&] { return Count(ReadAll(runs), "\n") == 2; }, milliseconds(15000)))
        << watch.Err();
    EXPECT_NE(watch.Err().find("--exec " + dir.Path() + "/hook.sh for resets_rose of " + target +
                               ": still running after 10 s; killed"),
              std::string::npos)
        << watch.Err();
    // The first run's process is gone (killed and reaped).
    EXPECT_NE(kill(std::stoi(firstPid), 0), 0);
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    EXPECT_NE(watch.Err().find("sentrova-cli is ending; killed"), std::string::npos) << watch.Err();
}

// A watchdog in the list on a wrong port, down from the start: its first
// failed poll is one contact_lost line with the reason, journaled and handed
// to the hook, and no more while it stays down.
TEST(CliWatch, AWatchdogDownFromTheStartIsSaidAtItsFirstFailedPoll)
{
    TempDir dir;
    RefusingPort wrong;
    ASSERT_NE(wrong.Port(), 0);
    const std::string target = "127.0.0.1:" + std::to_string(wrong.Port());
    const std::string runs = dir.Path() + "/runs.txt";
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--exec", WriteHook(dir.Path(), runs, 0)});
    ASSERT_TRUE(WaitUntil([&] { return !ReadAll(runs).empty(); }, milliseconds(5000)))
        << watch.Out() << watch.Err();
    std::this_thread::sleep_for(milliseconds(3000));  // retried meanwhile: said once
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    const auto lines = Lines(watch.Out());
    ASSERT_EQ(lines.size(), 1u) << watch.Out();
    const std::string text = "Contact lost: " + target + ": connection refused (no reply since watching began)";
    EXPECT_EQ(lines[0].substr(lines[0].find(' ') + 1), target + " contact_lost: " + text);
    const auto journal = JsonLines(ReadAll(dir.Path() + "/state/sentrova/overview-events.jsonl"));
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0]["event"], "contact_lost");
    EXPECT_EQ(journal[0]["text"], text);
    EXPECT_FALSE(journal[0].contains("old"));
    const auto hookRuns = Lines(ReadAll(runs));
    ASSERT_EQ(hookRuns.size(), 1u);
    EXPECT_EQ(hookRuns[0].rfind("contact_lost||" + target + "|" + text + "|||", 0), 0u) << hookRuns[0];
}

// Counters cleared by someone else: one counters_fell line with both counts.
TEST(CliWatch, CountersClearedElsewhereAreSaid)
{
    TempDir dir;
    WdsimProcess sim({"--log-entries", "4"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"watch", target, "--period", "1", "--json"});
    std::this_thread::sleep_for(milliseconds(1800));  // a first reply to compare with
    {
        TWdSession client("127.0.0.1", sim.Port(), milliseconds(3000));
        ASSERT_TRUE(client.SetSettings(sfClearCounters, TWDGStatus(), false, true)) << client.ErrorText();
    }
    ASSERT_TRUE(WaitUntil([&] { return !watch.Out().empty(); }, milliseconds(5000))) << watch.Err();
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    const auto events = JsonLines(watch.Out());
    ASSERT_EQ(events.size(), 1u) << watch.Out();
    EXPECT_EQ(events[0]["event"], "counters_fell");
    EXPECT_EQ(events[0]["old"], 4);
    EXPECT_EQ(events[0]["new"], 0);
    EXPECT_TRUE(std::regex_match(events[0]["text"].get<std::string>(),
                                 std::regex(R"(Counters fell: resets 4 -> 0, triggers \d+ -> \d+ \(cleared, or the )"
                                            R"(device restarted\))")))
        << events[0]["text"];
}

// A device that accepts but never answers, or one that floods its line with
// invalid frames, holds a poll open for the whole --timeout; SIGTERM cancels
// it rather than waiting it out.
TEST(CliWatch, SigtermEndsAPollInFlight)
{
    for (const char* fault : {"silent", "flood"}) {
        SCOPED_TRACE(fault);
        TempDir dir;
        WdsimProcess sim({"--fault", fault});
        ASSERT_TRUE(sim.Ok());
        Background watch(dir.Path(), {"--timeout", "60", "watch", "127.0.0.1:" + std::to_string(sim.Port())});
        ASSERT_TRUE(WaitUntil([&] { return !watch.Err().empty(); }, milliseconds(5000)));
        std::this_thread::sleep_for(milliseconds(500));
        milliseconds took{};
        EXPECT_EQ(watch.Terminate(milliseconds(10000), took), 0);
        EXPECT_LT(took.count(), 10000);
    }
}

// A device that floods its line with invalid frames is judged as one that
// gives no valid reply: contact lost at the first poll's time limit, saying
// why, and no more while it goes on.
TEST(CliWatch, AFloodingWatchdogIsContactLost)
{
    TempDir dir;
    WdsimProcess sim({"--fault", "flood"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"--timeout", "0.5", "watch", target, "--period", "1"});
    ASSERT_TRUE(WaitUntil([&] { return !watch.Out().empty(); }, milliseconds(5000))) << watch.Err();
    std::this_thread::sleep_for(milliseconds(1500));  // polled again meanwhile: said once
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    const auto lines = Lines(watch.Out());
    ASSERT_EQ(lines.size(), 1u) << watch.Out();
    const std::string port = std::to_string(sim.Port());
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\S+ 127\.0\.0\.1:)" + port +
                                                      R"( contact_lost: Contact lost: bad reply: 127\.0\.0\.1:)" + port +
                                                      R"(: \d+ invalid frames, no valid reply within 0\.5 s )"
                                                      R"(\(no reply since watching began\))")))
        << lines[0];
}

// Hooks keep up: 500 watchdogs lose contact at once (their simulator
// stopped) and come back at once; every event reaches a hook that takes
// 10 ms, four at a time, each watchdog's in order (lost before back), the
// 500 of a burst within 10 s of its first line (about 2 s here).
TEST(CliWatch, HooksKeepUpWithAThousandEventsInOrderPerWatchdog)
{
    constexpr int kDevices = 500;
    TempDir dir;
    WdsimProcess sim({"--devices", std::to_string(kDevices)});
    ASSERT_TRUE(sim.Ok());
    const std::string runs = dir.Path() + "/runs.txt";
    const std::string hook = dir.Path() + "/hook.sh";
    WriteAll(hook, "#!/bin/sh\nprintf '%s %s\\n' \"$SENTROVA_ADDRESS\" \"$SENTROVA_EVENT\" >> " + runs +
                       "\nexec sleep 0.01\n");
    chmod(hook.c_str(), 0700);
    std::vector<std::string> args = {"--timeout", "0.5", "watch", "--period", "1", "--exec", hook};
    for (int d = 0; d < kDevices; ++d)
        args.push_back("127.0.0.1:" + std::to_string(sim.Port() + d));
    Background watch(dir.Path(), args);
    // Every device answered (the journal is still empty: nothing happened).
    std::this_thread::sleep_for(milliseconds(2500));
    ASSERT_EQ(watch.Out(), "") << watch.Err();

    for (const char* event : {"contact_lost", "contact_back"}) {
        SCOPED_TRACE(event);
        kill(sim.Pid(), std::string(event) == "contact_lost" ? SIGSTOP : SIGCONT);
        ASSERT_TRUE(WaitUntil([&] { return Count(watch.Out(), event) >= 1; }, milliseconds(8000))) << watch.Err();
        const auto first = Clock::now();
        ASSERT_TRUE(WaitUntil([&] { return Count(ReadAll(runs), event) == kDevices; }, milliseconds(10000)))
            << Count(ReadAll(runs), event) << " runs; " << watch.Err();
        EXPECT_LT(Clock::now() - first, std::chrono::seconds(10));
        EXPECT_EQ(Count(watch.Out(), event), static_cast<size_t>(kDevices));
    }
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);
    EXPECT_EQ(watch.Err().find("not run"), std::string::npos) << watch.Err();
    // Each watchdog's two runs in their order.
    std::map<std::string, std::vector<std::string>> perWatchdog;
    for (const std::string& line : Lines(ReadAll(runs)))
        perWatchdog[line.substr(0, line.find(' '))].push_back(line.substr(line.find(' ') + 1));
    ASSERT_EQ(perWatchdog.size(), static_cast<size_t>(kDevices));
    for (const auto& [address, events] : perWatchdog)
        EXPECT_EQ(events, (std::vector<std::string>{"contact_lost", "contact_back"})) << address;
}

TEST(CliWatch, UsageErrors)
{
    TempDir dir;
    WriteAll(dir.Path() + "/empty.ini", "");
    const std::string config = dir.Path() + "/empty.ini";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--config", config, "watch"}, "no watchdog to watch"},
        {{"--config", config, "watch", "Nobody"}, "unknown watchdog \"Nobody\""},
        {{"--config", config, "watch", "127.0.0.1:1", "--period", "0"}, "--period"},
        {{"--config", config, "journal", "--since", "yesterday"}, "--since \"yesterday\""},
        {{"--config", config, "journal", "--since", "2026-02-30"}, "--since"},
        {{"--config", config, "journal", "--events", "--actions"}, "cannot be given together"},
        // Said at the start, not at the first event, days later.
        {{"--config", config, "watch", "127.0.0.1:1", "--exec", dir.Path() + "/nosuch.sh"},
         "--exec " + dir.Path() + "/nosuch.sh: No such file or directory; nothing was watched"},
        {{"--config", config, "history", "--days", "0"}, "--days"},
        {{"--config", config, "history", "--format", "xml"}, "--format"},
        {{"--config", dir.Path() + "/missing.ini", "history", "Rack"}, "missing.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ScopedEnv state("XDG_STATE_HOME", dir.Path() + "/state");
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, c.args, milliseconds(10000));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// --test-event runs the hook once on a test event of the target named (or
// the list's first), with watch's variables and SENTROVA_TEST=1, and prints
// its output and exit status; it neither connects to the watchdog nor
// journals. A failing hook is exit 1; a missing --exec or two targets are
// usage errors.
TEST(CliWatch, TestEventRunsTheHookOnceAndReportsItsStatus)
{
    TempDir dir;
    // Port 9 on loopback: nothing answers there, and nothing must be asked.
    const std::string config = dir.Path() + "/list.ini";
    WriteAll(config, SettingsText{{"Rack 12", "127.0.0.1", 9}, {"Rack 13", "127.0.0.1", 10}}.Text());
    const std::string hook = dir.Path() + "/hook.sh";
    WriteAll(hook, "#!/bin/sh\nprintf '%s|%s|%s|%s|%s|%s|%s\\n' \"$SENTROVA_EVENT\" \"$SENTROVA_TEST\" "
                   "\"$SENTROVA_WATCHDOG\" \"$SENTROVA_ADDRESS\" \"$SENTROVA_OLD\" \"$SENTROVA_WEBHOOK_URL\" "
                   "\"$SENTROVA_JSON\"\necho to-stderr >&2\nexit \"${HOOK_EXIT:-0}\"\n");
    chmod(hook.c_str(), 0700);
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_STATE_HOME", dir.Path() + "/state"}, {"SENTROVA_WEBHOOK_URL", "http://x/"}, {"SENTROVA_TEST", "stale"}};

    const struct {
        std::vector<std::string> target;
        std::string who;
        std::string hookExit;
        int exitCode;
    } cases[] = {
        {{}, "Rack 12|127.0.0.1:9", "0", 0},
        {{"Rack 13"}, "Rack 13|127.0.0.1:10", "0", 0},
        {{"127.0.0.1:11"}, "|127.0.0.1:11", "3", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        std::vector<std::string> args = {"--config", config, "watch", "--test-event", "--exec", hook};
        args.insert(args.end(), c.target.begin(), c.target.end());
        auto withExit = env;
        withExit.emplace_back("HOOK_EXIT", c.hookExit);
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args, withExit, "", milliseconds(10000));
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 4u) << r.out;
        EXPECT_EQ(lines[0].rfind("sentrova-cli: running " + hook + " for a test event of ", 0), 0u) << lines[0];
        const std::string prefix = "test|1|" + c.who + "||http://x/|";
        ASSERT_EQ(lines[1].substr(0, prefix.size()), prefix);
        const nlohmann::json e = nlohmann::json::parse(lines[1].substr(prefix.size()));
        EXPECT_EQ(e["event"], "test");
        EXPECT_NE(e["text"].get<std::string>().find("Test notification"), std::string::npos) << e;
        EXPECT_EQ(lines[2], "to-stderr");
        EXPECT_EQ(lines[3], "sentrova-cli: " + hook + " exit status " + c.hookExit +
                                (c.hookExit == "0" ? "" : " (watch would log it and go on)"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/state/sentrova/overview-events.jsonl"));

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--config", config, "watch", "--test-event"},
             {"--config", config, "watch", "--test-event", "Rack 12", "Rack 13", "--exec", hook}}) {
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args, env, "", milliseconds(10000));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("--test-event"), std::string::npos) << r.err;
    }
}

// An audit trail that cannot be written holds up nothing: the reset is done,
// the status is 0, and stderr says what went unrecorded.
TEST(CliAudit, UnwritableTrailDoesNotBlockTheAction)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    WriteAll(dir.Path() + "/file", "");
    const ScopedEnv state("XDG_STATE_HOME", dir.Path() + "/file");  // a file, not a directory
    const ProgramResult r =
        RunProgram(SENTROVA_CLI_PATH, {"reset", "127.0.0.1:" + std::to_string(sim.Port()), "--yes"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("reset acknowledged"), std::string::npos);
    EXPECT_NE(r.err.find("sentrova-cli: the audit trail cannot be written: "), std::string::npos) << r.err;
    TWdSession client("127.0.0.1", sim.Port(), milliseconds(3000));
    TWDGStatus s;
    ASSERT_TRUE(client.GetStatus(s));
    EXPECT_EQ(s.resetsCount, 1u);
}

// journal reads the rotated file, then the current one, newest last by
// time; filters by time and watchdog; skips damaged lines with a note.
TEST(CliJournal, PrintsFilteredNewestLastAndSkipsDamagedLines)
{
    TempDir dir;
    const std::string state = dir.Path() + "/state/sentrova";
    ASSERT_EQ(system(("mkdir -p " + state).c_str()), 0);
    WriteAll(state + "/overview-events.jsonl.1",
             R"({"address":"10.0.0.1:4000","event":"resets_rose","new":2,"old":1,"text":"Resets rose from 1 to 2","time":"2026-01-01T00:00:00.000Z","unix_ms":1767225600000,"watchdog":"Rack"})"
             "\n");
    WriteAll(state + "/overview-events.jsonl",
             R"({"address":"10.0.0.2:4000","event":"contact_lost","text":"Contact lost: refused","time":"2026-01-03T00:00:00.000Z","unix_ms":1767398400000,"watchdog":"Hall"})"
             "\n{broken\n"
             R"({"address":"10.0.0.1:4000","event":"triggers_stopped","new":7,"old":7,"text":"Triggers stopped at 7","time":"2026-01-02T00:00:00.000Z","unix_ms":1767312000000,"watchdog":"Rack"})"
             "\n");
    WriteAll(state + "/actions.jsonl",
             R"({"time":"2026-01-02T00:00:00.000Z","unix_ms":1767312000000,"user":"ops","host":"desk","program":"sentrova","watchdog":"Rack","address":"10.0.0.1:4000","action":"set","sent":{"trigger_time":654321},"result":"not_applied","differences":{"trigger_time":{"sent":654321,"device":600000}}})"
             "\n"
             R"({"time":"2026-01-03T00:00:00.000Z","unix_ms":1767398400000,"user":"ops","host":"desk","program":"sentrova-cli","watchdog":"","address":"10.0.0.2:4000","action":"reset","sent":{"reset_now":1},"result":"failed","reason":"no acknowledgement: timed out"})"
             "\n");
    const ScopedEnv env("XDG_STATE_HOME", dir.Path() + "/state");
    auto run = [](std::vector<std::string> args) {
        args.insert(args.begin(), "journal");
        return RunProgram(SENTROVA_CLI_PATH, args, milliseconds(10000));
    };

    ProgramResult r = run({});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "2026-01-01T00:00:00.000Z Rack (10.0.0.1:4000) resets_rose: Resets rose from 1 to 2\n"
                     "2026-01-02T00:00:00.000Z Rack (10.0.0.1:4000) triggers_stopped: Triggers stopped at 7\n"
                     "2026-01-03T00:00:00.000Z Hall (10.0.0.2:4000) contact_lost: Contact lost: refused\n");
    EXPECT_EQ(r.err, "sentrova-cli: skipped 1 damaged line of " + state + "/overview-events.jsonl\n");

    r = run({"--events", "--watchdog", "Rack", "--since", "2026-01-01T12:00Z", "--json"});
    EXPECT_EQ(r.exitCode, 0);
    const auto lines = JsonLines(r.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], "triggers_stopped");

    r = run({"--actions"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "2026-01-02T00:00:00.000Z ops@desk sentrova set Rack (10.0.0.1:4000) [trigger_time=654321]: "
              "not_applied: trigger_time sent 654321, device has 600000\n"
              "2026-01-03T00:00:00.000Z ops@desk sentrova-cli reset 10.0.0.2:4000 [reset_now=1]: failed: no "
              "acknowledgement: timed out\n");
    r = run({"--actions", "--watchdog", "10.0.0.2:4000", "--since", "1d"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");  // older than a day

    // A name no watchdog has is said, with the closest ones, as for a TARGET.
    r = run({"--watchdog", "rack"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no watchdog \"rack\" in the event journal"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("did you mean \"Rack\"?"), std::string::npos) << r.err;
    r = run({"--actions", "--watchdog", "Hal"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("no watchdog \"Hal\" in the audit trail"), std::string::npos) << r.err;

    // Nothing recorded yet is no error.
    const ScopedEnv empty("XDG_STATE_HOME", dir.Path() + "/nothing");
    r = run({"--actions"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
}

ProgramResult History(const std::string& stateHome, std::vector<std::string> args)
{
    args.insert(args.begin(), "history");
    return RunProgram(SENTROVA_CLI_PATH, args, {{"XDG_STATE_HOME", stateHome}}, "", milliseconds(20000));
}

int64_t NowMs()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Three resets seen by `watch` are three resets of that watchdog today in
// `history --format json`; every day of the range has its object.
TEST(CliHistory, ThreeResetsSeenByWatchAreThreeResetsOfTheDay)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    Background watch(dir.Path(), {"watch", target, "--period", "1"});
    ASSERT_TRUE(WaitUntil([&] { return !watch.Err().empty(); }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(1800));  // a first reply to compare with
    for (size_t k = 1; k <= 3; ++k) {
        ResetNow(sim.Port());
        ASSERT_TRUE(WaitUntil([&] { return Count(watch.Out(), "resets_rose") == k; }, milliseconds(8000)))
            << watch.Out() << watch.Err();
    }
    milliseconds took{};
    EXPECT_EQ(watch.Terminate(milliseconds(5000), took), 0);

    const std::string today = LocalDateText(NowMs());
    const ProgramResult r = History(dir.Path() + "/state", {"--config", dir.Path() + "/empty.ini", "--format", "json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const nlohmann::json days = nlohmann::json::parse(r.out);
    ASSERT_EQ(days.size(), 7u) << r.out;
    uint64_t resets = 0;
    for (const nlohmann::json& d : days) {
        EXPECT_EQ(d.size(), 7u);
        EXPECT_EQ(d["watchdog"], "");
        EXPECT_EQ(d["address"], target);
        EXPECT_EQ(d["contact_lost"], 0);
        EXPECT_EQ(d["minutes_without_contact"], 0);
        EXPECT_EQ(d["triggers_stopped"], 0);
        resets += d["resets"].get<uint64_t>();
        if (d["day"] == today) {
            EXPECT_EQ(d["resets"], 3) << r.out;
        }
    }
    EXPECT_EQ(resets, 3u);
    EXPECT_EQ(days.back()["day"], today);
    // The journal began today: it does not reach back a week, and says so.
    EXPECT_NE(r.err.find("the event journal reaches back to " + today), std::string::npos) << r.err;
}

// A reset log fetched by `log` adds its entries to the days the device
// stamped on them, once, however often it is fetched; what `log` prints is
// unchanged.
TEST(CliHistory, AFetchedLogAddsItsEntriesToTheirDaysOnce)
{
    TempDir dir;
    WdsimProcess sim({"--log-entries", "5"});  // one a day, the last yesterday
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string state = dir.Path() + "/state";
    WriteAll(dir.Path() + "/empty.ini", "");
    for (int fetch = 0; fetch < 3; ++fetch) {
        const ProgramResult log = RunProgram(SENTROVA_CLI_PATH, {"--config", dir.Path() + "/empty.ini", "log", target},
                                             {{"XDG_STATE_HOME", state}}, "", milliseconds(20000));
        EXPECT_EQ(log.exitCode, 0) << log.err;
        EXPECT_EQ(Count(log.out, "\n"), 5u);
        EXPECT_EQ(log.err, "");
    }
    EXPECT_EQ(Count(ReadAll(state + "/sentrova/overview-events.jsonl"), "\"device_reset\""), 5u);

    const ProgramResult r = History(state, {"--config", dir.Path() + "/empty.ini", target, "--format", "csv"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 8u) << r.out;
    EXPECT_EQ(lines[0], "watchdog,address,day,resets,contact_lost,minutes_without_contact,triggers_stopped");
    const int64_t now = NowMs();
    for (int back = 6; back >= 0; --back)
        EXPECT_EQ(lines[static_cast<size_t>(7 - back)],
                  "," + target + "," + LocalDateText(now - back * 86400000LL) + "," +
                      (back >= 1 && back <= 5 ? "1" : "0") + ",0,0,0");
    // Only watchers' events say how far back the journal reaches.
    EXPECT_NE(r.err.find("holds no events of watchers yet"), std::string::npos) << r.err;
}

// The table: active days only, the watchdogs' names as written, a total row;
// CSV quotes what needs it; a range beyond the journal's reach is said.
TEST(CliHistory, TableCsvAndReach)
{
    TempDir dir;
    const std::string state = dir.Path() + "/state";
    ASSERT_EQ(system(("mkdir -p " + state + "/sentrova").c_str()), 0);
    const int64_t now = NowMs();
    const std::vector<int64_t> days = LocalDayBounds(now, 2);
    auto line = [](int64_t ms, const std::string& name, const std::string& address, const std::string& kind,
                   int oldValue = -1, int newValue = -1) {
        std::string text = "{\"address\":\"" + address + "\",\"event\":\"" + kind + "\",";
        if (oldValue >= 0)
            text += "\"new\":" + std::to_string(newValue) + ",\"old\":" + std::to_string(oldValue) + ",";
        return text + "\"text\":\"" + kind + "\",\"unix_ms\":" + std::to_string(ms) + ",\"watchdog\":" +
               nlohmann::json(name).dump() + "}\n";
    };
    WriteAll(state + "/sentrova/overview-events.jsonl",
             line(days[0] - 10 * 86400000LL, "Rack 1", "10.0.0.1:4000", "resets_rose", 0, 1) +
                 line(days[0] + 10 * 3600000LL, "Rack 1", "10.0.0.1:4000", "contact_lost") +
                 line(days[0] + 10 * 3600000LL + 30 * 60000, "Rack 1", "10.0.0.1:4000", "contact_back") +
                 line(now - 1000, "Rack 1", "10.0.0.1:4000", "resets_rose", 1, 3) +
                 line(now - 1000, "Rack, \"2\"", "10.0.0.2:4000", "triggers_stopped", 7, 7));
    const std::string yesterday = LocalDateText(days[0]);
    const std::string today = LocalDateText(days[1]);
    WriteAll(dir.Path() + "/none.ini", "");

    ProgramResult r = History(state, {"--config", dir.Path() + "/none.ini", "--days", "2"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "History of 2 days, " + yesterday + " to " + today + ", from the event journal\n"
                     "Day         Watchdog   Address        Resets  Contact lost  Min. without contact  Triggers stopped\n" +
                     yesterday + "  Rack 1     10.0.0.1:4000       0             1                    30                 0\n" +
                     today + "  Rack 1     10.0.0.1:4000       2             0                     0                 0\n" +
                     today + "  Rack, \"2\"  10.0.0.2:4000       0             0                     0                 1\n" +
                     "Total                                      2             1                    30                 1\n"
                     "1 quiet day of 2 watchdogs left out (--format csv or json lists every day).\n");

    r = History(state, {"--config", dir.Path() + "/none.ini", "--days", "2", "--format", "csv", "10.0.0.2:4000"});
    EXPECT_EQ(r.out, "watchdog,address,day,resets,contact_lost,minutes_without_contact,triggers_stopped\n"
                     "\"Rack, \"\"2\"\"\",10.0.0.2:4000," + yesterday + ",0,0,0,0\n"
                     "\"Rack, \"\"2\"\"\",10.0.0.2:4000," + today + ",0,0,0,1\n");

    // A name a spreadsheet would run is neutralised in the CSV, not in the table.
    WriteAll(state + "/sentrova/overview-events.jsonl",
             ReadAll(state + "/sentrova/overview-events.jsonl") +
                 line(now - 500, "=cmd|' /C calc'!A0", "10.0.0.3:4000", "resets_rose", 0, 1));
    r = History(state, {"--config", dir.Path() + "/none.ini", "--days", "1", "--format", "csv", "10.0.0.3:4000"});
    EXPECT_EQ(r.out, "watchdog,address,day,resets,contact_lost,minutes_without_contact,triggers_stopped\n"
                     "'=cmd|' /C calc'!A0,10.0.0.3:4000," + today + ",1,0,0,0\n");
    r = History(state, {"--config", dir.Path() + "/none.ini", "--days", "1", "10.0.0.3:4000"});
    EXPECT_NE(r.out.find("  =cmd|' /C calc'!A0  "), std::string::npos) << r.out;

    r = History(state, {"--config", dir.Path() + "/none.ini", "--days", "30", "--format", "json", "Nobody"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[]\n");
    EXPECT_NE(r.err.find("reaches back to " + LocalDateText(days[0] - 10 * 86400000LL)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not 30 days"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no events of \"Nobody\" in the journal"), std::string::npos) << r.err;
}

// A relative --config names a file from the working directory, as for any
// other program, not from the home directory.
TEST(CliSettings, RelativeConfigIsFromTheWorkingDirectory)
{
    TempDir dir;
    WriteAll(dir.Path() + "/relative.ini", SettingsText{{"Here", "127.0.0.1", 4000}}.Text());
    const std::string relative = std::filesystem::relative(dir.Path() + "/relative.ini").string();
    ASSERT_NE(relative.front(), '/');
    const ScopedEnv home("HOME", dir.Path() + "/home");
    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"--config", relative, "list", "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\"Here\""), std::string::npos) << r.out;
}

}  // namespace
