// The exporter on the shared web server (src/web): its routes, and a pool
// for probes apart from the one for /metrics and /, so that probes waiting
// for devices never hold up the exporter's own pages.
#ifndef SENTROVA_EXPORTER_SERVER_H
#define SENTROVA_EXPORTER_SERVER_H

#include <memory>
#include <string>

#include "ExporterHandler.h"
#include "ExporterOptions.h"

class TExporterServer {
public:
    // `version` is shown by build_info and on the start page.
    TExporterServer(TExporterOptions options, std::string settingsPath, std::string version);
    ~TExporterServer();
    TExporterServer(const TExporterServer&) = delete;
    TExporterServer& operator=(const TExporterServer&) = delete;

    // Reads the web config file of the options, when one is named; false
    // with `error` saying what is wrong with it.
    bool ReadWebConfig(std::string& error);
    // Binds the listening socket (and reads the web config when
    // ReadWebConfig was not called); false with `error` set when it cannot.
    bool Bind(std::string& error);
    uint16_t Port() const;
    // What the web config read at start switches on (WebConfigSummary); before Run.
    std::string WebSummary() const;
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
