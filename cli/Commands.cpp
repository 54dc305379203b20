/*
 * Carries out the commands that read, change and check watchdogs, and declares them on the command
 * line. The Add functions bind options to shared storage and give the command table a callback,
 * which runs after parsing with the values filled in. A run then finds its target through the
 * settings file, opens a session, talks to the device and returns the exit status. Commands that
 * change a device leave a record in the audit trail, and except for the host reset they read the
 * status back, since an acknowledgement alone does not show that a change took hold. Results go to
 * stdout and trouble to stderr, except in the monitoring check, which says its failures on stdout
 * too.
 */
#include "Commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "Audit.h"
#include "AtomicFile.h"
#include "CheckWindow.h"
#include "Clock.h"
#include "Config.h"
#include "DeviceActions.h"
#include "DeviceResets.h"
#include "Journal.h"
#include "Output.h"
#include "ServerCommands.h"
#include "StatusFormat.h"
#include "Thresholds.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "platform/System.h"

namespace {

// Names and error texts can hold bytes that are not valid UTF-8. The library's default is to throw
// from dump() on them; with this handler they come out as the replacement character and the
// command still prints its JSON.
constexpr nlohmann::ordered_json::error_handler_t kJsonErrors = nlohmann::ordered_json::error_handler_t::replace;
// New connections a log fetch may open after its connection dropped.

// Connections `status` of several watchdogs opens at once.
constexpr size_t kStatusConnectionsMax = 32;

// The settings file's list: exitOk; exitUsage with `error` when no file is
// named or found; exitFailed with `error` when it is there but cannot be read.
int ReadListFor(const TGlobalOptions& o, TWdListFile& list, std::string& error)
{
    std::string path;
    if (!SettingsPathFor(o.config, o.executablePath, path, error))
        return exitUsage;
    return ReadWatchdogList(path, list, error) ? exitOk : exitFailed;
}

// Reads the settings file and finds `text` in it or takes it as HOST:PORT.
// exitOk; exitFailed with `error` when the settings file cannot be read;
// exitUsage with `error` for anything the user has to change.
int ResolveFor(const TGlobalOptions& o, const std::string& text, TWdTarget& target, std::string& error)
{
    TWdListFile list;
    // This form, used throughout, relies on exitOk being 0: any other status counts as true and is
    // passed on unchanged, with `error` already filled.
    if (const int status = ReadListFor(o, list, error))
        return status;
    if (ResolveTarget(text, list, target, error) != TTargetError::None)
        return exitUsage;
    // The target was found in the part of the list that could be read, or was given as HOST:PORT,
    // so a list cut short is worth a warning here but does not stop the command.
    if (!list.cutShort.empty())
        Complain(list.cutShort);
    return exitOk;
}

// The same with the error on stderr.
int ResolveOrComplain(const TGlobalOptions& o, const std::string& text, TWdTarget& target)
{
    std::string error;
    const int status = ResolveFor(o, text, target, error);
    if (status != exitOk)
        Complain(error);
    return status;
}

// Rounds the option's seconds to whole milliseconds and keeps at least 1: 2.5 s gives 2500 ms,
// while 0.0004 s would round to 0 and becomes 1 ms.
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

// Says the failure and hands back exitFailed, so that a caller can report and leave in one return
// statement.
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
    // A target typed as HOST:PORT goes in with an empty name, so that the history does not take a
    // typed address for a name from the settings file.
    const TDeviceResetsResult r =
        RecordDeviceResets(directory, target.fromList ? target.name : std::string(),
                           HostPortText(target.host, target.port), items);
    if (!r.ok)
        Complain("the reset log was not added to the history: " + r.error);
}

// Any format other than csv and json is written as text. An empty log still gives valid output in
// each: the header line alone in CSV, an empty array in JSON, a sentence in text.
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
        // Said, so that an empty log is not taken for a command that failed.
        if (items.empty())
            out = "No entries.\n";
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

// How a clear-log request ended.
enum class TCleared { Yes, NoAcknowledgement, NoReadBack, EntriesLeft };

// Sends the clear-log request, reads the status back to see the log empty,
// and records the action in the audit trail; `left`: the entries the device
// still reports.
TCleared ClearLogAudited(TWdSession& session, const TWdTarget& target, uint32_t& left)
{
    // Each way out writes exactly one audit record before it returns, so callers only have to word
    // the message and must not audit again.
    if (!session.ClearLog()) {
        Audit(target, ActionResult("clear_log", "no acknowledgement: " + session.ErrorText()));
        return TCleared::NoAcknowledgement;
    }
    TWDGStatus after;
    if (!session.GetStatus(after)) {
        Audit(target, ActionResult("clear_log", "acknowledged, but the status could not be read back: " +
                                                    session.ErrorText()));
        return TCleared::NoReadBack;
    }
    // Set on this path alone: after a missing acknowledgement or a failed read-back the caller's
    // value is untouched and says nothing about the device.
    left = after.logEntries;
    TActionRecord audit = ActionResult("clear_log");
    // The count read back decides, not the acknowledgement. A reset logged between the clearing
    // and this read counts as well: one new entry gives left = 1 and the result "not_applied".
    if (left != 0) {
        audit.result = "not_applied";
        audit.differences.push_back({"log_entries", 0, left});
    }
    Audit(target, audit);
    return left == 0 ? TCleared::Yes : TCleared::EntriesLeft;
}

}  // namespace

int RunList(const TGlobalOptions& o, bool json)
{
    // With --server the answer comes from there, and the local settings file is not read by this
    // function.
    if (!o.server.empty())
        return RunListViaServer(o, json);
    std::string error;
    TWdListFile list;
    if (const int status = ReadListFor(o, list, error)) {
        Complain(error);
        return status;
    }
    // Printed before the test for a list cut short, so the entries that could be read reach stdout
    // even when the command then ends with exitFailed.
    Out(json ? WatchdogListJson(list).dump(2, ' ', false, kJsonErrors) + "\n" : WatchdogListText(list));
    // Not the whole list: a script must not take it for one.
    if (!list.cutShort.empty()) {
        Complain(list.cutShort);
        return exitFailed;
    }
    return exitOk;
}

namespace {

// The status of several watchdogs at once, one line (or JSON object) each.
int RunStatusOfMany(const TGlobalOptions& o, const std::vector<std::string>& texts, bool json)
{
    // Works in three stages: collect the targets, let a pool of threads fill one line per target,
    // then print the lines in the order of the targets. Nothing is printed to stdout before the
    // last thread has ended, so the output does not depend on which device answers first.
    std::string error;
    TWdListFile list;
    if (const int status = ReadListFor(o, list, error)) {
        Complain(error);
        return status;  // as for one TARGET
    }
    if (!list.cutShort.empty())
        Complain(list.cutShort);
    std::vector<TWdTarget> targets;
    if (texts.empty()) {
        for (const TWdEntry& e : list.entries) {
            TWdTarget t;
            t.name = e.name;
            t.host = e.address;
            // A port outside the range is stored as 0 rather than cut to 16 bits, where 70000
            // would turn into the plausible port 4464. The entry keeps its place in the list, and
            // the text in `problem` becomes its error line.
            t.port = e.port >= 1 && e.port <= 65535 ? static_cast<uint16_t>(e.port) : 0;
            t.fromList = true;
            t.problem = EndpointProblem(e.address, e.port);
            targets.push_back(t);
        }
    } else {
        // Every TARGET is known before anything is sent, as for one.
        for (const std::string& text : texts) {
            TWdTarget t;
            const TTargetError e = ResolveTarget(text, list, t, error);
            // A list entry with a bad address or port is let through, to be reported on its own
            // line beside the others. Any other error, such as an unknown name, ends the command
            // before a connection is opened.
            if (e != TTargetError::None && e != TTargetError::BadEntry) {
                Complain(error);
                return exitUsage;
            }
            targets.push_back(t);
        }
    }
    // A few connections at a time, so that a list of thousands with some
    // silent servers takes the time limit a few times, not once per watchdog.
    std::vector<std::string> lines(targets.size());
    // One char per target and not vector<bool>, which packs several flags into one byte: threads
    // that set neighbouring flags would then write to the same memory.
    std::vector<char> failed(targets.size(), 0);
    // Shared by the threads as the index of the next target nobody has taken. The atomic increment
    // gives each index to one thread, so the slots of `lines` and `failed` need no lock.
    std::atomic<size_t> next{0};
    // One thread's share: it takes the next index until the targets run out, so a thread held up
    // by a silent device costs the others nothing but its help. Everything it captures by
    // reference has to outlive the joins below.
    auto work = [&] {
        for (size_t i = next++; i < targets.size(); i = next++) {
            const TWdTarget& t = targets[i];
            // A target with a known problem skips the session altogether and goes straight to the
            // error line.
            std::string reason = t.problem;
            TWDGStatus status;
            if (reason.empty()) {
                TWdSession session(t.host, t.port, Timeout(o));
                if (session.GetStatus(status)) {
                    lines[i] = json ? StatusToJson(t, status).dump(-1, ' ', false, kJsonErrors)
                                    : StatusLine(t, status);
                    continue;
                }
                reason = "cannot read the status: " + session.ErrorText();
            }
            failed[i] = 1;
            if (json) {
                nlohmann::ordered_json f;
                f["name"] = t.name;
                f["address"] = t.host;
                f["port"] = t.port;
                f["error"] = reason;
                // An indent of -1 keeps the object on a single line, which a reader that takes one
                // object per line depends on.
                lines[i] = f.dump(-1, ' ', false, kJsonErrors);
            } else {
                lines[i] = StatusLineWho(t) + ": " + PrintableText(reason);
            }
        }
    };
    // 5 targets get 5 workers and 1000 get 32. An empty list still gives 1, which finds no work,
    // and the command then prints nothing and ends with exitOk.
    const size_t workers = std::min<size_t>(kStatusConnectionsMax, std::max<size_t>(1, targets.size()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is a worker too: for 32 workers 31 threads are
    // created, and a single target needs none.
    for (size_t k = 1; k < workers; ++k)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();
    bool anyFailed = false;
    // The joins above make the slots written by the threads visible here, so they are read without
    // further care. One failed target is enough for exitFailed, but the lines of the others are
    // printed all the same.
    for (size_t i = 0; i < lines.size(); ++i) {
        Out(lines[i] + "\n");
        anyFailed = anyFailed || failed[i] != 0;
    }
    return anyFailed ? exitFailed : exitOk;
}

}  // namespace

// No TARGET means the whole list, so both none and several take the path with one line per
// watchdog. Exactly one gets the full status, and its JSON is indented, where the other path keeps
// each object on one line.
int RunStatus(const TGlobalOptions& o, const std::vector<std::string>& texts, bool json)
{
    if (!o.server.empty() && texts.size() != 1) {
        Complain("status --server reads one TARGET at a time");
        return exitUsage;
    }
    if (texts.size() != 1)
        return RunStatusOfMany(o, texts, json);
    const std::string& text = texts.front();
    if (!o.server.empty())
        return RunStatusViaServer(o, text, json);
    TWdTarget target;
    if (const int status = ResolveOrComplain(o, text, target))
        return status;
    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status))
        return DeviceFailed("cannot read the status", target, session);
    Out(json ? StatusToJson(target, status).dump(2, ' ', false, kJsonErrors) + "\n" : StatusText(target, status));
    return exitOk;
}

// Collects the given options, reads the current status, lays the new values over it, sends them
// with a mask that names them, and reads the status again to compare. Success needs that
// comparison to come out even; an acknowledgement is not enough.
int RunSet(const TGlobalOptions& o, const std::string& text, const TSetOptions& set)
{
    std::vector<TSettingField> fields;
    if (set.hasTriggerTime)
        fields.push_back({"trigger_time", sfTriggerTime, set.triggerTime});
    // 0 is a permitted reset time, so the value cannot show whether the option was given; the
    // separate flag does. The two switches use an empty string for the same purpose.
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
    if (const int status = ResolveOrComplain(o, text, target))
        return status;
    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus values;
    // One record is built up along the way. The requested values go in before the first contact,
    // so that even a try that never got to send says what was wanted.
    TActionRecord audit = ActionResult("set");
    for (const TSettingField& f : fields)
        audit.sent.emplace_back(f.key, f.sent);
    // Read first so that `values` holds the device's own settings in the fields the user did not
    // name. When this fails nothing has been sent, and the record says so.
    if (!session.GetStatus(values)) {
        audit.result = "failed";
        audit.reason = "nothing sent: cannot read the status before setting: " + session.ErrorText();
        Audit(target, audit);
        return DeviceFailed("cannot read the status before setting", target, session);
    }

    // Each requested field sets its bit in the mask and its value in `values`. With --reset-time 0
    // --beeping off, two bits are set, and both zeros count as values to send because the mask
    // names them.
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
    // Built as the yardstick for the comparisons after the read-back; the sending itself is done
    // by the session from the same mask and values. Both must therefore stay unchanged between
    // here and SetSettings.
    const TWDGProtocol request = TWDGProtocol::SettingsRequest(mask, values, false, false);
    if (!session.SetSettings(mask, values)) {
        Audit(target, ActionResult("set", "no acknowledgement: " + session.ErrorText()));
        return DeviceFailed("no acknowledgement for the settings (they may or may not be applied)", target, session);
    }
    // Kept apart from `values`, which holds what was asked for: reading back into the same object
    // would lose that.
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

    // These are the differences told to the user, one line each on stderr. With two settings sent
    // and one of them not taken, the summary reads "did not apply 1 of 2" and nothing goes to
    // stdout.
    const std::vector<TSettingDifference> differing = SettingsNotTaken(request, after);
    for (const TSettingDifference& d : differing)
        platform::WriteText(stderr, FieldDifferenceText(d) + "\n");
    if (!differing.empty()) {
        Complain("the device acknowledged the settings but did not apply " + std::to_string(differing.size()) +
                 " of " + std::to_string(fields.size()));
        return exitFailed;
    }
    for (const TSettingField& f : fields)
        Out(FieldText(f) + "\n");
    return exitOk;
}

// Asks for the reset and takes the acknowledgement as the outcome; unlike the other changes it
// does not read the status back. The test for --yes comes before the settings file is looked at,
// so a refused command cannot fail for another reason.
int RunReset(const TGlobalOptions& o, const std::string& text, bool yes)
{
    if (!Confirmed(yes, "reset", "resets the watchdog's host now"))
        return exitUsage;
    TWdTarget target;
    if (const int status = ResolveOrComplain(o, text, target))
        return status;
    TWdSession session(target.host, target.port, Timeout(o));
    // The host goes down with the reset, possibly with its watchdog server:
    // the acknowledgement is all there is to wait for.
    const bool acknowledged = session.SetSettings(sfResetNow, TWDGStatus(), true, false);
    // An empty reason makes the record "ok", any other text makes it "failed". After a missing
    // acknowledgement "failed" describes the request: the host may still have been reset, as the
    // message below says.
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
    if (const int status = ResolveOrComplain(o, text, target))
        return status;
    TWdSession session(target.host, target.port, Timeout(o));
    TActionRecord audit = ActionResult("clear_counters");
    audit.sent.emplace_back("clear_counters", 1);
    // The mask names the clearing alone, so the empty status passed along carries no settings the
    // user asked for.
    if (!session.SetSettings(sfClearCounters, TWDGStatus(), false, true)) {
        // ActionResult returns a fresh record, so what was sent has to be entered again after it
        // replaces the first one.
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
        // The record turns to "not_applied" with the wanted count 0 beside the reported one,
        // before it is written below. The same test after the writing then only words the message
        // and the exit status.
        audit.result = "not_applied";
        audit.differences.push_back({"resets_count", 0, after.resetsCount});
    }
    Audit(target, audit);
    if (after.resetsCount != 0) {
        Complain("the device acknowledged clearing the counters but still reports " +
                 std::to_string(after.resetsCount) + " resets");
        return exitFailed;
    }
    // The triggers count is printed as read back and need not be 0: a device triggered right after
    // the clearing may already report 1.
    Out(PrintableText(target.name) + ": counters cleared (resets 0, triggers " + std::to_string(after.triggersCount) +
        ")\n");
    return exitOk;
}

// Clears without fetching first, so the entries are gone from the device afterwards; the refusal
// text points to the command that saves them.
int RunClearLog(const TGlobalOptions& o, const std::string& text, bool yes)
{
    if (!Confirmed(yes, "clear-log",
                   "deletes the watchdog's reset log (to keep it, use: log TARGET --output FILE --clear-after)"))
        return exitUsage;
    TWdTarget target;
    if (const int status = ResolveOrComplain(o, text, target))
        return status;
    TWdSession session(target.host, target.port, Timeout(o));
    uint32_t left = 0;
    // The audit record is already written when this switch is reached; the cases differ in message
    // and exit status. `left` has a meaning under EntriesLeft, and 0 is just its starting value in
    // the failed cases.
    switch (ClearLogAudited(session, target, left)) {
    case TCleared::NoAcknowledgement:
        return DeviceFailed("no acknowledgement for clearing the reset log", target, session);
    case TCleared::NoReadBack:
        return DeviceFailed("clearing acknowledged, but the status could not be read back", target, session);
    case TCleared::EntriesLeft:
        Complain("the device acknowledged clearing the reset log but still reports " + LogEntriesText(left));
        return exitFailed;
    case TCleared::Yes:
        break;
    }
    Out(PrintableText(target.name) + ": reset log cleared\n");
    return exitOk;
}

// The order protects the entries: fetch, add to the history, write the file, read the status
// again, and clear last. Every failure before the clearing returns with the device's log as it
// was, so a new step that can fail belongs ahead of it.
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
    std::string format;
    {
        std::string error;
        if (!OutputFormat(log.format, log.output, "text", format, error)) {
            Complain("log: " + error);
            return exitUsage;
        }
    }
    TWdTarget target;
    if (const int status = ResolveOrComplain(o, text, target))
        return status;

    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status))
        return DeviceFailed("cannot read the status", target, session);
    // Fixed for the whole run, so entries that arrive during the fetch are left for the next one.
    // With 10 entries, --from 8 fetches indexes 7 to 9, and --from 25 gives first = min(25, 11) =
    // 11, which leaves 0 to fetch. The sum is taken in 64 bits because total + 1 could wrap to 0
    // in 32.
    const uint32_t total = status.logEntries;
    // Past the end is no entries, not an error: a script that asks for what
    // came since its last run gets nothing new.
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(log.from, static_cast<uint64_t>(total) + 1));
    // A count no reset log can reach is a broken reply, not a day's work.
    if (total - (first - 1) > WDG_LOG_ITEMS_MAX) {
        Complain("the device reports " + LogEntriesText(total) + ", more than a reset log holds (" +
                 std::to_string(WDG_LOG_ITEMS_MAX) + "); nothing was fetched" +
                 (log.clearAfter ? " or cleared" : ""));
        return exitFailed;
    }
    std::vector<TWDLogItemClient> items;
    // The limit tested above also bounds this allocation, which would otherwise follow whatever
    // count the device reports.
    items.reserve(total - (first - 1));
    // The positions here count from 0 and `total` is one past the last entry, whereas --from and
    // the messages count from 1.
    const TLogRead read = ReadLogEntries(session, first - 1, total, items);
    if (!read.ok) {
        // failedAt counts from 0 like the fetch, so a failure at 41 is reported as entry 42.
        std::string where = "cannot read reset-log entry " + std::to_string(read.failedAt + 1) + " of " +
                            std::to_string(total);
        if (read.resumes > 0)
            where += " after " + std::to_string(read.resumes) + " reconnect" + (read.resumes == 1 ? "" : "s");
        where += log.clearAfter ? " (nothing was written or cleared)" : " (nothing was written)";
        // Entries received before the failure still go into the history, although the command
        // itself writes out none of them: a partial log on stdout or in FILE could be taken for a
        // whole one.
        AddToHistory(target, items);
        return DeviceFailed(where, target, session);
    }
    // Done before the output, so an unwritable FILE does not keep the fetched entries out of the
    // history.
    AddToHistory(target, items);

    const std::string data = FormatLog(items, format);
    if (log.output.empty()) {
        Out(data);
        return exitOk;
    }
    std::string error;
    // A failed write returns here, ahead of the clearing: at this point the device may hold the
    // only full copy of the log.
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
    // The file holds `total` entries. If 40 were saved and the device now reports 41, clearing
    // would delete one that was not saved, so the log is left alone and the command fails.
    if (now.logEntries != total) {
        Complain("log saved to " + log.output + ", but not cleared: the device's reset log changed meanwhile (" +
                 std::to_string(total) + " saved, " + std::to_string(now.logEntries) + " now)");
        return exitFailed;
    }
    // From here on the file is complete, and each message says so: the exit status reports the
    // clearing, not the saving.
    uint32_t left = 0;
    switch (ClearLogAudited(session, target, left)) {
    case TCleared::NoAcknowledgement:
        return DeviceFailed("log saved to " + log.output + ", but the clear request failed", target, session);
    case TCleared::NoReadBack:
        return DeviceFailed("log saved to " + log.output +
                                " and clearing acknowledged, but the status could not be read back",
                            target, session);
    case TCleared::EntriesLeft:
        Complain("log saved to " + log.output + "; the device acknowledged clearing it but still reports " +
                 LogEntriesText(left));
        return exitFailed;
    case TCleared::Yes:
        break;
    }
    // Goes out through Complain although it is good news: the entries went to FILE, and stdout
    // stays empty as it does for --output without --clear-after.
    Complain("saved " + LogEntriesText(total) + " to " + log.output + " and cleared the device's reset log");
    return exitOk;
}

// Ends in one line on stdout and a check state as exit status, whatever happens; the errors of
// options and settings become UNKNOWN lines in place of the usual exit codes. The thresholds and
// the window are parsed first, so a mistake in them shows before the device is contacted.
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
    // 0 stands for no window: a parsed one is at least 1 s, so the later test for more than 0 is
    // enough.
    int64_t windowSeconds = 0;
    if (!check.resetsWithin.empty() && !ParseWindow(check.resetsWithin, windowSeconds, error)) {
        Out(CheckUnknownLine("", "--resets-within: " + error));
        return csUnknown;
    }
    // Turns an option's word into a state. A word other than the three named here, "unknown" among
    // them, gives csUnknown.
    auto stateOf = [](const std::string& word) {
        return word == "ok" ? csOk : word == "critical" ? csCritical : word == "warning" ? csWarning : csUnknown;
    };
    const TCheckState stopResets = stateOf(check.stopResets);
    TWdTarget target;
    // Resolves without the variant that complains, because that one writes its error to stderr,
    // where a monitoring system reading stdout would miss it.
    if (ResolveFor(o, text, target, error) != exitOk) {
        Out(CheckUnknownLine("", error));
        return csUnknown;
    }
    const std::string address = HostPortText(target.host, target.port);
    // Taken once, so that the maintenance and the reset window are judged for the same moment,
    // however long the device takes to answer.
    const int64_t nowMs = UnixMs();
    // Looked up before the connection, since a device that does not answer needs it as well to
    // settle its state.
    const TCheckMaintenance maintenance = CheckMaintenance(check.maintenanceDir, address, nowMs);
    // Planned work: stopped resets, and a host down for it, are expected.
    const bool inMaintenance = maintenance.covered && !maintenance.overdue;
    const TCheckState maintenanceState = stateOf(check.maintenance);

    TWdSession session(target.host, target.port, Timeout(o));
    TWDGStatus status;
    if (!session.GetStatus(status)) {
        // Maintenance replaces the --down state altogether. With the defaults, no answer is OK
        // during maintenance and UNKNOWN otherwise; an overdue maintenance counts as otherwise,
        // though its text still appears in the line.
        const TCheckState state = inMaintenance ? maintenanceState : stateOf(check.down);
        Out(CheckDownLine(state, maintenance.text, target.fromList ? target.name : std::string(),
                          session.ErrorText()));
        return state;
    }
    TCheckLineExtra extra;
    extra.before = maintenance.text;
    // A copy to judge by: the window may replace its resets count, while `status` keeps the
    // lifetime count the device reported for the output line.
    TWDGStatus judged = status;
    if (windowSeconds > 0) {
        const TWindowResets w =
            ResetsWithin(session, status, target.fromList ? target.name : std::string(), address, windowSeconds,
                         nowMs, TJournal::DefaultDirectory());
        // Without a count there is nothing to hold against the ranges, and falling back to the
        // lifetime count would judge something the user did not ask about.
        if (!w.ok) {
            Out(CheckUnknownLine(target.name, "cannot count the resets within " + check.resetsWithin + ": " + w.note));
            return csUnknown;
        }
        extra.window = true;
        extra.windowResets = w.resets;
        extra.windowText = check.resetsWithin;
        extra.source = w.source;
        extra.note = w.note;
        // The window's count has 64 bits and the status field 32; the minimum holds a larger count
        // at the top of the range, where a plain cast would wrap to a small number.
        judged.resetsCount = static_cast<uint32_t>(std::min<uint64_t>(w.resets, UINT32_MAX));
    }
    // Maintenance excuses stopped resets here, but the ranges for the resets count still apply.
    TCheckState state = JudgeStatus(judged, warning, critical, inMaintenance ? csOk : stopResets);
    // Only raises the state, and needs the states numbered by severity. With --maintenance warning
    // an OK becomes WARNING, while a CRITICAL from the resets count stays CRITICAL.
    if (inMaintenance && maintenanceState > state)
        state = maintenanceState;
    Out(CheckLine(state, target.name, status, warning, critical, extra));
    return state;
}

// ---- The command line -------------------------------------------------------

namespace {

constexpr const char* kTargetHelp = "Watchdog name or HOST:PORT";

// What the commands of one family on one watchdog are given; kept alive by
// their runs, since the command line is parsed after they are declared.
struct TTargetArgs {
    std::string target;  // TARGET
    bool yes = false;    // --yes of a command that changes the device
    bool json = false;   // status --json
};

// A command with its TARGET argument.
CLI::App* TargetCommand(CLI::App& app, const char* name, const char* description, std::string& target)
{
    // CLI11 keeps a reference to `target` and fills it during parsing, so the string must still
    // exist then. The empty type name keeps the word for its type out of the help text.
    CLI::App* command = app.add_subcommand(name, description);
    command->add_option("TARGET", target, kTargetHelp)->required()->type_name("");
    return command;
}

// A command that changes the device for good: TARGET and --yes.
void AddConfirmedCommand(CLI::App& app, TCommandTable& commands, const char* name, const char* description,
                         const char* yesHelp, int (*run)(const TGlobalOptions&, const std::string&, bool))
{
    // Shared with the callback below, which holds the storage beyond the end of this function: the
    // options write into it when the command line is parsed, and the run reads it after that.
    auto a = std::make_shared<TTargetArgs>();
    CLI::App* command = TargetCommand(app, name, description, a->target);
    command->add_flag("--yes", a->yes, yesHelp);
    commands.Add(command, [a, run](const TGlobalOptions& o) { return run(o, a->target, a->yes); });
}

}  // namespace

void AddShowCommands(CLI::App& app, TCommandTable& commands)
{
    auto listJson = std::make_shared<bool>(false);
    CLI::App* list = app.add_subcommand("list", "The watchdogs of the settings file: name, address, port");
    list->add_flag("--json", *listJson, "Print one JSON object");
    commands.Add(list, [listJson](const TGlobalOptions& o) { return RunList(o, *listJson); });

    // TARGET is not marked as required here, so none given leaves the vector empty, which
    // RunStatus takes as the whole list.
    auto targets = std::make_shared<std::vector<std::string>>();
    auto json = std::make_shared<bool>(false);
    CLI::App* status = app.add_subcommand(
        "status", "Read the status once: of one TARGET in full, or one line each of several (default: every one "
                  "of the settings file)");
    status->add_option("TARGET", *targets, "Watchdog names or HOST:PORT")->type_name("");
    status->add_flag("--json", *json,
                     "Print JSON with snake_case keys: one object, or with several watchdogs one object a line");
    commands.Add(status, [targets, json](const TGlobalOptions& o) { return RunStatus(o, *targets, *json); });
}

void AddChangeCommands(CLI::App& app, TCommandTable& commands)
{
    auto a = std::make_shared<TTargetArgs>();
    auto set = std::make_shared<TSetOptions>();
    CLI::App* setCmd = TargetCommand(
        app, "set", "Send only the given settings, read them back and compare (exit 1 when the device differs)",
        a->target);
    // The option itself is kept because its count can be asked once parsing is done. The pointer
    // belongs to the command, so the callback may use it as long as `app` exists.
    CLI::Option* triggerTime =
        setCmd->add_option("--trigger-time", set->triggerTime, "Trigger time, in the device's unit (10-2147483647)")
            ->check(CLI::Range(10u, 2147483647u).description(""))
            ->type_name("N");
    CLI::Option* resetTime =
        setCmd->add_option("--reset-time", set->resetTime, "Reset time, in the device's unit (0-2147483647)")
            ->check(CLI::Range(0u, 2147483647u).description(""))
            ->type_name("N");
    // Has no default on purpose: the string stays empty when the option is left out, and RunSet
    // then does not touch the setting. A default here would send it every time.
    setCmd->add_option("--beeping", set->beeping, "Beeping on or off")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    setCmd->add_option("--stop-resets", set->stopResets, "Stop resets on or off")
        ->check(CLI::IsMember({"on", "off"}).description(""))
        ->type_name("on|off");
    commands.Add(setCmd, [a, set, triggerTime, resetTime](const TGlobalOptions& o) {
        // Filled in when the command runs, since before parsing every count is 0.
        set->hasTriggerTime = triggerTime->count() > 0;
        set->hasResetTime = resetTime->count() > 0;
        return RunSet(o, a->target, *set);
    });

    AddConfirmedCommand(app, commands, "reset", "Reset the watchdog's host now (needs --yes)",
                        "Really reset the host", RunReset);
    AddConfirmedCommand(app, commands, "clear-counters", "Set the resets and triggers counts to 0 (needs --yes)",
                        "Really clear the counters", RunClearCounters);
}

void AddLogCommands(CLI::App& app, TCommandTable& commands)
{
    auto a = std::make_shared<TTargetArgs>();
    auto log = std::make_shared<TLogOptions>();
    CLI::App* logCmd = TargetCommand(app, "log", "Fetch the reset log from --from to the end", a->target);
    // The lower bound of 1 matters to RunLog, which subtracts 1 from the number to get an index,
    // and the default of 1 is what its --clear-after test takes as the whole log.
    logCmd->add_option("--from", log->from, "First entry, counted from 1 as in the window")
        ->check(CLI::Range(1u, 4294967295u).description(""))
        ->default_val(1)
        ->type_name("N");
    // Left empty when not given, so that RunLog can pass it to OutputFormat together with the file
    // name and let the extension decide.
    logCmd->add_option("--format", log->format,
                       "text (the window's lines), csv or json (default: from --output's extension .csv or .json, "
                       "else text; a contradicting extension is refused)")
        ->check(CLI::IsMember({"text", "csv", "json"}).description(""))
        ->type_name("text|csv|json");
    logCmd->add_option("--output", log->output,
                       "Write to FILE (atomically: a temporary file renamed into place); FILE.csv is CSV, FILE.json "
                       "JSON unless --format says otherwise")
        ->type_name("FILE");
    logCmd->add_flag("--clear-after", log->clearAfter,
                     "Clear the device's log once every entry is received and FILE is on disk (needs --output)");
    commands.Add(logCmd, [a, log](const TGlobalOptions& o) { return RunLog(o, a->target, *log); });

    AddConfirmedCommand(app, commands, "clear-log", "Delete the device's reset log (needs --yes)",
                        "Really delete the reset log", RunClearLog);
}

void AddCheckCommand(CLI::App& app, TCommandTable& commands)
{
    auto a = std::make_shared<TTargetArgs>();
    auto check = std::make_shared<TCheckOptions>();
    CLI::App* checkCmd = TargetCommand(
        app, "check", "Monitoring check: one line with performance data; exit 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN",
        a->target);
    checkCmd->add_option("-w,--warning", check->warning,
                         "Warning range for the resets count (10, 10:, ~:10, 10:20, @10:20)")
        ->type_name("RANGE");
    checkCmd->add_option("-c,--critical", check->critical, "Critical range for the resets count")->type_name("RANGE");
    // The permitted words of this option and of --down and --maintenance have to match those
    // RunCheck translates: a new word added here alone would be judged as UNKNOWN.
    checkCmd->add_option("--stop-resets", check->stopResets, "State while resets are stopped: ok, warning or critical")
        ->check(CLI::IsMember({"ok", "warning", "critical"}).description(""))
        ->default_val("warning")
        ->type_name("ok|warning|critical");
    checkCmd->add_option("--resets-within", check->resetsWithin,
                         "Apply -w/-c to the resets within this window (24h, 7d, 90m) instead of the lifetime "
                         "count: from the device's reset log, or the event journal when the log cannot be read")
        ->type_name("DURATION");
    checkCmd->add_option("--down", check->down, "State when the watchdog does not answer: critical, warning or unknown")
        ->check(CLI::IsMember({"critical", "warning", "unknown"}).description(""))
        ->default_val("unknown")
        ->type_name("critical|warning|unknown");
    checkCmd->add_option("--maintenance", check->maintenance,
                         "State while a maintenance covers the watchdog (its stopped resets, or no answer, are "
                         "expected then): ok or warning")
        ->check(CLI::IsMember({"ok", "warning"}).description(""))
        ->default_val("ok")
        ->type_name("ok|warning");
    // Left empty by default, which CheckMaintenance takes as the state directory of the user
    // running the check. A monitoring system under another account needs this option to see the
    // records of the people doing the work.
    checkCmd->add_option("--maintenance-dir", check->maintenanceDir,
                         "The maintenance records (default: $XDG_STATE_HOME/sentrova/maintenance of this user)")
        ->type_name("DIR");
    // A monitoring system reads stdout and takes any other status for a
    // verdict on the watchdog: a broken check command line is UNKNOWN.
    commands.Add(
        checkCmd, [a, check](const TGlobalOptions& o) { return RunCheck(o, a->target, *check); },
        [](const std::string& error) {
            Out("WATCHDOG UNKNOWN - " + error + "\n");
            return static_cast<int>(csUnknown);
        },
        csUnknown);
}
