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

std::string Text(const json& j, const char* key)
{
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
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
    const json j = json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return false;
    const auto ms = j.find("unix_ms");
    if (ms == j.end() || !ms->is_number_integer())
        return false;
    r = TActionRecord();
    r.unixMs = ms->get<int64_t>();
    r.user = Text(j, "user");
    r.host = Text(j, "host");
    r.program = Text(j, "program");
    r.watchdog = Text(j, "watchdog");
    r.address = Text(j, "address");
    r.action = Text(j, "action");
    r.result = Text(j, "result");
    r.reason = Text(j, "reason");
    const auto sent = j.find("sent");
    if (sent != j.end() && sent->is_object())
        for (const auto& field : sent->items())
            if (field.value().is_number_unsigned())
                r.sent.emplace_back(field.key(), field.value().get<uint64_t>());
    const auto diffs = j.find("differences");
    if (diffs != j.end() && diffs->is_object())
        for (const auto& field : diffs->items()) {
            const json& d = field.value();
            if (!d.is_object())
                continue;
            const auto s = d.find("sent");
            const auto v = d.find("device");
            if (s != d.end() && v != d.end() && s->is_number_unsigned() && v->is_number_unsigned())
                r.differences.push_back({field.key(), s->get<uint64_t>(), v->get<uint64_t>()});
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

namespace {

struct TSettingKey {
    const char* key;
    uint32_t bit;
};
constexpr TSettingKey kSettings[] = {
    {"trigger_time", sfTriggerTime}, {"reset_time", sfResetTime}, {"beeping", sfBeeping}, {"stop_resets", sfStopResets}};

uint64_t SentValue(const TWDGProtocol& f, uint32_t bit)
{
    switch (bit) {
    case sfTriggerTime:
        return f.GetU32(WDGOfs::SetTriggerTime);
    case sfResetTime:
        return f.GetU32(WDGOfs::SetResetTime);
    case sfBeeping:
        return f.bytes[WDGOfs::SetBeeping] != 0 ? 1 : 0;
    default:
        return f.bytes[WDGOfs::SetStopResets] != 0 ? 1 : 0;
    }
}

uint64_t HeldValue(const TWDGStatus& s, uint32_t bit)
{
    switch (bit) {
    case sfTriggerTime:
        return s.triggerTime;
    case sfResetTime:
        return s.resetTime;
    case sfBeeping:
        return s.beeping != 0 ? 1 : 0;
    default:
        return s.stopResets != 0 ? 1 : 0;
    }
}

}  // namespace

std::vector<std::pair<std::string, uint64_t>> SentSettings(const TWDGProtocol& request)
{
    std::vector<std::pair<std::string, uint64_t>> sent;
    if (request.Command() != cmdSetSettings)
        return sent;
    const uint32_t mask = request.GetU32(WDGOfs::SetMask);
    for (const TSettingKey& k : kSettings)
        if (mask & k.bit)
            sent.emplace_back(k.key, SentValue(request, k.bit));
    return sent;
}

std::vector<TActionDifference> SettingsDifferences(const TWDGProtocol& request, const TWDGStatus& held)
{
    std::vector<TActionDifference> diffs;
    if (request.Command() != cmdSetSettings)
        return diffs;
    const uint32_t mask = request.GetU32(WDGOfs::SetMask);
    for (const TSettingKey& k : kSettings)
        if ((mask & k.bit) && SentValue(request, k.bit) != HeldValue(held, k.bit))
            diffs.push_back({k.key, SentValue(request, k.bit), HeldValue(held, k.bit)});
    return diffs;
}
