// sentrova-exporter: the configured watchdogs as Prometheus metrics, one
// status request per scrape (the multi-target pattern).
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/stdpaths.h>

#include "Config.h"
#include "ExporterOptions.h"
#include "ExporterServer.h"
#include "SentrovaVersion.h"

int main(int argc, char** argv)
{
    TExporterOptions options;
    std::string message;
    switch (ParseExporterOptions(argc, argv, options, message)) {
    case TParseOutcome::Help:
    case TParseOutcome::Version:
        std::fputs(message.c_str(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case TParseOutcome::Error:
        std::fprintf(stderr, "sentrova-exporter: %s\nsentrova-exporter: run with --help for usage\n",
                     message.c_str());
        return 2;
    case TParseOutcome::Run:
        break;
    }

    // Signals are taken by one thread with sigwait; every other thread,
    // including the server's, inherits this mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Every client connection is a descriptor: take the most the system
    // allows, as the soft limit of 1024 would turn clients away long before
    // the connection caps.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }

    wxInitializer wx;
    if (!wx.IsOk()) {
        std::fputs("sentrova-exporter: cannot initialise the toolkit\n", stderr);
        return 1;
    }
    // Settings-file problems go to stderr like everything else we say.
    delete wxLog::SetActiveTarget(new wxLogStderr);

    std::string settings;
    std::string error;
    if (!SettingsPathFor(options.configPath, wxStandardPaths::Get().GetExecutablePath().utf8_string(), settings,
                         error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 2;
    }
    TExporterServer server(options, settings, SENTROVA_VERSION);
    if (!server.ReadWebConfig(error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 2;
    }
    if (!server.Bind(error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        return 1;
    }
    const bool v6 = options.listenHost.find(':') != std::string::npos;
    std::fprintf(stderr, "sentrova-exporter %s: listening on %s%s%s:%u: %s%s%s; watchdogs from %s\n",
                 SENTROVA_VERSION, v6 ? "[" : "", options.listenHost.c_str(), v6 ? "]" : "", server.Port(),
                 server.WebSummary().c_str(), options.webConfigPath.empty() ? "" : ", from ",
                 options.webConfigPath.c_str(), settings.c_str());
    std::fflush(stderr);

    std::atomic<bool> served{false};
    std::thread signals([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (served)
            return;
        std::fprintf(stderr, "sentrova-exporter: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
        server.Stop();
    });
    const bool ok = server.Run();
    served = true;
    server.Stop();
    pthread_kill(signals.native_handle(), SIGTERM);  // wakes the waiting thread
    signals.join();
    if (!ok) {
        std::fputs("sentrova-exporter: serving failed\n", stderr);
        return 1;
    }
    return 0;
}
