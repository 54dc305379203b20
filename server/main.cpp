// sentrova-server: the site's watchdogs polled once, their state, journal,
// history and maintenances served to every desk, shell and dashboard over
// HTTP, with users and roles.
#include <cstdio>

#include <prometheus/registry.h>
#include <wx/init.h>

#include "Api.h"
#include "Journal.h"
#include "SentrovaVersion.h"
#include "ServerConfig.h"
#include "ServiceProgram.h"
#include "Site.h"
#include "WebPage.h"
#include "WebServer.h"

// Brings the server up in stages, serves until Run returns, then shuts down. A rejected web
// configuration or hook problems exit with 2; other failures after the command line is parsed exit
// with 1.
int main(int argc, char** argv)
{
    SetJournalSource(SERVER_PROGRAM);
    TServerConfig config;
    std::string message;
    const TCommandLine parsed = ParseServerCommandLine(argc, argv, config, message);
    if (parsed != TCommandLine::Run)
        return CommandLineExit(SERVER_PROGRAM, parsed, message);
    PrepareServiceProcess();

    // Declared before the server and site, so it is destroyed after them and the toolkit outlives
    // both.
    const wxInitializer wx;
    if (!ToolkitStarted(SERVER_PROGRAM, wx))
        return 1;

    // A configured web root wins. This runs before TSite is constructed from config; the result
    // may still be empty, which the start-up message reports as no web root.
    if (config.webRoot.empty())
        config.webRoot = DefaultWebRoot(SENTROVA_WEB_DIR);

    // The server and the API both get this registry's address, so it is declared first and
    // destroyed last of the three.
    prometheus::Registry registry;
    TWebServerOptions web;
    web.program = SERVER_PROGRAM;
    web.metricPrefix = "sentrova_server_";
    web.realm = "sentrova-server";
    web.webConfigPath = config.webConfigPath;
    web.listenHost = config.listenHost;
    web.listenPort = config.listenPort;
    TWebServer server(web, &registry);
    std::string error;
    if (!server.ReadWebConfig(error)) {
        std::fprintf(stderr, "sentrova-server: %s\n", error.c_str());
        return 2;
    }

    TSite site(config);
    // Checked before Open, so a hook problem ends the program before the site is opened.
    const std::string hookProblems = site.HookProblems();
    if (!hookProblems.empty()) {
        std::fprintf(stderr, "sentrova-server: hooks: %s; nothing was polled\n", hookProblems.c_str());
        return 2;
    }
    if (!site.Open(error)) {
        std::fprintf(stderr, "sentrova-server: %s\n", error.c_str());
        return 1;
    }
    TServerApi api(site, &registry);
    api.Install(server);
    if (!server.Bind(error)) {
        std::fprintf(stderr, "sentrova-server: %s\n", error.c_str());
        return 1;
    }
    // A colon in the host marks an IPv6 literal, which needs brackets to keep the port apart:
    // "::1" with port 8080 becomes "[::1]:8080".
    const bool v6 = config.listenHost.find(':') != std::string::npos;
    const std::string address = (v6 ? "[" + config.listenHost + "]" : config.listenHost) + ":" +
                                std::to_string(server.Port());
    std::fprintf(stderr, "sentrova-server %s: %zu watchdogs from %s every %g s; state in %s; %s%s%s; page from %s\n",
                 SENTROVA_VERSION, site.Watchdogs().size(), config.settingsPath.c_str(), config.periodSeconds,
                 config.stateDir.c_str(), server.WebSummary().c_str(), config.webConfigPath.empty() ? "" : ", from ",
                 config.webConfigPath.c_str(), config.webRoot.empty() ? "nowhere (no web root)" : config.webRoot.c_str());
    std::fflush(stderr);
    // The line scripts wait for.
    std::printf("listening on %s\n", address.c_str());
    // Piped stdout is block-buffered, so without this flush a waiting script could see nothing
    // while Run is serving.
    std::fflush(stdout);

    TStopSignalWatch stopSignals(SERVER_PROGRAM, [&] { server.Stop(); });
    const bool ok = server.Run();
    stopSignals.Finish();
    // Reached after a failed Run as well, so ok is tested only once everything has stopped. The
    // site goes last because the API was built on it.
    server.Stop();
    api.Stop();
    site.Stop();
    if (!ok) {
        std::fputs("sentrova-server: serving failed\n", stderr);
        return 1;
    }
    return 0;
}
