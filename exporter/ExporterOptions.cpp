/*
 * Turns the command line into a filled TExporterOptions, or into an outcome other than Run with a
 * message for the caller to print. Paths and the address flag are bound straight to the options,
 * while numbers and the listen address are taken as text first and converted after the parse. The
 * two number parsers write their result only on success, so an option that is absent leaves the
 * struct's default in place. The checks run one after another and the first that fails returns, so
 * one message names one problem.
 */
#include "ExporterOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <CLI/CLI.hpp>

#include "SentrovaVersion.h"
#include "ServiceProgram.h"

namespace {

// Printed by --help after the options. The paths and figures are plain text here, so a change to
// the routes or to the margin must be repeated by hand.
const char* const kFooter =
    "Endpoints:\n"
    "  /probe?target=NAME   one status request to the watchdog NAME\n"
    "  /metrics             the exporter's own metrics\n"
    "  /                    the configured watchdogs with links to their probes\n"
    "\n"
    "The probe deadline is the scrape's X-Prometheus-Scrape-Timeout-Seconds (at\n"
    "most --max-scrape-timeout) less 0.5 s. The web config file (YAML) sets TLS (tls_server_config) and basic auth\n"
    "(basic_auth_users); it is read again when it changes. Exit status: 0 after\n"
    "SIGTERM/SIGINT, 1 when it cannot listen, 2 for a bad command line or web config.";

// Accepts a whole decimal number from `least` to `most` and leaves `value` alone otherwise. With 1
// to 4096, "64" gives 64, "64x" fails because the parse stops at the x, and "-3" fails as below
// the least: the number is read as signed so that a minus sign cannot wrap to a huge count.
bool ParseCount(const std::string& text, unsigned long least, unsigned long most, unsigned& value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise make a
    // good number fail.
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    // The empty text needs its own test: strtol returns 0 for it with `end` already at the
    // terminator, which would pass as a zero where `least` is 0.
    if (text.empty() || errno != 0 || *end != '\0' || n < static_cast<long>(least) || n > static_cast<long>(most))
        return false;
    value = static_cast<unsigned>(n);
    return true;
}

}  // namespace

// Reads a decimal number and stores it as whole milliseconds: "2.5" becomes 2500. `value` is
// written only on success.
bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value, double most)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    const double s = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan". A NaN is neither <= 0 nor > most, so the range tests
    // alone would let it through.
    if (errno != 0 || end == text.c_str() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > most)
        return false;
    const auto ms = static_cast<long long>(std::llround(s * 1000));
    // Rounding can reach zero: "0.0001" is 0.1 ms, which rounds to 0 and is raised to 1, so that
    // an accepted time is never a zero deadline.
    value = std::chrono::milliseconds(ms > 0 ? ms : 1);
    return true;
}

// Registers the options, parses, then checks each value that was given. On Error `o` may already
// hold some of the new values, so the caller must not go on with it.
TParseOutcome ParseExporterOptions(int argc, char** argv, TExporterOptions& o, std::string& message)
{
    CLI::App app("Exports the status of the configured watchdogs to Prometheus.", "sentrova-exporter");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("sentrova-exporter ") + SENTROVA_VERSION);
    // Values are checked below, with messages that name what is accepted.
    std::string listen, timeout, maxScrape, waiting, parallel, headerTimeout, maxConnections, perClient;
    // Bound directly to the option field, which CLI11 leaves as it is when the option is absent;
    // the empty default then keeps its meaning.
    app.add_option("--config", o.configPath,
                   "Settings file with the watchdog list (default: the one of the sentrova program beside this "
                   "one); read again whenever it changes, never written")
        ->type_name("FILE");
    app.add_option("--web-config", o.webConfigPath, "Web config file for TLS and basic auth (YAML)")
        ->type_name("FILE");
    app.add_option("--listen", listen, "Address to serve HTTP on (default 127.0.0.1:9753; [V6ADDR]:PORT for IPv6)")
        ->type_name("ADDR:PORT");
    app.add_option("--timeout", timeout, "Probe deadline when the scrape sends none (default 5, at most 120)")
        ->type_name("SECONDS");
    app.add_option("--max-scrape-timeout", maxScrape,
                   "The most a scrape's X-Prometheus-Scrape-Timeout-Seconds may ask for (default 120, at most 120); "
                   "a longer one is cut to it")
        ->type_name("SECONDS");
    app.add_option("--max-waiting", waiting,
                   "Most scrapes waiting on one watchdog server at once (default 8); past it a scrape gets 503")
        ->type_name("N");
    app.add_flag("--allow-address", o.allowAddress, "Also probe HOST:PORT targets that are not in the list");
    app.add_option("--maintenance-dir", o.maintenanceDir,
                   "Directory of the maintenance records (~/.local/state/sentrova/maintenance of the user who "
                   "runs maintenances): adds sentrova_maintenance to each probe")
        ->type_name("DIR");
    app.add_option("--max-parallel", parallel, "Most status requests at once (default 64)")->type_name("N");
    app.add_option("--header-timeout", headerTimeout,
                   "Time a client has for its request head, TLS handshake included, and between requests "
                   "(default 10)")
        ->type_name("SECONDS");
    app.add_option("--max-connections", maxConnections,
                   "Most open HTTP connections (default 2048); past it the oldest idle one is closed")
        ->type_name("N");
    app.add_option("--max-connections-per-client", perClient,
                   "Most open HTTP connections from one client address (default 512)")
        ->type_name("N");
    // Help, version and a malformed command line end here, before any value is looked at.
    const TCommandLine parsed = ParseServiceCommandLine(app, argc, argv, message);
    if (parsed != TCommandLine::Run)
        return parsed;
    // Tells an option given with an empty value from one that is absent, which the string alone
    // cannot. The name must be spelled as registered above, as get_option throws for an unknown
    // one.
    auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
    if (given("--config") && o.configPath.empty()) {
        message = "--config needs a file name";
        return TParseOutcome::Error;
    }
    // An empty path means plain HTTP without auth. Refusing an explicit empty value keeps a start
    // script with an unset variable from switching both off unnoticed.
    if (given("--web-config") && o.webConfigPath.empty()) {
        message = "--web-config needs a file name";
        return TParseOutcome::Error;
    }
    // Empty stands for no maintenance metrics, so an explicit empty value is an error rather than
    // a silent way to lose them.
    if (given("--maintenance-dir") && o.maintenanceDir.empty()) {
        message = "--maintenance-dir needs a directory";
        return TParseOutcome::Error;
    }
    if (!o.webConfigPath.empty()) {
        // Named in every line about it by where it is, not by how it was typed.
        std::error_code failed;
        // The error_code form does not throw when the current directory cannot be read; the path
        // then stays as typed. Under /etc, "./web.yml" becomes "/etc/web.yml".
        const std::filesystem::path absolute = std::filesystem::absolute(o.webConfigPath, failed);
        if (!failed)
            o.webConfigPath = absolute.lexically_normal().string();
    }
    if (given("--listen") && !ParseListenAddress(listen, o.listenHost, o.listenPort)) {
        message = "--listen: '" + listen + "' is not ADDR:PORT";
        return TParseOutcome::Error;
    }
    // The message spells out the ceiling, so it must change together with
    // PROBE_TIMEOUT_MOST_SECONDS.
    if (given("--timeout") && !ParseSeconds(timeout, o.timeout, PROBE_TIMEOUT_MOST_SECONDS)) {
        message = "--timeout: '" + timeout + "' is not a number of seconds above 0 and at most 120";
        return TParseOutcome::Error;
    }
    if (given("--max-scrape-timeout") && !ParseSeconds(maxScrape, o.maxScrapeTimeout, PROBE_TIMEOUT_MOST_SECONDS)) {
        message = "--max-scrape-timeout: '" + maxScrape + "' is not a number of seconds above 0 and at most 120";
        return TParseOutcome::Error;
    }
    if (given("--max-waiting") && !ParseCount(waiting, 1, 4096, o.maxWaiting)) {
        message = "--max-waiting: '" + waiting + "' is not a number from 1 to 4096";
        return TParseOutcome::Error;
    }
    // No ceiling is passed, so the default of one day from the header applies, the 86400 in the
    // message.
    if (given("--header-timeout") && !ParseSeconds(headerTimeout, o.headerTimeout)) {
        message = "--header-timeout: '" + headerTimeout + "' is not a number of seconds above 0 and at most 86400";
        return TParseOutcome::Error;
    }
    if (given("--max-parallel") && !ParseCount(parallel, 1, 4096, o.maxParallel)) {
        message = "--max-parallel: '" + parallel + "' is not a number from 1 to 4096";
        return TParseOutcome::Error;
    }
    if (given("--max-connections") && !ParseCount(maxConnections, 1, 1000000, o.maxConnections)) {
        message = "--max-connections: '" + maxConnections + "' is not a number from 1 to 1000000";
        return TParseOutcome::Error;
    }
    if (given("--max-connections-per-client") && !ParseCount(perClient, 1, 1000000, o.maxConnectionsPerClient)) {
        message = "--max-connections-per-client: '" + perClient + "' is not a number from 1 to 1000000";
        return TParseOutcome::Error;
    }
    return TParseOutcome::Run;
}
