/*
 * Runs each device operation as a fixed sequence on the caller's session, returning at the first
 * step that fails. A new TDeviceAction counts as Failed while its audit record already says "ok",
 * so each exit has to settle both: Fail marks them failed, the mismatch branches mark them not
 * applied, and the last step sets Ok. Where the device can still be asked, an acknowledgement is
 * not taken as proof: the status is read again into `after` and compared with the request. The log
 * functions share ReadLogEntries, and the count that was fetched and saved is what ClearDeviceLog
 * compares before it sends anything.
 */
#include "DeviceActions.h"

#include "StatusFormat.h"

namespace {

// Counted over one whole ReadLogEntries call, not per entry: a successful read does not reset it.
constexpr unsigned kLogResumesMax = 3;

// The result starts as "ok" and is overwritten on the way out by Fail or by a not-applied branch,
// so a new exit path that does neither would log a success.
TActionRecord Record(const char* action)
{
    TActionRecord r;
    r.action = action;
    r.result = "ok";
    return r;
}

// Leaves `sent`, `hasAfter` and `after` as they are, so the caller can still tell a failure before
// sending from a missing acknowledgement or read-back.
void Fail(TDeviceAction& a, const std::string& error)
{
    a.result = TDeviceAction::Result::Failed;
    a.error = error;
    a.audit.result = "failed";
    a.audit.reason = error;
}

}  // namespace

// Keys match exactly, case included.
uint32_t SettingMask(const std::string& key)
{
    if (key == "trigger_time")
        return sfTriggerTime;
    if (key == "reset_time")
        return sfResetTime;
    if (key == "beeping")
        return sfBeeping;
    if (key == "stop_resets")
        return sfStopResets;
    return 0;
}

TDeviceAction SetDeviceSettings(TWdSession& session, const std::vector<TSettingValue>& fields)
{
    TDeviceAction a;
    a.audit = Record("set");
    for (const TSettingValue& f : fields)
        a.audit.sent.emplace_back(f.key, f.value);
    // Filled from the device first, so the fields nobody asked to change carry their present
    // values instead of defaults.
    TWDGStatus values;
    if (!session.GetStatus(values)) {
        Fail(a, "nothing sent: cannot read the status before setting: " + session.ErrorText());
        return a;
    }
    uint32_t mask = 0;
    for (const TSettingValue& f : fields) {
        // Each entry must carry exactly one field bit, because the branches below compare the mask
        // for equality. If a field is given twice the last value wins: trigger_time 10, then 20,
        // sets one bit and sends 20, while the audit record lists both.
        mask |= f.mask;
        if (f.mask == sfTriggerTime)
            values.triggerTime = f.value;
        else if (f.mask == sfResetTime)
            values.resetTime = f.value;
        else if (f.mask == sfBeeping)
            values.beeping = static_cast<uint8_t>(f.value);
        else if (f.mask == sfStopResets)
            values.stopResets = static_cast<uint8_t>(f.value);
    }
    // Serves only the comparison after the read-back; SetSettings gets the same mask and values,
    // so both describe one request.
    const TWDGProtocol request = TWDGProtocol::SettingsRequest(mask, values, false, false);
    // Set before the call, because a request whose acknowledgement is lost may still have reached
    // the device.
    a.sent = true;
    if (!session.SetSettings(mask, values)) {
        Fail(a, "no acknowledgement (the settings may or may not be applied): " + session.ErrorText());
        return a;
    }
    if (!session.GetStatus(a.after)) {
        Fail(a, "acknowledged, but the status could not be read back: " + session.ErrorText());
        return a;
    }
    a.hasAfter = true;
    // Needs the status read after the acknowledgement; `values` would only be compared with
    // itself.
    a.audit.differences = SettingsDifferences(request, a.after);
    if (!a.audit.differences.empty()) {
        a.result = TDeviceAction::Result::NotApplied;
        a.audit.result = "not_applied";
        a.error = "the device acknowledged the settings but did not apply " +
                  std::to_string(a.audit.differences.size()) + " of " + std::to_string(fields.size());
        return a;
    }
    a.result = TDeviceAction::Result::Ok;
    return a;
}

// The mask names the reset alone, so a default status is enough and no status is read first.
// `hasAfter` stays false even on success.
TDeviceAction ResetDeviceHost(TWdSession& session)
{
    TDeviceAction a;
    a.audit = Record("reset");
    a.audit.sent.emplace_back("reset_now", 1);
    a.sent = true;
    if (!session.SetSettings(sfResetNow, TWDGStatus(), true, false)) {
        Fail(a, "no acknowledgement for the reset (it may or may not happen): " + session.ErrorText());
        return a;
    }
    a.result = TDeviceAction::Result::Ok;
    return a;
}

TDeviceAction ClearDeviceCounters(TWdSession& session)
{
    TDeviceAction a;
    a.audit = Record("clear_counters");
    a.audit.sent.emplace_back("clear_counters", 1);
    a.sent = true;
    if (!session.SetSettings(sfClearCounters, TWDGStatus(), false, true)) {
        Fail(a, "no acknowledgement for clearing the counters: " + session.ErrorText());
        return a;
    }
    if (!session.GetStatus(a.after)) {
        Fail(a, "acknowledged, but the status could not be read back: " + session.ErrorText());
        return a;
    }
    a.hasAfter = true;
    // Triggers may count up again at once; a non-zero resets count means the
    // device did not clear.
    if (a.after.resetsCount != 0) {
        a.result = TDeviceAction::Result::NotApplied;
        a.audit.result = "not_applied";
        // The expected value comes first, then the one the device reported.
        a.audit.differences.push_back({"resets_count", 0, a.after.resetsCount});
        a.error = "the device acknowledged clearing the counters but still reports " +
                  std::to_string(a.after.resetsCount) + " resets";
        return a;
    }
    a.result = TDeviceAction::Result::Ok;
    return a;
}

// The index moves on only after a successful read, so a retry asks for the same entry. With
// `first` 0 and `total` 5, a network error at index 2 makes `resumes` 1 and asks for 2 again; a
// fourth network error anywhere in the call ends it with `failedAt` at that index. When `first` is
// not below `total` nothing is asked and the result is ok.
TLogRead ReadLogEntries(TWdSession& session, uint32_t first, uint32_t total, std::vector<TWDLogItemClient>& items)
{
    TLogRead read;
    for (uint32_t index = first; index < total;) {
        TWDLogItemClient item;
        if (session.GetLogEntry(index, item)) {
            items.push_back(item);
            ++index;
            continue;
        }
        if (session.LastError() == TWdError::Network && read.resumes < kLogResumesMax) {
            ++read.resumes;
            continue;
        }
        read.ok = false;
        read.failedAt = index;
        return read;
    }
    return read;
}

TDeviceAction FetchDeviceLog(TWdSession& session, std::vector<TWDLogItemClient>& items)
{
    TDeviceAction a;
    a.audit = Record("fetch_log");
    // Emptied before the first request, so a failed status read does not leave entries from an
    // earlier fetch.
    items.clear();
    TWDGStatus status;
    if (!session.GetStatus(status)) {
        Fail(a, "cannot read the status: " + session.ErrorText());
        return a;
    }
    a.hasAfter = true;
    a.after = status;
    const uint32_t total = status.logEntries;
    // Checked before `total` is used, since it sets both the memory reserved and the number of
    // requests.
    if (total > WDG_LOG_ITEMS_MAX) {
        Fail(a, "the device reports " + LogEntriesText(total) + ", more than a reset log holds (" +
                    std::to_string(WDG_LOG_ITEMS_MAX) + "); nothing was fetched");
        return a;
    }
    items.reserve(total);
    const TLogRead read = ReadLogEntries(session, 0, total, items);
    if (!read.ok) {
        // `failedAt` counts from 0 and the text from 1: index 4 of 10 is reported as entry 5 of
        // 10.
        Fail(a, "cannot read reset-log entry " + std::to_string(read.failedAt + 1) + " of " + std::to_string(total) +
                    ": " + session.ErrorText());
        return a;
    }
    a.result = TDeviceAction::Result::Ok;
    return a;
}

// `saved` is the number of entries the caller has stored. The status is read again here because
// the log may have grown since the fetch: with 12 saved and 13 now, the call fails with `sent`
// still false.
TDeviceAction ClearDeviceLog(TWdSession& session, uint32_t saved)
{
    TDeviceAction a;
    a.audit = Record("clear_log");
    TWDGStatus now;
    if (!session.GetStatus(now)) {
        Fail(a, "not cleared: cannot read the status: " + session.ErrorText());
        return a;
    }
    // Entries that arrived since the fetch are in no file: leave them all.
    if (now.logEntries != saved) {
        Fail(a, "not cleared: the device's reset log changed meanwhile (" + std::to_string(saved) + " saved, " +
                    std::to_string(now.logEntries) + " now)");
        return a;
    }
    a.sent = true;
    if (!session.ClearLog()) {
        Fail(a, "no acknowledgement for clearing the reset log: " + session.ErrorText());
        return a;
    }
    if (!session.GetStatus(a.after)) {
        Fail(a, "clearing acknowledged, but the status could not be read back: " + session.ErrorText());
        return a;
    }
    a.hasAfter = true;
    // Any count above 0 ends as NotApplied, also when the device logged a new entry between the
    // clearing and this read.
    if (a.after.logEntries != 0) {
        a.result = TDeviceAction::Result::NotApplied;
        a.audit.result = "not_applied";
        a.audit.differences.push_back({"log_entries", 0, a.after.logEntries});
        a.error = "the device acknowledged clearing the reset log but still reports " +
                  LogEntriesText(a.after.logEntries);
        return a;
    }
    a.result = TDeviceAction::Result::Ok;
    return a;
}
