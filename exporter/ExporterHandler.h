// What the exporter answers, apart from how HTTP reaches it (TLS, users and
// limits are the web server's): routing (/probe, /metrics, /), the probe
// itself and the text of every reply. The server hands each request over
// once its sender is known, so that tests and the fuzzer can call it
// without a socket.
#ifndef SENTROVA_EXPORTER_HANDLER_H
#define SENTROVA_EXPORTER_HANDLER_H

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include "ExporterOptions.h"
#include "FailureLog.h"
#include "MaintenanceMetrics.h"
#include "ProbeScheduler.h"
#include "ProcessMetrics.h"
#include "Targets.h"
#include "WebServer.h"

// How long a probe may take: the scrape's own timeout (the value of
// X-Prometheus-Scrape-Timeout-Seconds, cut to `most`) less a margin for the
// reply to get back, else `fallback`.
std::chrono::milliseconds ProbeTimeout(const std::string& scrapeTimeoutHeader, std::chrono::milliseconds fallback,
                                       std::chrono::milliseconds most = std::chrono::seconds(120));

class TExporterHandler {
public:
    TExporterHandler(TExporterOptions options, std::string settingsPath, std::string version);

    // Answers one request. A probe blocks for up to its deadline: call it
    // off the network thread.
    TWebReply Handle(const TWebRequest& request);

    // Reads the settings file again when it changed.
    void Refresh();

    // Ends running probes; later ones fail at once.
    void Shutdown() { scheduler.Shutdown(); }

    // The registry /metrics serves, for the server's own metrics.
    prometheus::Registry& Registry() { return *registry; }

private:
    TWebReply Reject(const char* reason, const std::string& target, const std::string& text, int status = 400);
    TWebReply Probe(const std::vector<std::pair<std::string, std::string>>& query, const TWebRequest& request);
    TWebReply Metrics();
    TWebReply Index();

    const TExporterOptions options;
    const std::string version;
    TTargetList targets;
    TProbeScheduler scheduler;
    TFailureLog failures;
    TRefusalLog refusals;
    TMaintenanceMetrics maintenances;
    TProcessMetrics processMetrics;
    std::shared_ptr<prometheus::Registry> registry;
    prometheus::Family<prometheus::Counter>& probes;
    prometheus::Family<prometheus::Counter>& rejected;
    prometheus::Counter& joined;
    prometheus::Histogram& duration;
    prometheus::Counter& reloads;
    prometheus::Gauge& configured;
    prometheus::Gauge& inFlight;
};

#endif
