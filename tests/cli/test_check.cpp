// check while a maintenance covers the watchdog: its stopped resets (and a
// host down for the work) read OK with the maintenance named, or WARNING by
// --maintenance; a maintenance past its planned end is no excuse; the
// records are the user's own or those of --maintenance-dir.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>

#include "Journal.h"
#include "MaintenanceRecord.h"
#include "ProgramRun.h"
#include "TempFiles.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using std::chrono::milliseconds;

int64_t NowMs()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(CliCheck, MaintenanceIsSaidAndJudgedByItsOption)
{
    TempDir dir;
    WdsimProcess sim({"--stop-resets", "1", "--log-entries", "3"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    const std::string refused = "127.0.0.1:1";
    const std::string records = dir.Path() + "/records";
    TMaintenanceRegistry registry = TMaintenanceRegistry::AtDirectory(records);
    const int64_t now = NowMs();
    TMaintenance m = NewMaintenance("sentrova-cli", now);
    m.id = "current";
    m.reason = "kernel update";
    m.plannedEndUnixMs = now + 30 * 60 * 1000;
    m.targets = {{"", target, false}, {"", refused, false}};
    TMaintenance late = NewMaintenance("sentrova-cli", now - 3600 * 1000);
    late.id = "late";
    late.reason = "disk check";
    late.plannedEndUnixMs = now - 5 * 60 * 1000;
    std::string error;
    ASSERT_TRUE(registry.Save(m, error)) << error;
    const std::string until = LocalClockText(m.plannedEndUnixMs, now);

    const struct {
        std::vector<std::string> args;
        int exit;
        std::string line;  // regular expression
    } cases[] = {
        {{"check", target, "--maintenance-dir", records}, 0,
         "WATCHDOG OK - in maintenance until " + until + " \\(kernel update, by .*\\): " + target +
             ": resets 3, triggers \\d+, stop resets on \\| resets=3c .*"},
        {{"check", target, "--maintenance-dir", records, "--maintenance", "warning"}, 1,
         "WATCHDOG WARNING - in maintenance until " + until + " .*stop resets on \\|.*"},
        // Thresholds still speak during one.
        {{"check", target, "--maintenance-dir", records, "-c", "2"}, 2, "WATCHDOG CRITICAL - in maintenance .*"},
        // A host down for the work is part of it.
        {{"check", refused, "--maintenance-dir", records, "--down", "critical"}, 0,
         "WATCHDOG OK - in maintenance until " + until + " .*: connection refused"},
        // Not these records: stopped resets are a warning, as always.
        {{"check", target}, 1, "WATCHDOG WARNING - " + target + ": resets 3, triggers \\d+, stop resets on .*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const ProgramResult r =
            RunProgram(SENTROVA_CLI_PATH, c.args, {{"XDG_STATE_HOME", dir.Path() + "/state"}}, "", milliseconds(10000));
        EXPECT_EQ(r.exitCode, c.exit) << r.out << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex(c.line + "\n"))) << r.out << "\nnot: " << c.line;
    }

    // Past its planned end with resets still stopped: the stop is judged again.
    ASSERT_TRUE(registry.Remove("current", error)) << error;
    late.targets = {{"", target, false}};
    ASSERT_TRUE(registry.Save(late, error)) << error;
    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"check", target, "--maintenance-dir", records},
                                       {{"XDG_STATE_HOME", dir.Path() + "/state"}}, "", milliseconds(10000));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_EQ(r.out.rfind("WATCHDOG WARNING - maintenance overdue: planned to end at " +
                              LocalClockText(late.plannedEndUnixMs, NowMs()) + " (disk check, by ",
                          0),
              0u)
        << r.out;
}

// A reset log the device does not give (it closes the connection after the
// status): the journal's resets of the window count instead, and the line
// says so.
TEST(CliCheck, ResetsWithinFromTheJournalWhenTheLogCannotBeRead)
{
    TempDir dir;
    WdsimProcess sim({"--log-entries", "3", "--fault", "close-after", "--close-after", "1"});
    ASSERT_TRUE(sim.Ok());
    const std::string target = "127.0.0.1:" + std::to_string(sim.Port());
    TJournal journal(dir.Path() + "/state/sentrova");
    const int64_t now = NowMs();
    for (const int64_t hoursAgo : {30, 20, 1}) {
        TJournalEntry e;
        e.unixMs = now - hoursAgo * 3600 * 1000;
        e.address = target;
        e.kind = "resets_rose";
        e.text = "Resets rose";
        e.hasCounts = true;
        e.oldValue = static_cast<uint64_t>(30 - hoursAgo);
        e.newValue = e.oldValue + 1;
        ASSERT_TRUE(journal.Append(e)) << journal.ErrorText();
    }
    const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, {"check", target, "--resets-within", "24h", "-w", "1"},
                                       {{"XDG_STATE_HOME", dir.Path() + "/state"}}, "", milliseconds(10000));
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_TRUE(std::regex_match(r.out, std::regex("WATCHDOG WARNING - " + target +
                                                   ": 2 resets within 24h \\(journal; the reset log cannot be read: "
                                                   "[^;]*\\), resets 3, .* resets_within=2;1\n")))
        << r.out;
}

}  // namespace
