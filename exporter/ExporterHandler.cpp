/*
 * Answers the exporter's HTTP requests: probes of a watchdog, the exporter's own metrics and an
 * index page. Handle picks the page by path, and each page first calls Refresh so that it works
 * with the current settings file. Probe resolves the target, runs it through the scheduler under a
 * deadline taken from the scrape's timeout and renders the outcome. A request that may not be
 * probed leaves through Reject with an HTTP error, while a watchdog that does not answer still
 * gets a metrics page. The counters live in one registry, filled by the constructor and serialised
 * by Metrics.
 */
#include "ExporterHandler.h"

#include <strings.h>

#include <algorithm>
#include <sstream>

#include <prometheus/text_serializer.h>

#include "Suggest.h"
#include "WdSession.h"
#include "WdTarget.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* EXPOSITION_TYPE = "text/plain; version=0.0.4; charset=utf-8";

// Time kept back from the scrape's timeout for the reply to reach Prometheus.
constexpr std::chrono::milliseconds SCRAPE_MARGIN{500};

// The label values Reject is called with. The constructor creates a series for each, so a new
// reason belongs here too, or its series is absent until the first refusal.
const char* const REJECT_REASONS[] = {"no_target", "unknown_target", "ambiguous_target", "address_not_allowed",
                                      "too_many_waiting"};

// Builds a new string in one pass, so an ampersand it writes itself is not escaped again. Quotes
// are covered because Index also puts the result inside a quoted attribute.
std::string HtmlEscape(const std::string& s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Works on bytes, so a UTF-8 character becomes several escapes: "Rack 4" gives "Rack%204" and the
// bytes C3 A9 give "%C3%A9". The loop variable must stay unsigned, since a negative char shifted
// right would index before the start of `hex`.
std::string QueryEscape(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

TWebReply Text(int status, const std::string& text)
{
    return WebText(status, text);
}

}  // namespace

// Without a usable header the fallback is returned as it is, not limited by `most`. Otherwise the
// margin is taken off, but never more than half: a header of 10 gives 9.5 s, while 0.8 leaves 300
// ms, less than half, and so gives 400 ms. The two rules meet at 1 s.
std::chrono::milliseconds ProbeTimeout(const std::string& header, std::chrono::milliseconds fallback,
                                       std::chrono::milliseconds most)
{
    std::chrono::milliseconds scrape{0};
    if (!ParseSeconds(header, scrape))
        return fallback;
    // Limited before the margin is taken off, so with a `most` of 60 s a header of 120 gives 59.5
    // s.
    scrape = std::min(scrape, most);
    // Half the scrape's time at least, so a short scrape timeout still leaves
    // the probe a chance.
    const auto less = scrape - SCRAPE_MARGIN;
    if (less > scrape / 2)
        return less;
    // Halving is integer division, so a scrape time of 1 ms would give 0; the floor keeps the
    // deadline after the start.
    return std::max(scrape / 2, std::chrono::milliseconds(1));
}

// Members are initialised in the order the class declares them, not in the order written here.
// `options` and `registry` must therefore stay declared before the members built from them. The
// initialisers read `options` and not `o`, which has been moved from.
TExporterHandler::TExporterHandler(TExporterOptions o, std::string settingsPath, std::string v)
    : options(std::move(o)), version(std::move(v)), targets(std::move(settingsPath)),
      scheduler(options.maxParallel, options.maxWaiting), maintenances(options.maintenanceDir),
      registry(std::make_shared<prometheus::Registry>()),
      probes(prometheus::BuildCounter()
                 .Name("sentrova_exporter_probes_total")
                 .Help("Probes run, by result (ok, or why the watchdog did not answer).")
                 .Register(*registry)),
      rejected(prometheus::BuildCounter()
                   .Name("sentrova_exporter_rejected_probes_total")
                   .Help("Probe requests refused without a probe, by reason: HTTP 400, and 503 for too_many_waiting.")
                   .Register(*registry)),
      joined(prometheus::BuildCounter()
                 .Name("sentrova_exporter_shared_probes_total")
                 .Help("Probes that shared the status request of a running probe of the same server.")
                 .Register(*registry)
                 .Add({})),
      duration(prometheus::BuildHistogram()
                   .Name("sentrova_exporter_probe_duration_seconds")
                   .Help("Duration of probes, in seconds.")
                   .Register(*registry)
                   .Add({}, prometheus::Histogram::BucketBoundaries{0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                                     0.25, 0.5, 1, 2.5, 5, 10})),
      reloads(prometheus::BuildCounter()
                  .Name("sentrova_exporter_config_reloads_total")
                  .Help("Times the settings file was read.")
                  .Register(*registry)
                  .Add({})),
      configured(prometheus::BuildGauge()
                     .Name("sentrova_exporter_watchdogs")
                     .Help("Watchdogs in the settings file.")
                     .Register(*registry)
                     .Add({})),
      inFlight(prometheus::BuildGauge()
                   .Name("sentrova_exporter_probes_in_flight")
                   .Help("Probe requests being answered now.")
                   .Register(*registry)
                   .Add({}))
{
    // Every result a probe can have, so each series exists from the start.
    for (TWdError r : WD_ERRORS)
        probes.Add({{"result", WdErrorName(r)}});
    for (const char* r : REJECT_REASONS)
        rejected.Add({{"reason", r}});
    // Needs no member: the registry owns the gauge and its value does not change. The version is a
    // label because a sample's value can only be a number.
    prometheus::BuildGauge()
        .Name("sentrova_exporter_build_info")
        .Help("The exporter's version; always 1.")
        .Register(*registry)
        .Add({{"version", version}})
        .Set(1);
}

// The gauge is set only when the file was read again, so between reads it keeps the count of the
// last one.
void TExporterHandler::Refresh()
{
    if (targets.Refresh()) {
        reloads.Increment();
        configured.Set(static_cast<double>(targets.List()->entries.size()));
    }
}

// The method is judged before the path, so a POST to an unknown path gets 405 and not 404. HEAD
// takes the same way as GET, which means that a HEAD of /probe does probe the watchdog.
TWebReply TExporterHandler::Handle(const TWebRequest& request)
{
    if (request.method != "GET" && request.method != "HEAD") {
        TWebReply r = Text(405, "only GET and HEAD are served");
        // HTTP requires a 405 reply to name the methods that are allowed.
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    SplitUri(request.uri, path, query);
    if (path == "/probe")
        return Probe(query, request);
    if (path == "/metrics")
        return Metrics();
    if (path == "/")
        return Index();
    return Text(404, "not found; the endpoints are /probe, /metrics and /");
}

// Counts the refusal, passes it to `refusals` and answers with the same text. `reason` becomes a
// label value, so it has to be one of a few fixed words: text from the request would add a new
// series for each different value.
TWebReply TExporterHandler::Reject(const char* reason, const std::string& target, const std::string& text,
                                   int status)
{
    rejected.Add({{"reason", reason}}).Increment();
    refusals.Refused(target, reason, text);
    return Text(status, text);
}

TWebReply TExporterHandler::Probe(const std::vector<std::pair<std::string, std::string>>& query,
                                   const TWebRequest& request)
{
    // Taken before anything else, so that the time spent reading the settings and resolving the
    // name counts against the deadline.
    const Clock::time_point start = Clock::now();
    const auto timeout =
        ProbeTimeout(request.Header("X-Prometheus-Scrape-Timeout-Seconds"), options.timeout, options.maxScrapeTimeout);
    const Clock::time_point deadline = start + timeout;
    std::string target;
    // The first target parameter wins when several are given, and an empty one is treated as
    // missing.
    for (const auto& q : query)
        if (q.first == "target") {
            target = q.second;
            break;
        }
    if (target.empty())
        return Reject("no_target", "", "the target parameter is missing: /probe?target=NAME");

    Refresh();
    const auto list = targets.List();
    TWdTarget where;
    std::string error;
    switch (ResolveTarget(target, *list, where, error)) {
    case TTargetError::Ambiguous:
        return Reject("ambiguous_target", target,
                      "more than one watchdog is named '" + target + "' in " + targets.Path());
    case TTargetError::Unknown: {
        std::vector<std::string> names;
        names.reserve(list->entries.size());
        for (const TWdEntry& e : list->entries)
            names.push_back(e.name);
        const std::string hint = DidYouMean(target, names);
        return Reject("unknown_target", target,
                      "no watchdog is named '" + target + "' in " + targets.Path() +
                          (list->exists ? "" : " (the file does not exist)") +
                          (list->cutShort.empty() ? "" : " (" + list->cutShort + ")") +
                          (hint.empty() ? "" : "; " + hint));
    }
    // A bad entry is not refused, since its name is configured. Its `problem` text turns it into a
    // failed probe below, so the scrape shows a failing watchdog and not an HTTP error.
    case TTargetError::None:
    case TTargetError::BadEntry:
        break;
    }
    // Known only after resolving, which tells a name of the list from a bare address. Without the
    // option, /probe cannot be used to connect to hosts that are not configured.
    if (!where.fromList && !options.allowAddress)
        return Reject("address_not_allowed", target,
                      "'" + target + "' is not a configured watchdog; addresses are probed only with "
                      "--allow-address");

    TWdOutcome result;
    if (where.problem.empty()) {
        bool shared = false;
        bool busy = false;
        // Lowered again before `busy` is looked at, so that a refused request does not leave the
        // gauge raised.
        inFlight.Increment();
        result = scheduler.Probe(where.host, where.port, deadline, &shared, request.gone.get(), &busy);
        inFlight.Decrement();
        // Returns before the probe counter and the histogram, so this request counts as rejected
        // only. The status is 503 because the request itself is valid and may succeed later.
        if (busy)
            return Reject("too_many_waiting", target,
                          std::to_string(options.maxWaiting) + " scrapes already wait for " +
                              HostPortText(where.host, where.port) + " (--max-waiting)",
                          503);
        if (shared)
            joined.Increment();
    } else {
        // No connection is tried. The elapsed time of this call stands in for a probe's duration,
        // so that the histogram gets a sample here as well.
        result = TWdOutcome::Failure(TWdError::Unusable, where.problem);
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Requests that shared a running probe are counted here too, so the shared counter is a part
    // of this total and not an addition to it.
    probes.Add({{"result", WdErrorName(result.error)}}).Increment();
    duration.Observe(result.seconds);
    // When the client has gone, the failure is counted above but not reported, since the probe may
    // have ended only because its request was given up.
    if (!result.Ok() && !request.ClientGone()) {
        // An unusable entry's reason names its address or port itself.
        const std::string who =
            !where.fromList ? target
                            : "'" + target + "'" +
                                  (where.problem.empty() ? " (" + HostPortText(where.host, where.port) + ")" : "");
        failures.Failed(who, WdErrorName(result.error), result.text);
    }
    TWebReply r;
    r.contentType = EXPOSITION_TYPE;
    // Maintenance is looked up by address and port, not by name, and is added to the page of a
    // failed probe as well.
    r.body = RenderProbe(result) + maintenances.Render(HostPortText(where.host, where.port));
    return r;
}

// Refresh comes before Collect, so that a reload it causes already shows in the page being built.
TWebReply TExporterHandler::Metrics()
{
    Refresh();
    auto families = registry->Collect();
    auto process = processMetrics.Collect();
    families.insert(families.end(), process.begin(), process.end());
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, families);
    TWebReply r;
    r.contentType = EXPOSITION_TYPE;
    r.body = out.str();
    return r;
}

TWebReply TExporterHandler::Index()
{
    Refresh();
    const auto list = targets.List();
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sentrova exporter</title></head>\n"
         << "<body>\n<h1>Sentrova exporter</h1>\n<p>Version " << HtmlEscape(version)
         << ". <a href=\"/metrics\">Metrics of the exporter</a></p>\n"
         << "<p>Watchdogs in " << HtmlEscape(targets.Path())
         << (list->exists ? "" : " (the file does not exist)") << ":</p>\n";
    if (list->entries.empty()) {
        html << "<p>None.</p>\n";
    } else {
        // In the probe column the name is escaped for the URL first and for HTML second. The other
        // way round, the characters of the HTML escapes would be percent-encoded and the target
        // would no longer match the name.
        html << "<table>\n<tr><th>Name</th><th>Server</th><th>Probe</th></tr>\n";
        for (const TWdEntry& e : list->entries)
            html << "<tr><td>" << HtmlEscape(e.name) << "</td><td>" << HtmlEscape(HostPortText(e.address, e.port))
                 << "</td><td><a href=\"/probe?target=" << HtmlEscape(QueryEscape(e.name))
                 << "\">probe</a></td></tr>\n";
        html << "</table>\n";
    }
    html << "</body></html>\n";
    TWebReply r;
    r.contentType = "text/html; charset=utf-8";
    r.body = html.str();
    return r;
}
