// The HTTP side of the exporter: /probe routes a scrape to one watchdog and
// serialises the outcome, /metrics serves the exporter's own metrics, / lists
// the configured watchdogs.
#ifndef SENTROVA_EXPORTER_SERVER_H
#define SENTROVA_EXPORTER_SERVER_H

#include <chrono>
#include <memory>
#include <string>

#include "ExporterOptions.h"

// How long a probe may take: the scrape's own timeout (the value of
// X-Prometheus-Scrape-Timeout-Seconds) less a margin for the reply to get
// back, else `fallback`.
std::chrono::milliseconds ProbeTimeout(const std::string& scrapeTimeoutHeader, std::chrono::milliseconds fallback);

class TExporterServer {
public:
    // `version` is shown by build_info and on the start page.
    TExporterServer(TExporterOptions options, std::string settingsPath, std::string version);
    ~TExporterServer();
    TExporterServer(const TExporterServer&) = delete;
    TExporterServer& operator=(const TExporterServer&) = delete;

    // Binds the listening socket; false with `error` set when it cannot.
    bool Bind(std::string& error);
    uint16_t Port() const;
    // Serves until Stop(); false when serving failed.
    bool Run();
    // From any thread or a signal-handling thread: running probes are
    // cancelled and Run returns.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

#endif
