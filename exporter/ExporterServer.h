// The HTTP side of the exporter, event-driven: one network thread per core
// reads and writes every connection, so a client that sends slowly or not
// at all costs a socket and a little memory, never a thread. Requests go to
// a pool of workers (a probe blocks for up to its deadline) and the reply
// comes back to the network thread. A client has --header-timeout for its
// request head, TLS handshake included; past --max-connections (in total or
// from one address) the connection idle longest is closed. TLS and basic
// auth come from the web config file, read again when it changes.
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
