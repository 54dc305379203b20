/*
 * Two threads talk to the server: one reads the fleet, the role and the events and delivers them
 * as one reading, the other works through queued actions and passes each answer to its callback.
 * Both share role, stop and refresh under the mutex, and watch the atomic cancel. A finished
 * action sets refresh, which wakes the reader before its period is over. The event cursor and the
 * period belong to the reading thread and need no lock. ReadServerHistory stands apart, running on
 * its caller's thread with its own client and cancel flag.
 */
#include "ServerAttach.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "HistoryJson.h"

namespace {

using json = nlohmann::json;

// A string comes back bare and other values as their JSON text, so 1500 gives "1500". A missing
// key and a null both give "", which callers treat as no value.
std::string Text(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Status 0 means that no HTTP answer came, so the client's own error is used. Otherwise a JSON
// "error" string follows the status, as in "403: not allowed"; a body without one gives "HTTP
// 502".
std::string ErrorText(const TServerReply& r)
{
    if (r.status == 0)
        return r.error;
    // With exceptions off, a body that is not JSON parses to a discarded value, for which
    // is_object() is false.
    const json j = json::parse(r.body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string())
        return std::to_string(r.status) + ": " + j["error"].get<std::string>();
    return "HTTP " + std::to_string(r.status);
}

// Every request to the attached server: its address, the user's credentials,
// the CA, a cancel and the connect limit.
TServerClientOptions ClientOptionsFor(const TServerAttachOptions& options, const std::atomic<bool>& cancel)
{
    TServerClientOptions h;
    h.base = options.url;
    h.user = options.user;
    h.password = options.password;
    h.caFile = options.caFile;
    // Only the address is stored, so the flag must outlive each client built from these options.
    h.cancel = &cancel;
    h.connectTimeoutMs = 3000;
    return h;
}

}  // namespace

// The threads start in the body because they use the mutex, the flags and the queue at once. As
// refresh begins true, deliver may run before the constructor returns.
TServerAttach::TServerAttach(TServerAttachOptions o, TDeliver d) : options(std::move(o)), deliver(std::move(d))
{
    worker = std::thread([this] { Run(); });
    actor = std::thread([this] { RunActions(); });
}

// Both flags are set before the joins: stop ends the waits and cancel the requests in flight,
// which could otherwise hold a join for up to 30 s. Queued actions are dropped. It must not run on
// either worker, which would then join itself.
TServerAttach::~TServerAttach()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    cancel = true;
    wake.notify_all();
    wakeActor.notify_all();
    worker.join();
    actor.join();
}

// A request made during a reading is kept and brings another one right after it; several such
// requests merge into one.
void TServerAttach::RefreshNow()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        refresh = true;
    }
    wake.notify_all();
}

// Returns at once. One action is in flight at a time, so a slow one delays those behind it.
void TServerAttach::Act(const std::string& method, const std::string& path, const std::string& body, TDone done)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        actions.push_back({method, path, body, std::move(done)});
    }
    wakeActor.notify_all();
}

TServerClientOptions TServerAttach::ClientOptions() const
{
    return ClientOptionsFor(options, cancel);
}

std::string TServerAttach::Role()
{
    std::lock_guard<std::mutex> lock(mutex);
    return role;
}

void TServerAttach::RunActions()
{
    TServerClientOptions h = ClientOptions();
    // A maintenance's start waits for each device's switch and read-back.
    h.timeoutMs = 30000;
    TServerClient client(h);
    for (;;) {
        TAction action;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wakeActor.wait(lock, [this] { return stop || !actions.empty(); });
            if (stop)
                return;
            action = std::move(actions.front());
            actions.pop_front();
        }
        TServerReply r;
        // The mutex is free during the request, so Act and the reader can go on. The result is not
        // tested because r.status tells the outcome, 0 included.
        client.Call(action.method, action.path, action.body, r);
        if (cancel)
            return;  // detached: nobody waits for the answer
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Read fills in the role only while it is empty, so this "viewer" stays until the
            // object is destroyed.
            if (r.status == 403)
                role = "viewer";  // what the server says this user may do
        }
        // Called without the mutex, so the callback may itself call Act or RefreshNow without
        // deadlock.
        action.done(r.status, r.status >= 200 && r.status < 300 ? r.body : ErrorText(r));
        {
            std::lock_guard<std::mutex> lock(mutex);
            refresh = true;  // the action's outcome shows in the next reading
        }
        wake.notify_all();
    }
}

void TServerAttach::Run()
{
    TServerClientOptions h = ClientOptions();
    // A reading of a silent server gives up soon; detaching cancels at once.
    h.timeoutMs = 5000;
    TServerClient reader(h);
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait_until(lock, next, [this] { return stop || refresh; });
            if (stop)
                return;
            // Cleared before the reading, not after it, or a request arriving meanwhile would be
            // lost.
            refresh = false;
        }
        Read(reader);
        // The wait counts from the end of a reading, so a slow server is not asked back to back. A
        // reported period of 0 gives one second, and 300000 gives one minute.
        next = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::clamp<int64_t>(periodMs, 1000, 60000));
    }
}

// Without a usable fleet the reading goes out early with reached false. Later failures, of the
// role or the events, still deliver the rows.
void TServerAttach::Read(TServerClient& client)
{
    TServerReading reading;
    TServerReply r;
    std::string known = Role();
    if (!client.Call("GET", "/api/v1/fleet", "", r) || r.status != 200) {
        reading.error = ErrorText(r);
        reading.role = Role();
        deliver(std::move(reading));
        return;
    }
    const json fleet = json::parse(r.body, nullptr, false);
    if (!fleet.is_object() || !fleet.contains("watchdogs") || !fleet["watchdogs"].is_array()) {
        reading.error = "the server's fleet is not JSON";
        deliver(std::move(reading));
        return;
    }
    for (const json& w : fleet["watchdogs"]) {
        if (!w.is_object())
            continue;
        TServerRow row;
        row.name = Text(w, "name");
        row.address = Text(w, "address");
        row.state = Text(w, "state");
        row.stateText = Text(w, "state_text");
        if (w.contains("maintenance") && w["maintenance"].is_object())
            row.maintenanceId = Text(w["maintenance"], "id");
        const auto v = w.find("values");
        if (v != w.end() && v->is_object()) {
            // The unit is added only to a value that came: 250 becomes "250 ms", a missing one
            // stays empty.
            const auto ms = [&](const char* key) {
                const std::string t = Text(*v, key);
                return t.empty() ? t : t + " ms";
            };
            // A missing or non-boolean flag gives an empty text, so that unknown is not shown as
            // "off".
            const auto onOff = [&](const char* key) {
                const auto b = v->find(key);
                return b != v->end() && b->is_boolean() ? std::string(b->get<bool>() ? "on" : "off") : std::string();
            };
            row.resets = Text(*v, "resets");
            row.triggers = Text(*v, "triggers");
            row.lastTrigger = ms("last_trigger_time");
            row.runTime = Text(*v, "run_time");
            row.triggerTime = ms("trigger_time");
            row.resetTime = ms("reset_time");
            row.stopResets = onOff("stop_resets");
            row.beeping = onOff("beeping");
        }
        const auto age = w.find("last_reply_age_ms");
        if (age != w.end() && age->is_number_integer())
            row.lastReplyAgeMs = age->get<int64_t>();
        reading.rows.push_back(std::move(row));
    }
    if (fleet.contains("period_ms") && fleet["period_ms"].is_number_integer())
        periodMs = fleet["period_ms"].get<int64_t>();
    // If the fleet names no period, the last known one stands. The reading carries it unclamped;
    // only the wait in Run is limited.
    reading.periodMs = periodMs;

    // The role: what the server says, or what it refuses. A probe that a
    // viewer is refused (403) and an operator is told is incomplete (400)
    // changes nothing either way.
    if (known.empty()) {
        TServerReply me;
        if (client.Call("GET", "/api/v1/me", "", me) && me.status == 200) {
            const json j = json::parse(me.body, nullptr, false);
            if (j.is_object())
                known = Text(j, "role");
        }
        // Any other status leaves the role empty, so the next reading asks again.
        if (known.empty() && client.Call("POST", "/api/v1/maintenances", "{}", me))
            known = me.status == 403 ? "viewer" : me.status == 400 ? "operator" : "";
        std::lock_guard<std::mutex> lock(mutex);
        if (role.empty())
            role = known;  // unless an action was refused meanwhile
    }

    // Events: the newest page first, then every one after the last seen,
    // page by page, so none is missed between readings.
    for (int page = 0; page < 100; ++page) {
        TServerReply e;
        // A separate flag marks the start, since lastEventId also stays 0 when the first page is
        // empty. With 2500 new events the later requests bring 1000, 1000 and 500.
        const std::string path = eventsStarted ? "/api/v1/events?limit=1000&since=" + std::to_string(lastEventId)
                                               : "/api/v1/events?limit=200";
        // Lines gathered so far are still delivered, and the next reading resumes after
        // lastEventId.
        if (!client.Call("GET", path, "", e) || e.status != 200)
            break;
        const json events = json::parse(e.body, nullptr, false);
        if (!events.is_object() || !events.contains("events") || !events["events"].is_array())
            break;
        for (const json& x : events["events"]) {
            if (x.contains("id") && x["id"].is_number_unsigned())
                lastEventId = std::max(lastEventId, x["id"].get<uint64_t>());
            // Indent -1 keeps the event on one line; the replace handler avoids the exception dump
            // throws on invalid UTF-8.
            reading.eventLines.push_back(x.dump(-1, ' ', false, json::error_handler_t::replace));
        }
        const bool wasStarted = eventsStarted;
        eventsStarted = true;
        // The first page ends the loop whatever "more" says, as it only sets the starting point.
        // An empty page ends it too, because the cursor would not move.
        if (!wasStarted || !events.value("more", false) || events["events"].empty())
            break;
    }
    reading.reached = true;
    reading.role = Role();
    deliver(std::move(reading));
}

// Blocks the calling thread. On false, error is set and history is left as it was, since the
// answer is built in a local first.
bool ReadServerHistory(const TServerAttachOptions& options, const std::vector<int64_t>& bounds,
                       const THistoryFilter& filter, const std::atomic<bool>& cancel, THistory& history,
                       std::string& error)
{
    TServerClientOptions h = ClientOptionsFor(options, cancel);
    // The server reads its whole journal for it, a large site's months.
    h.timeoutMs = SERVER_HISTORY_TIMEOUT_MS;
    h.maxReplyBytes = SERVER_HISTORY_MAX_BYTES;
    TServerClient client(h);
    TServerReply r;
    if (!client.Call("GET", "/api/v1/history?bounds=" + HistoryBoundsText(bounds), "", r) || r.status != 200) {
        error = ErrorText(r);
        return false;
    }
    THistory read;
    if (!HistoryFromTimelineJson(r.body, read, error)) {
        error = "the server's history is not one: " + error;
        return false;
    }
    // Figures for other bounds would be shown under the wrong periods, so the bounds must match
    // exactly.
    if (read.bounds != bounds) {
        error = "the server summed other periods than were asked for";
        return false;
    }
    // The watchdogs asked for, kept here: the server would be sent a list
    // as long as the fleet.
    if (!filter.Empty()) {
        // Addresses are matched by their AddressKey form and names as spelled; either match keeps
        // the watchdog.
        std::unordered_set<std::string> keys;
        for (const std::string& a : filter.addresses)
            keys.insert(AddressKey(a));
        const std::unordered_set<std::string> names(filter.names.begin(), filter.names.end());
        const auto wanted = [&](const THistoryWatchdog& w) { return keys.count(w.address) > 0 || names.count(w.name) > 0; };
        read.watchdogs.erase(std::remove_if(read.watchdogs.begin(), read.watchdogs.end(),
                                            [&](const THistoryWatchdog& w) { return !wanted(w); }),
                             read.watchdogs.end());
    }
    history = std::move(read);
    return true;
}
