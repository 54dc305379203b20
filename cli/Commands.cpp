#include "Commands.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "Audit.h"
#include "AtomicFile.h"
#include "Config.h"
#include "DeviceResets.h"
#include "Output.h"
#include "StatusFormat.h"
#include "Thresholds.h"
#include "WdSession.h"
#include "WdTarget.h"

namespace {

constexpr nlohmann::ordered_json::error_handler_t kJsonErrors = nlohmann::ordered_json::error_handler_t::replace;
// New connections a log fetch may open after its connection dropped.
constexpr unsigned kLogResumesMax = 3;

void Out(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// Reads the settings file and finds `text` in it or takes it as HOST:PORT.
// False with `error` for anything the user has to change.
bool ResolveFor(const TGlobalOptions& o, const std::string& text, TWdTarget& target, std::string& error)
{
    std::string path;
    if (!SettingsPathFor(o.config, o.executablePath, path, error))
        return false;
    TWdListFile list;
    if (!ReadWatchdogList(path, list, error))
        return false;
    return ResolveTarget(text, list, target, error) == TTargetError::None;
}

// For the commands whose bad target is a usage error on stderr.
bool ResolveOrComplain(const TGlobalOptions& o, const std::string& text, TWdTarget& target)
{
    std::string error;
    if (ResolveFor(o, text, target, error))
        return true;
    Complain(error);
    return false;
}

std::chrono::milliseconds Timeout(const TGlobalOptions& o)
{
    const long long ms = std::llround(o.timeoutSeconds * 1000.0);
    return std::chrono::milliseconds(ms < 1 ? 1 : ms);
}

// "Demo watchdog at 127.0.0.1:47053: connection refused".
std::string Failure(const TWdTarget& target, const TWdSession& session)
{
    return (target.fromList ? target.name + " at " : std::string()) + session.ErrorText();
}

int DeviceFailed(const std::string& doing, const TWdTarget& target, const TWdSession& session)
{
    Complain(doing + ": " + Failure(target, session));
    return exitFailed;
}

// The entries of a fetched reset log join the history, each once; the fetch
// itself stands whether or not that works.
void AddToHistory(const TWdTarget& target, const std::vector<TWDLogItemClient>& items)
{
    const std::string directory = StateDirectory();
    const TDeviceResetsResult r =
        RecordDeviceResets(directory, target.fromList ? target.name : std::string(),
                           HostPortText(target.host, target.port), items);
    if (!r.ok)
        Complain("the reset log was not added to the history: " + r.error);
}

std::string FormatLog(const std::vector<TWDLogItemClient>& items, const std::string& format)
{
    std::string out;
    if (format == "csv") {
        out = LogCsvHeader() + "\n";
        for (const TWDLogItemClient& e : items)
            out += LogCsvRow(e) + "\n";
    } else if (format == "json") {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const TWDLogItemClient& e : items)
            array.push_back(LogEntryToJson(e));
        out = array.dump(2, ' ', false, kJsonErrors) + "\n";
    } else {
        for (const TWDLogItemClient& e : items)
            out += LogLineText(e) + "\n";
    }
    return out;
}

// The device changes only with --yes; without it nothing is read or sent.
bool Confirmed(bool yes, const std::string& command, const std::string& effect)
{
    if (yes)
        return true;
    Complain(command + " " + effect + "; nothing was done. Add --yes to do it.");
    return false;
}

}  // namespace

void Complain(const std::string& message)
{
    std::fprintf(stderr, "sentrova-cli: %s\n", message.c_str());
}

int RunList(const TGlobalOptions& o, bool json)
{
    std::string path;
    std::string error;
    TWdListFile list;
    if (!SettingsPathFor(o.config, o.executablePath, path, error) || !ReadWatchdogList(path, list, error)) {
        Complain(error);
        return exitUsage;
    }
    Out(json ? WatchdogListJson(list).dump(2, ' ', false, kJsonErrors) + "\n" : WatchdogListText(list));
    return exitOk;
}

int RunStatus(const TGlobalOptions& o, const std::string& text, bool json)
{
    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;
    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status))
        return DeviceFailed("cannot read the status", target, session);
    Out(json ? StatusToJson(target, status).dump(2, ' ', false, kJsonErrors) + "\n" : StatusText(target, status));
    return exitOk;
}

int RunSet(const TGlobalOptions& o, const std::string& text, const TSetOptions& set)
{
    std::vector<TSettingField> fields;
    if (set.hasTriggerTime)
        fields.push_back({"trigger_time", sfTriggerTime, set.triggerTime});
    if (set.hasResetTime)
        fields.push_back({"reset_time", sfResetTime, set.resetTime});
    if (!set.beeping.empty())
        fields.push_back({"beeping", sfBeeping, set.beeping == "on" ? 1u : 0u});
    if (!set.stopResets.empty())
        fields.push_back({"stop_resets", sfStopResets, set.stopResets == "on" ? 1u : 0u});
    if (fields.empty()) {
        Complain("set: nothing to set; give --trigger-time, --reset-time, --beeping or --stop-resets");
        return exitUsage;
    }

    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;
    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus values;
    TActionRecord audit = ActionResult("set");
    for (const TSettingField& f : fields)
        audit.sent.emplace_back(f.key, f.sent);
    if (!session.GetStatus(values)) {
        audit.result = "failed";
        audit.reason = "nothing sent: cannot read the status before setting: " + session.ErrorText();
        Audit(target, audit);
        return DeviceFailed("cannot read the status before setting", target, session);
    }

    uint32_t mask = 0;
    for (const TSettingField& f : fields) {
        mask |= f.mask;
        switch (f.mask) {
        case sfTriggerTime:
            values.triggerTime = f.sent;
            break;
        case sfResetTime:
            values.resetTime = f.sent;
            break;
        case sfBeeping:
            values.beeping = static_cast<uint8_t>(f.sent);
            break;
        case sfStopResets:
            values.stopResets = static_cast<uint8_t>(f.sent);
            break;
        default:
            break;
        }
    }
    const TWDGProtocol request = TWDGProtocol::SettingsRequest(mask, values, false, false);
    if (!session.SetSettings(mask, values)) {
        Audit(target, ActionResult("set", "no acknowledgement: " + session.ErrorText()));
        return DeviceFailed("no acknowledgement for the settings (they may or may not be applied)", target, session);
    }
    TWDGStatus after;
    if (!session.GetStatus(after)) {
        audit.result = "failed";
        audit.reason = "acknowledged, but the status could not be read back: " + session.ErrorText();
        Audit(target, audit);
        return DeviceFailed("settings acknowledged, but the status could not be read back", target, session);
    }
    audit.differences = SettingsDifferences(request, after);
    audit.result = audit.differences.empty() ? "ok" : "not_applied";
    Audit(target, audit);

    unsigned differing = 0;
    for (const TSettingField& f : fields) {
        if (FieldValue(f, after) != f.sent) {
            std::fprintf(stderr, "%s\n", FieldDifferenceText(f, after).c_str());
            ++differing;
        }
    }
    if (differing > 0) {
        Complain("the device acknowledged the settings but did not apply " + std::to_string(differing) + " of " +
                 std::to_string(fields.size()));
        return exitFailed;
    }
    for (const TSettingField& f : fields)
        Out(FieldText(f) + "\n");
    return exitOk;
}

int RunReset(const TGlobalOptions& o, const std::string& text, bool yes)
{
    if (!Confirmed(yes, "reset", "resets the watchdog's host now"))
        return exitUsage;
    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;
    TWdSession session(target.host, target.port, Timeout(o));
    // The host goes down with the reset, possibly with its watchdog server:
    // the acknowledgement is all there is to wait for.
    const bool acknowledged = session.SetSettings(sfResetNow, TWDGStatus(), true, false);
    TActionRecord audit = ActionResult("reset", acknowledged ? "" : "no acknowledgement: " + session.ErrorText());
    audit.sent.emplace_back("reset_now", 1);
    Audit(target, audit);
    if (!acknowledged)
        return DeviceFailed("no acknowledgement for the reset (it may or may not happen)", target, session);
    Out(PrintableText(target.name) + ": reset acknowledged\n");
    return exitOk;
}

int RunClearCounters(const TGlobalOptions& o, const std::string& text, bool yes)
{
    if (!Confirmed(yes, "clear-counters", "sets the watchdog's resets and triggers counts to 0"))
        return exitUsage;
    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;
    TWdSession session(target.host, target.port, Timeout(o));
    TActionRecord audit = ActionResult("clear_counters");
    audit.sent.emplace_back("clear_counters", 1);
    if (!session.SetSettings(sfClearCounters, TWDGStatus(), false, true)) {
        audit = ActionResult("clear_counters", "no acknowledgement: " + session.ErrorText());
        audit.sent.emplace_back("clear_counters", 1);
        Audit(target, audit);
        return DeviceFailed("no acknowledgement for clearing the counters", target, session);
    }
    TWDGStatus after;
    if (!session.GetStatus(after)) {
        audit.result = "failed";
        audit.reason = "acknowledged, but the status could not be read back: " + session.ErrorText();
        Audit(target, audit);
        return DeviceFailed("clearing acknowledged, but the status could not be read back", target, session);
    }
    // Triggers may count up again at once; a reset in between is rare enough
    // that a non-zero resets count means the device did not clear.
    if (after.resetsCount != 0) {
        audit.result = "not_applied";
        audit.differences.push_back({"resets_count", 0, after.resetsCount});
    }
    Audit(target, audit);
    if (after.resetsCount != 0) {
        Complain("the device acknowledged clearing the counters but still reports " +
                 std::to_string(after.resetsCount) + " resets");
        return exitFailed;
    }
    Out(PrintableText(target.name) + ": counters cleared (resets 0, triggers " + std::to_string(after.triggersCount) +
        ")\n");
    return exitOk;
}

int RunClearLog(const TGlobalOptions& o, const std::string& text, bool yes)
{
    if (!Confirmed(yes, "clear-log",
                   "deletes the watchdog's reset log (to keep it, use: log TARGET --output FILE --clear-after)"))
        return exitUsage;
    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;
    TWdSession session(target.host, target.port, Timeout(o));
    if (!session.ClearLog()) {
        Audit(target, ActionResult("clear_log", "no acknowledgement: " + session.ErrorText()));
        return DeviceFailed("no acknowledgement for clearing the reset log", target, session);
    }
    TWDGStatus after;
    if (!session.GetStatus(after)) {
        Audit(target, ActionResult("clear_log", "acknowledged, but the status could not be read back: " +
                                                    session.ErrorText()));
        return DeviceFailed("clearing acknowledged, but the status could not be read back", target, session);
    }
    TActionRecord audit = ActionResult("clear_log");
    if (after.logEntries != 0) {
        audit.result = "not_applied";
        audit.differences.push_back({"log_entries", 0, after.logEntries});
    }
    Audit(target, audit);
    if (after.logEntries != 0) {
        Complain("the device acknowledged clearing the reset log but still reports " +
                 LogEntriesText(after.logEntries));
        return exitFailed;
    }
    Out(PrintableText(target.name) + ": reset log cleared\n");
    return exitOk;
}

int RunLog(const TGlobalOptions& o, const std::string& text, const TLogOptions& log)
{
    if (log.clearAfter && log.output.empty()) {
        Complain("log: --clear-after needs --output FILE, so that the log is on disk before it is cleared");
        return exitUsage;
    }
    if (log.clearAfter && log.from != 1) {
        Complain("log: --clear-after clears the whole log, so it needs the whole log: leave out --from");
        return exitUsage;
    }
    TWdTarget target;
    if (!ResolveOrComplain(o, text, target))
        return exitUsage;

    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status))
        return DeviceFailed("cannot read the status", target, session);
    const uint32_t total = status.logEntries;
    if (log.from > total && log.from > 1) {
        Complain("log: --from " + std::to_string(log.from) + " is past the end: the reset log has " +
                 LogEntriesText(total));
        return exitUsage;
    }
    // A count no reset log can reach is a broken reply, not a day's work.
    if (total - (log.from - 1) > WDG_LOG_ITEMS_MAX) {
        Complain("the device reports " + LogEntriesText(total) + ", more than a reset log holds (" +
                 std::to_string(WDG_LOG_ITEMS_MAX) + "); nothing was fetched" +
                 (log.clearAfter ? " or cleared" : ""));
        return exitFailed;
    }
    std::vector<TWDLogItemClient> items;
    items.reserve(total - (log.from - 1));
    unsigned resumes = 0;
    for (uint32_t index = log.from - 1; index < total;) {
        TWDLogItemClient item;
        if (session.GetLogEntry(index, item)) {
            items.push_back(item);
            ++index;
            continue;
        }
        // A dropped connection costs the entry in flight only: the next
        // request opens a new one and goes on from there. A silent or
        // garbling server is not asked again.
        if (session.LastError() == TWdError::Network && resumes < kLogResumesMax) {
            ++resumes;
            continue;
        }
        std::string where = "cannot read reset-log entry " + std::to_string(index + 1) + " of " +
                            std::to_string(total);
        if (resumes > 0)
            where += " after " + std::to_string(resumes) + " reconnect" + (resumes == 1 ? "" : "s");
        where += log.clearAfter ? " (nothing was written or cleared)" : " (nothing was written)";
        AddToHistory(target, items);
        return DeviceFailed(where, target, session);
    }
    AddToHistory(target, items);

    const std::string data = FormatLog(items, log.format);
    if (log.output.empty()) {
        Out(data);
        return exitOk;
    }
    std::string error;
    if (!WriteFileAtomically(log.output, data, error)) {
        Complain(error + (log.clearAfter ? "; the device's reset log was not cleared" : ""));
        return exitFailed;
    }
    if (!log.clearAfter)
        return exitOk;

    // Entries that arrived since the fetch are in no file: leave them all.
    TWDGStatus now;
    if (!session.GetStatus(now))
        return DeviceFailed("log saved to " + log.output + ", but not cleared: cannot read the status", target,
                            session);
    if (now.logEntries != total) {
        Complain("log saved to " + log.output + ", but not cleared: the device's reset log changed meanwhile (" +
                 std::to_string(total) + " saved, " + std::to_string(now.logEntries) + " now)");
        return exitFailed;
    }
    if (!session.ClearLog()) {
        Audit(target, ActionResult("clear_log", "no acknowledgement: " + session.ErrorText()));
        return DeviceFailed("log saved to " + log.output + ", but the clear request failed", target, session);
    }
    TWDGStatus after;
    if (!session.GetStatus(after)) {
        Audit(target, ActionResult("clear_log", "acknowledged, but the status could not be read back: " +
                                                    session.ErrorText()));
        return DeviceFailed("log saved to " + log.output +
                                " and clearing acknowledged, but the status could not be read back",
                            target, session);
    }
    TActionRecord audit = ActionResult("clear_log");
    if (after.logEntries != 0) {
        audit.result = "not_applied";
        audit.differences.push_back({"log_entries", 0, after.logEntries});
    }
    Audit(target, audit);
    if (after.logEntries != 0) {
        Complain("log saved to " + log.output +
                 "; the device acknowledged clearing it but still reports " + LogEntriesText(after.logEntries));
        return exitFailed;
    }
    Complain("saved " + LogEntriesText(total) + " to " + log.output + " and cleared the device's reset log");
    return exitOk;
}

int RunCheck(const TGlobalOptions& o, const std::string& text, const TCheckOptions& check)
{
    TThresholdRange warning;
    TThresholdRange critical;
    std::string error;
    if (!check.warning.empty() && !ParseThresholdRange(check.warning, warning, error)) {
        Out(CheckUnknownLine("", "-w: " + error));
        return csUnknown;
    }
    if (!check.critical.empty() && !ParseThresholdRange(check.critical, critical, error)) {
        Out(CheckUnknownLine("", "-c: " + error));
        return csUnknown;
    }
    const TCheckState stopResets = check.stopResets == "ok"         ? csOk
                                   : check.stopResets == "critical" ? csCritical
                                                                    : csWarning;
    TWdTarget target;
    if (!ResolveFor(o, text, target, error)) {
        Out(CheckUnknownLine("", error));
        return csUnknown;
    }
    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status)) {
        Out(CheckUnknownLine(target.fromList ? target.name : std::string(), session.ErrorText()));
        return csUnknown;
    }
    const TCheckState state = JudgeStatus(status, warning, critical, stopResets);
    Out(CheckLine(state, target.name, status, warning, critical));
    return state;
}
