// sentrova-exporter: the configured watchdogs as Prometheus metrics, one
// status request per scrape (the multi-target pattern).
#include <cstdio>

#include <wx/init.h>
#include <wx/stdpaths.h>

#include "Config.h"
#include "ExporterOptions.h"
#include "ExporterServer.h"
#include "SentrovaVersion.h"
#include "ServiceProgram.h"

// Exits with 2 when the settings path or the web configuration cannot be used, and with 1 when the
// toolkit, binding or serving fails.
int main(int argc, char** argv)
{
    TExporterOptions options;
    std::string message;
    const TCommandLine parsed = ParseExporterOptions(argc, argv, options, message);
    if (parsed != TCommandLine::Run)
        return CommandLineExit("sentrova-exporter", parsed, message);
    PrepareServiceProcess();

    // Comes before wxStandardPaths is used, and outlives the server because locals are destroyed
    // in reverse order.
    const wxInitializer wx;
    if (!ToolkitStarted("sentrova-exporter", wx))
        return 1;

    std::string settings;
    std::string error;
    if (!SettingsPathFor(options.configPath, wxStandardPaths::Get().GetExecutablePath().utf8_string(), settings,
                         error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 2;
    }
    TExporterServer server(options, settings, SENTROVA_VERSION);
    // Read before Bind, so a bad web configuration ends the program before it takes the port.
    if (!server.ReadWebConfig(error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 2;
    }
    if (!server.Bind(error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 1;
    }
    // A colon marks an IPv6 address, which needs brackets to set it apart from the port: ::1 is
    // shown as [::1]:8080.
    const bool v6 = options.listenHost.find(':') != std::string::npos;
    std::fprintf(stderr, "sentrova-exporter %s: listening on %s%s%s:%u: %s%s%s; watchdogs from %s\n",
                 SENTROVA_VERSION, v6 ? "[" : "", options.listenHost.c_str(), v6 ? "]" : "", server.Port(),
                 server.WebSummary().c_str(), options.webConfigPath.empty() ? "" : ", from ",
                 options.webConfigPath.c_str(), settings.c_str());
    std::fflush(stderr);

    // Declared after the server its callback refers to, so it is destroyed first.
    TStopSignalWatch stopSignals("sentrova-exporter", [&] { server.Stop(); });
    const bool ok = server.Run();
    stopSignals.Finish();
    // Run may also return without a signal; this is then the only Stop.
    server.Stop();
    if (!ok) {
        std::fputs("sentrova-exporter: serving failed\n", stderr);
        return 1;
    }
    return 0;
}
