/*
 * Binds an exporter server on loopback and runs it on a second thread, so a test can send it
 * requests from its own. The constructor binds before it starts the thread, so the port is known
 * and connections can queue as soon as it returns with `ok` true.
 */
#include "ExporterRunner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

RunningExporter::RunningExporter(const std::string& settings, TExporterOptions options)
{
    options.listenHost = "127.0.0.1";
    // Port 0 lets the kernel pick a free one; Url and Connect ask the server which it was.
    options.listenPort = 0;
    server = std::make_unique<TExporterServer>(options, settings, "test");
    ok = server->Bind(error);
    if (ok)
        thread = std::thread([this] { server->Run(); });
}

RunningExporter::~RunningExporter()
{
    // Stop comes before the join, which waits for Run to return. After a failed Bind there is no
    // thread to join.
    server->Stop();
    if (thread.joinable())
        thread.join();
}

std::string RunningExporter::Url(bool tls) const
{
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(server->Port());
}

std::optional<THttpResult> RunningExporter::Get(const std::string& path, double scrapeTimeout)
{
    THttpClient client(Url(false));
    std::vector<std::pair<std::string, std::string>> headers;
    if (scrapeTimeout > 0)
        headers.emplace_back("X-Prometheus-Scrape-Timeout-Seconds", std::to_string(scrapeTimeout));
    return client.Get(path, headers);
}

// The caller owns the returned descriptor and closes it.
int RunningExporter::Connect() const
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(server->Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
