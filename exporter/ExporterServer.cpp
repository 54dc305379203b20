#include "ExporterServer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include "FailureLog.h"
#include "ProbeScheduler.h"
#include "ProcessMetrics.h"
#include "Targets.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* EXPOSITION_TYPE = "text/plain; version=0.0.4; charset=utf-8";
// Time kept back from the scrape's timeout for the reply to reach Prometheus.
constexpr std::chrono::milliseconds SCRAPE_MARGIN{500};

// Every result a probe can have, so each series exists from the start.
const char* const PROBE_RESULTS[] = {"ok", "resolve", "refused", "timeout", "network", "bad_reply", "cancelled",
                                     "config"};
const char* const REJECT_REASONS[] = {"no_target", "unknown_target", "ambiguous_target", "address_not_allowed"};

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

std::string Endpoint(const std::string& host, uint32_t port)
{
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

std::chrono::milliseconds ProbeTimeout(const std::string& header, std::chrono::milliseconds fallback)
{
    std::chrono::milliseconds scrape{0};
    if (!ParseSeconds(header, scrape))
        return fallback;
    // Half the scrape's time at least, so a short scrape timeout still leaves
    // the probe a chance.
    const auto less = scrape - SCRAPE_MARGIN;
    if (less > scrape / 2)
        return less;
    return std::max(scrape / 2, std::chrono::milliseconds(1));
}

struct TExporterServer::Impl {
    Impl(TExporterOptions o, std::string settingsPath, std::string v)
        : options(std::move(o)), version(std::move(v)), targets(std::move(settingsPath)),
          scheduler(options.maxParallel),
          registry(std::make_shared<prometheus::Registry>()),
          probes(prometheus::BuildCounter()
                     .Name("sentrova_exporter_probes_total")
                     .Help("Probes run, by result (ok, or why the watchdog did not answer).")
                     .Register(*registry)),
          rejected(prometheus::BuildCounter()
                       .Name("sentrova_exporter_rejected_probes_total")
                       .Help("Probe requests refused with HTTP 400, by reason.")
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
        for (const char* r : PROBE_RESULTS)
            probes.Add({{"result", r}});
        for (const char* r : REJECT_REASONS)
            rejected.Add({{"reason", r}});
        prometheus::BuildGauge()
            .Name("sentrova_exporter_build_info")
            .Help("The exporter's version; always 1.")
            .Register(*registry)
            .Add({{"version", version}})
            .Set(1);
        const size_t threads = options.maxParallel * 2 + 8;
        server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
        server.set_keep_alive_timeout(2);
        // Headers and body go out in separate writes: without this, Nagle and
        // delayed acknowledgements hold each reply for tens of milliseconds.
        server.set_tcp_nodelay(true);
        server.set_payload_max_length(64 * 1024);
        server.Get("/probe", [this](const httplib::Request& req, httplib::Response& res) { HandleProbe(req, res); });
        server.Get("/metrics",
                   [this](const httplib::Request&, httplib::Response& res) { HandleMetrics(res); });
        server.Get("/", [this](const httplib::Request&, httplib::Response& res) { HandleIndex(res); });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty())
                res.set_content(res.status == 404 ? std::string("not found; the endpoints are /probe, /metrics and /\n")
                                                  : "HTTP status " + std::to_string(res.status) + "\n",
                                "text/plain; charset=utf-8");
        });
    }

    void Refresh()
    {
        if (targets.Refresh()) {
            reloads.Increment();
            configured.Set(static_cast<double>(targets.Entries()->size()));
        }
    }

    void Reject(httplib::Response& res, const char* reason, const std::string& text)
    {
        rejected.Add({{"reason", reason}}).Increment();
        res.status = 400;
        res.set_content(text + "\n", "text/plain; charset=utf-8");
    }

    void HandleProbe(const httplib::Request& req, httplib::Response& res)
    {
        const Clock::time_point start = Clock::now();
        const auto timeout = ProbeTimeout(req.get_header_value("X-Prometheus-Scrape-Timeout-Seconds"),
                                          options.timeout);
        const Clock::time_point deadline = start + timeout;
        if (!req.has_param("target") || req.get_param_value("target").empty())
            return Reject(res, "no_target", "the target parameter is missing: /probe?target=NAME");
        const std::string target = req.get_param_value("target");

        Refresh();
        TWdEntry entry;
        std::string host;
        uint16_t port = 0;
        uint32_t entryPort = 0;
        switch (targets.Find(target, entry)) {
        case TTargetList::TFind::Ambiguous:
            return Reject(res, "ambiguous_target",
                          "more than one watchdog is named '" + target + "' in " + targets.Path());
        case TTargetList::TFind::Found:
            host = entry.address;
            entryPort = entry.port;
            port = static_cast<uint16_t>(entry.port);
            break;
        case TTargetList::TFind::Unknown:
            if (!ParseHostPort(target, host, port))
                return Reject(res, "unknown_target",
                              "no watchdog is named '" + target + "' in " + targets.Path() +
                                  (targets.FileExists() ? "" : " (the file does not exist)"));
            if (!options.allowAddress)
                return Reject(res, "address_not_allowed",
                              "'" + target + "' is not a configured watchdog; addresses are probed only with "
                              "--allow-address");
            entryPort = port;
            break;
        }

        TWdOutcome result;
        const std::string problem = EndpointProblem(host, entryPort);
        if (problem.empty()) {
            bool shared = false;
            inFlight.Increment();
            result = scheduler.Probe(host, port, deadline, &shared);
            inFlight.Decrement();
            if (shared)
                joined.Increment();
        } else {
            result = TWdOutcome::Failure(TWdError::Unusable, problem);
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        }
        probes.Add({{"result", WdErrorName(result.error)}}).Increment();
        duration.Observe(result.seconds);
        if (!result.Ok()) {
            const std::string who = target == Endpoint(host, port) || host.empty()
                                        ? target
                                        : "'" + target + "' (" + Endpoint(host, port) + ")";
            failures.Failed(who, WdErrorName(result.error), result.text);
        }
        res.set_content(RenderProbe(result), EXPOSITION_TYPE);
    }

    void HandleMetrics(httplib::Response& res)
    {
        Refresh();
        auto families = registry->Collect();
        auto process = processMetrics.Collect();
        families.insert(families.end(), process.begin(), process.end());
        std::ostringstream out;
        prometheus::TextSerializer().Serialize(out, families);
        res.set_content(out.str(), EXPOSITION_TYPE);
    }

    void HandleIndex(httplib::Response& res)
    {
        Refresh();
        const auto list = targets.Entries();
        std::ostringstream html;
        html << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Sentrova exporter</title></head>\n"
             << "<body>\n<h1>Sentrova exporter</h1>\n<p>Version " << HtmlEscape(version)
             << ". <a href=\"/metrics\">Metrics of the exporter</a></p>\n"
             << "<p>Watchdogs in " << HtmlEscape(targets.Path())
             << (targets.FileExists() ? "" : " (the file does not exist)") << ":</p>\n";
        if (list->empty()) {
            html << "<p>None.</p>\n";
        } else {
            html << "<table>\n<tr><th>Name</th><th>Server</th><th>Probe</th></tr>\n";
            for (const TWdEntry& e : *list)
                html << "<tr><td>" << HtmlEscape(e.name) << "</td><td>" << HtmlEscape(Endpoint(e.address, e.port))
                     << "</td><td><a href=\"/probe?target=" << HtmlEscape(QueryEscape(e.name))
                     << "\">probe</a></td></tr>\n";
            html << "</table>\n";
        }
        html << "</body></html>\n";
        res.set_content(html.str(), "text/html; charset=utf-8");
    }

    TExporterOptions options;
    const std::string version;
    TTargetList targets;
    TProbeScheduler scheduler;
    TFailureLog failures;
    TProcessMetrics processMetrics;
    std::shared_ptr<prometheus::Registry> registry;
    prometheus::Family<prometheus::Counter>& probes;
    prometheus::Family<prometheus::Counter>& rejected;
    prometheus::Counter& joined;
    prometheus::Histogram& duration;
    prometheus::Counter& reloads;
    prometheus::Gauge& configured;
    prometheus::Gauge& inFlight;
    httplib::Server server;
    int port = -1;
    std::atomic<bool> runActive{false};
    std::atomic<bool> stopRequested{false};
};

TExporterServer::TExporterServer(TExporterOptions options, std::string settingsPath, std::string version)
    : impl(std::make_unique<Impl>(std::move(options), std::move(settingsPath), std::move(version)))
{
}

TExporterServer::~TExporterServer()
{
    Stop();
}

bool TExporterServer::Bind(std::string& error)
{
    const std::string& host = impl->options.listenHost;
    if (impl->options.listenPort == 0) {
        impl->port = impl->server.bind_to_any_port(host);
    } else if (impl->server.bind_to_port(host, impl->options.listenPort)) {
        impl->port = impl->options.listenPort;
    }
    if (impl->port <= 0) {
        error = "cannot listen on " + Endpoint(host, impl->options.listenPort) + ": " +
                (errno != 0 ? std::strerror(errno) : "unknown error");
        return false;
    }
    impl->Refresh();
    return true;
}

uint16_t TExporterServer::Port() const
{
    return impl->port > 0 ? static_cast<uint16_t>(impl->port) : 0;
}

bool TExporterServer::Run()
{
    impl->runActive = true;
    bool ok = true;
    if (!impl->stopRequested)
        ok = impl->server.listen_after_bind();
    impl->runActive = false;
    return ok;
}

void TExporterServer::Stop()
{
    impl->stopRequested = true;
    impl->scheduler.Shutdown();
    // The server ignores a stop until it listens: wait for that when Run
    // has just begun. A Run that begins later sees stopRequested.
    while (impl->runActive && !impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl->server.stop();
}
