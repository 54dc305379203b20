// The actions that change a device, each done whole on one session and
// judged by the status read back: set (only the fields given), reset the
// host, clear the counters, fetch the reset log, clear it (only when the
// device still holds the entries that were saved). Each gives the audit
// trail's record; the caller stamps who asked, from where and for which
// watchdog. Blocking: call it from a worker thread or a command-line program.
#ifndef SENTROVA_DEVICEACTIONS_H
#define SENTROVA_DEVICEACTIONS_H

#include <cstdint>
#include <string>
#include <vector>

#include "ActionLog.h"
#include "GlobalData.h"
#include "WdSession.h"

// One setting to send: its key ("trigger_time", "reset_time", "beeping",
// "stop_resets"), its field bit and its value (a switch as 1 or 0).
struct TSettingValue {
    std::string key;
    uint32_t mask = 0;
    uint32_t value = 0;
};

// The field bit of a setting's key; 0 for a key that is none.
uint32_t SettingMask(const std::string& key);

struct TDeviceAction {
    enum class Result {
        Ok,
        NotApplied,  // acknowledged, but the status read back differs
        Failed       // no status, no acknowledgement or no read-back: `error` says which
    };
    Result result = Result::Failed;
    std::string error;   // one line for an operator
    bool sent = false;   // the request went out (it may have been applied unacknowledged)
    bool hasAfter = false;
    TWDGStatus after;    // the status read back
    TActionRecord audit;
    bool Ok() const { return result == Result::Ok; }
};

// Reads the status, sends the fields of `values` alone, reads it back.
TDeviceAction SetDeviceSettings(TWdSession& session, const std::vector<TSettingValue>& values);
// Sends reset now; the acknowledgement is all there is (the host goes down).
TDeviceAction ResetDeviceHost(TWdSession& session);
// Sends clear counters and reads back a resets count of 0.
TDeviceAction ClearDeviceCounters(TWdSession& session);
// Reads reset-log entries `first` to `total` - 1 into `items` (appended), one
// request each. A dropped connection costs the entry in flight only: the next
// request opens a new one and goes on from there, up to 3 times; a silent or
// garbling server is not asked again. On failure, `failedAt` is the entry
// that could not be read and `resumes` the reconnections made.
struct TLogRead {
    bool ok = true;
    uint32_t failedAt = 0;
    unsigned resumes = 0;
};
TLogRead ReadLogEntries(TWdSession& session, uint32_t first, uint32_t total, std::vector<TWDLogItemClient>& items);
// Reads every entry of the reset log into `items` (at most WDG_LOG_ITEMS_MAX;
// a longer log is a broken reply: nothing is fetched). Failed keeps the
// entries read so far. No audit record: nothing on the device changes.
TDeviceAction FetchDeviceLog(TWdSession& session, std::vector<TWDLogItemClient>& items);
// Clears the reset log when the device still reports `saved` entries (those
// are on disk); otherwise nothing is sent and it fails saying so.
TDeviceAction ClearDeviceLog(TWdSession& session, uint32_t saved);

#endif
