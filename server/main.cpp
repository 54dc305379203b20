// sentrova-server: the site's watchdogs polled once, their state, journal,
// history and maintenances served to every desk, shell and dashboard over
// HTTP, with users and roles.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <prometheus/registry.h>
#include <wx/init.h>
#include <wx/log.h>

#include "Api.h"
#include "Journal.h"
#include "SentrovaVersion.h"
#include "ServerConfig.h"
#include "Site.h"
#include "WebPage.h"
#include "WebServer.h"

int main(int argc, char** argv)
{
    SetJournalSource(SERVER_PROGRAM);
    TServerConfig config;
    std::string message;
    switch (ParseServerCommandLine(argc, argv, config, message)) {
    case TServerParse::Help:
    case TServerParse::Version:
        std::fputs(message.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case TServerParse::Error:
        std::fprintf(stderr, "sentrova-server: %s\nsentrova-server: run with --help for usage\n", message.c_str());
        return 2;
    case TServerParse::Run:
        break;
    }

    // Signals are taken by one thread with sigwait; every other thread
    // inherits this mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // Every client connection and every poll is a descriptor.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    wxInitializer wx;
    if (!wx.IsOk()) {
        std::fputs("sentrova-server: cannot initialise the toolkit\n", stderr);
        return 1;
    }
    delete wxLog::SetActiveTarget(new wxLogStderr);

    if (config.webRoot.empty())
        config.webRoot = DefaultWebRoot(SENTROVA_WEB_DIR);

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
    std::fflush(stdout);

    std::atomic<bool> served{false};
    std::thread signals([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (served)
            return;
        std::fprintf(stderr, "sentrova-server: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        server.Stop();
    });
    const bool ok = server.Run();
    served = true;
    server.Stop();
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    api.Stop();
    site.Stop();
    if (!ok) {
        std::fputs("sentrova-server: serving failed\n", stderr);
        return 1;
    }
    return 0;
}
