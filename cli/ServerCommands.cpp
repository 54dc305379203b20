/*
 * Runs list, status, journal, history and maintenance through a server's HTTP API. Each of these
 * commands makes its own TClient, calls Credentials and then Call, which fills a TReply with the
 * parsed answer. When either returns false, the complaint is already on stderr and the command
 * returns Failed() as its exit status. Otherwise the answer is printed as JSON or turned into the
 * text the command line shows, for the journal and the history by way of the types their local
 * forms use.
 */
#include "ServerCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#ifdef SENTROVA_SERVER_CLIENT
#include <curl/curl.h>
#endif
#include <nlohmann/json.hpp>

#include "Clock.h"
#include "HistoryCommand.h"
#include "Journal.h"
#include "StatusFormat.h"
#include "Watch.h"

namespace {

using json = nlohmann::ordered_json;

// One answer: Call appends the raw bytes to `body` and parses them into `data`. Because it
// appends, each Call needs a fresh TReply; a used one would hold two answers in a row and no
// longer parse.
struct TReply {
    long status = 0;
    std::string body;
    json data;
};

#ifdef SENTROVA_SERVER_CLIENT
// libcurl may hand over a body in several pieces, so each is appended to the string given as
// CURLOPT_WRITEDATA. Returning any other number than the bytes received would make libcurl abort
// the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}
#endif

#ifdef SENTROVA_SERVER_CLIENT
std::string Env(const char* name)
{
    // An unset variable and an empty one read the same: as not given.
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}
#endif

// "Rack 9/B" -> "Rack%209%2FB".
std::string Escape(const std::string& text)
{
    std::string out;
    static const char* hex = "0123456789ABCDEF";
    for (unsigned char c : text) {
        // Besides the characters a URL never needs escaped, ':' and the brackets stay, so that
        // HOST:PORT and [IPV6]:PORT remain readable. '/', '&' and '=' are escaped, which keeps a
        // name within its one path segment or query value.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ':' || c == '[' || c == ']') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High four bits first, then the low four: a blank is 0x20 and gives "%20". A UTF-8
            // character of several bytes gives one such group for each byte.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

#ifdef SENTROVA_SERVER_CLIENT
// One libcurl handle for the requests of one command. Credentials must come before Call, which
// sends the user and password it found. The options are held by reference and must outlive the
// client.
class TClient {
public:
    explicit TClient(const TGlobalOptions& o) : options(o)
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        curl = curl_easy_init();
    }
    ~TClient()
    {
        // The handle goes before the global state it relies on.
        curl_easy_cleanup(curl);
        curl_global_cleanup();
    }
    TClient(const TClient&) = delete;
    TClient& operator=(const TClient&) = delete;

    // The password, from the file named or the environment; false with a
    // complaint when the file cannot be read.
    bool Credentials()
    {
        user = options.serverUser.empty() ? Env("SENTROVA_USER") : options.serverUser;
        // Without a user no password is looked for, and Call sends no authentication.
        if (user.empty())
            return true;
        const std::string file =
            options.passwordFile.empty() ? Env("SENTROVA_PASSWORD_FILE") : options.passwordFile;
        if (!file.empty()) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                Complain("--password-file " + file + ": cannot be read");
                return false;
            }
            // Only the first line is the password. The file is read as binary, so the '\r' of a
            // Windows line end is still there and has to be taken off.
            std::getline(in, password);
            if (!password.empty() && password.back() == '\r')
                password.pop_back();
            return true;
        }
        password = Env("SENTROVA_PASSWORD");
        return true;
    }

    // One request; false with a complaint when no HTTP answer came. A reply
    // of 400 and above is a complaint too (the server's own words), with
    // false: the caller ends with `Failed()`'s status.
    bool Call(const std::string& method, const std::string& path, const std::string& body, TReply& reply)
    {
        // The paths begin with '/', so slashes at the end of the server's URL are dropped to avoid
        // a double one.
        std::string url = options.server;
        while (!url.empty() && url.back() == '/')
            url.pop_back();
        url += path;
        // Clears what the previous request set, such as its method and the header list freed
        // since; open connections are kept for reuse.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Any other scheme in the server's URL makes the request fail.
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        // Long enough for a maintenance's start (each watchdog's switch and read-back).
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutSeconds * 1000 * 4 + 30000));
        // With the default of 5 seconds, connecting may take 5000 ms and the whole request 5 *
        // 1000 * 4 + 30000 = 50000 ms.
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeoutSeconds * 1000));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        if (!options.serverCa.empty())
            curl_easy_setopt(curl, CURLOPT_CAINFO, options.serverCa.c_str());
        if (!user.empty()) {
            curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
            curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
        }
        curl_slist* headers = nullptr;
        if (method != "GET") {
            // POSTFIELDS alone would make this a POST; naming the method lets a DELETE take the
            // same way with an empty body.
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            // libcurl does not copy the body here, so `body` has to stay unchanged until the
            // request is done.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            headers = curl_slist_append(headers, "Content-Type: application/json");
            // A header name with nothing after it takes out the "Expect: 100-continue" libcurl may
            // add by itself, and with it the wait for the server's go-ahead.
            headers = curl_slist_append(headers, "Expect:");
            curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        }
        const CURLcode rc = curl_easy_perform(curl);
        // Only now, since libcurl uses the list during the request; a null list, as for GET, is
        // fine.
        curl_slist_free_all(headers);
        // This is about the transfer only. An HTTP error status still counts as CURLE_OK and is
        // handled below.
        if (rc != CURLE_OK) {
            Complain(options.server + ": " + curl_easy_strerror(rc));
            status = exitFailed;
            return false;
        }
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        // Parses without exceptions: text that is not JSON gives a discarded value. That is
        // checked only after the error statuses, so that an error page in plain text or HTML is
        // still reported with its status.
        reply.data = json::parse(reply.body, nullptr, false);
        if (reply.status >= 400) {
            // The server's "error" text if there is one, else the first 200 bytes of whatever it
            // sent.
            std::string why = reply.data.is_object() && reply.data.contains("error") && reply.data["error"].is_string()
                                  ? reply.data["error"].get<std::string>()
                                  : PrintableText(reply.body.substr(0, 200));
            while (!why.empty() && why.back() == '\n')
                why.pop_back();
            Complain(options.server + ": " + std::to_string(reply.status) + ": " + PrintableText(why));
            // A request the server refused as it stands is the caller's to mend.
            status = reply.status == 400 || reply.status == 404 || reply.status == 415 ? exitUsage : exitFailed;
            return false;
        }
        if (reply.data.is_discarded()) {
            Complain(options.server + ": the answer is not JSON");
            status = exitFailed;
            return false;
        }
        return true;
    }
    // Starts as exitFailed, so it also holds when Credentials failed and no Call was made.
    int Failed() const { return status; }

private:
    const TGlobalOptions& options;
    CURL* curl = nullptr;
    std::string user;
    std::string password;
    int status = exitFailed;
};
#else
// Built without libcurl: --server says so.
class TClient {
public:
    explicit TClient(const TGlobalOptions&) {}
    bool Credentials()
    {
        Complain("--server: this sentrova-cli was built without libcurl, so it cannot talk to a server");
        return false;
    }
    // The commands stop at the first false, which is that of Credentials, so the complaint appears
    // once.
    bool Call(const std::string&, const std::string&, const std::string&, TReply&) { return Credentials(); }
    int Failed() const { return exitUsage; }
};
#endif

std::string Dump(const json& j)
{
    // Invalid UTF-8 is replaced; the default handler would throw instead.
    return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// The value under `key` as text: a string without its quotes, anything else as JSON, so 57 gives
// "57". A missing key and a null both give an empty text.
std::string Text(const json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return "";
    return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string Table(const std::vector<std::vector<std::string>>& rows)
{
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length; a column is added when the first row that reaches it is
            // seen.
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i)
            line += row[i] + (i + 1 < row.size() ? std::string(widths[i] - row[i].size() + 2, ' ') : "");
        out += line + "\n";
    }
    return out;
}

}  // namespace

// The commands that have a way through the server; a new Run...ViaServer needs its name here.
bool ServerCommand(const std::string& name)
{
    return name == "list" || name == "status" || name == "journal" || name == "history" || name == "maintenance";
}

int RunListViaServer(const TGlobalOptions& o, bool asJson)
{
    TClient c(o);
    TReply r;
    if (!c.Credentials() || !c.Call("GET", "/api/v1/fleet", "", r))
        return c.Failed();
    if (asJson) {
        Out(Dump(r.data["watchdogs"]));
        return exitOk;
    }
    std::vector<std::vector<std::string>> rows = {{"Name", "Address", "State", "Resets", "Last reply"}};
    for (const json& w : r.data["watchdogs"]) {
        // Whole seconds, rounded down: 1999 ms shows as "1 s ago".
        const std::string age =
            w["last_reply_age_ms"].is_number() ? std::to_string(w["last_reply_age_ms"].get<int64_t>() / 1000) + " s ago"
                                               : "none";
        const std::string resets = w["values"].is_object() ? Text(w["values"], "resets") : "";
        rows.push_back({PrintableText(Text(w, "name")), PrintableText(Text(w, "address")),
                        PrintableText(Text(w, "state_text")), resets, age});
    }
    Out("Server: " + o.server + "\n" + Table(rows));
    return exitOk;
}

int RunStatusViaServer(const TGlobalOptions& o, const std::string& target, bool asJson)
{
    TClient c(o);
    TReply r;
    if (!c.Credentials() || !c.Call("GET", "/api/v1/watchdogs/" + Escape(target), "", r))
        return c.Failed();
    if (asJson) {
        Out(Dump(r.data));
        return exitOk;
    }
    std::vector<std::vector<std::string>> rows = {
        {"Name:", PrintableText(Text(r.data, "name"))},
        {"Address:", PrintableText(Text(r.data, "address"))},
        {"State:", PrintableText(Text(r.data, "state_text"))},
        {"Last reply:", r.data["last_reply_age_ms"].is_number()
                            ? std::to_string(r.data["last_reply_age_ms"].get<int64_t>() / 1000) + " s ago (" +
                                  IsoUtcMs(r.data["last_reply_unix_ms"].get<int64_t>()) + ")"
                            : "none yet"}};
    // The values keep the order in which the server sent them, as `json` is the ordered kind.
    if (r.data["values"].is_object())
        for (auto it = r.data["values"].begin(); it != r.data["values"].end(); ++it)
            rows.push_back({it.key() + ":", PrintableText(it->is_string() ? it->get<std::string>() : it->dump())});
    if (r.data["maintenance"].is_object())
        rows.push_back({"Maintenance:", PrintableText(Text(r.data["maintenance"], "id") + " by " +
                                                      Text(r.data["maintenance"], "by"))});
    Out(Table(rows));
    return exitOk;
}

int RunJournalViaServer(const TGlobalOptions& o, const TJournalOptions& j)
{
    // Refused before any client exists, so the server is not contacted for it.
    if (j.actions) {
        Complain("journal --actions: the audit trail is the server's own file (actions.jsonl in its state "
                 "directory); the API serves events only");
        return exitUsage;
    }
    // -1 means no --since, and since_time is then left out of the query. A span such as 2h is
    // counted back from this machine's clock.
    int64_t sinceMs = -1;
    if (!j.since.empty() && !ParseSince(j.since, UnixMs(), sinceMs)) {
        Complain("--since \"" + j.since + "\": give 30s, 15m, 2h or 7d back from now, or a time");
        return exitUsage;
    }
    TClient c(o);
    if (!c.Credentials())
        return c.Failed();
    // Oldest first, page after page: nothing the server holds is left out.
    uint64_t after = 0;
    // `after` is the highest event id seen, and each page asks for what follows it: after a page
    // ending at id 10000 the next request has since=10000. Pages are printed as they arrive, so a
    // failure on a later one leaves the earlier ones on stdout.
    for (;;) {
        std::string path = "/api/v1/events?limit=10000&since=" + std::to_string(after);
        if (sinceMs >= 0)
            path += "&since_time=" + std::to_string(sinceMs);
        if (!j.watchdog.empty())
            path += "&watchdog=" + Escape(j.watchdog);
        TReply r;
        if (!c.Call("GET", path, "", r))
            return c.Failed();
        for (const json& e : r.data["events"]) {
            // The maximum, so that the order of events within a page does not matter.
            after = std::max(after, e.value("id", uint64_t{0}));
            if (j.json) {
                // Compact, one event per line, so that the output can be read line by line.
                Out(e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
                continue;
            }
            TJournalEntry entry;
            // The event is turned back into a journal line and read by the journal's own parser,
            // so it prints like a local entry. One that the parser does not accept is left out.
            if (TJournal::FromLine(e.dump(-1, ' ', false, json::error_handler_t::replace), entry))
                Out(WatchEventText(entry));
        }
        // An empty page also ends the loop: `after` would not move, and the same request would be
        // repeated for ever.
        if (!r.data.value("more", false) || r.data["events"].empty())
            break;
    }
    return exitOk;
}

int RunHistoryViaServer(const TGlobalOptions& o, const std::vector<std::string>& targets, int days,
                        const std::string& format)
{
    TClient c(o);
    std::string path = "/api/v1/history?days=" + std::to_string(days);
    // The parameter is repeated for each target; with no targets the query names no watchdog.
    for (const std::string& t : targets)
        path += "&watchdog=" + Escape(t);
    TReply r;
    if (!c.Credentials() || !c.Call("GET", path, "", r))
        return c.Failed();
    // JSON is passed on as the server sent it; the other formats are built from the table below.
    if (format == "json") {
        Out(Dump(r.data));
        return exitOk;
    }
    // The server's days as the local ones of this machine: the same table
    // `history` prints from a journal of its own.
    THistory h;
    h.nowMs = UnixMs();
    h.bounds = LocalDayBounds(h.nowMs, days);
    h.reachMs = h.bounds.front();
    std::vector<std::string> dayTexts;
    // The texts stand in the order of the periods, so the place of a day in dayTexts is also its
    // index in `periods`.
    for (size_t p = 0; p < h.Periods(); ++p)
        dayTexts.push_back(LocalDateText(h.bounds[p]));
    for (const json& row : r.data) {
        const std::string name = Text(row, "watchdog");
        const std::string address = Text(row, "address");
        // Name and address together tell watchdogs apart, so the same name at two addresses gives
        // two entries.
        auto w = std::find_if(h.watchdogs.begin(), h.watchdogs.end(),
                              [&](const THistoryWatchdog& x) { return x.name == name && x.address == address; });
        if (w == h.watchdogs.end()) {
            THistoryWatchdog fresh;
            fresh.name = name;
            fresh.address = address;
            // One period for each day from the start, which keeps the index below in range and
            // gives days without a row their place.
            fresh.periods.resize(h.Periods());
            h.watchdogs.push_back(fresh);
            // push_back may move the elements, so the iterator is taken anew.
            w = h.watchdogs.end() - 1;
        }
        const auto day = std::find(dayTexts.begin(), dayTexts.end(), Text(row, "day"));
        // A row for a day outside this machine's range is dropped, for instance when the server's
        // date is already a day ahead. Its watchdog stays in the table.
        if (day == dayTexts.end())
            continue;
        THistoryCounts& counts = w->periods[static_cast<size_t>(day - dayTexts.begin())];
        counts.resets = row.value("resets", uint64_t{0});
        counts.contactLost = row.value("contact_lost", uint32_t{0});
        // The server gives whole minutes and THistory holds milliseconds: 3 becomes 180000.
        counts.msWithoutContact = row.value("minutes_without_contact", int64_t{0}) * 60000;
        counts.triggersStopped = row.value("triggers_stopped", uint32_t{0});
        w->totalResets += counts.resets;
    }
    Out(HistoryOutput(h, format));
    return exitOk;
}

int RunMaintenanceViaServer(const TGlobalOptions& o, const TServerMaintenance& m)
{
    TClient c(o);
    if (!c.Credentials())
        return c.Failed();
    TReply r;
    // One of three requests is made: list comes before end, and only without either is a
    // maintenance asked for.
    if (m.list) {
        if (!c.Call("GET", "/api/v1/maintenances", "", r))
            return c.Failed();
        std::vector<std::vector<std::string>> rows = {{"Id", "State", "Watchdogs", "Start", "End", "By", "Reason"}};
        for (const json& x : r.data["maintenances"]) {
            std::string names;
            // A watchdog may come as a plain name or as an object with a "name".
            for (const json& w : x["watchdogs"])
                names += (names.empty() ? "" : ", ") + (w.is_string() ? w.get<std::string>() : Text(w, "name"));
            const bool scheduled = Text(x, "state") == "scheduled";
            // A scheduled maintenance has no planned end of its own yet, so it is worked out from
            // the next start: with 3600 seconds, 3600000 ms later. Otherwise the planned end is
            // taken as sent, and 0, for none, leaves the End cell empty.
            const int64_t start = scheduled ? x.value("next_start_unix_ms", int64_t{0}) : x.value("start_unix_ms", int64_t{0});
            const int64_t end = scheduled ? start + x.value("seconds", int64_t{0}) * 1000
                                          : x["planned_end_unix_ms"].is_number() ? x["planned_end_unix_ms"].get<int64_t>()
                                                                                 : 0;
            std::string state = Text(x, "state");
            if (scheduled && x["every"].is_string())
                state += " " + x["every"].get<std::string>();
            rows.push_back({Text(x, "id"), state, PrintableText(names), IsoUtcMs(start), end ? IsoUtcMs(end) : "",
                            PrintableText(scheduled ? Text(x, "user") : Text(x, "by")),
                            PrintableText(Text(x, "reason"))});
        }
        Out(Table(rows));
        return exitOk;
    }
    if (!m.end.empty()) {
        if (!c.Call("DELETE", "/api/v1/maintenances/" + Escape(m.end), "", r))
            return c.Failed();
        Out(Text(r.data, "id") + ": " + Text(r.data, "state") + "\n");
        return exitOk;
    }
    // Options that were not given are left out and not sent as empty texts. Their combination is
    // not checked here; if the server answers 400, Call prints its reason and the command ends
    // with exitUsage.
    json ask;
    ask["watchdogs"] = m.targets;
    if (!m.duration.empty())
        ask["for"] = m.duration;
    if (!m.until.empty())
        ask["until"] = m.until;
    if (!m.at.empty())
        ask["at"] = m.at;
    if (!m.every.empty())
        ask["every"] = m.every;
    if (!m.reason.empty())
        ask["reason"] = m.reason;
    if (!c.Call("POST", "/api/v1/maintenances", ask.dump(), r))
        return c.Failed();
    // A maintenance that starts later is shown with its next start and length, any other with its
    // state and planned end.
    if (Text(r.data, "state") == "scheduled")
        Out(Text(r.data, "id") + ": scheduled from " + Text(r.data, "next_start") + " for " +
            std::to_string(r.data.value("seconds", int64_t{0})) + " s" +
            (r.data["every"].is_string() ? ", " + r.data["every"].get<std::string>() : std::string()) + "\n");
    else
        Out(Text(r.data, "id") + ": " + Text(r.data, "state") + " until " + Text(r.data, "planned_end") + "\n");
    return exitOk;
}
