// The journal summed per watchdog and period.
#include "History.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/System.h"

namespace {

// Journal kinds reduced to a small number, so that Sum can switch on them and an Event stays
// compact. Other stands for a kind the sums don't use; Add drops such an entry.
enum class Kind : uint8_t {
    ResetsRose,
    DeviceReset,
    CountersFell,
    ContactLost,
    ContactBack,
    TriggersStopped,
    TriggersBack,
    StopResetsOn,
    StopResetsOff,
    SettingsChanged,
    MaintenanceStarted,
    MaintenanceEnded,
    Other
};

// A linear search over the table, by exact text. A kind that isn't listed gives Other rather than
// an error.
Kind KindOf(const std::string& key)
{
    static const std::pair<const char*, Kind> kinds[] = {
        {"resets_rose", Kind::ResetsRose},           {DEVICE_RESET_EVENT, Kind::DeviceReset},
        {"counters_fell", Kind::CountersFell},       {"contact_lost", Kind::ContactLost},
        {"contact_back", Kind::ContactBack},         {"triggers_stopped", Kind::TriggersStopped},
        {"triggers_back", Kind::TriggersBack},       {"stop_resets_on", Kind::StopResetsOn},
        {"stop_resets_off", Kind::StopResetsOff},    {"settings_changed", Kind::SettingsChanged},
        {"maintenance_started", Kind::MaintenanceStarted}, {"maintenance_ended", Kind::MaintenanceEnded},
    };
    for (const auto& k : kinds)
        if (key == k.first)
            return k.second;
    return Kind::Other;
}

// Only the events that begin a mark or a span keep their text.
bool KeepsText(Kind k)
{
    return k == Kind::ResetsRose || k == Kind::DeviceReset || k == Kind::ContactLost || k == Kind::TriggersStopped ||
           k == Kind::StopResetsOn || k == Kind::MaintenanceStarted;
}

// What is kept of one journal entry until Sum walks it. Events sort by ms and then by seq.
struct Event {
    int64_t ms;
    uint64_t oldValue;
    uint64_t newValue;
    uint64_t seq;  // file and line order, for events of the same millisecond
    Kind kind;
    bool hasCounts;
    std::string text;
};

// What is gathered for one watchdog before summing. The address is in AddressKey form. nameMs is
// the time of the entry that gave the name; it starts at INT64_MIN, so any named line of a watcher
// beats having none.
struct Watchdog {
    std::string name;
    int64_t nameMs = INT64_MIN;
    std::string address;
    std::vector<Event> events;
    // Add creates the watchdog before it applies the filter, so entries that nothing passed for do
    // exist; Finish and Merge skip them by this flag.
    bool used = false;  // some line passed the filter
};

// A counted rise: counter values (lo, hi] at `ms`.
struct Rise {
    int64_t ms;
    uint64_t lo;
    uint64_t hi;
};

// How much of (lo, hi] the rises in `recent` cover.
uint64_t Covered(const std::vector<Rise>& recent, uint64_t lo, uint64_t hi)
{
    // Each rise is clipped to the range asked about, and one that lies wholly outside leaves
    // nothing.
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    for (const Rise& r : recent) {
        const uint64_t a = std::max(r.lo, lo);
        const uint64_t b = std::min(r.hi, hi);
        if (a < b)
            parts.emplace_back(a, b);
    }
    // In order of their start, one pass can count overlapping parts once. With rises (3,5] and
    // (4,7] and the question (3,8], the first adds 2 and moves `reached` to 5, the second adds
    // only 5 to 7, so 4 of the 5 values are covered.
    std::sort(parts.begin(), parts.end());
    uint64_t covered = 0;
    uint64_t reached = lo;
    for (const auto& p : parts) {
        const uint64_t a = std::max(p.first, reached);
        if (p.second > a) {
            covered += p.second - a;
            reached = p.second;
        }
    }
    return covered;
}

// Used in one of two ways: Add for each entry and then Finish, or one builder per file (StartFile,
// then Add) whose contents a last builder takes over with Merge before its Finish. It keeps a
// reference to the filter, so the filter must outlive it.
class Builder {
public:
    Builder(std::vector<int64_t> bounds, int64_t nowMs, const THistoryFilter& filter) : filter(filter)
    {
        history.bounds = std::move(bounds);
        history.nowMs = nowMs;
        for (const std::string& a : filter.addresses)
            filterKeys.insert(AddressKey(a));
    }

    void Add(TJournalEntry& e)
    {
        const Kind kind = KindOf(e.kind);
        // Taken before the address and filter checks, so reachMs tells how far back the watchers'
        // journal goes as a whole, not just for the watchdogs asked for. Entries of a device's own
        // log are left out because they carry the device's time and may be older than any
        // watching.
        if (kind != Kind::DeviceReset)
            history.reachMs = std::min(history.reachMs, e.unixMs);
        if (e.address.empty() || kind == Kind::Other)
            return;
        // The journaled spelling is looked up first, so AddressKey and the address filter run once
        // per spelling and not once per line. Two spellings of one address get separate slots that
        // share one watchdog through byKey.
        auto found = byAddress.find(e.address);
        if (found == byAddress.end()) {
            const std::string key = AddressKey(e.address);
            Slot slot;
            slot.addressAsked = filterKeys.count(key) > 0;
            const auto known = byKey.find(key);
            if (known == byKey.end()) {
                // An index and not a pointer, because `watchdogs` moves its elements when it
                // grows.
                slot.index = watchdogs.size();
                watchdogs.emplace_back();
                watchdogs.back().address = key;
                byKey.emplace(key, slot.index);
            } else {
                slot.index = known->second;
            }
            found = byAddress.emplace(e.address, slot).first;
        }
        const Slot& slot = found->second;
        // A name asked for takes the lines journaled under it; its address
        // asked for takes every line of the watchdog, whatever its name then.
        if (!filter.Empty() && !slot.addressAsked &&
            std::find(filter.names.begin(), filter.names.end(), e.watchdog) == filter.names.end())
            return;
        Watchdog& w = watchdogs[slot.index];
        w.used = true;
        // The newest line names the watchdog, and on equal times the one added later wins. A
        // device's log entry names it only while it has no name, and leaves nameMs alone, so the
        // next named line of a watcher replaces that name.
        if (!e.watchdog.empty() && kind != Kind::DeviceReset && e.unixMs >= w.nameMs) {
            w.name = e.watchdog;
            w.nameMs = e.unixMs;
        } else if (w.name.empty()) {
            w.name = e.watchdog;
        }
        Event ev{e.unixMs, e.oldValue, e.newValue, seq++, kind, e.hasCounts, std::string()};
        if (KeepsText(kind))
            ev.text = std::move(e.text);
        w.events.push_back(std::move(ev));
    }

    // Ends the builder's use: Sum empties the gathered events and the result is moved out.
    THistory Finish()
    {
        for (Watchdog& w : watchdogs)
            if (w.used)
                history.watchdogs.push_back(Sum(w));
        std::sort(history.watchdogs.begin(), history.watchdogs.end(),
                  [](const THistoryWatchdog& a, const THistoryWatchdog& b) {
                      // A watchdog without a name is sorted by its address among the names; equal
                      // names are then ordered by address.
                      const std::string& na = a.name.empty() ? a.address : a.name;
                      const std::string& nb = b.name.empty() ? b.address : b.name;
                      return na != nb ? na < nb : a.address < b.address;
                  });
        // `history` is a member and not a local variable, so without the move it would be copied.
        return std::move(history);
    }

    THistory& Result() { return history; }

    // Lines added from here on sort after those of any earlier file.
    void StartFile(size_t index) { seq = static_cast<uint64_t>(index) << 40; }

    // Takes in what `other` (a later file) gathered.
    void Merge(Builder& other)
    {
        history.reachMs = std::min(history.reachMs, other.history.reachMs);
        history.damagedLines += other.history.damagedLines;
        for (Watchdog& w : other.watchdogs) {
            if (!w.used)
                continue;
            // The other builder already stored the address as its AddressKey, so it can be looked
            // up as it is.
            const auto known = byKey.find(w.address);
            if (known == byKey.end()) {
                // The index must be taken before the push: the size now is the position the moved
                // watchdog will get.
                byKey.emplace(w.address, watchdogs.size());
                watchdogs.push_back(std::move(w));
                continue;
            }
            Watchdog& mine = watchdogs[known->second];
            // The later file wins a tie. A name that came only from a device's log still has
            // nameMs at INT64_MIN, so it can't displace one that a watcher gave.
            if (!w.name.empty() && (w.nameMs >= mine.nameMs || mine.name.empty())) {
                mine.name = w.name;
                mine.nameMs = std::max(mine.nameMs, w.nameMs);
            }
            mine.used = true;
            // Appended without sorting; Sum puts the events in order, and the file part of seq
            // settles equal times.
            mine.events.insert(mine.events.end(), std::make_move_iterator(w.events.begin()),
                               std::make_move_iterator(w.events.end()));
        }
        other.watchdogs.clear();
    }

private:
    // What is remembered for one spelling of an address: its position in `watchdogs`, and whether
    // the filter asks for that address.
    struct Slot {
        size_t index = 0;
        bool addressAsked = false;
    };

    // The period `ms` lies in; -1 outside the range.
    long PeriodOf(int64_t ms) const
    {
        const std::vector<int64_t>& b = history.bounds;
        // The last bound is outside the range, and so is a time after now, even though the current
        // period runs on beyond it.
        if (b.size() < 2 || ms < b.front() || ms >= b.back() || ms > history.nowMs)
            return -1;
        // upper_bound finds the first bound after `ms`, so a time on a bound belongs to the period
        // that begins there: with bounds 0, 100, 200, the time 100 finds index 2 and gives period
        // 1.
        return static_cast<long>(std::upper_bound(b.begin(), b.end(), ms) - b.begin()) - 1;
    }

    // The spans open per kind while one watchdog's events are walked.
    struct SpanTracker {
        // Indexed by the number of the THistorySpanKind, so HISTORY_SPAN_KINDS must grow along
        // with that enum.
        struct Open {
            bool on = false;
            int64_t fromMs = 0;
            std::string text;
        } open[HISTORY_SPAN_KINDS];
        std::vector<THistorySpan> spans;

        void Begin(THistorySpanKind k, const Event& ev)
        {
            Open& o = open[static_cast<int>(k)];
            if (o.on)
                return;  // a second watcher saw the same
            o.on = true;
            o.fromMs = ev.ms;
            o.text = ev.text;
        }
        // Does nothing when no span of the kind is open, which lets Sum call it for every event
        // that proves contact.
        void End(THistorySpanKind k, int64_t ms, bool stillOpen)
        {
            Open& o = open[static_cast<int>(k)];
            if (!o.on)
                return;
            o.on = false;
            spans.push_back({k, o.fromMs, ms, stillOpen, std::move(o.text)});
        }
    };

    // Sorts the events of one watchdog, walks them once to count resets and pair the begin and end
    // of spans, closes what is still open and shares the spans out over the periods.
    THistoryWatchdog Sum(Watchdog& w)
    {
        THistoryWatchdog out;
        out.name = w.name;
        out.address = w.address;
        // One zeroed entry per period even for a quiet watchdog: AddResets, AddSpans and
        // HistoryJsonText index `periods` by period number without a check.
        out.periods.assign(history.Periods(), THistoryCounts());
        // Entries may come in any order, but pairing spans and dropping old rises from `recent`
        // both rely on rising time.
        std::sort(w.events.begin(), w.events.end(),
                  [](const Event& a, const Event& b) { return a.ms != b.ms ? a.ms < b.ms : a.seq < b.seq; });

        std::vector<Rise> recent;
        SpanTracker tracker;
        for (Event& ev : w.events) {
            // Every event but a lost contact, the device's own log and
            // maintenance (begun and ended by a command) comes from a reply: contact was there, whether or not the watcher
            // that lost it is still running to say so.
            if (ev.kind != Kind::ContactLost && ev.kind != Kind::DeviceReset && ev.kind != Kind::MaintenanceStarted &&
                ev.kind != Kind::MaintenanceEnded)
                tracker.End(THistorySpanKind::NoContact, ev.ms, false);
            switch (ev.kind) {
            case Kind::ResetsRose:
            case Kind::DeviceReset:
                AddResets(ev, recent, out);
                break;
            case Kind::CountersFell:
                // After a fall the counter can pass the same values again, and those are new
                // resets. If 3 to 4 was counted and the counters fell, a later 3 to 4 must count
                // once more.
                recent.clear();
                break;
            case Kind::ContactLost:
                tracker.Begin(THistorySpanKind::NoContact, ev);
                break;
            case Kind::TriggersStopped:
                tracker.Begin(THistorySpanKind::TriggersStopped, ev);
                break;
            case Kind::TriggersBack:
                tracker.End(THistorySpanKind::TriggersStopped, ev.ms, false);
                break;
            case Kind::StopResetsOn:
                tracker.Begin(THistorySpanKind::ResetsStopped, ev);
                break;
            case Kind::StopResetsOff:
                tracker.End(THistorySpanKind::ResetsStopped, ev.ms, false);
                break;
            case Kind::MaintenanceStarted:
                tracker.Begin(THistorySpanKind::Maintenance, ev);
                break;
            case Kind::MaintenanceEnded:
                tracker.End(THistorySpanKind::Maintenance, ev.ms, false);
                break;
            // contact_back and settings_changed end up here: closing the span without contact
            // above was all they had to do.
            default:
                break;
            }
        }
        // Whatever is still open runs up to now and is marked open. A span that began after nowMs
        // ends at its own start instead, so toMs is not before fromMs.
        for (THistorySpanKind k : {THistorySpanKind::NoContact, THistorySpanKind::ResetsStopped,
                                   THistorySpanKind::TriggersStopped, THistorySpanKind::Maintenance})
            tracker.End(k, std::max(history.nowMs, tracker.open[static_cast<int>(k)].fromMs), true);
        // The events are no longer needed, so their memory is given back before the next watchdog
        // is summed.
        w.events.clear();
        w.events.shrink_to_fit();
        AddSpans(tracker.spans, out);
        return out;
    }

    // A rise of the reset count, less what a rise seen shortly before
    // (by another watcher, or in the device's log) already counted.
    void AddResets(Event& ev, std::vector<Rise>& recent, THistoryWatchdog& out) const
    {
        // Without counts, or with a value that did not rise, there is nothing to count, and the
        // subtraction below would wrap around.
        if (!ev.hasCounts || ev.newValue <= ev.oldValue)
            return;
        // `recent` is in time order, so the outdated rises are at the front. One exactly
        // HISTORY_SAME_RESET_MS old still takes part.
        while (!recent.empty() && recent.front().ms < ev.ms - HISTORY_SAME_RESET_MS)
            recent.erase(recent.begin());
        // If one watcher saw 5 to 7 and another sees 5 to 8 a minute later, 2 of the 3 values are
        // covered and 1 reset is added. A device log entry for 6 to 7 soon after adds none.
        const uint64_t count = ev.newValue - ev.oldValue - Covered(recent, ev.oldValue, ev.newValue);
        // Remembered even when it added nothing or lies outside the range: a rise just before the
        // range must still keep its repetition inside the range from being counted.
        recent.push_back({ev.ms, ev.oldValue, ev.newValue});
        const long p = PeriodOf(ev.ms);
        if (count > 0 && p >= 0) {
            out.periods[static_cast<size_t>(p)].resets += count;
            out.totalResets += count;
            out.resets.push_back({ev.ms, count, ev.kind == Kind::DeviceReset, std::move(ev.text)});
        }
    }

    // The spans that reach into the range, counted in the periods they begin
    // in; time without contact is shared out over the periods it covers.
    void AddSpans(std::vector<THistorySpan>& spans, THistoryWatchdog& out) const
    {
        const int64_t from = history.bounds.empty() ? 0 : history.bounds.front();
        const int64_t to = history.bounds.empty() ? 0 : std::min(history.nowMs, history.bounds.back());
        std::sort(spans.begin(), spans.end(),
                  [](const THistorySpan& a, const THistorySpan& b) { return a.fromMs < b.fromMs; });
        for (THistorySpan& s : spans) {
            // A span that only touches an edge of the range is kept.
            if (s.toMs < from || s.fromMs > to)
                continue;
            // A span that began before the range gives -1: it adds to no period's count of spans,
            // but is still listed and its time without contact is still shared out.
            const long began = PeriodOf(s.fromMs);
            if (began >= 0) {
                THistoryCounts& c = out.periods[static_cast<size_t>(began)];
                if (s.kind == THistorySpanKind::NoContact)
                    ++c.contactLost;
                else if (s.kind == THistorySpanKind::TriggersStopped)
                    ++c.triggersStopped;
            }
            if (s.kind == THistorySpanKind::NoContact) {
                for (size_t p = 0; p < out.periods.size(); ++p) {
                    // The overlap of the span, the period and the range. With hourly periods, a
                    // loss from 09:50 to 11:10 gives 10, 60 and 10 minutes; a period it does not
                    // reach has b <= a and gets nothing.
                    const int64_t a = std::max({s.fromMs, history.bounds[p], from});
                    const int64_t b = std::min({s.toMs, history.bounds[p + 1], to});
                    if (b > a)
                        out.periods[p].msWithoutContact += b - a;
                }
            }
            // Listed with its own start and end, not clipped to the range. The move comes last
            // because the steps above still read the span.
            out.spans.push_back(std::move(s));
        }
    }

    const THistoryFilter& filter;
    std::unordered_set<std::string> filterKeys;  // the Overview asks for its whole list
    THistory history;
    std::vector<Watchdog> watchdogs;
    std::unordered_map<std::string, Slot> byAddress;  // the address as journaled
    std::unordered_map<std::string, size_t> byKey;      // AddressKey
    uint64_t seq = 0;
};

// The local midnight `dayOffset` days from the day of `unixMs`. If the local time can't be had,
// the time comes back unchanged.
int64_t LocalMidnight(int64_t unixMs, int dayOffset)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    std::tm t{};
    if (!platform::LocalTime(secs, t))
        return unixMs;
    t.tm_hour = 0;
    t.tm_min = 0;
    t.tm_sec = 0;
    // mktime normalizes a day outside the month, so day 1 with offset -1 becomes the last day of
    // the month before. Counting calendar days instead of 24 hours keeps the result on midnight
    // across a clock change.
    t.tm_mday += dayOffset;
    // -1 makes mktime work out daylight saving for the target day, which may differ from that of
    // `unixMs`.
    t.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Gives an empty text when the local time can't be had. The format's result must fit the 64 bytes
// of `buf`, since the return value of strftime is not looked at.
std::string LocalText(int64_t unixMs, const char* format)
{
    const time_t secs = static_cast<time_t>(unixMs / 1000);
    std::tm t{};
    if (!platform::LocalTime(secs, t))
        return std::string();
    char buf[64];
    std::strftime(buf, sizeof buf, format, &t);
    return buf;
}

}  // namespace

std::vector<uint64_t> THistory::PeriodResets() const
{
    std::vector<uint64_t> sums(Periods(), 0);
    for (const THistoryWatchdog& w : watchdogs)
        for (size_t p = 0; p < w.periods.size() && p < sums.size(); ++p)
            sums[p] += w.periods[p].resets;
    return sums;
}

int64_t THistory::JournalFromMs() const
{
    if (bounds.empty())
        return nowMs;
    // The inner min turns the INT64_MAX of an empty journal into nowMs; the outer max lifts an
    // older start to the beginning of the range.
    return std::max(bounds.front(), std::min(reachMs, nowMs));
}

std::string AddressKey(const std::string& address)
{
    // A bracketed address stays as it is, so applying the function to its own result changes
    // nothing.
    if (address.empty() || address[0] == '[')
        return address;
    const size_t colon = address.rfind(':');
    // A single colon means HOST:PORT. With more it is taken for IPv6, whose port is expected after
    // the last colon: "::1:4000" splits into "::1" and ":4000".
    if (colon == std::string::npos || address.find(':') == colon)
        return address;
    return "[" + address.substr(0, colon) + "]" + address.substr(colon);
}

std::vector<int64_t> LocalDayBounds(int64_t nowMs, int days)
{
    std::vector<int64_t> bounds;
    // Runs on to k = -1 to add the end of today: 2 days give the midnights of yesterday, today and
    // tomorrow, three bounds for two periods. Fewer than 1 day counts as 1.
    for (int k = std::max(days, 1) - 1; k >= -1; --k)
        bounds.push_back(LocalMidnight(nowMs, -k));
    return bounds;
}

std::vector<int64_t> HourBounds(int64_t nowMs, int hours)
{
    return MinuteBounds(nowMs, 60, hours);
}

std::vector<int64_t> MinuteBounds(int64_t nowMs, int stepMinutes, int count)
{
    // Kept within 1 to 60, because the step is used as a divisor and is applied to the minute of
    // the hour.
    const int step = std::clamp(stepMinutes, 1, 60);
    const int64_t stepMs = static_cast<int64_t>(step) * 60000;
    const time_t secs = static_cast<time_t>(nowMs / 1000);
    std::tm t{};
    // The local clock's marks: an offset of 5:45 puts them elsewhere than UTC's.
    int64_t start = nowMs - nowMs % stepMs;
    // Goes back to the last mark on the local clock: at 10:37:20 with a step of 15, 37 % 15 is 7,
    // so 7 minutes and 20 seconds come off and leave 10:30:00.
    if (platform::LocalTime(secs, t))
        start = (static_cast<int64_t>(secs) - (t.tm_min % step) * 60 - t.tm_sec) * 1000;
    std::vector<int64_t> bounds;
    // From that 10:30 with a count of 4 the bounds are 09:45, 10:00, 10:15, 10:30 and 10:45; the
    // last one closes the current step.
    for (int k = std::max(count, 1) - 1; k >= -1; --k)
        bounds.push_back(start - static_cast<int64_t>(k) * stepMs);
    return bounds;
}

std::vector<int64_t> RangeBounds(int64_t nowMs, int hours)
{
    if (hours <= 1)
        return MinuteBounds(nowMs, 5, 12);
    if (hours <= 6)
        return MinuteBounds(nowMs, 15, hours * 4);
    if (hours < 48)
        return HourBounds(nowMs, hours);
    // Whole days only: 50 hours give 2 local days.
    return LocalDayBounds(nowMs, hours / 24);
}

std::vector<std::string> HistoryLabels(const std::vector<THistoryWatchdog>& watchdogs)
{
    std::unordered_map<std::string, size_t> named;
    // A first pass counts how often each name occurs, since the first of two equal names must get
    // its address too.
    for (const THistoryWatchdog& w : watchdogs)
        if (!w.name.empty())
            ++named[w.name];
    std::vector<std::string> labels;
    labels.reserve(watchdogs.size());
    for (const THistoryWatchdog& w : watchdogs) {
        if (w.name.empty())
            labels.push_back(w.address);
        else if (named[w.name] > 1)
            labels.push_back(w.name + " (" + w.address + ")");
        else
            labels.push_back(w.name);
    }
    return labels;
}

std::string LocalDateText(int64_t unixMs)
{
    return LocalText(unixMs, "%Y-%m-%d");
}

std::string LocalTimeText(int64_t unixMs)
{
    return LocalText(unixMs, "%Y-%m-%d %H:%M:%S");
}

// The entries are taken by value because Add moves the text out of those it keeps.
THistory SumHistory(std::vector<TJournalEntry> entries, std::vector<int64_t> bounds, int64_t nowMs,
                    const THistoryFilter& filter)
{
    Builder builder(std::move(bounds), nowMs, filter);
    for (TJournalEntry& e : entries)
        builder.Add(e);
    return builder.Finish();
}

THistory ReadHistory(const std::string& journalPath, std::vector<int64_t> bounds, int64_t nowMs,
                     const THistoryFilter& filter, const std::atomic<bool>* cancel)
{
    // The files are read side by side, one builder each, then taken together
    // in file order: months of events are mostly parsing.
    const std::vector<std::string> files = TLineFile::Generations(journalPath);
    std::vector<std::unique_ptr<Builder>> builders;
    for (size_t f = 0; f < files.size(); ++f) {
        // Each builder gets its own copy of the bounds; they are moved only into the last one,
        // once the readers are done.
        builders.push_back(std::make_unique<Builder>(bounds, nowMs, filter));
        builders.back()->StartFile(f);
    }
    // One char per file and not vector<bool>, which packs its bits: threads writing neighbouring
    // flags would then touch the same memory.
    std::vector<char> read(files.size(), 0);
    // Hands out the file numbers. Each number goes to one thread, so no two threads work on the
    // same builder.
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t f = next++; f < files.size(); f = next++) {
            if (cancel != nullptr && cancel->load())
                return;
            size_t damaged = 0;
            Builder& b = *builders[f];
            read[f] = TJournal::ReadFile(files[f], [&b](TJournalEntry& e) { b.Add(e); }, damaged, cancel);
            b.Result().damagedLines += damaged;
        }
    };
    // No more threads than files; hardware_concurrency may return 0, which counts as 1.
    const size_t threads = std::min<size_t>(files.size(), std::max(1u, std::thread::hardware_concurrency()));
    const size_t helpers = threads > 0 ? threads - 1 : 0;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; ++t)
        pool.emplace_back(work);
    // The calling thread reads too, hence one helper fewer, and with no helpers it reads
    // everything itself.
    work();
    // Joined before anything looks at `read` or the builders, which the threads write without a
    // lock.
    for (std::thread& t : pool)
        t.join();
    // A cancelled reading gives back no partial sums, just the flag; the result has no bounds, so
    // its Periods() is 0.
    if (cancel != nullptr && cancel->load()) {
        THistory none;
        none.cancelled = true;
        return none;
    }
    Builder all(std::move(bounds), nowMs, filter);
    for (size_t f = 0; f < files.size(); ++f) {
        all.Merge(*builders[f]);
        // Frees each builder as soon as it is merged. A file that ends up among the problems has
        // still handed over the lines gathered from it.
        builders[f].reset();
        (read[f] ? all.Result().files : all.Result().problems).push_back(files[f]);
    }
    return all.Finish();
}

uint64_t HistoryMinutes(int64_t ms)
{
    // Rounds up: 20000 ms give 79999 / 60000 = 1, 60000 ms also give 1 and 60001 ms give 2. A
    // negative time counts as 0.
    return static_cast<uint64_t>((std::max<int64_t>(ms, 0) + 59999) / 60000);
}

std::string HistoryJsonText(const THistory& h, int indent)
{
    // The ordered kind of JSON keeps the keys in the order written here instead of sorting them.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The periods are the outer loop, which groups the output by day. "day" is the date on which
    // the period starts, so with hourly bounds several objects share one.
    for (size_t p = 0; p < h.Periods(); ++p)
        for (const THistoryWatchdog& w : h.watchdogs) {
            const THistoryCounts& c = w.periods[p];
            list.push_back({{"watchdog", w.name},
                            {"address", w.address},
                            {"day", LocalDateText(h.bounds[p])},
                            {"resets", c.resets},
                            {"contact_lost", c.contactLost},
                            {"minutes_without_contact", HistoryMinutes(c.msWithoutContact)},
                            {"triggers_stopped", c.triggersStopped}});
        }
    // Names come from the journal and may hold invalid UTF-8; with `replace` such bytes become the
    // replacement character, where the default would throw.
    return list.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}
