// The history with its time lines as the server sends it and the attached
// Overview reads it: everything summed comes back as it was, and an answer
// that is not one is refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "History.h"
#include "HistoryJson.h"

namespace {

constexpr int64_t kHour = 3600 * 1000;
constexpr int64_t kStart = 1798934400000;  // the periods' first bound

// The watchdog's name goes into the text as well, so the UTF-8 name has to survive the trip in two
// fields.
TJournalEntry Event(int64_t ms, const std::string& kind, const std::string& name, const std::string& address,
                    uint64_t oldValue = 0, uint64_t newValue = 0)
{
    TJournalEntry e;
    e.unixMs = ms;
    e.watchdog = name;
    e.address = address;
    e.kind = kind;
    e.text = kind + " of " + name;
    e.hasCounts = kind == "resets_rose" || kind == DEVICE_RESET_EVENT;
    e.oldValue = oldValue;
    e.newValue = newValue;
    return e;
}

// The sizes are asserted before the loops because both sides are read with the same index. An
// ASSERT leaves just this function, so the calling test goes on after a mismatch.
void ExpectSame(const THistory& a, const THistory& b)
{
    EXPECT_EQ(a.bounds, b.bounds);
    EXPECT_EQ(a.nowMs, b.nowMs);
    EXPECT_EQ(a.reachMs, b.reachMs);
    EXPECT_EQ(a.damagedLines, b.damagedLines);
    EXPECT_EQ(a.files, b.files);
    EXPECT_EQ(a.problems, b.problems);
    ASSERT_EQ(a.watchdogs.size(), b.watchdogs.size());
    for (size_t i = 0; i < a.watchdogs.size(); ++i) {
        const THistoryWatchdog& x = a.watchdogs[i];
        const THistoryWatchdog& y = b.watchdogs[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.address, y.address);
        EXPECT_EQ(x.totalResets, y.totalResets);
        // A history holds an entry for each period, also for those without events, so the lists
        // have to match in length as well as in content.
        ASSERT_EQ(x.periods.size(), y.periods.size());
        for (size_t p = 0; p < x.periods.size(); ++p) {
            EXPECT_EQ(x.periods[p].resets, y.periods[p].resets) << x.name << " " << p;
            EXPECT_EQ(x.periods[p].contactLost, y.periods[p].contactLost) << x.name << " " << p;
            EXPECT_EQ(x.periods[p].msWithoutContact, y.periods[p].msWithoutContact) << x.name << " " << p;
            EXPECT_EQ(x.periods[p].triggersStopped, y.periods[p].triggersStopped) << x.name << " " << p;
        }
        ASSERT_EQ(x.resets.size(), y.resets.size());
        for (size_t m = 0; m < x.resets.size(); ++m) {
            EXPECT_EQ(x.resets[m].unixMs, y.resets[m].unixMs);
            EXPECT_EQ(x.resets[m].resets, y.resets[m].resets);
            EXPECT_EQ(x.resets[m].fromDevice, y.resets[m].fromDevice);
            EXPECT_EQ(x.resets[m].text, y.resets[m].text);
        }
        ASSERT_EQ(x.spans.size(), y.spans.size());
        for (size_t s = 0; s < x.spans.size(); ++s) {
            EXPECT_EQ(x.spans[s].kind, y.spans[s].kind);
            EXPECT_EQ(x.spans[s].fromMs, y.spans[s].fromMs);
            EXPECT_EQ(x.spans[s].toMs, y.spans[s].toMs);
            EXPECT_EQ(x.spans[s].open, y.spans[s].open);
            EXPECT_EQ(x.spans[s].text, y.spans[s].text);
        }
    }
}

TEST(HistoryJson, EverythingSummedComesBack)
{
    // Two watchdogs over six hours: resets seen and from the device's log,
    // every kind of span, one still open, a name in UTF-8.
    const std::string a = "10.0.0.1:4000";
    const std::string b = "[fd00::7]:4000";
    const std::vector<TJournalEntry> entries = {
        Event(kStart + kHour / 2, "resets_rose", "Rack 1", a, 3, 5),
        Event(kStart + kHour, DEVICE_RESET_EVENT, "Rack 1", a, 9, 10),
        Event(kStart + 2 * kHour, "contact_lost", "Rack 1", a),
        Event(kStart + 2 * kHour + 90000, "contact_back", "Rack 1", a),
        Event(kStart + 3 * kHour, "stop_resets_on", "Rack 1", a),
        Event(kStart + 4 * kHour, "stop_resets_off", "Rack 1", a),
        Event(kStart + kHour, "maintenance_started", "Schrank \xC3\xA4", b),
        Event(kStart + 2 * kHour, "maintenance_ended", "Schrank \xC3\xA4", b),
        Event(kStart + 5 * kHour, "triggers_stopped", "Schrank \xC3\xA4", b),
    };
    // Six periods need seven bounds, hence the loop up to and including 6.
    std::vector<int64_t> bounds;
    for (int k = 0; k <= 6; ++k)
        bounds.push_back(kStart + k * kHour);
    // Now is ten minutes after the triggers stopped, within the last period, so that span is still
    // open and ends at now.
    THistory h = SumHistory(entries, bounds, kStart + 5 * kHour + 600000);
    // These fields describe files, which a sum over entries in memory does not have. They are set
    // by hand to values other than the defaults, so that one dropped on the way would show.
    h.damagedLines = 2;
    h.files = {"overview-events.jsonl.1", "overview-events.jsonl"};
    h.problems = {"overview-events.jsonl.2"};
    // These checks make sure that the entries really gave marks, spans and an open one; a trip of
    // empty lists would otherwise prove little. Rack 1's rise from 3 to 5 and the device's 9 to 10
    // are separate marks.
    ASSERT_EQ(h.watchdogs.size(), 2u);
    ASSERT_EQ(h.watchdogs[0].resets.size(), 2u);
    ASSERT_EQ(h.watchdogs[0].spans.size(), 2u);
    ASSERT_EQ(h.watchdogs[1].spans.size(), 2u);
    ASSERT_TRUE(h.watchdogs[1].spans[1].open);

    THistory back;
    std::string error;
    ASSERT_TRUE(HistoryFromTimelineJson(HistoryTimelineJson(h), back, error)) << error;
    ExpectSame(h, back);

    // A journal of no watcher's events reaches nowhere: still so after the trip.
    THistory empty = SumHistory({}, bounds, kStart + kHour);
    // INT64_MAX stands for a reach of nowhere and has to come back as exactly that. The target
    // still holds the two watchdogs of the first trip, so this also shows that reading replaces
    // them and does not add to them.
    ASSERT_EQ(empty.reachMs, INT64_MAX);
    ASSERT_TRUE(HistoryFromTimelineJson(HistoryTimelineJson(empty), back, error)) << error;
    ExpectSame(empty, back);
}

TEST(HistoryJson, AnAnswerThatIsNotOneIsRefusedWhole)
{
    // The smallest answer with one of each part. It has to be accepted first, as the refusals
    // below are this text with one thing changed.
    const std::string good = R"({"bounds":[0,10,20],"now_ms":15,"reach_ms":null,"damaged_lines":0,"files":[],)"
                             R"("problems":[],"watchdogs":[{"name":"R","address":"h:1","total_resets":1,)"
                             R"("counts":[[1,1,0,0,0]],"resets":[{"unix_ms":12,"resets":1,"from_device":false,)"
                             R"("text":"t"}],"spans":[{"kind":"no_contact","from_ms":1,"to_ms":2,"open":false,"text":""}]}]})";
    THistory h;
    std::string error;
    ASSERT_TRUE(HistoryFromTimelineJson(good, h, error)) << error;
    ASSERT_EQ(h.watchdogs.size(), 1u);
    // Three bounds make two periods, and the reset at 12 lies in the second, from 10 to 20.
    EXPECT_EQ(h.watchdogs[0].periods[1].resets, 1u);

    // Replaces the first place where the text occurs. It has to occur in the good answer exactly
    // as written: otherwise find returns npos and replace throws.
    auto with = [&good](const std::string& from, const std::string& to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // First texts that are no JSON object, then single changes: bounds that fall or are too few, a
    // number sent as text, count rows with a bad value or a missing one, an unknown kind, a 0 for
    // a boolean, and a missing field.
    const std::string bad[] = {
        "",
        "[]",
        "{not json",
        with(R"("bounds":[0,10,20])", R"("bounds":[0,20,10])"),
        with(R"("bounds":[0,10,20])", R"("bounds":[0])"),
        with(R"("now_ms":15)", R"("now_ms":"15")"),
        with(R"([[1,1,0,0,0]])", R"([[2,1,0,0,0]])"),
        with(R"([[1,1,0,0,0]])", R"([[1,-1,0,0,0]])"),
        with(R"([[1,1,0,0,0]])", R"([[1,1,0,-5,0]])"),
        with(R"([[1,1,0,0,0]])", R"([[1,1,0,0]])"),
        with(R"("kind":"no_contact")", R"("kind":"elsewhere")"),
        with(R"("from_device":false)", R"("from_device":0)"),
        with(R"("name":"R",)", ""),
        with(R"(,"spans":[{"kind":"no_contact","from_ms":1,"to_ms":2,"open":false,"text":""}])", ""),
    };
    for (const std::string& text : bad) {
        // The target starts as a filled copy, so a reader that cleared it before finding the
        // mistake would be caught. The error is emptied for each text, so that every refusal has
        // to give its own reason.
        THistory kept = h;
        error.clear();
        EXPECT_FALSE(HistoryFromTimelineJson(text, kept, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(kept.watchdogs.size(), 1u) << text;  // left as it was
    }
}

TEST(HistoryJson, BoundsOfAQuery)
{
    std::vector<int64_t> bounds;
    std::string error;
    ASSERT_TRUE(ParseHistoryBounds("1000,2000,3000", bounds, error)) << error;
    EXPECT_EQ(bounds, (std::vector<int64_t>{1000, 2000, 3000}));
    EXPECT_EQ(HistoryBoundsText(bounds), "1000,2000,3000");

    // The longest list allowed: a first bound of 0 and one more for each of HISTORY_PERIODS_MAX
    // periods, one second apart.
    std::string most = "0";
    for (size_t k = 1; k <= HISTORY_PERIODS_MAX; ++k)
        most += "," + std::to_string(k * 1000);
    EXPECT_TRUE(ParseHistoryBounds(most, bounds, error)) << error;
    EXPECT_EQ(bounds.size(), HISTORY_PERIODS_MAX + 1);

    // Equal bounds are refused like falling ones, since a period must have some length. The number
    // of twenty digits does not fit int64_t. The last two go just past a limit, by one period and
    // by one millisecond.
    const std::string refused[] = {
        "",
        "1000",
        "1000,",
        "1000,1000",
        "2000,1000",
        "1000,x",
        "-1000,2000",
        "1000,99999999999999999999",
        most + "," + std::to_string((HISTORY_PERIODS_MAX + 1) * 1000),
        "0," + std::to_string(HISTORY_RANGE_MAX_MS + 1),
    };
    for (const std::string& text : refused) {
        // The 7 is set anew for each text, so a refusal that cleared the list or left the bounds
        // read so far in it would show.
        bounds = {7};
        EXPECT_FALSE(ParseHistoryBounds(text, bounds, error)) << text;
        EXPECT_EQ(bounds, std::vector<int64_t>{7}) << text;
    }
}

}  // namespace
