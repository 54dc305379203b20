// What the event journal says about the past, summed per watchdog and per
// period (a local day, or an hour): resets, lost contact, stopped triggers,
// and the time line of each watchdog (a mark per reset, spans without
// contact, with resets stopped, with triggers stopped, in maintenance). Shared by
// `sentrova-cli history` and the Overview's History view, which calls it on
// a worker. Reads every journal file, the rotated ones too.
#ifndef SENTROVA_HISTORY_H
#define SENTROVA_HISTORY_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "Journal.h"

// The journal's kind for an entry of a device's own reset log (DeviceResets.h).
constexpr const char* DEVICE_RESET_EVENT = "device_reset";
// A counter value of one watchdog seen rising twice this close in time is one
// reset: the window and `watch` journal the same rise when both poll it, and
// a fetched reset log names again the resets seen rising. Counters cleared and
// risen again to the same value within the hour are the price (the journal's
// "counters_fell" ends the span early).
constexpr int64_t HISTORY_SAME_RESET_MS = 3600 * 1000;

// Maintenance: from a maintenance_started to its maintenance_ended.
enum class THistorySpanKind : uint8_t { NoContact, ResetsStopped, TriggersStopped, Maintenance };
constexpr int HISTORY_SPAN_KINDS = 4;

// One watchdog in one period.
struct THistoryCounts {
    uint64_t resets = 0;
    uint32_t contactLost = 0;        // spans without contact that began in it
    int64_t msWithoutContact = 0;    // the part of those spans in it
    uint32_t triggersStopped = 0;    // spans of stopped triggers that began in it
};

// A reset on the time line: a rise seen by a watcher, or an entry of the
// device's own log (at the device's time).
struct THistoryMark {
    int64_t unixMs = 0;
    uint64_t resets = 0;  // more than 1 when one rise covered several
    bool fromDevice = false;
    std::string text;
};

struct THistorySpan {
    THistorySpanKind kind = THistorySpanKind::NoContact;
    int64_t fromMs = 0;
    int64_t toMs = 0;
    bool open = false;  // not ended yet: drawn up to now
    std::string text;   // the event that began it
};

struct THistoryWatchdog {
    std::string name;     // the newest name it was journaled under
    std::string address;  // HOST:PORT, [V6]:PORT: what identifies it
    std::vector<THistoryCounts> periods;  // one per period of the range
    std::vector<THistoryMark> resets;     // inside the range, by time
    std::vector<THistorySpan> spans;      // overlapping the range, by start
    uint64_t totalResets = 0;             // inside the range
};

struct THistory {
    // Period k runs from bounds[k] to bounds[k + 1]; the range is
    // bounds.front() to nowMs.
    std::vector<int64_t> bounds;
    int64_t nowMs = 0;
    // Every watchdog the journal names (or the filter lets through), by name
    // and then address.
    std::vector<THistoryWatchdog> watchdogs;
    // The oldest event the watchers journaled; INT64_MAX for none. Earlier
    // than bounds.front() when the journal covers the whole range.
    int64_t reachMs = INT64_MAX;
    size_t damagedLines = 0;
    std::vector<std::string> files;     // read, oldest first
    std::vector<std::string> problems;  // files that could not be read
    bool cancelled = false;

    size_t Periods() const { return bounds.empty() ? 0 : bounds.size() - 1; }
    bool ReachesBack() const { return reachMs <= bounds.front(); }
    // Where within the range the watchers' journal begins: the range's start
    // when it reaches back, nowMs when it holds no events of watchers. Before
    // it only the devices' own reset logs tell anything.
    int64_t JournalFromMs() const;
    // Resets per period over every watchdog.
    std::vector<uint64_t> PeriodResets() const;
};

// Which watchdogs to sum: an entry passes when the filter is empty, or its
// name is one of `names`, or its address one of `addresses` (compared as
// AddressKey). 
struct THistoryFilter {
    std::vector<std::string> names;
    std::vector<std::string> addresses;
    bool Empty() const { return names.empty() && addresses.empty(); }
};

// The address as the history compares it: an IPv6 HOST:PORT written without
// brackets ("::1:4000", as the Overview journals it) gets them ("[::1]:4000").
std::string AddressKey(const std::string& address);

// The bounds of the `days` local days up to and including today (local
// midnights; days of 23 or 25 hours where the clocks change).
std::vector<int64_t> LocalDayBounds(int64_t nowMs, int days);
// The bounds of the last `hours` whole local hours, the current one included.
std::vector<int64_t> HourBounds(int64_t nowMs, int hours);
// The bounds of the last `count` steps of `stepMinutes` (a divisor of 60),
// on the local clock's marks (:00, :15, ...), the current one included.
std::vector<int64_t> MinuteBounds(int64_t nowMs, int stepMinutes, int count);
// The periods a range of `hours` is summed in: 5 minutes up to 1 h, 15
// minutes up to 6 h, hours up to 2 days, local days beyond.
std::vector<int64_t> RangeBounds(int64_t nowMs, int hours);
// The watchdogs' names as shown side by side: a name that two or more of
// `watchdogs` share gets its address ("Rack 1 (10.0.0.5:2000)"), a watchdog
// without a name is its address.
std::vector<std::string> HistoryLabels(const std::vector<THistoryWatchdog>& watchdogs);
// "2026-12-14": the local date of a time.
std::string LocalDateText(int64_t unixMs);
// "2026-12-14 08:30:00": the local date and time.
std::string LocalTimeText(int64_t unixMs);

// Sums `entries` (any order) over the periods of `bounds`.
THistory SumHistory(std::vector<TJournalEntry> entries, std::vector<int64_t> bounds, int64_t nowMs,
                    const THistoryFilter& filter = THistoryFilter());

// Whole minutes of `ms`, any part of a minute counted: a loss of 20 s is
// not "0 minutes".
uint64_t HistoryMinutes(int64_t ms);
// Every watchdog's every day as `history --format json` prints it (and the
// server's /api/v1/history serves it): an array of objects with watchdog,
// address, day, resets, contact_lost, minutes_without_contact and
// triggers_stopped, day by day. Indented by `indent` (-1: one line).
std::string HistoryJsonText(const THistory& history, int indent = 2);

// Reads every file of the journal at `journalPath` (TLineFile::Generations)
// and sums it. `cancel`, when raised, ends the reading early (cancelled set).
THistory ReadHistory(const std::string& journalPath, std::vector<int64_t> bounds, int64_t nowMs,
                     const THistoryFilter& filter = THistoryFilter(), const std::atomic<bool>* cancel = nullptr);

#endif
