// sentrova-exporter served in-process for the exporter's tests: on an
// ephemeral loopback port, from a thread of its own, stopped when it goes.
#ifndef SENTROVA_TEST_EXPORTERRUNNER_H
#define SENTROVA_TEST_EXPORTERRUNNER_H

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "ExporterOptions.h"
#include "ExporterServer.h"
#include "HttpClient.h"

class RunningExporter {
public:
    // The exporter of the settings file `settings`; `options` but for where it listens.
    explicit RunningExporter(const std::string& settings, TExporterOptions options = {});
    ~RunningExporter();
    RunningExporter(const RunningExporter&) = delete;
    RunningExporter& operator=(const RunningExporter&) = delete;

    // "http://127.0.0.1:PORT", or https.
    std::string Url(bool tls = false) const;
    // One plain-HTTP GET of `path`, with the scrape's timeout header when given.
    std::optional<THttpResult> Get(const std::string& path, double scrapeTimeout = 0);
    // A TCP connection to the server; -1 on failure.
    int Connect() const;

    bool ok = false;    // it listens
    std::string error;  // why not
    std::unique_ptr<TExporterServer> server;

private:
    std::thread thread;
};

#endif
