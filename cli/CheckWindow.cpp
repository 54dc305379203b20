/*
 * Answers two questions a monitoring check asks about one watchdog: how many resets fell into a
 * recent span, and whether recorded maintenance covers it. The count comes from the device's own
 * log over an open session; an entry that cannot be fetched, or an impossible entry count, hands
 * the whole question to the journal instead. Both ways fill the same result, which names its
 * source and carries a note on its limits. The maintenance answer comes from the records alone and
 * needs no connection.
 */
#include "CheckWindow.h"

#include "DeviceResets.h"
#include "Duration.h"
#include "History.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "Sentrova.h"

bool ParseWindow(const std::string& text, int64_t& seconds, std::string& error)
{
    // Days too, which a maintenance's duration does not take: a window looks
    // back weeks, a maintenance lasts hours.
    static const TDurationRule window{"dhms", CHECK_WINDOW_SECONDS_MAX,
                                      "seconds (90) or days, hours, minutes and seconds (24h, 7d, 1d12h)",
                                      "is longer than a year and a day", "a window is at least 1 s"};
    return ParseDurationText(text, window, seconds, error);
}

// Counts over the span from `windowSeconds` before `nowMs` up to `nowMs`, for this address alone.
// `why` opens the note, and what is found out about the journal's reach follows after "; ", so a
// caller that fell back keeps its reason in the text.
TWindowResets JournalResetsWithin(const std::string& address, int64_t windowSeconds, int64_t nowMs,
                                  const std::string& journalDirectory, const std::string& why)
{
    TWindowResets r;
    r.source = "journal";
    const int64_t fromMs = nowMs - windowSeconds * 1000;
    THistoryFilter filter;
    filter.addresses = {address};
    const THistory h = ReadHistory(TJournal(journalDirectory).Path(), {fromMs, nowMs}, nowMs, filter);
    for (const THistoryWatchdog& w : h.watchdogs)
        r.resets += w.totalResets;
    r.note = why;
    // A journal without events would give 0 resets, which reads like a quiet window; ok = false
    // keeps the two apart.
    if (journalDirectory.empty() || h.reachMs == INT64_MAX) {
        r.note += r.note.empty() ? "" : "; ";
        r.note += "the journal holds no events of watchers";
        r.ok = false;
        return r;
    }
    // A journal that starts inside the window still gives a usable count, but one for a shorter
    // span, so the result stays ok and the note says from when.
    if (!h.ReachesBack()) {
        r.note += r.note.empty() ? "" : "; ";
        r.note += "the journal reaches back to " + LocalTimeText(h.reachMs) + " only";
    }
    r.ok = true;
    return r;
}

TWindowResets ResetsWithin(TWdSession& session, const TWDGStatus& status, const std::string& name,
                           const std::string& address, int64_t windowSeconds, int64_t nowMs,
                           const std::string& journalDirectory)
{
    const int64_t fromMs = nowMs - windowSeconds * 1000;
    if (status.logEntries > WDG_LOG_ITEMS_MAX)
        return JournalResetsWithin(address, windowSeconds, nowMs, journalDirectory,
                                   "the device reports " + std::to_string(status.logEntries) +
                                       " log entries, more than a reset log holds");
    TWindowResets r;
    r.source = "device's reset log";
    r.ok = true;
    // The log runs oldest to newest: from the end back to the first entry
    // before the window, so a long log costs only its recent part.
    for (uint32_t index = status.logEntries; index > 0; --index) {
        TWDLogItemClient item;
        // What was counted so far is dropped with `r`: the journal counts the whole window again,
        // and adding the two would count resets twice.
        if (!session.GetLogEntry(index - 1, item))
            return JournalResetsWithin(address, windowSeconds, nowMs, journalDirectory,
                                       "the reset log cannot be read: " + session.ErrorText());
        TJournalEntry e;
        if (!DeviceResetEntry(item, name, address, e))
            continue;  // no reset, or a date that does not exist
        if (e.unixMs < fromMs)
            break;
        ++r.resets;
    }
    return r;
}

TCheckMaintenance CheckMaintenance(const std::string& recordsDirectory, const std::string& address, int64_t nowMs)
{
    TCheckMaintenance m;
    TMaintenanceRegistry registry =
        recordsDirectory.empty() ? TMaintenanceRegistry() : TMaintenanceRegistry::AtDirectory(recordsDirectory);
    const auto covers = MaintenanceCovers(registry.Records());
    const auto it = covers.find(address);
    if (it == covers.end())
        return m;
    const TMaintenanceCover& c = it->second;
    m.covered = true;
    // The holder turns resets back at the planned end: a minute past it, or
    // a holder that is gone, and nobody will.
    m.overdue = (c.plannedEndUnixMs > 0 && nowMs > c.plannedEndUnixMs + 60000) || c.holderGone;
    std::string why = c.reason.empty() ? std::string() : c.reason + ", ";
    why += "by " + c.by;
    if (m.overdue)
        m.text = c.plannedEndUnixMs > 0 ? "maintenance overdue: planned to end at " +
                                              LocalClockText(c.plannedEndUnixMs, nowMs) + " (" + why + ")"
                                        : "maintenance overdue: its holder is gone (" + why + ")";
    else
        m.text = (c.plannedEndUnixMs > 0 ? "in maintenance until " + LocalClockText(c.plannedEndUnixMs, nowMs)
                                         : std::string("in maintenance until a command ends")) +
                 " (" + why + ")";
    return m;
}
