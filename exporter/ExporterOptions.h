// The command line of sentrova-exporter.
#ifndef SENTROVA_EXPORTER_OPTIONS_H
#define SENTROVA_EXPORTER_OPTIONS_H

#include <chrono>
#include <cstdint>
#include <string>

#include "ServiceProgram.h"

struct TExporterOptions {
    std::string configPath;  // empty: the settings file of `sentrova` beside us
    std::string webConfigPath;  // empty: plain HTTP, no auth
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 9753;  // 0: any free port (tests)
    std::chrono::milliseconds timeout{5000};
    // The most a scrape's own timeout header may ask for.
    std::chrono::milliseconds maxScrapeTimeout{120000};
    // Scrapes that may wait on one watchdog server at once; past it, 503.
    unsigned maxWaiting = 8;
    bool allowAddress = false;
    std::string maintenanceDir;  // records of running maintenances; empty: no maintenance metrics
    unsigned maxParallel = 64;
    // A client must send its whole request head (TLS handshake included)
    // within this time, also between requests on a kept-alive connection.
    std::chrono::milliseconds headerTimeout{10000};
    unsigned maxConnections = 2048;
    unsigned maxConnectionsPerClient = 512;
};

using TParseOutcome = TCommandLine;

// Fills `options`. On Help and Version `message` is the text to print on
// stdout; on Error it says what is wrong.
TParseOutcome ParseExporterOptions(int argc, char** argv, TExporterOptions& options, std::string& message);

// Seconds as a decimal number, above 0 and at most `most` (a day by default).
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value, double most = 86400);

// The ceiling of --timeout and --max-scrape-timeout: no scrape holds a probe
// slot longer.
constexpr double PROBE_TIMEOUT_MOST_SECONDS = 120;

#endif
