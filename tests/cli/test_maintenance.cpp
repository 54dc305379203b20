// sentrova-cli maintenance as an operator runs it, against wdsim: the frames
// that reached the simulator (stop resets 1 and then 0, nothing else), the
// exit status, the lines, the journal and the audit trail; the end by time,
// by the command and by a signal; a watchdog found stopped, one that
// vanishes at the end, one that refuses at the start; and what `watch`
// makes of a maintenance, also of one whose holder was killed.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "BackgroundProgram.h"
#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Sent = std::vector<std::pair<uint32_t, uint8_t>>;

// The settings requests in a --record file, as (mask, stop-resets byte).
Sent SettingsSent(const std::string& path)
{
    // Frames of other kinds are passed over, so status requests made while a test looks on do not
    // count. What is left keeps the order of the file.
    Sent sent;
    for (const auto& f : ReadRecordedFrames(path)) {
        // The size is tested first: an empty frame has no f[0] to read, and the copy below then
        // moves exactly WDG_FRAME_SIZE bytes into p.bytes.
        if (f.size() != WDG_FRAME_SIZE || f[0] != cmdSetSettings)
            continue;
        TWDGProtocol p;
        std::copy(f.begin(), f.end(), p.bytes);
        // The mask is kept beside the byte, so a request that touched a second setting along with
        // stop resets no longer equals the expected pair.
        sent.emplace_back(p.GetU32(WDGOfs::SetMask), p.bytes[WDGOfs::SetStopResets]);
    }
    return sent;
}

// The whole vector is compared, so this pins the number, the order and the mask of the requests. A
// repeated off, or an on sent twice, fails just as a missing one does.
const Sent kOnThenOff = {{sfStopResets, 1}, {sfStopResets, 0}};

// Asks the simulator over a session of its own, so the answer does not rest on what the CLI
// printed. It requests the status only and therefore adds nothing to what SettingsSent returns. 1
// means resets are stopped, 0 that they are on.
uint8_t StopResetsOf(uint16_t port)
{
    TWdSession client("127.0.0.1", port, milliseconds(3000));
    TWDGStatus s;
    EXPECT_TRUE(client.GetStatus(s)) << client.ErrorText();
    return s.stopResets;
}

// The search goes on one character after the start of the last match, so overlapping matches count
// too: "aa" is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A simulator stopped (SIGSTOP) for a while: it answers nothing, keeps its
// state, and is let go again whatever happens to the test.
class Frozen {
public:
    // SIGSTOP cannot be caught or ignored, so the simulator needs no mode of its own for this.
    explicit Frozen(int pid) : pid(pid) { kill(pid, SIGSTOP); }
    ~Frozen() { Thaw(); }
    // May be called more than once: the first call sets pid to -1, and the destructor's call then
    // does nothing. The test for pid > 0 matters, because kill with -1 would signal every process
    // the user may signal.
    void Thaw()
    {
        if (pid > 0)
            kill(pid, SIGCONT);
        pid = -1;
    }

private:
    // Only a number; the process belongs to the WdsimProcess. Declare the Frozen after it, so that
    // it is destroyed first and the simulator runs again before its own cleanup begins.
    int pid;
};

// A settings file naming the simulators, a state directory, and the program
// run in the foreground or in the background with both.
class MaintenanceTest : public ::testing::Test {
protected:
    std::string Config() const { return dir.Path() + "/sentrova.ini"; }
    std::string State() const { return dir.Path() + "/state"; }
    // Both Cli and Start pass this, so a maintenance in the background and a set, journal or watch
    // beside it share one journal and one set of records, all inside the test's own directory.
    std::vector<std::pair<std::string, std::string>> Env() const { return {{"XDG_STATE_HOME", State()}}; }

    // Names "Host A", "Host B", ... for the ports given.
    void Name(const std::vector<uint16_t>& ports)
    {
        // The letter comes from the index: ports[0] becomes "Host A" and ports[2] "Host C". Each
        // call writes the file from a fresh SettingsText, so name all simulators in one call.
        SettingsText ini;
        for (size_t i = 0; i < ports.size(); ++i)
            ini.Watchdog("Host " + std::string(1, char('A' + i)), "127.0.0.1", ports[i]);
        WriteAll(Config(), ini);
    }

    std::vector<std::string> Args(const std::vector<std::string>& args) const
    {
        // --config goes in front of whatever the test gives, and so before the command.
        // {"--timeout", "1", "maintenance", ...} becomes --config FILE --timeout 1 maintenance,
        // with the options for the whole program together at the front.
        std::vector<std::string> all = {"--config", Config()};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }

    // Blocks until the program has ended, so it suits a maintenance that ends by itself within the
    // limit. A test that has to act in the middle of one uses Start.
    ProgramResult Cli(const std::vector<std::string>& args, milliseconds limit = milliseconds(30000)) const
    {
        return RunProgram(SENTROVA_CLI_PATH, Args(args), Env(), std::string(), limit);
    }

    std::unique_ptr<BackgroundProgram> Start(const std::string& name, const std::vector<std::string>& args) const
    {
        // BackgroundProgram takes the program as the first element of argv, where RunProgram takes
        // it apart from the arguments. The name picks the two output files, so programs started in
        // the same test need different ones, such as "m" and "w".
        std::vector<std::string> argv = Args(args);
        argv.insert(argv.begin(), SENTROVA_CLI_PATH);
        return std::make_unique<BackgroundProgram>(argv, dir.Path() + "/" + name + ".out",
                                                   dir.Path() + "/" + name + ".err", Env());
    }

    // Splits at newlines and parses each piece. Text after the last newline is left out, and a
    // line that is not JSON makes parse throw, which fails the test.
    std::vector<nlohmann::json> JsonLines(const std::string& text) const
    {
        std::vector<nlohmann::json> lines;
        size_t start = 0;
        for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
            lines.push_back(nlohmann::json::parse(text.substr(start, nl - start)));
            start = nl + 1;
        }
        return lines;
    }

    std::string Journal() const { return ReadAll(State() + "/sentrova/overview-events.jsonl"); }
    // Counts the maintenance records on disk. The directory need not exist, for instance when
    // every maintenance was refused, and directory_iterator would throw on a missing one; that
    // case is 0.
    size_t Records() const
    {
        const std::string d = State() + "/sentrova/maintenance";
        if (!std::filesystem::exists(d))
            return 0;
        size_t n = 0;
        // The comparison adds 1 for a .json file and 0 for anything else, so other files in the
        // directory do not count.
        for (const auto& e : std::filesystem::directory_iterator(d))
            n += e.path().extension() == ".json";
        return n;
    }

    // A member of the fixture, so it outlives the test body: the programs and simulators there are
    // locals and are gone before the directory with their output files is.
    TempDir dir;
};

TEST_F(MaintenanceTest, ForADurationStopsResetsAloneAndTurnsThemBack)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});

    // The time is taken around the whole run. For 3 s the lower bound allows 100 ms of slack, and
    // the upper one leaves about 5 s for starting up, the exchanges with the device and a busy
    // machine.
    const auto from = Clock::now();
    const ProgramResult r = Cli({"maintenance", "Host A", "--for", "3s", "--reason", "kernel update"});
    const auto took = Clock::now() - from;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_GE(took, milliseconds(2900));
    EXPECT_LT(took, milliseconds(8000));
    // Checked in two ways: the record shows what was sent, and the status below shows what the
    // device holds afterwards.
    EXPECT_EQ(SettingsSent(record), kOnThenOff);
    EXPECT_EQ(StopResetsOf(sim.Port()), 0);
    // Not a terminal: one line at the start and one at the end.
    EXPECT_EQ(Count(r.out, "\n"), 2u) << r.out;
    EXPECT_EQ(r.out.rfind("Host A: resets stopped until ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(" (kernel update)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Host A: resets back on (its time is up)\n"), std::string::npos) << r.out;
    EXPECT_EQ(Records(), 0u) << "the record goes with the maintenance";

    // The journal: started and ended, with the reason and the planned end.
    const auto lines = JsonLines(Journal());
    // ASSERT and not EXPECT, because lines[0] and lines[1] are read next and would be out of range
    // in a shorter journal.
    ASSERT_EQ(lines.size(), 2u) << Journal();
    EXPECT_EQ(lines[0]["event"], "maintenance_started");
    EXPECT_EQ(lines[0]["watchdog"], "Host A");
    EXPECT_EQ(lines[0]["maintenance"]["reason"], "kernel update");
    EXPECT_EQ(lines[0]["maintenance"]["result"], "stopped");
    EXPECT_TRUE(lines[0]["maintenance"]["planned_end_unix_ms"].is_number_integer());
    EXPECT_EQ(lines[1]["event"], "maintenance_ended");
    EXPECT_EQ(lines[1]["maintenance"]["result"], "resumed");
    EXPECT_EQ(lines[1]["maintenance"]["ended_by"], "duration");
    // The id ties the two events together, so a reader can pair a start with its end even when one
    // watchdog has had several maintenances.
    EXPECT_EQ(lines[1]["maintenance"]["id"], lines[0]["maintenance"]["id"]);
}

TEST_F(MaintenanceTest, TheAuditTrailHasTheStartAndTheEndWithTheReason)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // A duration may come without a unit. Here 1 is a second; as a minute or an hour it would run
    // past the 30 s that Cli allows.
    ASSERT_EQ(Cli({"maintenance", "Host A", "--for", "1", "--reason", "firmware 2.1"}).exitCode, 0);

    const ProgramResult j = Cli({"journal", "--actions", "--json"});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const auto lines = JsonLines(j.out);
    ASSERT_EQ(lines.size(), 2u) << j.out;
    EXPECT_EQ(lines[0]["action"], "maintenance_start");
    EXPECT_EQ(lines[0]["program"], "sentrova-cli");
    EXPECT_EQ(lines[0]["watchdog"], "Host A");
    // The object is compared whole, so a second key in "sent" would fail the test. The trail has
    // to name exactly what went to the device.
    EXPECT_EQ(lines[0]["sent"], nlohmann::json({{"stop_resets", 1}}));
    EXPECT_EQ(lines[0]["result"], "ok");
    EXPECT_EQ(lines[1]["action"], "maintenance_end");
    EXPECT_EQ(lines[1]["sent"], nlohmann::json({{"stop_resets", 0}}));
    EXPECT_EQ(lines[1]["result"], "ok");
    for (const auto& line : lines) {
        EXPECT_EQ(line["maintenance"]["reason"], "firmware 2.1");
        // The audit trail gives the planned end as a string, while the journal of events has it as
        // an integer of milliseconds. A reader of both has to handle each form.
        EXPECT_TRUE(line["maintenance"]["planned_end"].is_string());
    }
    EXPECT_EQ(lines[1]["maintenance"]["result"], "resumed");

    const ProgramResult text = Cli({"journal", "--actions"});
    // Two matches, one for the start and one for the end: the text form repeats the reason on
    // both, so that either line can be understood alone.
    EXPECT_EQ(Count(text.out, "reason \"firmware 2.1\""), 2u) << text.out;
    const ProgramResult events = Cli({"journal"});
    EXPECT_EQ(Count(events.out, "(firmware 2.1)"), 2u) << events.out;
}

TEST_F(MaintenanceTest, ACommandsStatusPassesThroughWithResetsBack)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // The command under maintenance is the CLI itself, asking for the status and writing the
    // answer to this file. That shows the state at the moment the command ran, which no check made
    // after Cli returns could. The closing "exit 3" sets the shell's status whatever the inner
    // call returned.
    const std::string seen = dir.Path() + "/seen.txt";
    // The command runs while resets are stopped.
    const ProgramResult r =
        Cli({"maintenance", "Host A", "--", "sh", "-c",
             std::string(SENTROVA_CLI_PATH) + " --config " + Config() + " status 'Host A' > " + seen + "; exit 3"});
    EXPECT_EQ(r.exitCode, 3) << r.err;
    // "on" is the stop-resets setting, so it means that resets are stopped. The pattern takes any
    // number of spaces before it and does not depend on the column width.
    EXPECT_TRUE(std::regex_search(ReadAll(seen), std::regex("Stop Resets: +on\n"))) << ReadAll(seen);
    EXPECT_EQ(SettingsSent(record), kOnThenOff);
    EXPECT_EQ(StopResetsOf(sim.Port()), 0);
    EXPECT_NE(r.out.find("Host A: resets stopped until the command ends\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Host A: resets back on (the command exited with status 3)\n"), std::string::npos)
        << r.out;

    // A command that cannot be run: resets back at once, the shell's 127.
    const ProgramResult missing = Cli({"maintenance", "Host A", "--", dir.Path() + "/no-such-program"});
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_NE(missing.err.find("cannot run"), std::string::npos) << missing.err;
    EXPECT_EQ(StopResetsOf(sim.Port()), 0);

    // With both, the time ends it first; the command is not stopped, and waited for.
    const auto from = Clock::now();
    // Resets come back after 1 s while the shell sleeps for 3 s and then exits with 4. The 4 shows
    // that the status is still passed on, and the 2900 ms below that the CLI did not leave when
    // its time was up.
    const ProgramResult both = Cli({"maintenance", "Host A", "--for", "1s", "--", "sh", "-c", "sleep 3; exit 4"});
    EXPECT_EQ(both.exitCode, 4);
    EXPECT_GE(Clock::now() - from, milliseconds(2900));
    EXPECT_NE(both.err.find("the command goes on"), std::string::npos) << both.err;
    EXPECT_NE(both.out.find("resets back on (its time is up)"), std::string::npos) << both.out;
}

TEST_F(MaintenanceTest, SigtermInTheMiddleTurnsResetsBack)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // An hour is far beyond the test's own limits, so only the signal can end this maintenance.
    auto m = Start("m", {"maintenance", "Host A", "--for", "1h"});
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("resets stopped") != std::string::npos; }, milliseconds(10000)))
        << m->Err();
    EXPECT_EQ(StopResetsOf(sim.Port()), 1);
    std::this_thread::sleep_for(milliseconds(2000));
    milliseconds took{0};
    // The shell's convention for a death by signal: 128 + 15 = 143. The program gives this status
    // after switching back, as the frames and the device's state below confirm.
    EXPECT_EQ(m->Terminate(milliseconds(10000), took), 128 + SIGTERM);
    EXPECT_LT(took, milliseconds(5000));
    EXPECT_EQ(SettingsSent(record), kOnThenOff);
    EXPECT_EQ(StopResetsOf(sim.Port()), 0);
    EXPECT_NE(m->Out().find("Host A: resets back on (SIGTERM arrived)"), std::string::npos) << m->Out();
    // Matches the raw text of the journal, without blanks around the colon. A change in how the
    // JSON is spaced would break this check though the content is the same.
    EXPECT_NE(Journal().find("\"ended_by\":\"SIGTERM\""), std::string::npos) << Journal();
}

// The minute's check: resets someone else turned back on are theirs; the
// maintenance says so and sends nothing more to that watchdog.
TEST_F(MaintenanceTest, ResetsTurnedBackOnBySomeoneElseAreNotFought)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    auto m = Start("m", {"maintenance", "Host A", "--for", "10m"});
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("resets stopped") != std::string::npos; }, milliseconds(10000)));
    // A separate run of the CLI, with nothing to tie it to the maintenance: to the device it is
    // simply another client that turns resets back on.
    ASSERT_EQ(Cli({"set", "Host A", "--stop-resets", "off"}).exitCode, 0);
    // The check comes once a minute, so it may take up to 60 s to notice. 75 s leaves 15 s of
    // slack, and the 10 minutes of the maintenance keep its own end out of the way.
    ASSERT_TRUE(WaitUntil(
        [&] { return m->Out().find("someone else") != std::string::npos; }, milliseconds(75000)))
        << m->Out();
    EXPECT_NE(m->Out().find("Host A: resets were turned back on by someone else; the maintenance leaves them so"),
              std::string::npos)
        << m->Out();
    // Stopped again by hand later: still theirs, not the maintenance's to undo.
    ASSERT_EQ(Cli({"set", "Host A", "--stop-resets", "on"}).exitCode, 0);
    milliseconds took{0};
    EXPECT_EQ(m->Terminate(milliseconds(10000), took), 128 + SIGTERM);
    // In order: 1 from the maintenance, 0 and 1 from the two set commands. A fourth pair with 0
    // would mean that the end undid a stop which was no longer the maintenance's own.
    EXPECT_EQ(SettingsSent(record), (Sent{{sfStopResets, 1}, {sfStopResets, 0}, {sfStopResets, 1}}))
        << "the maintenance's on, then the two by hand";
    EXPECT_EQ(StopResetsOf(sim.Port()), 1);
    EXPECT_NE(m->Out().find("Host A: resets left as someone else set them during the maintenance"),
              std::string::npos)
        << m->Out();
    EXPECT_NE(Journal().find("\"result\":\"taken_over\""), std::string::npos) << Journal();
}

TEST_F(MaintenanceTest, ATargetFoundStoppedIsLeftStopped)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // Makes the state that the maintenance will find. This is also the one settings request
    // expected in the record at the end.
    ASSERT_EQ(Cli({"set", "Host A", "--stop-resets", "on"}).exitCode, 0);

    const ProgramResult r = Cli({"maintenance", "Host A", "--for", "1s"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Neither an on at the start nor an off at the end. Turning resets on at the end would undo
    // what somebody had set before the maintenance began.
    EXPECT_EQ(SettingsSent(record), (Sent{{sfStopResets, 1}})) << "only the earlier set";
    EXPECT_EQ(StopResetsOf(sim.Port()), 1);
    EXPECT_NE(r.out.find("Host A: resets were stopped already; they stay stopped after the maintenance"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Host A: resets left stopped, as they were before the maintenance"), std::string::npos)
        << r.out;
    EXPECT_NE(Journal().find("\"result\":\"left_stopped\""), std::string::npos) << Journal();
}

TEST_F(MaintenanceTest, NoEndGivenIsRefusedAndNothingIsSent)
{
    // Logs connections, not just frames, so the test can show that a refusal comes before the
    // device is contacted at all.
    const std::string connections = dir.Path() + "/connections.txt";
    WdsimProcess sim({"--connections", connections});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    const ProgramResult r = Cli({"maintenance", "Host A", "--reason", "x"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err,
              "sentrova-cli: a maintenance needs an end: --for or a command; to stop resets for good use set "
              "--stop-resets on\n");

    // Each case is refused with status 2 and a message containing the given words. "1h30" has a
    // number with no unit after its hour, "Host Z" is not in the settings file, and in the last
    // case the word after -- belongs to the command and does not serve as the target.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"maintenance", "Host A", "--for", "1h30"}, "is no duration"},
        {{"maintenance", "Host A", "--for", "0"}, "at least 1 s"},
        {{"maintenance", "Host A", "--for", "200h"}, "longer than a maintenance may last"},
        {{"maintenance", "Host A", "--"}, "nothing to run after --"},
        {{"maintenance", "Host Z", "--for", "1s"}, "Host Z"},
        {{"maintenance", "--for", "1s", "--", "true"}, "TARGET"},
    };
    for (const Case& c : cases) {
        const ProgramResult bad = Cli(c.args);
        EXPECT_EQ(bad.exitCode, 2) << c.says;
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
    }
    // Looked at once, after all seven refused runs, so it covers the first one and every case of
    // the table.
    EXPECT_EQ(ReadAll(connections), "");
    EXPECT_EQ(Records(), 0u);
}

TEST_F(MaintenanceTest, ADeviceThatVanishesAtTheEndIsRestoredWhenItComesBack)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess sim({"--record", record});
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // With a limit of 1 s an attempt on the frozen simulator fails soon enough for "not back on
    // yet" to appear while it is still frozen.
    auto m = Start("m", {"--timeout", "1", "maintenance", "Host A", "--for", "2s"});
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("resets stopped") != std::string::npos; }, milliseconds(10000)))
        << m->Err();
    std::this_thread::sleep_for(milliseconds(1000));
    {
        // Roughly: resets stop at 0 s, the simulator freezes at 1 s, the time is up at 2 s, the
        // first attempt fails at about 3 s, and at 5 s the simulator runs again and a retry can
        // get through.
        Frozen gone(sim.Pid());  // for 4 s, across the end at 2 s
        std::this_thread::sleep_for(milliseconds(4000));
        EXPECT_NE(m->Out().find("Host A: resets not back on yet"), std::string::npos) << m->Out();
    }
    // A late restore still counts as success: the status is 0 although earlier attempts failed.
    EXPECT_EQ(m->Wait(milliseconds(20000)), 0) << m->Out() << m->Err();
    EXPECT_NE(m->Out().find("Host A: resets back on (its time is up)"), std::string::npos) << m->Out();
    EXPECT_EQ(StopResetsOf(sim.Port()), 0);
    EXPECT_EQ(SettingsSent(record), kOnThenOff);
    EXPECT_EQ(Records(), 0u);
}

TEST_F(MaintenanceTest, ASecondInterruptStopsTheRetriesAndLeavesAnOverdueRecord)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    auto m = Start("m", {"--timeout", "1", "maintenance", "Host A", "--for", "1s", "--reason", "fsck"});
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("resets stopped") != std::string::npos; }, milliseconds(10000)));
    // Frozen before the second is up, so the switch back cannot succeed and the maintenance goes
    // into its retries.
    Frozen gone(sim.Pid());
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("trying again") != std::string::npos; }, milliseconds(10000)))
        << m->Out();
    // The first interrupt does not stop the retries; it only brings the hint about a second one.
    // The test waits for that hint, so the two signals cannot merge into one.
    m->Signal(SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("Ctrl+C again") != std::string::npos; }, milliseconds(5000)))
        << m->Out();
    m->Signal(SIGINT);
    EXPECT_EQ(m->Wait(milliseconds(8000)), 1);
    EXPECT_NE(m->Out().find("Host A: resets still stopped: "), std::string::npos) << m->Out();
    // The simulator has to run again before it is asked, or StopResetsOf would time out. It still
    // holds 1, since no switch back reached it.
    gone.Thaw();
    EXPECT_EQ(StopResetsOf(sim.Port()), 1);
    // Left for watch and the Overview: nobody holds it, its end has passed.
    ASSERT_EQ(Records(), 1u);
    EXPECT_NE(Journal().find("\"result\":\"still_stopped\""), std::string::npos) << Journal();
    // watch starts only after the maintenance has ended, so it knows of it from the record left on
    // disk and not from having seen it begin.
    auto watch = Start("w", {"watch", "Host A", "--period", "1"});
    EXPECT_TRUE(WaitUntil(
        [&] { return watch->Out().find("maintenance_overdue") != std::string::npos; }, milliseconds(10000)))
        << watch->Out() << watch->Err();
    EXPECT_NE(watch->Out().find("(fsck)"), std::string::npos) << watch->Out();
}

TEST_F(MaintenanceTest, OneTargetRefusingSwitchesTheOthersBackAndRunsNothing)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess a({"--record", record});
    // This simulator acknowledges a settings request but does not apply it. The refusal shows only
    // because the CLI reads the state back and compares.
    WdsimProcess b({"--fault", "ignore-settings"});
    WdsimProcess c;
    ASSERT_TRUE(a.Ok() && b.Ok() && c.Ok());
    Name({a.Port(), b.Port(), c.Port()});
    const std::string ran = dir.Path() + "/ran";
    const ProgramResult r = Cli({"maintenance", "Host A", "Host B", "Host C", "--", "touch", ran});
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_FALSE(std::filesystem::exists(ran)) << "the command is not run";
    // A was stopped before B refused, so it has to be switched back: the same two frames as in a
    // maintenance that ran its course.
    EXPECT_EQ(SettingsSent(record), kOnThenOff);
    EXPECT_EQ(StopResetsOf(a.Port()), 0);
    EXPECT_EQ(StopResetsOf(c.Port()), 0) << "never asked after B refused";
    EXPECT_NE(r.out.find("Host B: resets not stopped: the device acknowledged stop resets on but reports 0"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Host A: resets back on"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("the maintenance did not start; nothing was run"), std::string::npos) << r.err;
    EXPECT_NE(Journal().find("\"result\":\"rolled_back\""), std::string::npos) << Journal();
    EXPECT_EQ(Records(), 0u);
    // B's refusal, as sent and as held; its end only says that it is on.
    const auto actions = JsonLines(Cli({"journal", "--actions", "--json"}).out);
    // In order: A's start, B's refused start, A's switch back, B's end. C has no line because
    // nothing was sent to it.
    ASSERT_EQ(actions.size(), 4u);
    EXPECT_EQ(actions[1]["watchdog"], "Host B");
    EXPECT_EQ(actions[1]["result"], "not_applied");
    EXPECT_EQ(actions[1]["differences"]["stop_resets"], nlohmann::json({{"sent", 1}, {"device", 0}}));
    EXPECT_EQ(actions[2]["watchdog"], "Host A");
    EXPECT_EQ(actions[2]["maintenance"]["result"], "rolled_back");
    EXPECT_EQ(actions[3]["watchdog"], "Host B");
    // An empty object: the end of B's maintenance sends nothing, as B never stopped its resets.
    EXPECT_EQ(actions[3]["sent"], nlohmann::json::object());
    EXPECT_EQ(actions[3]["maintenance"]["result"], "resumed_already");
}

TEST_F(MaintenanceTest, WatchPrintsTheMaintenanceAndNotItsSwitching)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    // Started before the maintenance, so that it sees the setting change both ways and has
    // something to keep quiet about.
    auto watch = Start("w", {"watch", "Host A", "--period", "1"});
    ASSERT_TRUE(WaitUntil(
        [&] { return watch->Err().find("watching 1 watchdog") != std::string::npos; }, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(1500));  // it has a first reply
    ASSERT_EQ(Cli({"maintenance", "Host A", "--for", "3s", "--reason", "kernel update"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil(
        [&] { return watch->Out().find("maintenance_ended") != std::string::npos; }, milliseconds(10000)))
        << watch->Out() << watch->Err();
    std::this_thread::sleep_for(milliseconds(2500));  // a reply or two after the end
    const std::string out = watch->Out();
    EXPECT_EQ(Count(out, "maintenance_started: Maintenance until "), 1u) << out;
    // Once with the start and once with the end. A third would mean that one of them was printed
    // again.
    EXPECT_EQ(Count(out, "(kernel update)"), 2u) << out;
    // The setting went to 1 and back to 0 under watch's eyes, yet no event with this prefix may
    // appear: the maintenance events already account for both changes.
    EXPECT_EQ(out.find("stop_resets_"), std::string::npos) << out;
    EXPECT_EQ(Count(Journal(), "maintenance_started"), 1u) << "watch does not journal it again";
}

TEST_F(MaintenanceTest, AKilledMaintenanceTurnsOverdueInWatch)
{
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    Name({sim.Port()});
    auto m = Start("m", {"maintenance", "Host A", "--for", "2s", "--reason", "kernel update"});
    ASSERT_TRUE(WaitUntil([&] { return m->Out().find("resets stopped") != std::string::npos; }, milliseconds(10000)));
    // SIGKILL cannot be caught, so the program gets no chance to switch back or to remove its
    // record. Both are left for watch to find.
    m->Signal(SIGKILL);
    EXPECT_EQ(m->Wait(milliseconds(5000)), 128 + SIGKILL);
    auto watch = Start("w", {"watch", "Host A", "--period", "1"});
    const auto from = Clock::now();
    ASSERT_TRUE(WaitUntil(
        [&] { return watch->Out().find("maintenance_overdue") != std::string::npos; }, milliseconds(15000)))
        << watch->Out() << watch->Err();
    // The kill comes early in the 2 s, so when watch starts the planned end is still ahead. An
    // alarm in the first second would mean that a dead holder alone is taken for overdue.
    EXPECT_GE(Clock::now() - from, milliseconds(1000)) << "not before its planned end and one period";
    // Two more periods of 1 s pass with the condition unchanged, which gives a repeated alarm time
    // to show up.
    std::this_thread::sleep_for(milliseconds(2500));
    const std::string out = watch->Out();
    EXPECT_EQ(Count(out, "maintenance_overdue"), 1u) << "raised once: " << out;
    EXPECT_NE(out.find("(kernel update), started by "), std::string::npos) << out;
    EXPECT_NE(out.find("(sentrova-cli); resets are still stopped"), std::string::npos) << out;
    EXPECT_EQ(out.find("stop_resets_on"), std::string::npos) << out;
    EXPECT_EQ(StopResetsOf(sim.Port()), 1) << "nobody turned them back: that is what the alarm is for";
    EXPECT_NE(Journal().find("\"event\":\"maintenance_overdue\""), std::string::npos);
}

}  // namespace
