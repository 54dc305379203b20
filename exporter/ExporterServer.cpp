/*
 * Wires the exporter's request handler to the shared web server and forwards the public calls to
 * it. Each route leads to the same handler function, and the pool named in the route decides which
 * threads run it. The caller binds first, then calls Run, which serves until Stop; stopping also
 * shuts the handler's probes down.
 */
#include "ExporterServer.h"

#include "WebServer.h"

namespace {

TWebServerOptions WebOptions(const TExporterOptions& o)
{
    TWebServerOptions w;
    w.program = "sentrova-exporter";
    w.metricPrefix = "sentrova_exporter_";
    w.realm = "sentrova-exporter";
    w.webConfigPath = o.webConfigPath;
    w.listenHost = o.listenHost;
    w.listenPort = o.listenPort;
    w.headerTimeout = o.headerTimeout;
    // Nothing the exporter serves takes a body: the head is the request.
    w.requestTimeout = o.headerTimeout;
    w.maxConnections = o.maxConnections;
    w.maxConnectionsPerClient = o.maxConnectionsPerClient;
    return w;
}

}  // namespace

// The members are built in the order declared: the handler and the web server both read `options`,
// and the web server takes a pointer to the handler's registry. Destruction runs backwards, so the
// web server goes before the handler its routes call. Keep that order.
struct TExporterServer::Impl {
    Impl(TExporterOptions o, std::string settingsPath, std::string version)
        : options(std::move(o)), handler(options, std::move(settingsPath), std::move(version)),
          web(WebOptions(options), &handler.Registry())
    {
        // Probes wait for devices, up to their deadline; the pages never do,
        // so they have threads of their own that probes cannot take.
        web.AddPool("probe", options.maxParallel * 2 + 8, 4096);
        // With the default maxParallel of 64 the probe pool gets 64 * 2 + 8 = 136, while this one
        // is fixed at 4.
        web.AddPool("page", 4, 256);
        // Capturing `this` holds because Impl lives behind a unique_ptr and stays at one address.
        const auto handle = [this](const TWebRequest& r) { return handler.Handle(r); };
        web.Route({"/probe", {"GET", "HEAD"}, "probe", 0, handle});
        web.Route({"/metrics", {"GET", "HEAD"}, "page", 0, handle});
        web.Route({"/", {"GET", "HEAD"}, "page", 0, handle});
        web.Fallback({"", {}, "page", 0, handle});
        // Without this hook, probes still waiting for a device would run on to their deadlines
        // during a stop.
        web.OnStop([this] { handler.Shutdown(); });
    }

    TExporterOptions options;
    TExporterHandler handler;
    TWebServer web;
};

TExporterServer::TExporterServer(TExporterOptions options, std::string settingsPath, std::string version)
    : impl(std::make_unique<Impl>(std::move(options), std::move(settingsPath), std::move(version)))
{
}

TExporterServer::~TExporterServer()
{
    Stop();
}

bool TExporterServer::ReadWebConfig(std::string& error)
{
    return impl->web.ReadWebConfig(error);
}

bool TExporterServer::Bind(std::string& error)
{
    if (!impl->web.Bind(error))
        return false;
    // Done only after the bind succeeded, and before the caller can reach Run.
    impl->handler.Refresh();
    return true;
}

uint16_t TExporterServer::Port() const
{
    return impl->web.Port();
}

std::string TExporterServer::WebSummary() const
{
    return impl->web.WebSummary();
}

bool TExporterServer::Run()
{
    return impl->web.Run();
}

void TExporterServer::Stop()
{
    impl->web.Stop();
}
