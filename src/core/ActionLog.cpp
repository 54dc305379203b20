// The audit trail as JSON lines.
#include "ActionLog.h"

#include <pwd.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

int64_t NowUnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TActionLog::TActionLog(std::string directory) : file(std::move(directory), ACTION_LOG_FILE_NAME) {}

std::string TActionLog::LoginName()
{
    // The account the process runs as: what LOGNAME says can be anything.
    struct passwd pw;
    struct passwd* found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_name != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(geteuid());
}

std::string TActionLog::HostName()
{
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0)
        return std::string();
    return buf;
}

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
        for (const TActionDifference& d : r.differences)
            diffs[d.field] = {{"sent", d.sent}, {"device", d.device}};
        j["differences"] = diffs;
    }
    if (!r.reason.empty())
        j["reason"] = r.reason;
    if (r.maintenance.Present())
        j["maintenance"] = MaintenanceNoteJson<json>(r.maintenance);
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

bool TActionLog::FromLine(const std::string& line, TActionRecord& r)
{
    json j;
    int64_t unixMs = 0;
    if (!ReadJsonLine(line, j, unixMs))
        return false;
    r = TActionRecord();
    r.unixMs = unixMs;
    r.user = JsonText(j, "user");
    r.host = JsonText(j, "host");
    r.program = JsonText(j, "program");
    r.watchdog = JsonText(j, "watchdog");
    r.address = JsonText(j, "address");
    r.action = JsonText(j, "action");
    r.result = JsonText(j, "result");
    r.reason = JsonText(j, "reason");
    const auto sent = j.find("sent");
    if (sent != j.end() && sent->is_object())
        for (const auto& field : sent->items())
            if (field.value().is_number_unsigned())
                r.sent.emplace_back(field.key(), field.value().get<uint64_t>());
    const auto diffs = j.find("differences");
    if (diffs != j.end() && diffs->is_object())
        for (const auto& field : diffs->items()) {
            uint64_t sentValue = 0;
            uint64_t device = 0;
            if (field.value().is_object() && JsonUnsigned(field.value(), "sent", sentValue) &&
                JsonUnsigned(field.value(), "device", device))
                r.differences.push_back({field.key(), sentValue, device});
        }
    const auto m = j.find("maintenance");
    if (m != j.end())
        MaintenanceNoteFromJson(*m, r.maintenance);
    return true;
}

bool TActionLog::Append(TActionRecord r)
{
    if (r.unixMs == 0)
        r.unixMs = NowUnixMs();
    if (r.user.empty())
        r.user = LoginName();
    if (r.host.empty())
        r.host = HostName();
    const std::string line = ToLine(r);
    std::lock_guard<std::mutex> g(lock);
    return file.Append(line);
}

std::string TActionLog::ErrorText() const
{
    std::lock_guard<std::mutex> g(lock);
    return file.ErrorText();
}

std::vector<TActionDifference> SettingsDifferences(const TWDGProtocol& request, const TWDGStatus& held)
{
    std::vector<TActionDifference> diffs;
    for (const TSettingDifference& d : SettingsNotTaken(request, held))
        diffs.push_back({d.key, d.sent, d.held});
    return diffs;
}
