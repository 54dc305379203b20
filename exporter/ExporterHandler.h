// What the exporter answers, apart from how HTTP reaches it: basic auth,
// routing (/probe, /metrics, /), the probe itself and the text of every
// reply. The server hands each request over as method, raw URI and headers,
// so that tests and the fuzzer can call it without a socket.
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

#include "BasicAuth.h"
#include "ExporterOptions.h"
#include "FailureLog.h"
#include "ProbeScheduler.h"
#include "ProcessMetrics.h"
#include "Targets.h"

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct THttpRequest {
    std::string method;  // GET, HEAD, ...
    std::string uri;     // as sent: path and query, still %-encoded
    THeaders headers;
    // Header value by case-insensitive name; empty when absent.
    std::string Header(const std::string& name) const;
};

struct THttpReply {
    int status = 200;
    std::string contentType;
    std::string body;
    THeaders headers;
};

// How long a probe may take: the scrape's own timeout (the value of
// X-Prometheus-Scrape-Timeout-Seconds) less a margin for the reply to get
// back, else `fallback`.
std::chrono::milliseconds ProbeTimeout(const std::string& scrapeTimeoutHeader, std::chrono::milliseconds fallback);

// The path of a URI and its query parameters, %-decoded ('+' is a space).
void SplitUri(const std::string& uri, std::string& path, std::vector<std::pair<std::string, std::string>>& query);

class TExporterHandler {
public:
    TExporterHandler(TExporterOptions options, std::string settingsPath, std::string version);

    // Answers one request. A probe blocks for up to its deadline; so does a
    // bcrypt check, for tens of milliseconds: call it off the network thread.
    THttpReply Handle(const THttpRequest& request);

    // Users of basic auth from now on; empty: none needed.
    void SetUsers(const std::map<std::string, std::string>& users);

    // Reads the settings file again when it changed.
    void Refresh();

    // Ends running probes; later ones fail at once.
    void Shutdown() { scheduler.Shutdown(); }

    // The registry /metrics serves, for the server's own metrics.
    prometheus::Registry& Registry() { return *registry; }

private:
    THttpReply Reject(const char* reason, const std::string& text);
    THttpReply Probe(const std::vector<std::pair<std::string, std::string>>& query, const THttpRequest& request);
    THttpReply Metrics();
    THttpReply Index();

    const TExporterOptions options;
    const std::string version;
    TTargetList targets;
    TProbeScheduler scheduler;
    TFailureLog failures;
    TProcessMetrics processMetrics;
    std::mutex authLock;  // guards `auth` (the pointer; the object is immutable)
    std::shared_ptr<const TBasicAuth> auth;
    std::shared_ptr<prometheus::Registry> registry;
    prometheus::Family<prometheus::Counter>& probes;
    prometheus::Family<prometheus::Counter>& rejected;
    prometheus::Counter& joined;
    prometheus::Histogram& duration;
    prometheus::Counter& reloads;
    prometheus::Gauge& configured;
    prometheus::Gauge& inFlight;
    prometheus::Counter& authFailures;
};

#endif
