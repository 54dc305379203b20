// The audit trail: one JSON line per operator action that changes a device
// (settings, reset, clear counters, clear log), from the window and the
// command line alike, in $XDG_STATE_HOME/sentrova/actions.jsonl. Who, from
// where, what was sent and what came of it. Writing it never holds up the
// action; the caller reports a failure its own way.
#ifndef SENTROVA_ACTIONLOG_H
#define SENTROVA_ACTIONLOG_H

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Journal.h"
#include "WdFrame.h"

constexpr const char* ACTION_LOG_FILE_NAME = "actions.jsonl";

// A field the device holds other than it was sent.
struct TActionDifference {
    std::string field;  // "trigger_time", ...
    uint64_t sent = 0;
    uint64_t device = 0;
};

struct TActionRecord {
    int64_t unixMs = 0;
    std::string user;      // login name; filled in by Append when empty
    std::string host;      // this machine; filled in by Append when empty
    std::string program;   // "sentrova", "sentrova-cli"
    std::string watchdog;  // the list entry's name; empty for a bare HOST:PORT
    std::string address;   // HOST:PORT
    std::string action;    // "set", "reset", "clear_counters", "clear_log", "maintenance_start", "maintenance_end"
    std::vector<std::pair<std::string, uint64_t>> sent;  // the fields sent, in order
    std::string result;    // "ok", "not_applied", "failed"
    std::vector<TActionDifference> differences;  // not_applied
    std::string reason;    // failed
    TMaintenanceNote maintenance;  // maintenance_start, maintenance_end
};

class TActionLog {
public:
    // `directory`: where actions.jsonl lives (StateDirectory() by default).
    explicit TActionLog(std::string directory = StateDirectory());

    // Stamps the time, user and host where missing and appends the line.
    // False with ErrorText() when it cannot be written. Safe from any thread.
    bool Append(TActionRecord record);
    std::string ErrorText() const;
    const std::string& Path() const { return file.Path(); }

    static std::string ToLine(const TActionRecord& record);
    static bool FromLine(const std::string& line, TActionRecord& record);

    // The login name of this process's user and the machine's name.
    static std::string LoginName();
    static std::string HostName();

private:
    mutable std::mutex lock;  // guards `file`: the window appends from the link thread too
    TLineFile file;
};

// The settings of `request` that `held` (a status read back) does not hold
// (SettingsNotTaken), as the trail records them. What a request carries is
// SentSettings (WdFrame.h).
std::vector<TActionDifference> SettingsDifferences(const TWDGProtocol& request, const TWDGStatus& held);

#endif
