// Maintenances without a network: the duration as text, the records in the
// state directory and who still holds them, which maintenance covers a
// watchdog, the judgement of one under a maintenance (and of one overdue),
// their lines in the journal and the audit trail, and the following of a
// journal that other programs append to.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ActionLog.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "ScopedEnv.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WatchState.h"

namespace {

// Drives the maintenance code from both of its ends: records are saved, judged and turned into
// covers through TMaintenanceRegistry, HolderState and MaintenanceCovers, and a TWatchState is
// then fed made-up replies while a cover is set on it. Time is passed in as numbers, so the
// judgements need no sleeping; a real wait is needed only for a child process to become a zombie.
// The small builders (Record, Reply, Cover, Line) fix everything a test does not vary. Order
// matters inside the watch tests, because each reply is judged against the ones before it. The
// period of 10000 ms is the grace after a planned end and the unit for a reply's age.
constexpr int64_t kPeriod = 10000;

// Local time is UTC while it lives.
class UtcClock {
public:
    // tzset makes the C library take up the new TZ; setting the variable alone need not change
    // what localtime_r gives.
    UtcClock() : tz(std::make_unique<ScopedEnv>("TZ", "UTC")) { tzset(); }
    ~UtcClock()
    {
        // The variable must be put back before tzset reads it. A plain member would be destroyed
        // only after this body, so tzset would take up UTC again and leave it to later tests;
        // hence the pointer, which can be reset early.
        tz.reset();
        tzset();
    }

private:
    std::unique_ptr<ScopedEnv> tz;
};

// Only the two largest units are kept and the rest is cut, not rounded: 4332 s is 1 h 12 m 12 s
// and gives "1 h 12 m". A zero minute part stays once there are hours, and a negative duration
// counts as zero.
TEST(MaintenanceDuration, Text)
{
    EXPECT_EQ(DurationText(4332), "1 h 12 m");
    EXPECT_EQ(DurationText(3600), "1 h 0 m");
    EXPECT_EQ(DurationText(245), "4 m 5 s");
    EXPECT_EQ(DurationText(59), "59 s");
    EXPECT_EQ(DurationText(-3), "0 s");
}

// Each text depends on its distance from the second argument. Under ten minutes either way the
// seconds are shown (599000 ms gives 12:09:59); from 600000 ms on they are dropped, so 2 h 30 m
// 59.999 s after noon is still 14:30. Thirteen hours after noon falls on the next day, which
// brings in the date.
TEST(MaintenanceDuration, ClockTextHasTheDateOnlyOnAnotherDay)
{
    const UtcClock utc;
    const int64_t noon = 1765886400000;  // 2025-12-16T12:00:00Z
    EXPECT_EQ(LocalClockText(noon + 9000000, noon), "14:30");
    EXPECT_EQ(LocalClockText(noon + 9059999, noon), "14:30");
    EXPECT_EQ(LocalClockText(noon + 13 * 3600000, noon), "2025-12-17 01:00");
    EXPECT_EQ(LocalClockText(noon + 30000, noon), "12:00:30");
    EXPECT_EQ(LocalClockText(noon + 599000, noon), "12:09:59");
    EXPECT_EQ(LocalClockText(noon - 5000, noon), "11:59:55") << "a time past is close by too";
    EXPECT_EQ(LocalClockText(noon + 600000, noon), "12:10");
}

// The holder is this test process, since NewMaintenance fills in its pid, start time, user and
// host; tests that need another holder overwrite those fields. An end of 0 means no planned end.
TMaintenance Record(const std::string& id, std::vector<std::string> addresses, int64_t end = 0)
{
    TMaintenance m = NewMaintenance("sentrova-cli", 1765886400000);
    m.id = id;
    m.reason = "kernel update";
    m.plannedEndUnixMs = end;
    for (const std::string& a : addresses)
        m.targets.push_back({"Rack " + a, a, false});
    return m;
}

// A process of ours that has ended and been reaped: its pid names nobody.
int64_t EndedPid()
{
    // The child leaves by _exit, so it runs none of the exit handlers and flushes none of the
    // buffers that fork copied from the test program. Without the waitpid it would stay a zombie,
    // which is a case of its own below.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(MaintenanceRecord, SavedReadBackAndRemoved)
{
    TempDir dir;
    TMaintenanceRegistry registry(dir.Path());
    EXPECT_TRUE(registry.Records().empty());  // no directory yet

    // The second target carries what a careless writer or reader would break: quotes to be
    // escaped, a letter outside ASCII, an IPv6 address with its own colons, and a flag that
    // differs from the first target's.
    TMaintenance m = Record("a", {"127.0.0.1:4000", "[::1]:4001"}, 1765890000000);
    m.targets[1].foundStopped = true;
    m.targets[1].watchdog = "Räck \"2\"";
    std::string error;
    ASSERT_TRUE(registry.Save(m, error)) << error;
    ASSERT_TRUE(registry.Save(Record("b", {"10.0.0.9:4000"}), error)) << error;
    // A damaged record and a foreign file cost nothing else.
    WriteAll(registry.Directory() + "/c.json", "{\"id\": \"c\", \"targets\": [");
    WriteAll(registry.Directory() + "/notes.txt", "x");

    // Two records out of four files: the cut-off JSON and the text file are passed over without
    // hiding the good ones.
    const std::vector<TMaintenance>& read = registry.Records();
    ASSERT_EQ(read.size(), 2u);
    const TMaintenance& r = read[0];
    EXPECT_EQ(r.id, "a");
    EXPECT_EQ(r.user, m.user);
    EXPECT_EQ(r.host, m.host);
    EXPECT_EQ(r.program, "sentrova-cli");
    EXPECT_EQ(r.pid, getpid());
    EXPECT_EQ(r.processStart, m.processStart);
    // Equality alone would also hold if the start time could not be read and were 0 on both sides;
    // a reused pid could then not be told from the holder.
    EXPECT_NE(r.processStart, 0u);
    EXPECT_EQ(r.reason, "kernel update");
    EXPECT_EQ(r.plannedEndUnixMs, 1765890000000);
    ASSERT_EQ(r.targets.size(), 2u);
    EXPECT_EQ(r.targets[1].watchdog, "Räck \"2\"");
    EXPECT_EQ(r.targets[1].address, "[::1]:4001");
    EXPECT_TRUE(r.targets[1].foundStopped);
    EXPECT_FALSE(r.targets[0].foundStopped);
    EXPECT_EQ(read[1].plannedEndUnixMs, 0);

    // The generation stands still when a call to Records finds nothing new, so a caller can
    // compare it to learn whether the records may have changed.
    const uint64_t generation = registry.Generation();
    EXPECT_EQ(registry.Records().size(), 2u);
    EXPECT_EQ(registry.Generation(), generation) << "an unchanged directory is not read again at once";

    ASSERT_TRUE(registry.Remove("a", error));
    ASSERT_TRUE(registry.Remove("a", error)) << "a record already gone is no error";
    // The registry's own removal must show at once, although an unchanged directory is not read
    // again straight away.
    ASSERT_EQ(registry.Records().size(), 1u);
    EXPECT_EQ(registry.Records()[0].id, "b");
    // Another program's registry sees the same.
    TMaintenanceRegistry other(dir.Path());
    EXPECT_EQ(other.Records().size(), 1u);
}

// Each case changes one thing in a record whose holder is alive, so the verdict can come only from
// that change. A process is known by its pid together with its start time and the boot it ran in;
// the pid alone may later belong to another program.
TEST(MaintenanceRecord, WhetherItsHolderStillHoldsIt)
{
    TMaintenance m = Record("a", {"127.0.0.1:4000"});
    EXPECT_EQ(HolderState(m), THolderState::Alive);

    TMaintenance ended = m;
    ended.pid = EndedPid();
    EXPECT_EQ(HolderState(ended), THolderState::Gone);

    TMaintenance reused = m;  // the pid of a later process that is not the holder
    reused.processStart += 1;
    EXPECT_EQ(HolderState(reused), THolderState::Gone);

    TMaintenance rebooted = m;
    rebooted.bootId = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ(HolderState(rebooted), THolderState::Gone);

    // The process still runs here, but the flag outweighs that: the record counts as one nobody
    // will end.
    TMaintenance abandoned = m;
    abandoned.abandoned = true;
    EXPECT_EQ(HolderState(abandoned), THolderState::Gone);

    // A pid can be looked up only on its own host, so a record from another host is Unknown and
    // not Gone; taking it for Gone would let Sweep take watchdogs from a maintenance still at
    // work.
    TMaintenance elsewhere = m;
    elsewhere.host = m.host + "-elsewhere";
    EXPECT_EQ(HolderState(elsewhere), THolderState::Unknown);

    // Killed but not yet reaped by its parent: gone all the same.
    const pid_t zombie = fork();
    if (zombie == 0)
        _exit(0);
    // The child may not have ended yet when fork returns, so wait until the kernel shows state Z.
    // In /proc/<pid>/stat the state follows the program name, which stands in parentheses.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string stat = ReadAll("/proc/" + std::to_string(zombie) + "/stat");
        return stat.find(") Z ") != std::string::npos;
    }));
    TMaintenance dead = NewMaintenance("sentrova-cli", 0);
    dead.pid = zombie;
    EXPECT_EQ(HolderState(dead), THolderState::Gone);
    // Reaped only after the check, because reaping takes the process entry away and the zombie
    // case with it.
    waitpid(zombie, nullptr, 0);
}

// Sweeping h:1 and h:2 gives three outcomes. "gone" loses h:1 and keeps h:3, "gone-all" loses its
// only watchdog and so its whole record, and "held" keeps both because its holder is alive.
TEST(MaintenanceRecord, SweepTakesWatchdogsOnlyFromRecordsNobodyEnds)
{
    TempDir dir;
    TMaintenanceRegistry registry(dir.Path());
    TMaintenance held = Record("held", {"h:1", "h:2"});
    TMaintenance gone = Record("gone", {"h:1", "h:3"});
    gone.pid = EndedPid();
    TMaintenance goneAll = Record("gone-all", {"h:2"});
    goneAll.abandoned = true;
    std::string error;
    for (const TMaintenance* m : {&held, &gone, &goneAll})
        ASSERT_TRUE(registry.Save(*m, error)) << error;

    registry.Sweep({"h:1", "h:2"});

    // The records come back in the order of their ids, not of saving: "held" was saved first but
    // is read second.
    const std::vector<TMaintenance>& left = registry.Records();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, "gone");
    ASSERT_EQ(left[0].targets.size(), 1u);
    EXPECT_EQ(left[0].targets[0].address, "h:3");
    EXPECT_EQ(left[1].id, "held");
    EXPECT_EQ(left[1].targets.size(), 2u) << "a maintenance that is held keeps its watchdogs";
}

// h:1 is in three records: "gone" ends last (9000) but nobody holds it, so it loses to both held
// ones, and of those "late" (5000) beats "early" (1000). For h:2 an end of 0 counts as later than
// any time, so "open" beats "early". h:3 is only in "gone", so a record without a holder still
// covers where nothing better does.
TEST(MaintenanceRecord, CoversPreferAHeldMaintenanceThenTheLaterEnd)
{
    TMaintenance early = Record("early", {"h:1", "h:2"}, 1000);
    TMaintenance late = Record("late", {"h:1"}, 5000);
    TMaintenance open = Record("open", {"h:2"}, 0);
    TMaintenance gone = Record("gone", {"h:1", "h:3"}, 9000);
    gone.pid = EndedPid();
    gone.targets[1].foundStopped = true;

    const auto covers = MaintenanceCovers({early, gone, late, open});
    ASSERT_EQ(covers.size(), 3u);
    EXPECT_EQ(covers.at("h:1").id, "late");
    EXPECT_FALSE(covers.at("h:1").holderGone);
    EXPECT_EQ(covers.at("h:1").reason, "kernel update");
    EXPECT_EQ(covers.at("h:1").by, late.user + "@" + late.host + " (sentrova-cli)");
    EXPECT_EQ(covers.at("h:2").id, "open") << "one that ends with a command has no earlier end";
    EXPECT_EQ(covers.at("h:3").id, "gone");
    EXPECT_TRUE(covers.at("h:3").holderGone);
    // The flag belongs to one target, not to the record, and must come from the target whose
    // address is covered: it was set on h:3 only.
    EXPECT_TRUE(covers.at("h:3").foundStopped);

    const UtcClock utc;
    TMaintenanceCover c;
    c.plannedEndUnixMs = 1765895400000;  // 14:30Z
    EXPECT_EQ(MaintenanceStateText(c, 1765886400000), "Maintenance until 14:30");
    c.plannedEndUnixMs = 0;
    EXPECT_EQ(MaintenanceStateText(c, 1765886400000), "Maintenance until the command ends");
}

// ---- One watchdog under a maintenance ------------------------------------------------

TWdOutcome Reply(int64_t atMs, uint8_t stopResets)
{
    // The reset count stays at 5, so no reply brings news of a reset, and the trigger count grows
    // by one for each second of atMs. What is left to cause an event or change the health is the
    // stop-resets flag.
    TWdOutcome o;
    o.connected = true;
    o.atMs = atMs;
    o.status.resetsCount = 5;
    o.status.triggersCount = static_cast<uint32_t>(atMs / 1000);  // rising: the host is alive
    o.status.stopResets = stopResets;
    return o;
}

// Comparing keys keeps the tests free of the events' wording.
std::vector<std::string> Keys(const std::vector<TWatchEvent>& events)
{
    std::vector<std::string> keys;
    for (const auto& e : events)
        keys.push_back(WatchEventKey(e.kind));
    return keys;
}

TMaintenanceCover Cover(int64_t endUnixMs, bool holderGone = false)
{
    TMaintenanceCover c;
    c.id = "m1";
    c.by = "alice@build1 (sentrova-cli)";
    c.reason = "kernel update";
    c.plannedEndUnixMs = endUnixMs;
    c.holderGone = holderGone;
    return c;
}

// The same switch from 0 to 1 is fed twice, first without a cover as the baseline and then under
// one. The baseline raises stop_resets_on; under the cover the switch is expected and raises
// nothing.
TEST(MaintenanceWatch, StopResetsUnderAMaintenanceIsNotStopResetsOn)
{
    // No maintenance: as before.
    TWatchState plain(0);
    plain.Feed(Reply(1000, 0));
    EXPECT_EQ(Keys(plain.Feed(Reply(2000, 1))), std::vector<std::string>{"stop_resets_on"});
    EXPECT_STREQ(WatchHealthText(plain.Judge(2000, kPeriod)), "Resets off");

    TWatchState state(0);
    state.Feed(Reply(1000, 0));
    const TMaintenanceCover cover = Cover(100000);
    state.SetMaintenance(&cover);
    EXPECT_TRUE(state.Feed(Reply(2000, 1)).empty());
    EXPECT_STREQ(WatchHealthText(state.Judge(2000, kPeriod)), "Maintenance");
    ASSERT_NE(state.Maintenance(), nullptr);
    EXPECT_EQ(state.Maintenance()->id, "m1");
    // Its holder turns resets back and removes its record; the reply that
    // shows it may come after the record went.
    state.SetMaintenance(nullptr);
    EXPECT_TRUE(state.Feed(Reply(3000, 0)).empty());
    EXPECT_STREQ(WatchHealthText(state.Judge(3000, kPeriod)), "OK");
    // Later, by hand, without a maintenance: as before.
    EXPECT_EQ(Keys(state.Feed(Reply(4000, 0))), std::vector<std::string>{});
    EXPECT_EQ(Keys(state.Feed(Reply(5000, 1))), std::vector<std::string>{"stop_resets_on"});
}

// The end's race: a poll read while resets were still stopped is taken
// after the record went; the next reply shows them back on. Neither is
// stop_resets_off: the maintenance_ended line says it. A hand's switch
// after that is news again.
TEST(MaintenanceWatch, AReplyReadBeforeTheEndAndTakenAfterItIsNoStopResetsOff)
{
    TWatchState state(0);
    state.Feed(Reply(1000, 0));
    const TMaintenanceCover cover = Cover(100000);
    state.SetMaintenance(&cover);
    EXPECT_TRUE(state.Feed(Reply(2000, 1)).empty());
    state.SetMaintenance(nullptr);                    // the record went
    EXPECT_TRUE(state.Feed(Reply(3000, 1)).empty());  // read before the switch
    EXPECT_TRUE(state.Feed(Reply(4000, 0)).empty());  // back on: the end's own switch
    // The reply at 4000 used up the allowance for the end's own switch, so from here both
    // directions are reported again.
    EXPECT_EQ(Keys(state.Feed(Reply(5000, 1))), std::vector<std::string>{"stop_resets_on"});
    EXPECT_EQ(Keys(state.Feed(Reply(6000, 0))), std::vector<std::string>{"stop_resets_off"});
    // A maintenance that left resets stopped: a switch by hand much later is said.
    TWatchState left(0);
    left.Feed(Reply(1000, 0));
    left.SetMaintenance(&cover);
    left.Feed(Reply(2000, 1));
    left.SetMaintenance(nullptr);
    // The allowance after an end lasts only for so many replies. Once MAINTENANCE_END_REPLIES of
    // them still show resets stopped, a later switch is news. The replies start at 3000 and come
    // 1000 apart, so the constant can be at most 6 for the one at 9000 to stay the latest.
    for (int64_t t = 3000; t < 3000 + 1000 * MAINTENANCE_END_REPLIES; t += 1000)
        EXPECT_TRUE(left.Feed(Reply(t, 1)).empty());
    EXPECT_EQ(Keys(left.Feed(Reply(9000, 0))), std::vector<std::string>{"stop_resets_off"});
}

// With the end at 60000 and a period of 10000, a judgement at 69999 is still plain maintenance and
// the one at 70000 is overdue. The event is raised on that change only, while the health text
// stays overdue for as long as resets stay stopped.
TEST(MaintenanceWatch, OverdueOnceOnePeriodAfterItsEndWhileResetsStayStopped)
{
    const int64_t unixBase = 1765886400000;
    const int64_t end = unixBase + 60000;  // a minute after the watch began
    TWatchState state(0);
    const TMaintenanceCover cover = Cover(end);
    state.SetMaintenance(&cover);
    state.Feed(Reply(1000, 1));

    // steady and wall clock move together here: steady ms t is unixBase + t.
    auto judge = [&](int64_t t) {
        // A fresh reply goes in before each judgement, because a device that has not answered
        // lately is not called overdue.
        state.Feed(Reply(t, 1));
        // Both clocks are needed: the planned end is in Unix time, while the age of the last reply
        // is measured in steady time.
        return Keys(state.JudgeMaintenance(t, unixBase + t, kPeriod));
    };
    EXPECT_TRUE(judge(60000).empty()) << "at its end the holder is still at work";
    EXPECT_TRUE(judge(60000 + kPeriod - 1).empty());
    EXPECT_STREQ(WatchHealthText(state.Judge(60000 + kPeriod - 1, kPeriod)), "Maintenance");
    EXPECT_EQ(judge(60000 + kPeriod), std::vector<std::string>{"maintenance_overdue"});
    EXPECT_TRUE(state.MaintenanceOverdue());
    EXPECT_STREQ(WatchHealthText(state.Judge(60000 + kPeriod, kPeriod)), "Maintenance overdue");
    EXPECT_TRUE(judge(60000 + 5 * kPeriod).empty()) << "raised once";
    EXPECT_STREQ(WatchHealthText(state.Judge(60000 + 5 * kPeriod, kPeriod)), "Maintenance overdue");

    // Someone turns resets back on: the maintenance is over for this
    // watchdog, even though its record stays (its holder died).
    state.Feed(Reply(60000 + 6 * kPeriod, 0));
    EXPECT_TRUE(state.JudgeMaintenance(60000 + 6 * kPeriod, unixBase + 60000 + 6 * kPeriod, kPeriod).empty());
    EXPECT_EQ(state.Maintenance(), nullptr);
    // A record whose holder died is offered again at each look at the directory. Once this
    // watchdog has left that maintenance the same record must not cover it anew, or the stop at
    // 130000 would be hidden instead of raising stop_resets_on.
    state.SetMaintenance(&cover);  // the record is still there
    EXPECT_EQ(state.Maintenance(), nullptr);
    EXPECT_EQ(Keys(state.Feed(Reply(60000 + 7 * kPeriod, 1))), std::vector<std::string>{"stop_resets_on"});
    EXPECT_STREQ(WatchHealthText(state.Judge(60000 + 7 * kPeriod, kPeriod)), "Resets off");
}

// Overdue takes a recent reply, resets still stopped, and a stop that this maintenance made
// itself; any one of them missing keeps it quiet.
TEST(MaintenanceWatch, OverdueNeedsAnAnsweringDeviceWithResetsStopped)
{
    const int64_t unixBase = 1765886400000;
    // Judged at 100000, an end at 50000 is well past its period. The old reply is from 79999,
    // which is 20001 ms ago and so just over two periods. Without a planned end the holder
    // decides: alive means still at work, gone means nobody will turn resets back on. A planned
    // end still ahead is waited for even when the holder is gone.
    struct Case {
        const char* what;
        TMaintenanceCover cover;
        bool foundStopped;
        int64_t lastReplyMs;  // steady; the judgement is at 100000
        uint8_t stopResets;
        bool overdue;
    } cases[] = {
        {"past its end, stopped, answering", Cover(unixBase + 50000), false, 99000, 1, true},
        {"past its end, but the last reply is old", Cover(unixBase + 50000), false, 100000 - 2 * kPeriod - 1, 1,
         false},
        {"past its end, resets back on", Cover(unixBase + 50000), false, 99000, 0, false},
        {"stopped before it began: stays so", Cover(unixBase + 50000), true, 99000, 1, false},
        {"no planned end, holder alive", Cover(0), false, 99000, 1, false},
        {"no planned end, holder gone", Cover(0, true), false, 99000, 1, true},
        {"holder gone, end still ahead", Cover(unixBase + 200000, true), false, 99000, 1, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.cover.foundStopped = c.foundStopped;
        TWatchState state(0);
        // The cover is set before the first reply, so resets found stopped in that reply already
        // count as part of the maintenance.
        state.SetMaintenance(&c.cover);
        state.Feed(Reply(c.lastReplyMs, c.stopResets));
        const auto events = state.JudgeMaintenance(100000, unixBase + 100000, kPeriod);
        EXPECT_EQ(events.size(), c.overdue ? 1u : 0u);
        EXPECT_EQ(state.MaintenanceOverdue(), c.overdue);
        if (c.overdue) {
            const std::string& text = events[0].text;
            EXPECT_NE(text.find("alice@build1 (sentrova-cli)"), std::string::npos) << text;
            EXPECT_NE(text.find("(kernel update)"), std::string::npos) << text;
            // The entry takes its maintenance fields from the cover the state still holds;
            // state.Maintenance() may be null in the cases that are not overdue, so this belongs
            // inside the branch.
            const TJournalEntry e =
                WatchEventEntry(events[0], "Rack 4", "10.0.0.4:4000", unixBase + 100000, state.Maintenance());
            EXPECT_EQ(e.kind, "maintenance_overdue");
            EXPECT_EQ(e.maintenance.id, "m1");
            EXPECT_EQ(e.maintenance.reason, "kernel update");
            EXPECT_EQ(e.maintenance.plannedEndUnixMs, c.cover.plannedEndUnixMs);
            EXPECT_EQ(e.maintenance.result, "overdue");
            EXPECT_TRUE(WatchEventNotifies(events[0].kind));
        }
    }
}

// ---- Lines ------------------------------------------------------------------------------

TEST(MaintenanceLines, JournalAndAuditCarryTheReasonTheEndAndTheResult)
{
    // The switches built here stand for what can come of asking a device to stop or resume resets,
    // and the same ones serve both the start and the end of a maintenance.
    TMaintenance m = Record("m7", {"127.0.0.1:4000", "127.0.0.1:4001"}, 1765890000000);
    TResetsSwitch switched;
    switched.result = TResetsSwitch::Result::Switched;
    switched.sent = true;
    switched.answered = true;
    TResetsSwitch already;
    already.result = TResetsSwitch::Result::Already;
    already.answered = already.foundStopped = true;
    // The device acknowledged the command but its status says otherwise. The reading back decides,
    // so this is not_applied, with 1 sent against 0 reported.
    TResetsSwitch refused;
    refused.result = TResetsSwitch::Result::NotApplied;
    refused.sent = true;
    refused.error = "the device acknowledged stop resets on but reports 0";
    TResetsSwitch takenOver;
    takenOver.result = TResetsSwitch::Result::TakenOver;
    // The result keeps its default and nothing was sent: the status could not even be read. At the
    // end this reads as still_stopped and in the audit trail as failed.
    TResetsSwitch silent;
    silent.error = "cannot read the status: 127.0.0.1:4001: no reply within the timeout";

    const TJournalEntry started = MaintenanceStartedEntry(m, m.targets[0], switched, 1765886400000);
    EXPECT_EQ(started.kind, "maintenance_started");
    EXPECT_EQ(started.watchdog, "Rack 127.0.0.1:4000");
    EXPECT_EQ(started.address, "127.0.0.1:4000");
    EXPECT_NE(started.text.find("(kernel update)"), std::string::npos) << started.text;
    EXPECT_EQ(started.maintenance.result, "stopped");
    // Finding resets already stopped is kept apart from stopping them, since such a watchdog is
    // later left as it was and never becomes overdue.
    EXPECT_EQ(MaintenanceStartedEntry(m, m.targets[0], already, 0).maintenance.result, "found_stopped");

    // Through the journal's file format and back.
    TJournalEntry back;
    ASSERT_TRUE(TJournal::FromLine(TJournal::ToLine(started), back));
    EXPECT_EQ(back.maintenance.id, "m7");
    EXPECT_EQ(back.maintenance.reason, "kernel update");
    EXPECT_EQ(back.maintenance.plannedEndUnixMs, 1765890000000);
    EXPECT_EQ(back.maintenance.by, m.By());
    EXPECT_EQ(back.maintenance.result, "stopped");
    EXPECT_EQ(back.text, started.text);
    // A line without one has none.
    TJournalEntry plain;
    plain.unixMs = 1;
    plain.kind = "resets_rose";
    // The entry is reused from the parse above and still holds m7's maintenance, so this also
    // shows that FromLine clears what the new line does not have.
    ASSERT_TRUE(TJournal::FromLine(TJournal::ToLine(plain), back));
    EXPECT_FALSE(back.maintenance.Present());
    EXPECT_EQ(TJournal::ToLine(plain).find("maintenance"), std::string::npos);

    // The result depends on the switch and on what ended the maintenance: the same successful
    // switch is "resumed" after its duration but "rolled_back" when the start failed. A null
    // switch means none was tried, which gives "left_stopped" and still counts as ok. Only a
    // switch that went out lists stop_resets 0 as sent.
    struct EndCase {
        const TResetsSwitch* sw;
        const char* endedBy;
        const char* result;
        const char* action;
        std::vector<std::pair<std::string, uint64_t>> sent;
    } ends[] = {
        {&switched, MAINTENANCE_END_DURATION, "resumed", "ok", {{"stop_resets", 0}}},
        {&switched, MAINTENANCE_END_START_FAILED, "rolled_back", "ok", {{"stop_resets", 0}}},
        {&already, "SIGTERM", "resumed_already", "ok", {}},
        {&takenOver, MAINTENANCE_END_DURATION, "taken_over", "ok", {}},
        {nullptr, MAINTENANCE_END_COMMAND, "left_stopped", "ok", {}},
        {&silent, MAINTENANCE_END_DURATION, "still_stopped", "failed", {}},
    };
    for (const EndCase& c : ends) {
        SCOPED_TRACE(c.result);
        const TJournalEntry e = MaintenanceEndedEntry(m, m.targets[1], c.sw, c.endedBy, 1765886500000);
        EXPECT_EQ(e.kind, "maintenance_ended");
        EXPECT_EQ(e.maintenance.result, c.result);
        EXPECT_EQ(e.maintenance.endedBy, c.endedBy);
        const TActionRecord a = MaintenanceEndAction(m, m.targets[1], c.sw, c.endedBy);
        EXPECT_EQ(a.action, "maintenance_end");
        EXPECT_EQ(a.result, c.action);
        EXPECT_EQ(a.sent, c.sent);
        EXPECT_EQ(a.maintenance.result, c.result);
        TActionRecord read;
        ASSERT_TRUE(TActionLog::FromLine(TActionLog::ToLine(a), read));
        EXPECT_EQ(read.maintenance.reason, "kernel update");
        EXPECT_EQ(read.maintenance.endedBy, c.endedBy);
        EXPECT_EQ(read.maintenance.result, c.result);
    }

    const TActionRecord start = MaintenanceStartAction(m, refused);
    EXPECT_EQ(start.action, "maintenance_start");
    EXPECT_EQ(start.result, "not_applied");
    ASSERT_EQ(start.differences.size(), 1u);
    EXPECT_EQ(start.differences[0].field, "stop_resets");
    EXPECT_EQ(start.differences[0].sent, 1u);
    EXPECT_EQ(start.differences[0].device, 0u);
    const TActionRecord failed = MaintenanceStartAction(m, silent);
    EXPECT_EQ(failed.result, "failed");
    EXPECT_TRUE(failed.sent.empty());
    // The prefix tells a reader of the audit trail that the device was not touched, which "failed"
    // alone would leave open.
    EXPECT_EQ(failed.reason, "nothing sent: " + silent.error);
}

// ---- Following a journal ---------------------------------------------------------------

std::string Line(const char* kind, const char* text)
{
    // Goes through the journal's own writer, so the follower is tested on the real format; the
    // newline is what marks a line as finished.
    TJournalEntry e;
    e.unixMs = 1765886400000;
    e.address = "127.0.0.1:4000";
    e.kind = kind;
    e.text = text;
    return TJournal::ToLine(e) + "\n";
}

void Append(const std::string& path, const std::string& text)
{
    // Opened and closed on each call, so the text has reached the file before the next Poll, and
    // after a rename the same path makes a new file. A failed ASSERT leaves only this helper, not
    // the test that called it.
    std::FILE* f = std::fopen(path.c_str(), "a");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

std::vector<std::string> Texts(const std::vector<TJournalEntry>& entries)
{
    std::vector<std::string> texts;
    for (const TJournalEntry& e : entries)
        texts.push_back(e.text);
    return texts;
}

TEST(JournalFollower, ReadsWhatIsAppendedAfterItBeganAcrossARotation)
{
    TempDir dir;
    const std::string path = dir.Path() + "/" + JOURNAL_FILE_NAME;
    {
        // With no file at the start there is nothing old to skip, so the first line written later
        // is news. The follower made below finds that line already there and begins after it.
        TJournalFollower early(path);  // before the file exists
        Append(path, Line("a", "first"));
        EXPECT_EQ(Texts(early.Poll()), std::vector<std::string>{"first"});
    }
    TJournalFollower follower(path);
    EXPECT_TRUE(follower.Poll().empty()) << "what was there before is not news";

    const std::string second = Line("maintenance_started", "second");
    // The first 20 characters have no newline, so they are held back and joined with the rest at a
    // later Poll. The "not json" line that follows is skipped without losing "third" behind it.
    Append(path, second.substr(0, 20));  // a line still being written
    EXPECT_TRUE(follower.Poll().empty());
    Append(path, second.substr(20) + "not json\n" + Line("b", "third"));
    EXPECT_EQ(Texts(follower.Poll()), (std::vector<std::string>{"second", "third"}));

    // Rotated by another program: the rest of the old file, then the new one.
    Append(path, Line("c", "fourth"));
    // "fourth" was not yet polled when its file was renamed. One Poll must finish the old file
    // before it turns to the new one, or the line would be lost or come after "fifth".
    std::filesystem::rename(path, path + ".1");
    Append(path, Line("d", "fifth"));
    EXPECT_EQ(Texts(follower.Poll()), (std::vector<std::string>{"fourth", "fifth"}));
    // After the change of files the position counts within the new one: only "sixth" comes, not
    // "fifth" again.
    Append(path, Line("e", "sixth"));
    EXPECT_EQ(Texts(follower.Poll()), std::vector<std::string>{"sixth"});
    EXPECT_TRUE(follower.Poll().empty());
}

}  // namespace
