// The audit trail as JSON lines.
#include "ActionLog.h"

#include <chrono>

#include "Clock.h"
#include "JsonLine.h"
#include "platform/System.h"

namespace {

using json = nlohmann::ordered_json;

}  // namespace

TActionLog::TActionLog(std::string directory) : file(std::move(directory), ACTION_LOG_FILE_NAME) {}

std::string TActionLog::LoginName()
{
    // The account the process runs as: what LOGNAME says can be anything.
    return platform::UserName();
}

std::string TActionLog::HostName()
{
    return platform::HostName();
}

// The ordered JSON type writes members in the order they are set here. "sent" is written even when
// empty, as {}, while "differences", "reason" and "maintenance" appear only when there is
// something to tell.
std::string TActionLog::ToLine(const TActionRecord& r)
{
    json j;
    j["time"] = IsoUtcMs(r.unixMs);
    j["unix_ms"] = r.unixMs;
    j["user"] = r.user;
    j["host"] = r.host;
    j["program"] = r.program;
    j["watchdog"] = r.watchdog;
    j["address"] = r.address;
    j["action"] = r.action;
    json sent = json::object();
    for (const auto& field : r.sent)
        sent[field.first] = field.second;
    j["sent"] = sent;
    j["result"] = r.result;
    if (!r.differences.empty()) {
        json diffs = json::object();
        // Keyed by field name: a 30 sent where the device holds 60 becomes "trigger_time":
        // {"sent": 30, "device": 60}.
        for (const TActionDifference& d : r.differences)
            diffs[d.field] = {{"sent", d.sent}, {"device", d.device}};
        j["differences"] = diffs;
    }
    if (!r.reason.empty())
        j["reason"] = r.reason;
    if (r.maintenance.Present())
        j["maintenance"] = MaintenanceNoteJson<json>(r.maintenance);
    return JsonLineText(j);
}

// Fills a local record and moves it to `r` only at the end, so a line that is refused leaves the
// caller's record unchanged.
bool TActionLog::FromLine(const std::string& line, TActionRecord& r)
{
    TActionRecord read;
    simdjson::dom::object j;
    if (!ReadJsonLine(line, false, read.unixMs,
                      {{"user", &read.user}, {"host", &read.host}, {"program", &read.program},
                       {"watchdog", &read.watchdog}, {"address", &read.address}, {"action", &read.action},
                       {"result", &read.result}, {"reason", &read.reason}},
                      j))
        return false;
    // The parser keeps the members' order: "sent" lists the fields as sent.
    simdjson::dom::object sent;
    // A missing "sent", or one that is not an object, leaves the list empty without refusing the
    // line.
    if (j["sent"].get_object().get(sent) == simdjson::SUCCESS)
        for (const simdjson::dom::key_value_pair field : sent) {
            uint64_t value = 0;
            // A value that is not an unsigned integer is passed over. The key is copied because it
            // is a view into the parser's memory.
            if (field.value.get_uint64().get(value) == simdjson::SUCCESS)
                read.sent.emplace_back(std::string(field.key), value);
        }
    simdjson::dom::object diffs;
    if (j["differences"].get_object().get(diffs) == simdjson::SUCCESS)
        for (const simdjson::dom::key_value_pair field : diffs) {
            simdjson::dom::object d;
            uint64_t sentValue = 0;
            uint64_t device = 0;
            // A difference counts only when both numbers can be read; otherwise that field is
            // skipped and the rest still load.
            if (field.value.get_object().get(d) == simdjson::SUCCESS && JsonUnsigned(d, "sent", sentValue) &&
                JsonUnsigned(d, "device", device))
                read.differences.push_back({std::string(field.key), sentValue, device});
        }
    ReadMaintenanceNote(j, read.maintenance);
    r = std::move(read);
    return true;
}

// Works on its own copy of the record, so the caller does not see the values filled in. A time of
// 0 means "not set" and becomes the current time.
bool TActionLog::Append(TActionRecord r)
{
    if (r.unixMs == 0)
        r.unixMs = UnixMs();
    if (r.user.empty())
        r.user = LoginName();
    if (r.host.empty())
        r.host = HostName();
    // The line is composed before the lock is taken, so threads wait for each other only during
    // the file write.
    const std::string line = ToLine(r);
    std::lock_guard<std::mutex> g(lock);
    return file.Append(line);
}

// Returns a copy made under the lock, since an Append in another thread may change the text once
// the lock is released.
std::string TActionLog::ErrorText() const
{
    std::lock_guard<std::mutex> g(lock);
    return file.ErrorText();
}

// Keeps the order SettingsNotTaken gives; its `held` value becomes `device` in the record. An
// empty result means it found no difference.
std::vector<TActionDifference> SettingsDifferences(const TWDGProtocol& request, const TWDGStatus& held)
{
    std::vector<TActionDifference> diffs;
    for (const TSettingDifference& d : SettingsNotTaken(request, held))
        diffs.push_back({d.key, d.sent, d.held});
    return diffs;
}
