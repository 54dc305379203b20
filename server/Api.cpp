/*
 * Turns HTTP requests into calls on the site object and its answers into JSON, Prometheus text or
 * a live event stream. Install sends the routes to one handler, Handle, which checks where a
 * change comes from, then the user's role, then picks the method for the path; that method
 * validates its parameters before it calls the site. The open streams are the shared state:
 * streamsLock guards their list and the stopping flag, while each stream's own lock keeps its
 * writes in order. Stop closes the streams, and the destructor calls it before joining the
 * keepalive thread.
 */
#include "Api.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <prometheus/text_serializer.h>

#include "Clock.h"
#include "DeviceActions.h"
#include "History.h"
#include "HistoryJson.h"
#include "MaintenanceRecord.h"
#include "WebPage.h"

namespace {

const char* const kJson = "application/json";

// Dumps the body on a single line. The replace handler turns invalid UTF-8 into the replacement
// character, where the default one would throw, so a text with stray bytes still gets an answer.
TWebReply Json(int status, const TJson& body)
{
    TWebReply r;
    r.status = status;
    r.contentType = kJson;
    r.body = body.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n";
    r.headers.emplace_back("Cache-Control", "no-store");
    return r;
}

TWebReply Reply(const TSiteAnswer& a)
{
    return Json(a.status, a.body);
}

TWebReply Error(int status, const std::string& text)
{
    return Json(status, {{"error", text}});
}

// Gives -1 for anything but a hex digit, which Decode uses to recognise a malformed escape.
int Hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes percent escapes: "a%2Fb" becomes "a/b". An escape that is cut short or has no two hex
// digits, such as "%4" at the end or "%zz", is kept as written, and "+" stays a plus sign.
std::string Decode(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() + 0 && Hex(s[i + 1]) >= 0 && Hex(s[i + 2]) >= 0) {
            out += static_cast<char>(Hex(s[i + 1]) * 16 + Hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Accepts plain decimal digits up to `most` and leaves `value` alone on failure. The digit check
// comes first because strtoull would also take blanks and a sign, turning "-1" into a huge number.
bool ParseCount(const std::string& text, uint64_t most, uint64_t& value)
{
    // 20 digits are enough for the largest 64-bit value, 18446744073709551615.
    if (text.empty() || text.size() > 20 || !std::all_of(text.begin(), text.end(), ::isdigit))
        return false;
    // strtoull reports overflow only through errno and never clears it, so it is zeroed first.
    // 99999999999999999999 has 20 digits, passes the check above and is caught here.
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (errno != 0 || v > most)
        return false;
    value = v;
    return true;
}

// The host and port an Origin header names, lower case ("https://a:1" -> "a:1").
std::string OriginHost(const std::string& origin)
{
    // The scheme is dropped because a Host header carries none. A value without "://" is compared
    // whole, so the "null" that browsers send for an opaque origin does not match an ordinary
    // host.
    const size_t scheme = origin.find("://");
    std::string host = scheme == std::string::npos ? origin : origin.substr(scheme + 3);
    std::transform(host.begin(), host.end(), host.begin(), ::tolower);
    return host;
}

// A JSON object body, or the reply that refuses it.
bool Body(const TWebRequest& r, TJson& body, TWebReply& refused)
{
    std::string type = r.Header("Content-Type");
    std::transform(type.begin(), type.end(), type.begin(), ::tolower);
    // Matched as a prefix, so "application/json; charset=utf-8" passes too. The check comes before
    // the body is looked at, so even an empty body needs the header.
    if (type.rfind(kJson, 0) != 0) {
        refused = Error(415, "the body must be JSON, sent as Content-Type: application/json");
        return false;
    }
    // An empty body counts as {}, which lets an action without parameters be posted bare. With
    // exceptions off, a syntax error yields a discarded value instead of a throw.
    body = TJson::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
    if (body.is_discarded()) {
        refused = Error(400, "the body is not JSON");
        return false;
    }
    if (!body.is_object()) {
        refused = Error(400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// Each key of `body` must be one of `known`.
bool OnlyKeys(const TJson& body, std::initializer_list<const char*> known, TWebReply& refused)
{
    // Refusing unknown keys makes a misspelt one an error instead of a setting silently ignored.
    // With an empty `known` list, only an empty object passes.
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool ok = false;
        for (const char* k : known)
            ok |= it.key() == k;
        if (!ok) {
            std::string list;
            for (const char* k : known)
                list += std::string(list.empty() ? "" : ", ") + k;
            refused = Error(400, "unknown key \"" + it.key() + "\" (known: " + list + ")");
            return false;
        }
    }
    return true;
}

// Reads an optional string. A missing key or a null is no error and leaves `value` as it was, so
// callers see the empty string they started with; any other type is refused.
bool Text(const TJson& body, const char* key, std::string& value, TWebReply& refused)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return true;
    if (!it->is_string()) {
        refused = Error(400, std::string("\"") + key + "\" must be a string");
        return false;
    }
    value = it->get<std::string>();
    return true;
}

}  // namespace

// Matches the exact lower-case names. An unknown text leaves `role` untouched, and RoleOf relies
// on that to fall back to the value it set beforehand.
bool ParseRole(const std::string& text, TRole& role)
{
    if (text == "viewer")
        role = TRole::Viewer;
    else if (text == "operator")
        role = TRole::Operator;
    else if (text == "admin")
        role = TRole::Admin;
    else if (text == "none")
        role = TRole::None;
    else
        return false;
    return true;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a role is added. The last return covers a value outside the enumeration.
const char* RoleName(TRole role)
{
    switch (role) {
    case TRole::None:
        return "none";
    case TRole::Viewer:
        return "viewer";
    case TRole::Operator:
        return "operator";
    case TRole::Admin:
        return "admin";
    }
    return "none";
}

// Splits the path first and decodes each part afterwards, so an escaped slash stays inside its
// part: "/api/v1/watchdogs/a%2Fb?x=1" gives "api", "v1", "watchdogs", "a/b". Empty parts from
// doubled or trailing slashes are dropped.
std::vector<std::string> PathParts(const std::string& uri)
{
    std::string path = uri.substr(0, uri.find('?'));
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find('/', from);
        if (to == std::string::npos)
            to = path.size();
        if (to > from)
            parts.push_back(Decode(path.substr(from, to - from)));
        from = to + 1;
    }
    return parts;
}

// ---- live streams ----------------------------------------------------------------

struct TServerApi::TStream {
    std::shared_ptr<TWebStream> out;
    std::mutex lock;  // guards lastId, the writes in order
    // The highest event id dealt with, whether it was sent or filtered out. Anything at or below
    // it is skipped as a repeat.
    uint64_t lastId = 0;
    uint64_t subscription = 0;
    std::string watchdog;
    // The address the `watchdog` filter resolved to when the stream was opened; empty without a
    // filter or when the lookup did not succeed.
    std::string address;
    std::string kind;
};

TServerApi::TServerApi(TSite& s, prometheus::Registry* r) : site(s), registry(r)
{
    // Started in the body, when the lock, the condition and the list that the thread uses have
    // been constructed.
    keepAlive = std::thread([this] { KeepAlive(); });
}

TServerApi::~TServerApi()
{
    Stop();
    if (keepAlive.joinable())
        keepAlive.join();
}

// May run more than once, from the server's stop hook and from the destructor: a second call finds
// the list already empty. The streams are swapped out under the lock but closed after its release,
// because their OnGone callback takes streamsLock as well.
void TServerApi::Stop()
{
    std::vector<std::shared_ptr<TStream>> ending;
    {
        std::lock_guard<std::mutex> hold(streamsLock);
        stopping = true;
        ending.swap(streams);
    }
    wake.notify_all();
    for (auto& s : ending) {
        site.Fleet().Unsubscribe(s->subscription);
        s->out->Close();
    }
}

// Writes a comment line to every open stream at each interval; event-stream clients ignore lines
// that begin with a colon. The predicate lets Stop end the wait at once.
void TServerApi::KeepAlive()
{
    std::unique_lock<std::mutex> hold(streamsLock);
    while (!stopping) {
        wake.wait_for(hold, STREAM_KEEPALIVE, [this] { return stopping; });
        if (stopping)
            break;
        // The copy keeps the streams alive while they are written to without streamsLock. Holding
        // that lock here would make OnGone, Stop and new streams wait for the writes.
        std::vector<std::shared_ptr<TStream>> live = streams;
        hold.unlock();
        for (auto& s : live) {
            // Taken so that a keepalive cannot land between the writes of a replay or of a batch
            // of events.
            std::lock_guard<std::mutex> one(s->lock);
            s->out->Write(": keepalive\n\n");
        }
        hold.lock();
    }
}

// A request without a user gets the configured anonymous role, and None when that text is not a
// role name, so a typing error there shuts clients out instead of letting them in.
TRole TServerApi::RoleOf(const TWebRequest& r) const
{
    TRole role = TRole::None;
    if (r.user.empty()) {
        // No users in the web config: every client is anonymous.
        ParseRole(site.Config().anonymousRole, role);
        return role;
    }
    // A role written as "none" parses, so it is kept and Handle refuses the user; only a missing
    // or unknown name becomes Viewer.
    if (!ParseRole(r.role, role))
        role = TRole::Viewer;  // a user without a role reads, and no more
    return role;
}

// ---- routing ---------------------------------------------------------------------

void TServerApi::Install(TWebServer& server)
{
    // Reads of memory answer at once; the journal's reads, the device
    // actions and the maintenances (which wait for the devices) each have a
    // pool of their own, so none of them holds up the others.
    server.AddPool("api", 4, 256);
    server.AddPool("journal", 2, 32);
    server.AddPool("devices", 8, 64);
    server.AddPool("maintenance", 2, 32);
    server.AddPool("metrics", 2, 16);
    // One handler serves every route, and Handle works out the path again by itself. A new
    // endpoint therefore needs a branch there, and a route here if it should not run in the
    // fallback's pool. The lambda holds `this`, so this object must outlive the server's use of
    // it.
    auto handle = [this](const TWebRequest& r) { return Handle(r); };
    server.Route({"/api/v1/fleet", {"GET", "HEAD"}, "api", 0, handle});
    server.Route({"/api/v1/watchdogs/*", {"GET", "HEAD", "POST"}, "devices", API_BODY_MAX, handle});
    server.Route({"/api/v1/events", {"GET", "HEAD"}, "journal", 0, handle});
    server.Route({"/api/v1/events/stream", {"GET"}, "api", 0, handle});
    server.Route({"/api/v1/history", {"GET", "HEAD"}, "journal", 0, handle});
    server.Route({"/api/v1/maintenances", {"GET", "HEAD", "POST"}, "maintenance", API_BODY_MAX, handle});
    server.Route({"/api/v1/maintenances/*", {"GET", "HEAD", "POST", "DELETE"}, "maintenance", API_BODY_MAX, handle});
    server.Route({"/metrics", {"GET", "HEAD"}, "metrics", 0, handle});
    // The web pages and /api/v1/me have no route of their own and arrive this way, as do unknown
    // paths, which Handle then answers in JSON.
    server.Fallback({"", {"GET", "HEAD", "POST", "DELETE", "PUT", "PATCH"}, "api", 0, handle});
    server.OnStop([this] { Stop(); });
}

TWebReply TServerApi::Handle(const TWebRequest& r)
{
    const std::vector<std::string> parts = PathParts(r.uri);
    const bool changes = r.method == "POST" || r.method == "DELETE" || r.method == "PUT" || r.method == "PATCH";
    if (changes) {
        // A browser sends Origin with every cross-site request: one from a
        // page of another site is refused before anything else.
        const std::string origin = r.Header("Origin");
        if (!origin.empty() && OriginHost(origin) != OriginHost(r.Header("Host")))
            return Error(403, "a request from another site (Origin " + origin + ") may change nothing here");
    }
    const TRole role = RoleOf(r);
    // Stands before the metrics and the web pages, so a user whose role is None gets neither of
    // them.
    if (role == TRole::None)
        return Error(403, "user \"" + r.user + "\" has no role here");
    if (parts.size() == 1 && parts[0] == "metrics")
        return Metrics(r);
    const std::string rawPath = r.uri.substr(0, r.uri.find('?'));
    if ((r.method == "GET" || r.method == "HEAD") && IsWebPagePath(rawPath))
        return WebPageFile(site.Config().webRoot, rawPath);
    // The size test also guarantees that parts[2] exists for the lines below.
    if (parts.size() < 3 || parts[0] != "api" || parts[1] != "v1")
        return Error(404, "no such path: " + r.path + " (the API is under /api/v1/)");
    const std::string& what = parts[2];
    if (what == "fleet" && parts.size() == 3) {
        if (r.method != "GET" && r.method != "HEAD")
            return Error(405, "the fleet is read with GET");
        return Json(200, site.FleetJson());
    }
    if (what == "me" && parts.size() == 3) {
        // What the page may offer this user; the server still checks each request.
        if (r.method != "GET" && r.method != "HEAD")
            return Error(405, "who you are is read with GET");
        return Json(200, {{"user", r.user}, {"role", RoleName(role)}});
    }
    if (what == "watchdogs")
        return Watchdogs(r, parts);
    if (what == "events" && parts.size() == 3)
        return Events(r);
    if (what == "events" && parts.size() == 4 && parts[3] == "stream")
        return Stream(r);
    if (what == "history" && parts.size() == 3)
        return History(r);
    if (what == "maintenances")
        return Maintenances(r, parts);
    return Error(404, "no such path: " + r.path);
}

TWebReply TServerApi::Metrics(const TWebRequest&)
{
    TWebReply r;
    r.contentType = "text/plain; version=0.0.4; charset=utf-8";
    r.body = site.MetricsText();
    // The registry is optional; without one, the site's own metrics are the whole answer.
    if (registry != nullptr)
        r.body += prometheus::TextSerializer().Serialize(registry->Collect());
    return r;
}

TWebReply TServerApi::Watchdogs(const TWebRequest& r, const std::vector<std::string>& parts)
{
    if (parts.size() < 4)
        return Error(404, "name a watchdog: /api/v1/watchdogs/NAME");
    const std::string& name = parts[3];
    // One extra part is the action itself and two are joined, so "log" and "clear" become
    // "log/clear". A longer path becomes "?", which is in no table and ends as a 404.
    const std::string action =
        parts.size() == 4 ? "" : parts.size() == 5 ? parts[4] : parts.size() == 6 ? parts[4] + "/" + parts[5] : "?";
    if (r.method == "GET" || r.method == "HEAD") {
        if (!action.empty())
            return Error(404, "no such path: " + r.path);
        return Reply(site.WatchdogJson(name));
    }
    if (r.method != "POST")
        return Error(405, "actions are POST requests");
    // The least role each action takes. The comparison further down relies on the TRole
    // enumerators being declared from the weakest to the strongest.
    static const std::vector<std::pair<std::string, TRole>> kActions = {
        {"status", TRole::Operator}, {"log", TRole::Operator},        {"settings", TRole::Admin},
        {"reset", TRole::Admin},     {"clear-counters", TRole::Admin}, {"log/clear", TRole::Admin}};
    const auto known = std::find_if(kActions.begin(), kActions.end(),
                                    [&](const std::pair<std::string, TRole>& a) { return a.first == action; });
    if (known == kActions.end())
        return Error(404, "no action \"" + action +
                              "\" (status, settings, reset, clear-counters, log, log/clear)");
    if (RoleOf(r) < known->second)
        return Error(403, "user \"" + r.user + "\" (" + RoleName(RoleOf(r)) + ") may not " + action + "; it takes " +
                              RoleName(known->second));
    TJson body;
    TWebReply refused;
    if (!Body(r, body, refused))
        return refused;
    // These actions take no parameters, so any key in the body is an error.
    if (action != "settings") {
        if (!OnlyKeys(body, {}, refused))
            return refused;
    }
    if (action == "status")
        return Reply(site.ReadStatus(name, r.user));
    if (action == "reset")
        return Reply(site.ResetHost(name, r.user));
    if (action == "clear-counters")
        return Reply(site.ClearCounters(name, r.user));
    if (action == "log")
        return Reply(site.FetchLog(name, r.user));
    if (action == "log/clear")
        return Reply(site.ClearLog(name, r.user));
    // settings: only the fields given.
    if (!OnlyKeys(body, {"trigger_time", "reset_time", "beeping", "stop_resets"}, refused))
        return refused;
    // Every field is checked before the site is called, so one bad value means that nothing is
    // set, not even the good ones beside it.
    std::vector<TSettingValue> values;
    for (const char* key : {"trigger_time", "reset_time"}) {
        const auto it = body.find(key);
        if (it == body.end())
            continue;
        const int64_t least = std::string(key) == "trigger_time" ? 10 : 0;
        // Fractions, strings and booleans fail the integer test. An unsigned number too large for
        // int64_t turns negative in the conversion and fails the lower bound: 18446744073709551615
        // becomes -1. What passes fits the uint32_t below.
        if (!it->is_number_integer() || it->get<int64_t>() < least || it->get<int64_t>() > 2147483647)
            return Error(400, std::string("\"") + key + "\" must be a whole number from " + std::to_string(least) +
                                  " to 2147483647 (the device's unit)");
        values.push_back({key, SettingMask(key), static_cast<uint32_t>(it->get<int64_t>())});
    }
    for (const char* key : {"beeping", "stop_resets"}) {
        const auto it = body.find(key);
        if (it == body.end())
            continue;
        if (!it->is_boolean())
            return Error(400, std::string("\"") + key + "\" must be true or false");
        values.push_back({key, SettingMask(key), it->get<bool>() ? 1u : 0u});
    }
    if (values.empty())
        return Error(400, "nothing to set: give trigger_time, reset_time, beeping or stop_resets");
    return Reply(site.SetSettings(name, values, r.user));
}

TWebReply TServerApi::Events(const TWebRequest& r)
{
    TEventQuery q;
    const std::string since = r.Query("since");
    if (!since.empty()) {
        if (!ParseCount(since, UINT64_MAX, q.since))
            return Error(400, "since: '" + since + "' is not an event id");
        // Tells since=0 apart from no `since` at all.
        q.hasSince = true;
    }
    const std::string sinceTime = r.Query("since_time");
    if (!sinceTime.empty()) {
        int64_t at = 0;
        std::string error;
        uint64_t ms = 0;
        // A plain number is taken as Unix milliseconds and anything else goes to ParseWhen. The
        // INT64_MAX limit keeps the cast from overflowing.
        if (ParseCount(sinceTime, INT64_MAX, ms))
            at = static_cast<int64_t>(ms);
        else if (!ParseWhen(sinceTime, 0, at, error))
            return Error(400, "since_time: " + error);
        q.sinceUnixMs = at;
    }
    const std::string limit = r.Query("limit");
    if (!limit.empty()) {
        uint64_t n = 0;
        if (!ParseCount(limit, EVENTS_LIMIT_MAX, n) || n == 0)
            return Error(400, "limit: '" + limit + "' is not a number from 1 to " + std::to_string(EVENTS_LIMIT_MAX));
        q.limit = n;
    }
    q.watchdog = r.Query("watchdog");
    q.kind = r.Query("kind");
    return Reply(site.Events(q));
}

TWebReply TServerApi::History(const TWebRequest& r)
{
    std::vector<std::string> watchdogs;
    // The parameter may be repeated, once for each watchdog wanted, so the whole query is walked.
    for (const auto& q : r.query)
        if (q.first == "watchdog")
            watchdogs.push_back(q.second);
    // Tests for presence, not content: "days=" beside `bounds` is still a conflict.
    const auto asked = [&r](const char* key) {
        return std::any_of(r.query.begin(), r.query.end(), [key](const auto& q) { return q.first == key; });
    };
    if (asked("bounds")) {
        // The periods as the client counts them (its local days and hours),
        // a bounded number of them.
        if (asked("days"))
            return Error(400, "give days or bounds, not both");
        std::vector<int64_t> bounds;
        std::string error;
        if (!ParseHistoryBounds(r.Query("bounds"), bounds, error))
            return Error(400, "bounds: " + error);
        TWebReply reply;
        // The timeline comes back as finished text, so the reply is put together here instead of
        // through Json. An empty text means the read was given up, which r.gone allows for when
        // the client has left.
        reply.body = site.HistoryTimeline(std::move(bounds), watchdogs, r.gone.get());
        if (reply.body.empty())
            return Error(503, "the request ended before its history was read");
        reply.contentType = kJson;
        reply.headers.emplace_back("Cache-Control", "no-store");
        return reply;
    }
    int days = 7;
    const std::string d = r.Query("days");
    if (!d.empty()) {
        uint64_t n = 0;
        if (!ParseCount(d, 3660, n) || n == 0)
            return Error(400, "days: '" + d + "' is not a number from 1 to 3660");
        days = static_cast<int>(n);
    }
    return Reply(site.History(days, watchdogs));
}

// Opens an event stream, optionally filtered by watchdog and kind. With `since`, or the
// Last-Event-ID header a browser sends on reconnecting, it first replays the journal after that
// id, then goes on with live events.
TWebReply TServerApi::Stream(const TWebRequest& r)
{
    auto s = std::make_shared<TStream>();
    s->out = std::make_shared<TWebStream>();
    s->watchdog = r.Query("watchdog");
    s->kind = r.Query("kind");
    if (!s->watchdog.empty()) {
        TSiteWatchdog w;
        // A failed lookup is not an error: the stream opens all the same and the filter compares
        // the given text with each event's name and address.
        if (site.Find(s->watchdog, w).status == 200)
            s->address = w.address;
    }
    std::string since = r.Query("since");
    if (since.empty())
        since = r.Header("Last-Event-ID");
    uint64_t from = 0;
    const bool replay = !since.empty();
    if (replay && !ParseCount(since, UINT64_MAX, from))
        return Error(400, "since: '" + since + "' is not an event id");

    // Must be called with s->lock held. lastId moves on before the filters are applied, so an
    // event that is filtered out counts as dealt with too.
    auto write = [this, s](const TFleetEvent& e, uint64_t id) {
        if (id <= s->lastId)
            return;
        s->lastId = id;
        if (!s->kind.empty() && e.entry.kind != s->kind)
            return;
        if (!s->watchdog.empty() && e.entry.watchdog != s->watchdog && e.entry.address != s->watchdog &&
            (s->address.empty() || e.entry.address != s->address))
            return;
        TFleetEvent copy = e;
        copy.entry.id = id;
        s->out->Write("id: " + std::to_string(id) + "\ndata: " +
                      TSite::EventJson(copy).dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n\n");
    };
    {
        // Held from before the subscription until the replay is done. Events that arrive meanwhile
        // wait in the callback, so none is lost between journal and live, and lastId drops
        // repeats: after a replay of 41 to 45, a waiting 45 is skipped and 46 is sent.
        std::lock_guard<std::mutex> hold(s->lock);
        // Without a replay the stream starts after the newest event known now.
        s->lastId = replay ? from : site.EventIdBase() + site.Fleet().LastSeq();
        std::weak_ptr<TStream> weak = s;
        s->subscription = site.Fleet().Subscribe([this, weak, write](const std::vector<TFleetEvent>& events) {
            const std::shared_ptr<TStream> live = weak.lock();
            if (!live)
                return;
            std::lock_guard<std::mutex> one(live->lock);
            for (const TFleetEvent& e : events)
                write(e, site.EventId(e));
        });
        if (replay) {
            TEventQuery q;
            q.hasSince = true;
            q.since = from;
            q.limit = EVENTS_LIMIT_MAX;
            const TSiteAnswer older = site.Events(q);
            for (const TJson& e : older.body["events"]) {
                const uint64_t id = e.value("id", uint64_t{0});
                if (id <= s->lastId)
                    continue;
                s->lastId = id;
                if ((!s->kind.empty() && e.value("event", "") != s->kind) ||
                    (!s->watchdog.empty() && e.value("watchdog", "") != s->watchdog &&
                     e.value("address", "") != s->watchdog && e.value("address", "") != s->address))
                    continue;
                s->out->Write("id: " + std::to_string(id) + "\ndata: " +
                              e.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n\n");
            }
            // The replay is capped at EVENTS_LIMIT_MAX events, so the client is told from which id
            // to read the rest; live events follow regardless.
            if (older.body.value("more", false))
                s->out->Write("event: more\ndata: {\"error\":\"more events than one replay holds; read "
                              "/api/v1/events?since=" +
                              std::to_string(s->lastId) + " for the rest\"}\n\n");
        }
    }
    const uint64_t subscription = s->subscription;
    std::weak_ptr<TStream> weak = s;
    // Captures the subscription number and a weak pointer, not `s` itself: the stream owns `out`,
    // and a strong pointer kept in its callback would form a cycle that never frees either.
    s->out->OnGone([this, subscription, weak] {
        site.Fleet().Unsubscribe(subscription);
        std::lock_guard<std::mutex> hold(streamsLock);
        streams.erase(std::remove_if(streams.begin(), streams.end(),
                                     [&](const std::shared_ptr<TStream>& o) { return o->subscription == subscription; }),
                      streams.end());
    });
    {
        std::lock_guard<std::mutex> hold(streamsLock);
        // Checked under the same lock as the push. Either Stop finds this stream in the list, or
        // the stream sees the flag here; otherwise one added after Stop's swap would stay open.
        if (stopping) {
            site.Fleet().Unsubscribe(subscription);
            return Error(503, "the server is stopping");
        }
        streams.push_back(s);
    }
    TWebReply reply;
    reply.contentType = "text/event-stream";
    reply.headers.emplace_back("Cache-Control", "no-store");
    // Asks nginx, when it stands in front as a proxy, to pass events on at once instead of
    // buffering them.
    reply.headers.emplace_back("X-Accel-Buffering", "no");
    reply.body = ": sentrova-server events\n\n";
    reply.stream = s->out;
    return reply;
}

// Reading is open to every role that got past Handle, so the GET branches come before the operator
// check. After it, a path with an id changes or ends that maintenance, and a POST without one
// starts a new one.
TWebReply TServerApi::Maintenances(const TWebRequest& r, const std::vector<std::string>& parts)
{
    const TRole role = RoleOf(r);
    if (parts.size() == 3 && (r.method == "GET" || r.method == "HEAD"))
        return Json(200, site.MaintenancesJson());
    if (parts.size() == 4 && (r.method == "GET" || r.method == "HEAD")) {
        const TJson all = site.MaintenancesJson();
        for (const TJson& m : all["maintenances"])
            if (m.value("id", "") == parts[3])
                return Json(200, m);
        return Error(404, "no maintenance " + parts[3]);
    }
    if (parts.size() > 4)
        return Error(404, "no such path: " + r.path);
    if (role < TRole::Operator)
        return Error(403, "user \"" + r.user + "\" (" + RoleName(role) + ") may not start or end maintenances; it "
                          "takes operator");
    if (parts.size() == 4 && r.method == "POST") {
        TJson body;
        TWebReply refused;
        if (!Body(r, body, refused) || !OnlyKeys(body, {"for", "until", "at", "every", "reason"}, refused))
            return refused;
        std::string forText, untilText, atText, reason;
        if (!Text(body, "for", forText, refused) || !Text(body, "until", untilText, refused) ||
            !Text(body, "at", atText, refused) || !Text(body, "reason", reason, refused))
            return refused;
        if (!forText.empty() && !untilText.empty())
            return Error(400, "give \"for\" or \"until\", not both");
        // The has... flags mark what the request gives, so fields left out can be told from fields
        // set to zero or empty.
        TSite::TChange c;
        std::string error;
        // Taken once, so that every relative time in the request counts from the same moment.
        const int64_t now = UnixMs();
        if (!atText.empty()) {
            if (!ParseWhen(atText, now, c.startUnixMs, error))
                return Error(400, "at: " + error);
            c.hasStart = true;
        }
        if (!forText.empty()) {
            if (!ParseDuration(forText, c.seconds, error))
                return Error(400, "for: " + error);
            // A running one ends that long from now; a schedule lasts that long.
            c.hasSeconds = true;
        }
        if (!untilText.empty()) {
            // Read relative to the new start when the same request moves it, otherwise to now.
            if (!ParseWhen(untilText, c.hasStart ? c.startUnixMs : now, c.endUnixMs, error))
                return Error(400, "until: " + error);
            c.hasEnd = true;
        }
        // Goes by the key's presence, so an empty or null "every" still reaches ParseRepeat,
        // whereas an empty "for", "until" or "at" counts as not given.
        if (body.contains("every")) {
            std::string every;
            if (!Text(body, "every", every, refused))
                return refused;
            if (!ParseRepeat(every, c.repeat, error))
                return Error(400, "every: " + error);
            c.hasRepeat = true;
        }
        // An empty reason counts as a change; only a missing key leaves the reason out of it.
        if (body.contains("reason")) {
            c.reason = reason;
            c.hasReason = true;
        }
        return Reply(site.ChangeMaintenance(parts[3], c, r.user.empty() ? "anonymous" : r.user));
    }
    if (parts.size() == 4 && r.method == "DELETE") {
        // A bare DELETE needs no Content-Type. A body that is sent must still be an empty JSON
        // object.
        if (!r.body.empty()) {
            TJson body;
            TWebReply refused;
            if (!Body(r, body, refused) || !OnlyKeys(body, {}, refused))
                return refused;
        }
        return Reply(site.EndMaintenance(parts[3], r.user));
    }
    if (parts.size() != 3 || r.method != "POST")
        return Error(405, "maintenances are started with POST /api/v1/maintenances and ended with DELETE "
                          "/api/v1/maintenances/ID");
    TJson body;
    TWebReply refused;
    if (!Body(r, body, refused) || !OnlyKeys(body, {"watchdogs", "for", "until", "at", "every", "reason"}, refused))
        return refused;
    TMaintenanceAsk ask;
    ask.user = r.user.empty() ? "anonymous" : r.user;
    const auto names = body.find("watchdogs");
    if (names == body.end() || !names->is_array() || names->empty())
        return Error(400, "\"watchdogs\" must be a list of watchdog names");
    for (const TJson& n : *names) {
        if (!n.is_string())
            return Error(400, "\"watchdogs\" must be a list of watchdog names");
        ask.watchdogs.push_back(n.get<std::string>());
    }
    std::string forText, untilText, atText, everyText;
    if (!Text(body, "for", forText, refused) || !Text(body, "until", untilText, refused) ||
        !Text(body, "at", atText, refused) || !Text(body, "every", everyText, refused) ||
        !Text(body, "reason", ask.reason, refused))
        return refused;
    if (!forText.empty() && !untilText.empty())
        return Error(400, "give \"for\" or \"until\", not both");
    // One of the two is required and both were refused above, so exactly one of them sets the
    // length below.
    if (forText.empty() && untilText.empty())
        return Error(400, "missing \"for\" (a duration: 2h, 30m) or \"until\" (a time): a maintenance has an end");
    std::string error;
    const int64_t now = UnixMs();
    if (!atText.empty() && !ParseWhen(atText, now, ask.startUnixMs, error))
        return Error(400, "at: " + error);
    if (!ParseRepeat(everyText, ask.repeat, error))
        return Error(400, "every: " + error);
    if (ask.repeat.kind != TRepeat::Kind::Once && atText.empty())
        return Error(400, "\"every\" needs \"at\": the first start, whose time of day the others keep");
    if (!forText.empty() && !ParseDuration(forText, ask.seconds, error))
        return Error(400, "for: " + error);
    if (!untilText.empty()) {
        // A start of 0 stands for no "at", in which case the length is counted from now.
        const int64_t from = ask.startUnixMs != 0 ? ask.startUnixMs : now;
        int64_t until = 0;
        if (!ParseWhen(untilText, from, until, error))
            return Error(400, "until: " + error);
        if (until <= from)
            return Error(400, "until: " + IsoUtcMs(until) + " is not after the start " + IsoUtcMs(from));
        // Rounds up to whole seconds so that the maintenance does not end before the time asked
        // for: 1500 ms gives (1500 + 999) / 1000 = 2. As `until` lies after `from`, the result is
        // at least 1.
        ask.seconds = (until - from + 999) / 1000;
    }
    return Reply(site.StartMaintenance(ask));
}
