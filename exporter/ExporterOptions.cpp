#include "ExporterOptions.h"

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "WdSession.h"

const char* ExporterUsage()
{
    return "Usage: sentrova-exporter [OPTION]...\n"
           "Exports the status of the configured watchdogs to Prometheus.\n"
           "\n"
           "  --config FILE        settings file with the watchdog list (default: the one\n"
           "                       of the sentrova program beside this one); read again\n"
           "                       whenever it changes, never written\n"
           "  --listen ADDR:PORT   address to serve HTTP on (default 127.0.0.1:9753;\n"
           "                       [V6ADDR]:PORT for IPv6)\n"
           "  --timeout SECONDS    probe deadline when the scrape sends none (default 5)\n"
           "  --allow-address      also probe HOST:PORT targets that are not in the list\n"
           "  --max-parallel N     most status requests at once (default 64)\n"
           "  --help               show this text\n"
           "  --version            show the version\n"
           "\n"
           "Endpoints:\n"
           "  /probe?target=NAME   one status request to the watchdog NAME\n"
           "  /metrics             the exporter's own metrics\n"
           "  /                    the configured watchdogs with links to their probes\n"
           "\n"
           "The probe deadline is the scrape's X-Prometheus-Scrape-Timeout-Seconds less\n"
           "0.5 s. Exit status: 0 after SIGTERM/SIGINT, 1 when it cannot listen, 2 for a\n"
           "bad command line.\n";
}

bool ParseListenAddress(const std::string& text, std::string& host, uint16_t& port)
{
    // ParseHostPort takes 1-65535; port 0 asks for any free port.
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.compare(colon + 1, std::string::npos, "0") == 0) {
        uint16_t ignored = 0;
        if (!ParseHostPort(text.substr(0, colon) + ":1", host, ignored))
            return false;
        port = 0;
        return true;
    }
    return ParseHostPort(text, host, port);
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 86400)
        return false;
    const auto ms = static_cast<long long>(std::llround(s * 1000));
    value = std::chrono::milliseconds(ms > 0 ? ms : 1);
    return true;
}

TParseOutcome ParseExporterOptions(int argc, char** argv, TExporterOptions& o, std::string& message)
{
    enum { optConfig = 1, optListen, optTimeout, optAllow, optParallel, optHelp, optVersion };
    static const option longOptions[] = {
        {"config", required_argument, nullptr, optConfig},
        {"listen", required_argument, nullptr, optListen},
        {"timeout", required_argument, nullptr, optTimeout},
        {"allow-address", no_argument, nullptr, optAllow},
        {"max-parallel", required_argument, nullptr, optParallel},
        {"help", no_argument, nullptr, optHelp},
        {"version", no_argument, nullptr, optVersion},
        {nullptr, 0, nullptr, 0},
    };
    optind = 0;  // a fresh scan, also when called again (tests)
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, "", longOptions, nullptr);
        if (c == -1)
            break;
        const std::string arg = optarg != nullptr ? optarg : "";
        switch (c) {
        case optConfig:
            if (arg.empty()) {
                message = "--config needs a file name";
                return TParseOutcome::Error;
            }
            o.configPath = arg;
            break;
        case optListen:
            if (!ParseListenAddress(arg, o.listenHost, o.listenPort)) {
                message = "--listen: '" + arg + "' is not ADDR:PORT";
                return TParseOutcome::Error;
            }
            break;
        case optTimeout:
            if (!ParseSeconds(arg, o.timeout)) {
                message = "--timeout: '" + arg + "' is not a number of seconds above 0 and at most 86400";
                return TParseOutcome::Error;
            }
            break;
        case optAllow:
            o.allowAddress = true;
            break;
        case optParallel: {
            char* end = nullptr;
            errno = 0;
            const long n = std::strtol(arg.c_str(), &end, 10);
            if (arg.empty() || errno != 0 || *end != '\0' || n < 1 || n > 4096) {
                message = "--max-parallel: '" + arg + "' is not a number from 1 to 4096";
                return TParseOutcome::Error;
            }
            o.maxParallel = static_cast<unsigned>(n);
            break;
        }
        case optHelp:
            return TParseOutcome::Help;
        case optVersion:
            return TParseOutcome::Version;
        default: {
            const std::string bad = (optind > 0 && optind <= argc) ? argv[optind - 1] : "?";
            message = optopt >= optConfig && optopt <= optParallel ? "option '" + bad + "' needs a value"
                                                                   : "unknown option '" + bad + "'";
            return TParseOutcome::Error;
        }
        }
    }
    if (optind < argc) {
        message = std::string("unexpected argument '") + argv[optind] + "'";
        return TParseOutcome::Error;
    }
    return TParseOutcome::Run;
}
