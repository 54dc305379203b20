// What `check` asks beyond one status: the resets within a recent window
// (from the device's reset log with its dates, or the event journal when
// the log cannot be read) and the maintenance that covers the watchdog.
#ifndef SENTROVA_CLI_CHECKWINDOW_H
#define SENTROVA_CLI_CHECKWINDOW_H

#include <cstdint>
#include <string>

#include "GlobalData.h"
#include "WdSession.h"

// The longest window: a year and a day.
constexpr int64_t CHECK_WINDOW_SECONDS_MAX = 366 * 24 * 3600;

// "90" (seconds), "90s", "30m", "24h", "7d", "1d12h": days, hours, minutes
// and seconds in that order, each at most once; 1 s to CHECK_WINDOW_SECONDS_MAX.
bool ParseWindow(const std::string& text, int64_t& seconds, std::string& error);

struct TWindowResets {
    uint64_t resets = 0;
    std::string source;  // "device's reset log", "journal"
    std::string note;    // why the journal, or how far it reaches; empty when all is said
    bool ok = false;     // false: neither could say (note says why)
};

// The resets of the `windowSeconds` before `nowMs`: the device's reset-log
// entries in it, fetched newest first until one is older (on `session`,
// which read `status`); when an entry cannot be fetched, the resets the
// event journal in `journalDirectory` holds for `address` in it.
TWindowResets ResetsWithin(TWdSession& session, const TWDGStatus& status, const std::string& name,
                           const std::string& address, int64_t windowSeconds, int64_t nowMs,
                           const std::string& journalDirectory);
// The same from the journal alone (no status to go by).
TWindowResets JournalResetsWithin(const std::string& address, int64_t windowSeconds, int64_t nowMs,
                                  const std::string& journalDirectory, const std::string& why);

struct TCheckMaintenance {
    bool covered = false;
    bool overdue = false;  // past its planned end, or nobody will end it
    std::string text;      // "in maintenance until 14:30 (kernel update, by alice@b1 (sentrova-cli))"
};

// The maintenance recorded in `recordsDirectory` (empty: the user's own
// state directory) that covers `address`.
TCheckMaintenance CheckMaintenance(const std::string& recordsDirectory, const std::string& address, int64_t nowMs);

#endif
