// The history summed from journal lines: resets per day (rises seen twice
// and the device's own log counted once), spans without contact and of
// stopped triggers, split at local midnight; the journal's rotated files and
// the device's reset log written once however often it is fetched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceResets.h"
#include "History.h"
#include "Journal.h"
#include "TempFiles.h"

namespace {

// Local time of 2026-06-DAY HH:MM (no clock change near it anywhere).
int64_t At(int day, int hour, int minute, int second = 0)
{
    // tm_year counts from 1900 and tm_mon from 0, so 5 is June. With tm_isdst at -1 mktime finds
    // out itself whether summer time applies; a fixed 0 would shift the result by an hour in zones
    // that have it in June.
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 5;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Counts are flagged just for the two kinds that carry them. The text is the kind and the new
// value, which is why the span tests expect "contact_lost 0".
TJournalEntry Event(int64_t ms, const std::string& kind, uint64_t oldValue = 0, uint64_t newValue = 0,
                    const std::string& address = "10.0.0.1:4000", const std::string& name = "Rack 1")
{
    TJournalEntry e;
    e.unixMs = ms;
    e.watchdog = name;
    e.address = address;
    e.kind = kind;
    e.text = kind + " " + std::to_string(newValue);
    e.hasCounts = kind == "resets_rose" || kind == DEVICE_RESET_EVENT;
    e.oldValue = oldValue;
    e.newValue = newValue;
    return e;
}

// 10 to 12 June, "now" at noon on the 12th.
THistory Sum(const std::vector<TJournalEntry>& entries, const THistoryFilter& filter = THistoryFilter())
{
    // The day count of 3 includes today, so the periods are the 10th, 11th and 12th and the last
    // bound is midnight of the 13th. An event after noon on the 12th is already in the future.
    const int64_t now = At(12, 12, 0);
    return SumHistory(entries, LocalDayBounds(now, 3), now, filter);
}

// Flattens the periods to their resets, so that a test can compare a whole range with one list,
// index 0 being the 10th.
std::vector<uint64_t> Resets(const THistoryWatchdog& w)
{
    std::vector<uint64_t> r;
    for (const THistoryCounts& c : w.periods)
        r.push_back(c.resets);
    return r;
}

TEST(History, DaysAreLocalMidnightsUpToTomorrow)
{
    // Three periods need four bounds, each the end of one period and the start of the next; the
    // last is tomorrow's midnight, so that today is a full period.
    const std::vector<int64_t> b = LocalDayBounds(At(12, 12, 0), 3);
    EXPECT_EQ(b, (std::vector<int64_t>{At(10, 0, 0), At(11, 0, 0), At(12, 0, 0), At(13, 0, 0)}));
    EXPECT_EQ(LocalDateText(At(11, 23, 59)), "2026-06-11");
    // 12:34:56 lies in the hour from 12:00 to 13:00. That hour is the last of the 24, so the
    // bounds run from 13:00 the day before to 13:00 today.
    const std::vector<int64_t> h = HourBounds(At(12, 12, 34, 56), 24);
    ASSERT_EQ(h.size(), 25u);
    EXPECT_EQ(h.front(), At(11, 13, 0));
    EXPECT_EQ(h.back(), At(12, 13, 0));
}

// Short ranges in minutes on the clock's marks, the current period holding now.
TEST(History, EachRangeHasPeriodsSuitedToIt)
{
    // The odd minute and second keep now off every mark used below, so rounding in the wrong
    // direction would show.
    const int64_t now = At(12, 12, 34, 56);
    // For one hour the current period is 12:30 to 12:35; twelve periods of 5 minutes back from
    // 12:35 begin at 11:35. For six hours the current quarter ends at 12:45, and 24 quarters
    // before that is 06:45.
    const struct {
        int hours;
        size_t periods;
        int64_t first;
        int64_t stepMs;  // 0: local days
    } cases[] = {
        {1, 12, At(12, 11, 35), 5 * 60000},
        {6, 24, At(12, 6, 45), 15 * 60000},
        {24, 24, At(11, 13, 0), 3600000},
        {7 * 24, 7, At(6, 0, 0), 0},
    };
    for (const auto& c : cases) {
        const std::vector<int64_t> b = RangeBounds(now, c.hours);
        ASSERT_EQ(b.size(), c.periods + 1) << c.hours;
        EXPECT_EQ(b.front(), c.first) << c.hours;
        // Together with the next check this says that now lies in the last period: at or after its
        // start and before its end.
        EXPECT_LE(b[c.periods - 1], now) << c.hours;
        EXPECT_GT(b.back(), now) << c.hours;
        for (size_t k = 1; k < b.size(); ++k)
            EXPECT_EQ(b[k] - b[k - 1], c.stepMs > 0 ? c.stepMs : 86400000) << c.hours << " period " << k;
    }
    // What the view sums a short range in: a reset counted in its 5 minutes.
    const THistory h = SumHistory({Event(At(12, 12, 31), "resets_rose", 0, 1), Event(At(12, 11, 20), "resets_rose", 1, 2)},
                                  RangeBounds(now, 1), now);
    // 12:31 falls in 12:30 to 12:35, the last of the twelve periods. The rise at 11:20 comes
    // before the first bound, 11:35, and is left out, though it still belongs to the same
    // watchdog.
    ASSERT_EQ(h.watchdogs.size(), 1u);
    EXPECT_EQ(h.PeriodResets(), (std::vector<uint64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
}

// Where the journal begins, as the range shows it.
TEST(History, TheJournalBeginsWhereItsFirstWatcherEventIs)
{
    // The result is kept within the range. In the first row the device's entry on the 10th is
    // passed over for the contact_lost on the 11th; in the second the event is older than the
    // range, so the range's own start is given; with no watcher event it is now.
    const struct {
        std::vector<TJournalEntry> entries;
        int64_t from;
    } cases[] = {
        {{Event(At(11, 13, 40), "contact_lost"), Event(At(10, 3, 0), DEVICE_RESET_EVENT, 0, 1)}, At(11, 13, 40)},
        {{Event(At(1, 8, 0), "contact_lost")}, At(10, 0, 0)},
        {{Event(At(10, 3, 0), DEVICE_RESET_EVENT, 0, 1)}, At(12, 12, 0)},  // the device's log alone: nothing watched
    };
    for (const auto& c : cases)
        EXPECT_EQ(Sum(c.entries).JournalFromMs(), c.from) << LocalTimeText(c.from);
}

TEST(History, SameNamedWatchdogsAreToldApartByAddress)
{
    // The labels depend on the name and address, so the other fields can keep their defaults.
    auto watchdog = [](const std::string& name, const std::string& address) {
        THistoryWatchdog w;
        w.name = name;
        w.address = address;
        return w;
    };
    // The address is added where a name is shared. "Rack 2" is unique and stays bare, and a
    // watchdog without a name is shown by its address alone.
    EXPECT_EQ(HistoryLabels({watchdog("Rack 1", "10.0.0.5:2000"), watchdog("Rack 1", "10.0.0.6:2000"),
                             watchdog("Rack 2", "10.0.0.7:2000"), watchdog("", "[::1]:2000")}),
              (std::vector<std::string>{"Rack 1 (10.0.0.5:2000)", "Rack 1 (10.0.0.6:2000)", "Rack 2", "[::1]:2000"}));
}

TEST(History, ResetsAreTheRisesCountedOncePerWatchdogAndDay)
{
    // A rise counts for the part of its counter range not yet counted. When two watchers overlap,
    // 5 to 6 is seen twice and 6 to 7 once, so the later 5 to 7 adds nothing and the day has 2. In
    // the last row the device's 5 to 6 and the rise ten seconds later are one reset, which with 4
    // to 5 makes 2 on the 11th.
    const struct {
        const char* what;
        std::vector<TJournalEntry> entries;
        std::vector<uint64_t> resets;  // per day, 10 to 12 June
    } cases[] = {
        {"three rises seen by one watcher",
         {Event(At(11, 8, 0), "resets_rose", 0, 1), Event(At(11, 9, 0), "resets_rose", 1, 2),
          Event(At(11, 10, 0), "resets_rose", 2, 3)},
         {0, 3, 0}},
        {"one rise by three",
         {Event(At(10, 8, 0), "resets_rose", 4, 7)},
         {3, 0, 0}},
        {"the window and watch journal the same rises",
         {Event(At(11, 8, 0), "resets_rose", 5, 6), Event(At(11, 8, 0, 20), "resets_rose", 5, 6),
          Event(At(11, 8, 5), "resets_rose", 6, 7), Event(At(11, 8, 9), "resets_rose", 5, 7)},
         {0, 2, 0}},
        {"the same counter value hours later: counters were cleared in between",
         {Event(At(10, 8, 0), "resets_rose", 0, 1), Event(At(10, 15, 0), "resets_rose", 0, 1)},
         {2, 0, 0}},
        {"counters_fell ends the window early",
         {Event(At(10, 8, 0), "resets_rose", 0, 1), Event(At(10, 8, 10), "counters_fell", 1, 0),
          Event(At(10, 8, 30), "resets_rose", 0, 1)},
         {2, 0, 0}},
        {"falls and equal counts are no resets",
         {Event(At(10, 8, 0), "resets_rose", 5, 5), Event(At(10, 8, 1), "resets_rose", 7, 3)},
         {0, 0, 0}},
        {"outside the range and in the future: not counted",
         {Event(At(9, 23, 59), "resets_rose", 0, 1), Event(At(12, 12, 1), "resets_rose", 1, 2)},
         {0, 0, 0}},
        {"the device's log names a reset seen rising, and two nobody saw",
         {Event(At(10, 3, 0), DEVICE_RESET_EVENT, 3, 4), Event(At(11, 3, 0), DEVICE_RESET_EVENT, 4, 5),
          Event(At(11, 9, 59, 50), DEVICE_RESET_EVENT, 5, 6), Event(At(11, 10, 0), "resets_rose", 5, 6)},
         {1, 2, 0}},
    };
    for (const auto& c : cases) {
        const THistory h = Sum(c.entries);
        // The watchdog is listed even where nothing counts, as in the rows with falls or with
        // events outside the range.
        ASSERT_EQ(h.watchdogs.size(), 1u) << c.what;
        EXPECT_EQ(Resets(h.watchdogs[0]), c.resets) << c.what;
        // The marks of the time line have to add up to the total. A repeated rise that was dropped
        // from the count but still drew its mark would break this.
        uint64_t marks = 0;
        for (const THistoryMark& m : h.watchdogs[0].resets)
            marks += m.resets;
        EXPECT_EQ(marks, h.watchdogs[0].totalResets) << c.what;
    }
    // The device's time wins where it names the reset first.
    const THistory h = Sum({Event(At(11, 10, 0), "resets_rose", 5, 6), Event(At(11, 9, 59, 50), DEVICE_RESET_EVENT, 5, 6)});
    // The entries are handed over with the later one first, so the device's mark has to win by its
    // time and not by its place in the list.
    ASSERT_EQ(h.watchdogs[0].resets.size(), 1u);
    EXPECT_TRUE(h.watchdogs[0].resets[0].fromDevice);
    EXPECT_EQ(h.watchdogs[0].resets[0].unixMs, At(11, 9, 59, 50));
}

TEST(History, SpansSplitAtMidnightAndEndWithAnyReply)
{
    const std::string a = "10.0.0.1:4000";
    // The two watchers' events are listed one pair after the other, not in order of time: 00:20 on
    // the 11th stands before 23:51 on the 10th. The sum has to sort them before it can pair a loss
    // with its end.
    const THistory h = Sum({
        Event(At(10, 23, 50), "contact_lost"), Event(At(11, 0, 20), "contact_back"),
        // A second watcher's view of the same loss adds nothing.
        Event(At(10, 23, 51), "contact_lost"), Event(At(11, 0, 21), "contact_back"),
        // Lost by a watcher that then stopped; the next one's first event
        // comes from a reply.
        Event(At(11, 6, 0), "contact_lost"), Event(At(11, 6, 30), "settings_changed"),
        Event(At(11, 20, 0), "triggers_stopped"), Event(At(11, 21, 0), "triggers_back"),
        Event(At(11, 22, 0), "stop_resets_on"),
        Event(At(12, 11, 0), "contact_lost"),  // still lost at noon
    });
    ASSERT_EQ(h.watchdogs.size(), 1u);
    const THistoryWatchdog& w = h.watchdogs[0];
    // A loss is counted on the day it begins, while its duration is shared out. The one from 23:50
    // to 00:20 gives the 10th one loss and 10 minutes and the 11th another 20 minutes but no loss;
    // the 11th's single loss is that of 06:00.
    EXPECT_EQ(w.periods[0].contactLost, 1u);
    EXPECT_EQ(w.periods[0].msWithoutContact, 10 * 60000);
    EXPECT_EQ(w.periods[1].contactLost, 1u);
    // 20 minutes remain from the night's loss. The other 30 run from 06:00 to 06:30, where
    // settings_changed ends the span though no contact_back was journaled.
    EXPECT_EQ(w.periods[1].msWithoutContact, 20 * 60000 + 30 * 60000);
    EXPECT_EQ(w.periods[1].triggersStopped, 1u);
    EXPECT_EQ(w.periods[2].contactLost, 1u);
    EXPECT_EQ(w.periods[2].msWithoutContact, 60 * 60000) << "an open span lasts until now";
    // In order of their start: the losses of 23:50 and 06:00, the stopped triggers of 20:00, the
    // stopped resets of 22:00 and the loss of 11:00 on the 12th. The second watcher's 23:51 gets
    // no span of its own.
    ASSERT_EQ(w.spans.size(), 5u);
    EXPECT_EQ(w.spans[3].kind, THistorySpanKind::ResetsStopped);
    // Nothing after 22:00 switches the resets back on, so the span stays open and is drawn up to
    // now.
    EXPECT_TRUE(w.spans[3].open);
    EXPECT_EQ(w.spans[3].toMs, At(12, 12, 0));
    EXPECT_EQ(w.spans[0].text, "contact_lost 0");
}

// Maintenance is a span of its own: it neither ends a span without contact
// (a command, not a reply, journals it) nor counts as lost contact; one left
// open lasts until now.
TEST(History, MaintenanceIsASpanFromItsStartToItsEnd)
{
    const THistory h = Sum({
        Event(At(11, 8, 0), "contact_lost"),
        Event(At(11, 8, 30), "maintenance_started"),
        Event(At(11, 9, 0), "maintenance_ended"),
        Event(At(11, 10, 0), "contact_back"),
        Event(At(12, 11, 0), "maintenance_started"),
    });
    ASSERT_EQ(h.watchdogs.size(), 1u);
    const THistoryWatchdog& w = h.watchdogs[0];
    // Spans come sorted by their start, so the loss of 08:00 stands before the maintenance that
    // lies within it.
    ASSERT_EQ(w.spans.size(), 3u);
    EXPECT_EQ(w.spans[0].kind, THistorySpanKind::NoContact);
    // The loss runs on to contact_back at 10:00, past both maintenance events; that is where the
    // two hours checked below come from.
    EXPECT_EQ(w.spans[0].toMs, At(11, 10, 0));
    EXPECT_EQ(w.spans[1].kind, THistorySpanKind::Maintenance);
    EXPECT_EQ(w.spans[1].fromMs, At(11, 8, 30));
    EXPECT_EQ(w.spans[1].toMs, At(11, 9, 0));
    EXPECT_FALSE(w.spans[1].open);
    EXPECT_EQ(w.spans[1].text, "maintenance_started 0");
    EXPECT_EQ(w.spans[2].kind, THistorySpanKind::Maintenance);
    EXPECT_TRUE(w.spans[2].open);
    EXPECT_EQ(w.spans[2].toMs, At(12, 12, 0));
    EXPECT_EQ(w.periods[1].contactLost, 1u);
    EXPECT_EQ(w.periods[1].msWithoutContact, 2 * 3600000);
    // The open maintenance of the 12th puts a span on the time line but no loss into that day's
    // counts.
    EXPECT_EQ(w.periods[2].contactLost, 0u);
}

TEST(History, AWatchdogIsItsAddressUnderItsNewestName)
{
    // "::1:4000" and "[::1]:4000" are two spellings of one IPv6 address and port, so their rises
    // are summed as one watchdog. The line with neither name nor address belongs to none.
    const THistory h = Sum({
        Event(At(10, 8, 0), "resets_rose", 0, 1, "::1:4000", "Old name"),
        Event(At(11, 8, 0), "resets_rose", 1, 2, "[::1]:4000", "New name"),
        Event(At(11, 9, 0), "resets_rose", 2, 3, "[::1]:4000", ""),  // watch with a bare HOST:PORT
        Event(At(11, 9, 0), "resets_rose", 0, 4, "10.0.0.2:4000", "Other"),
        Event(At(11, 9, 0), "journal", 0, 0, "", ""),
    });
    ASSERT_EQ(h.watchdogs.size(), 2u);
    // The newest line has an empty name, which does not replace the last real one.
    EXPECT_EQ(h.watchdogs[0].name, "New name");
    EXPECT_EQ(h.watchdogs[0].address, "[::1]:4000");
    EXPECT_EQ(h.watchdogs[0].totalResets, 3u);
    EXPECT_EQ(h.watchdogs[1].name, "Other");
    // The 10th has the one rise under the old name. The 11th has 1 and 1 from the IPv6 watchdog
    // and 4 from the other, 6 together.
    EXPECT_EQ(h.PeriodResets(), (std::vector<uint64_t>{1, 6, 0}));

    // The name filter works on lines, not on the merged watchdog: the rise from 1 to 2 has the
    // same address but another name, so it is left out.
    THistoryFilter byName;
    byName.names = {"Old name"};
    const THistory named = Sum({Event(At(10, 8, 0), "resets_rose", 0, 1, "::1:4000", "Old name"),
                                Event(At(11, 8, 0), "resets_rose", 1, 2, "[::1]:4000", "New name")},
                               byName);
    ASSERT_EQ(named.watchdogs.size(), 1u);
    EXPECT_EQ(named.watchdogs[0].totalResets, 1u) << "only the lines under the name asked for";
    THistoryFilter byAddress;
    // The filter is given without brackets and still has to find the line written with them, so
    // both rises count and the other address does not.
    byAddress.addresses = {"::1:4000"};
    const THistory addressed = Sum({Event(At(10, 8, 0), "resets_rose", 0, 1, "::1:4000", "Old name"),
                                    Event(At(11, 8, 0), "resets_rose", 1, 2, "[::1]:4000", "New name"),
                                    Event(At(11, 8, 0), "resets_rose", 1, 2, "10.0.0.2:4000", "Other")},
                                   byAddress);
    ASSERT_EQ(addressed.watchdogs.size(), 1u);
    EXPECT_EQ(addressed.watchdogs[0].totalResets, 2u);
}

TEST(History, ReadsEveryRotatedFileAndSaysHowFarBackItReaches)
{
    TempDir dir;
    TJournal journal(dir.Path());
    // This creates the current file through the journal itself; the rotated ones are then written
    // by hand beside it.
    ASSERT_TRUE(journal.Append(Event(At(11, 8, 0), "resets_rose", 0, 1)));
    // Three generations as rotation leaves them, oldest the highest number.
    std::ofstream(journal.Path() + ".2") << TJournal::ToLine(Event(At(9, 8, 0), "resets_rose", 7, 8)) << "\n"
                                         << TJournal::ToLine(Event(At(10, 8, 0), "resets_rose", 8, 9)) << "\n";
    // This file begins with a line that cannot be parsed and ends without a newline. The first has
    // to be counted as damaged and the last still read: it is the second reset of the 10th.
    std::ofstream(journal.Path() + ".1") << "{damaged\n" << TJournal::ToLine(Event(At(10, 9, 0), "resets_rose", 9, 10));
    // A suffix that is no number is no generation. Were this file read, its rise from 20 to 30
    // would add ten resets to the 10th.
    std::ofstream(journal.Path() + ".x") << TJournal::ToLine(Event(At(10, 9, 0), "resets_rose", 20, 30)) << "\n";

    const int64_t now = At(12, 12, 0);
    const THistory h = ReadHistory(journal.Path(), LocalDayBounds(now, 3), now);
    // Oldest first, so that the lines come in the order in which they were written.
    EXPECT_EQ(h.files, (std::vector<std::string>{journal.Path() + ".2", journal.Path() + ".1", journal.Path()}));
    EXPECT_EQ(h.damagedLines, 1u);
    ASSERT_EQ(h.watchdogs.size(), 1u);
    EXPECT_EQ(Resets(h.watchdogs[0]), (std::vector<uint64_t>{2, 1, 0}));
    // The event of the 9th is outside the three days and counts for no period, but it shows that
    // the journal goes back beyond their start.
    EXPECT_EQ(h.reachMs, At(9, 8, 0));
    EXPECT_TRUE(h.ReachesBack());
    // Seven days up to the 12th begin at midnight of the 6th, before the oldest line, so this
    // range is not fully covered.
    const THistory week = ReadHistory(journal.Path(), LocalDayBounds(now, 7), now);
    EXPECT_FALSE(week.ReachesBack());

    // The flag is set before the read starts, so the test does not depend on timing.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(ReadHistory(journal.Path(), LocalDayBounds(now, 3), now, THistoryFilter(), &cancel).cancelled);
}

TEST(Journal, RotationKeepsSevenFilesAndMovesEachOnce)
{
    TempDir dir;
    TJournal a(dir.Path());
    TJournal b(dir.Path());  // another program on the same file
    for (unsigned round = 1; round <= JOURNAL_KEEP_FILES + 2; ++round) {
        TJournalEntry e;
        // The round serves as the time stamp, so a rotated file tells further down which round it
        // came from.
        e.unixMs = round;
        e.kind = "journal";
        ASSERT_TRUE(a.Append(e));
        // From the second round on, a has just rotated the file away. b has to notice this and
        // write to the new file: writing to the old one, or rotating again, would part the round's
        // two lines.
        ASSERT_TRUE(b.Append(e));
        ASSERT_EQ(truncate(a.Path().c_str(), JOURNAL_ROTATE_BYTES), 0);  // full, without writing 16 MiB
    }
    TJournalEntry last;
    last.unixMs = 100;
    // The ninth round left the file full, and this time b comes first and rotates; a then has to
    // follow it to the new file, which gives the two lines expected there.
    ASSERT_TRUE(b.Append(last));
    ASSERT_TRUE(a.Append(last));
    const std::vector<std::string> files = TLineFile::Generations(a.Path());
    // The kept files and the current one. Nine rotations have taken place, so the two oldest files
    // are gone.
    ASSERT_EQ(files.size(), JOURNAL_KEEP_FILES + 1);
    EXPECT_EQ(files.front(), a.Path() + "." + std::to_string(JOURNAL_KEEP_FILES));
    EXPECT_EQ(files.back(), a.Path());
    EXPECT_EQ(TLineFile::ReadAll(a.Path()).size(), 2u);
    // Each rotated file holds one round's two lines (then the zeros of the
    // truncation): the newest is round 9, the oldest kept round 3.
    for (unsigned k = 1; k <= JOURNAL_KEEP_FILES; ++k) {
        TJournalEntry first;
        std::ifstream in(a.Path() + "." + std::to_string(k));
        std::string line;
        ASSERT_TRUE(std::getline(in, line)) << k;
        ASSERT_TRUE(TJournal::FromLine(line, first));
        // With seven files kept, number 1 holds round 7 + 3 - 1 = 9 and number 7 holds round 3.
        EXPECT_EQ(first.unixMs, static_cast<int64_t>(JOURNAL_KEEP_FILES + 3 - k)) << k;
    }

    // While a writer of device resets holds the lock, a full file is not
    // rotated: the line goes to it, and the next one rotates.
    ASSERT_EQ(truncate(a.Path().c_str(), JOURNAL_ROTATE_BYTES), 0);
    {
        // The lock lives as long as this block. Append has to succeed all the same, since an event
        // must not be lost because someone else holds the lock.
        const TLineFileLock held(a.Path());
        ASSERT_TRUE(held.Locked());
        ASSERT_TRUE(a.Append(last));
        EXPECT_EQ(TLineFile::Generations(a.Path()).size(), JOURNAL_KEEP_FILES + 1);
    }
    ASSERT_TRUE(a.Append(last));
    // The number of files is at its limit and stays the same with or without a rotation, so this
    // is the telling check: had the append under the lock rotated, the new file would now hold two
    // lines.
    EXPECT_EQ(TLineFile::ReadAll(a.Path()).size(), 1u);
}

TEST(Journal, FastReaderAgreesWithTheLineReader)
{
    // Of the ten lines four are readable: the first, the second, the one with the accented name
    // and the last. Five are damaged: a fractional time, trailing text, a time beyond int64_t, an
    // array instead of an object, and a byte that is not UTF-8. The empty line counts as neither.
    const std::string lines[] = {
        TJournal::ToLine(Event(1700000000123, "resets_rose", 1, 2)),
        R"({"unix_ms":5,"text":7,"old":-1,"new":2})",
        R"({"unix_ms":1.5})",
        R"({"unix_ms":5} trailing)",
        R"({"unix_ms":18446744073709551615})",
        R"(["unix_ms",5])",
        "{\"unix_ms\":6,\"watchdog\":\"caf\xC3\xA9\",\"text\":\"a\\nb\\u00e9\"}",
        "{\"unix_ms\":7,\"watchdog\":\"\xFF\"}",
        "",
    };
    TempDir dir;
    const std::string path = dir.Path() + "/j.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        for (const std::string& l : lines)
            out << l << "\n";
        out << TJournal::ToLine(Event(9, "contact_lost"));  // no newline at the end
    }
    std::vector<TJournalEntry> fast;
    size_t damaged = 0;
    ASSERT_TRUE(TJournal::ReadFile(path, [&fast](TJournalEntry& e) { fast.push_back(e); }, damaged));
    // The same file is read again line by line, and the two results are compared as journal lines,
    // which covers whatever ToLine writes without naming the fields.
    std::vector<TJournalEntry> one;
    for (const std::string& l : TLineFile::ReadAll(path)) {
        TJournalEntry e;
        if (TJournal::FromLine(l, e))
            one.push_back(e);
    }
    ASSERT_EQ(fast.size(), 4u);
    EXPECT_EQ(damaged, 5u);
    ASSERT_EQ(one.size(), fast.size());
    for (size_t i = 0; i < fast.size(); ++i)
        EXPECT_EQ(TJournal::ToLine(fast[i]), TJournal::ToLine(one[i])) << i;
    // The line with a text of 7 and an old count of -1 is still an entry; what has the wrong type
    // or range is left unset rather than costing the whole line.
    EXPECT_FALSE(fast[1].hasCounts) << "a negative count is no count";
    EXPECT_EQ(fast[2].text, "a\nb\xC3\xA9");
    EXPECT_EQ(fast[3].kind, "contact_lost");
    EXPECT_FALSE(TJournal::ReadFile(path + ".missing", [](TJournalEntry&) {}, damaged));
}

// The device counts years from 2000 and months and days from 0, so the 11th is stored as 10.
// Minutes and seconds stay 0. A day of 0 wraps to 255, which is used below just for an entry that
// is unusable anyway.
TWDLogItemClient LogItem(uint32_t number, uint32_t counter, int day, int hour)
{
    TWDLogItemClient e = {};
    e.entryNumber = number;
    e.counter = counter;
    e.runTime = 1000;
    e.year = 26;
    e.month = 5;  // June
    e.day = static_cast<uint8_t>(day - 1);
    e.hour = static_cast<uint8_t>(hour);
    return e;
}

TEST(DeviceResets, AnEntryIsAResetAtTheDevicesLocalTime)
{
    TJournalEntry e;
    ASSERT_TRUE(DeviceResetEntry(LogItem(3, 12, 11, 14), "Rack", "10.0.0.1:4000", e));
    EXPECT_EQ(e.unixMs, At(11, 14, 0));
    EXPECT_EQ(e.kind, DEVICE_RESET_EVENT);
    // The log gives the counter after the reset. The old value is one less, so the entry covers
    // the same step, 11 to 12, as a rise seen by a watcher.
    EXPECT_EQ(e.oldValue, 11u);
    EXPECT_EQ(e.newValue, 12u);
    EXPECT_EQ(e.text, "Reset log entry 3: counter 12 at 2026-06-11T14:00:00 (device time)");

    // 30 February has to be refused by a check of its own, as mktime would quietly turn it into 2
    // March.
    TWDLogItemClient feb30 = LogItem(1, 1, 30, 0);
    feb30.month = 1;
    TWDLogItemClient badHour = LogItem(1, 1, 1, 24);
    // The others are a counter of 0, which no reset can leave behind, an entry of zeros, and an
    // hour of 24.
    for (const TWDLogItemClient& bad : {LogItem(1, 0, 11, 14), TWDLogItemClient{}, feb30, badHour})
        EXPECT_FALSE(DeviceResetEntry(bad, "Rack", "10.0.0.1:4000", e));
}

TEST(DeviceResets, AFetchedLogIsAddedOnceHoweverOftenItIsFetched)
{
    TempDir dir;
    // Three resets with counters 4 to 6, and a fourth entry with counter 0 that is reported as
    // unusable.
    const std::vector<TWDLogItemClient> log = {LogItem(1, 4, 10, 3), LogItem(2, 5, 11, 3), LogItem(3, 6, 11, 9),
                                               LogItem(4, 0, 0, 0)};
    TDeviceResetsResult r = RecordDeviceResets(dir.Path(), "Rack 1", "10.0.0.1:4000", log);
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.added, 3u);
    EXPECT_EQ(r.unusable, 1u);
    r = RecordDeviceResets(dir.Path(), "Rack 1", "10.0.0.1:4000", log);
    EXPECT_EQ(r.added, 0u);
    // The unusable entry is not among the known ones, so the second fetch gives 3 and not 4.
    EXPECT_EQ(r.known, 3u);
    // Another device with the same counters is another watchdog.
    EXPECT_EQ(RecordDeviceResets(dir.Path(), "Rack 2", "10.0.0.2:4000", log).added, 3u);

    {
        // Declared before the recorder and so destroyed after it: the callback holds a reference
        // to this list.
        std::vector<std::string> reports;
        TDeviceResetRecorder recorder(dir.Path(), [&reports](const std::string& address, const TDeviceResetsResult& res) {
            reports.push_back(address + " " + std::to_string(res.added) + "/" + std::to_string(res.known));
        });
        std::vector<TWDLogItemClient> longer = log;
        longer.push_back(LogItem(5, 7, 12, 1));
        // The first call adds the new counter 7 and knows the other three; the second, with the
        // same log, knows all four usable entries. Hence "1/3" and "0/4".
        recorder.Add("Rack 1", "10.0.0.1:4000", longer);
        recorder.Add("Rack 1", "10.0.0.1:4000", longer);
        // Add may return before its log is written, so the reports are read after the recorder has
        // become idle.
        ASSERT_TRUE(recorder.WaitIdle(std::chrono::seconds(10)));
        EXPECT_EQ(reports, (std::vector<std::string>{"10.0.0.1:4000 1/3", "10.0.0.1:4000 0/4"}));
    }
    const THistory h = ReadHistory(TJournal(dir.Path()).Path(), LocalDayBounds(At(12, 12, 0), 3), At(12, 12, 0));
    ASSERT_EQ(h.watchdogs.size(), 2u);
    // Counter 4 on the 10th, 5 and 6 on the 11th, and 7, which came through the recorder, on the
    // 12th.
    EXPECT_EQ(Resets(h.watchdogs[0]), (std::vector<uint64_t>{1, 2, 1}));
    EXPECT_EQ(h.reachMs, INT64_MAX) << "the device's log says nothing about what was watched";
    // Three lines for each device and one for the recorder's new entry; the repeated fetches wrote
    // nothing.
    EXPECT_EQ(TLineFile::ReadAll(TJournal(dir.Path()).Path()).size(), 7u);
}

}  // namespace
