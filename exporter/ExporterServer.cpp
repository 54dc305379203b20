#include "ExporterServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gnutls/gnutls.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "WdTarget.h"
#include "WebConfig.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often connections are checked against their deadlines and the web
// config file for changes.
constexpr std::chrono::milliseconds SWEEP_EVERY{100};
constexpr std::chrono::milliseconds WEB_CONFIG_EVERY{1000};
// A daemon replaced by one with new TLS settings serves the connections it
// has for at most this long.
constexpr std::chrono::seconds RETIRE_WITHIN{60};

// The system's most for a listen backlog: a burst of connections waits in
// the kernel instead of being dropped and retried by the clients.
int ListenBacklog()
{
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int n = 0;
    if (in >> n && n > 0)
        return n;
    return SOMAXCONN;
}

std::string PeerAddress(const sockaddr* a)
{
    char text[INET6_ADDRSTRLEN] = "?";
    if (a == nullptr)
        return text;
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
    return text;
}

struct FileStamp {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{}, ctime{};
    bool operator==(const FileStamp& o) const
    {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

FileStamp Stamp(const std::string& path)
{
    FileStamp s;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
    return s;
}

// A fixed set of threads taking tasks in order.
class TWorkers {
public:
    explicit TWorkers(size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            threads.emplace_back([this] { Loop(); });
    }
    ~TWorkers()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
    }
    void Submit(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
    }

private:
    void Loop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [this] { return stopping || !tasks.empty(); });
                if (tasks.empty())
                    return;  // stopping, and every task done
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
        }
    }

    std::mutex lock;  // guards tasks and stopping
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::vector<std::thread> threads;
};

struct TDaemon;

// One request handed to a worker while its connection is suspended.
struct TJob {
    MHD_Connection* connection = nullptr;
    THttpRequest request;
    // Guarded by the daemon's lock:
    THttpReply reply;
    bool done = false;
    bool abandoned = false;  // the daemon stops; the connection goes with it
};

// Per request, from the moment its URI arrived.
struct TRequestState {
    std::string uri;
    bool headComplete = false;
    std::shared_ptr<TJob> job;
};


// One running MHD daemon and the requests it has suspended. A second one
// runs beside it for a while when the TLS settings change.
struct TDaemon {
    void* owner = nullptr;  // the server's Impl
    MHD_Daemon* mhd = nullptr;
    TTlsSettings tls;
    Clock::time_point retireBy{};
    std::mutex lock;  // guards `suspended`, `stopping` and every TJob's reply/done/abandoned
    std::set<std::shared_ptr<TJob>> suspended;
    bool stopping = false;
};

// An open connection, for the header deadline and the caps.
struct TOpenConnection {
    int fd = -1;
    std::string peer;
    Clock::time_point since;  // accepted, or the last reply finished
    bool busy = false;        // a request is being answered
    bool closing = false;     // shut down by us; MHD has yet to notice
};

}  // namespace

struct TExporterServer::Impl {
    Impl(TExporterOptions o, std::string settingsPath, std::string version)
        : options(std::move(o)), handler(options, std::move(settingsPath), std::move(version)),
          openGauge(prometheus::BuildGauge()
                        .Name("sentrova_exporter_http_connections")
                        .Help("HTTP connections open now.")
                        .Register(handler.Registry())
                        .Add({})),
          closedFamily(prometheus::BuildCounter()
                           .Name("sentrova_exporter_http_connections_closed_total")
                           .Help("HTTP connections the exporter closed on its own, by reason: header_timeout "
                                 "(no complete request in time), evicted (closed for a newer one past the "
                                 "connection cap), refused (past the cap, none idle to close).")
                           .Register(handler.Registry())),
          headerTimeouts(closedFamily.Add({{"reason", "header_timeout"}})),
          evicted(closedFamily.Add({{"reason", "evicted"}})),
          refused(closedFamily.Add({{"reason", "refused"}})),
          webReloads(prometheus::BuildCounter()
                         .Name("sentrova_exporter_web_config_reloads_total")
                         .Help("Times the web config file was read after a change, by result.")
                         .Register(handler.Registry()))
    {
        webReloads.Add({{"result", "ok"}});
        webReloads.Add({{"result", "error"}});
    }

    ~Impl()
    {
        if (listenFd >= 0)
            close(listenFd);
    }

    // --- connections -----------------------------------------------------

    // Shuts the socket down so that the network thread sees it end and
    // closes it. Only for connections still in `open`: MHD reports a close
    // before it closes the descriptor, so the number is still this one's.
    void ShutDown(TOpenConnection& c)
    {
        c.closing = true;
        shutdown(c.fd, SHUT_RDWR);
        --counted;
        --perPeer[c.peer];
    }

    // Over a cap: the connection idle longest goes (of the same address when
    // that address is over its own cap); with none idle, the new one.
    void EnforceCaps(MHD_Connection* fresh, const std::string& peer)
    {
        const bool peerOver = perPeer[peer] > options.maxConnectionsPerClient;
        if (!peerOver && counted <= options.maxConnections)
            return;
        TOpenConnection* victim = nullptr;
        for (auto& [conn, c] : open) {
            if (conn == fresh || c.busy || c.closing || (peerOver && c.peer != peer))
                continue;
            if (victim == nullptr || c.since < victim->since)
                victim = &c;
        }
        if (victim != nullptr) {
            ShutDown(*victim);
            evicted.Increment();
        } else {
            ShutDown(open[fresh]);
            refused.Increment();
        }
    }

    void ConnectionStarted(MHD_Connection* c)
    {
        const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        const MHD_ConnectionInfo* addr = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        TOpenConnection entry;
        entry.fd = fd != nullptr ? fd->connect_fd : -1;
        // Over TLS the reply's header and body go out as separate records:
        // without this, Nagle and the client's delayed acknowledgement hold
        // each reply for tens of milliseconds.
        const int on = 1;
        if (entry.fd >= 0)
            setsockopt(entry.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        entry.peer = PeerAddress(addr != nullptr ? addr->client_addr : nullptr);
        entry.since = Clock::now();
        std::lock_guard<std::mutex> hold(connLock);
        open[c] = entry;
        ++counted;
        ++perPeer[entry.peer];
        openGauge.Set(static_cast<double>(open.size()));
        EnforceCaps(c, entry.peer);
    }

    void ConnectionClosed(MHD_Connection* c)
    {
        std::lock_guard<std::mutex> hold(connLock);
        const auto it = open.find(c);
        if (it == open.end())
            return;
        if (!it->second.closing) {
            --counted;
            if (--perPeer[it->second.peer] == 0)
                perPeer.erase(it->second.peer);
        } else if (perPeer[it->second.peer] == 0) {
            perPeer.erase(it->second.peer);
        }
        open.erase(it);
        openGauge.Set(static_cast<double>(open.size()));
    }

    void SetBusy(MHD_Connection* c, bool busy)
    {
        std::lock_guard<std::mutex> hold(connLock);
        const auto it = open.find(c);
        if (it == open.end())
            return;
        it->second.busy = busy;
        it->second.since = Clock::now();
    }

    void Sweep()
    {
        const auto now = Clock::now();
        std::lock_guard<std::mutex> hold(connLock);
        for (auto& [conn, c] : open) {
            if (!c.busy && !c.closing && now - c.since > options.headerTimeout) {
                ShutDown(c);
                headerTimeouts.Increment();
            }
        }
    }

    // --- requests ----------------------------------------------------------

    static bool ClientCertificateOk(MHD_Connection* c)
    {
        const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_GNUTLS_SESSION);
        if (info == nullptr || info->tls_session == nullptr)
            return false;
        auto session = static_cast<gnutls_session_t>(info->tls_session);
        unsigned listed = 0;
        if (gnutls_certificate_get_peers(session, &listed) == nullptr || listed == 0)
            return false;
        unsigned status = 0;
        return gnutls_certificate_verify_peers2(session, &status) == GNUTLS_E_SUCCESS && status == 0;
    }

    static MHD_Result Queue(MHD_Connection* c, const THttpReply& reply)
    {
        MHD_Response* r = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (r == nullptr)
            return MHD_NO;
        if (!reply.contentType.empty())
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        for (const auto& h : reply.headers)
            MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
        const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        static_cast<THeaders*>(cls)->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
        return MHD_YES;
    }

    MHD_Result Access(TDaemon& d, MHD_Connection* c, const char* url, const char* method, size_t* uploadSize,
                      void** context)
    {
        auto* state = static_cast<TRequestState*>(*context);
        if (state == nullptr) {
            state = new TRequestState{url != nullptr ? url : "/", false, nullptr};
            *context = state;
        }
        if (!state->headComplete) {
            // The request head is complete. The request is handed on once
            // any body is read (and dropped): MHD keeps a connection alive
            // only for a reply queued after the whole request.
            state->headComplete = true;
            SetBusy(c, true);
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;  // a body nobody asked for
            return MHD_YES;
        }
        if (!state->job) {
            if (d.tls.requireClientCert && !ClientCertificateOk(c)) {
                THttpReply reply;
                reply.status = 403;
                reply.contentType = "text/plain; charset=utf-8";
                reply.body = "a client certificate signed by the configured client CA is required\n";
                state->job = std::make_shared<TJob>();
                state->job->done = true;
                return Queue(c, reply);
            }
            auto job = std::make_shared<TJob>();
            job->connection = c;
            job->request.method = method != nullptr ? method : "";
            job->request.uri = state->uri;
            MHD_get_connection_values(c, MHD_HEADER_KIND, &CollectHeader, &job->request.headers);
            state->job = job;
            // Held by the task: a daemon that stops meanwhile gives it up.
            const std::shared_ptr<TDaemon> daemon = DaemonOf(&d);
            if (!daemon)
                return MHD_NO;
            {
                std::lock_guard<std::mutex> hold(d.lock);
                if (d.stopping)
                    return MHD_NO;
                d.suspended.insert(job);
                MHD_suspend_connection(c);
            }
            workers->Submit([this, job, daemon] {
                THttpReply reply = handler.Handle(job->request);
                std::lock_guard<std::mutex> hold(daemon->lock);
                if (job->abandoned)
                    return;
                job->reply = std::move(reply);
                job->done = true;
                daemon->suspended.erase(job);
                MHD_resume_connection(job->connection);
            });
            return MHD_YES;
        }
        THttpReply reply;
        {
            std::lock_guard<std::mutex> hold(d.lock);
            if (state->job->abandoned)
                return MHD_NO;
            if (!state->job->done)
                return MHD_YES;
            if (state->job->connection == nullptr)
                return MHD_YES;  // queued already
            reply = std::move(state->job->reply);
            state->job->connection = nullptr;
        }
        return Queue(c, reply);
    }

    void Completed(MHD_Connection* c, void** context)
    {
        delete static_cast<TRequestState*>(*context);
        *context = nullptr;
        SetBusy(c, false);
    }

    // --- daemons -----------------------------------------------------------

    std::shared_ptr<TDaemon> DaemonOf(TDaemon* d)
    {
        std::lock_guard<std::mutex> hold(daemonsLock);
        for (auto& p : daemons)
            if (p.get() == d)
                return p;
        return nullptr;
    }

    static MHD_Result AccessCallback(void* cls, MHD_Connection* c, const char* url, const char* method,
                                     const char*, const char*, size_t* uploadSize, void** context)
    {
        auto* d = static_cast<TDaemon*>(cls);
        return static_cast<Impl*>(d->owner)->Access(*d, c, url, method, uploadSize, context);
    }

    static void* UriCallback(void*, const char* uri, MHD_Connection*)
    {
        return new TRequestState{uri != nullptr ? uri : "/", false, nullptr};
    }

    static void CompletedCallback(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode)
    {
        static_cast<Impl*>(static_cast<TDaemon*>(cls)->owner)->Completed(c, context);
    }

    static void ConnectionCallback(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code)
    {
        auto* owner = static_cast<Impl*>(static_cast<TDaemon*>(cls)->owner);
        if (code == MHD_CONNECTION_NOTIFY_STARTED)
            owner->ConnectionStarted(c);
        else
            owner->ConnectionClosed(c);
    }

    // A daemon on a copy of the listening socket, so that an old and a new
    // one can take connections side by side while the TLS settings change.
    std::shared_ptr<TDaemon> StartDaemon(const TTlsSettings& tls, std::string& error)
    {
        auto d = std::make_shared<TDaemon>();
        d->owner = this;
        d->tls = tls;
        const int fd = fcntl(listenFd, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) {
            error = std::string("cannot serve: ") + std::strerror(errno);
            return nullptr;
        }
        unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
        if (tls.enabled)
            flags |= MHD_USE_TLS;
        // Idle time while a reply is being sent (a client that stops
        // reading); the head and the time between requests are swept above.
        const unsigned idleSeconds =
            static_cast<unsigned>((options.headerTimeout.count() + 999) / 1000 + 10);
        std::vector<MHD_OptionItem> items = {
            {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
            {MHD_OPTION_THREAD_POOL_SIZE, 2, nullptr},
            // MHD's own caps sit above ours: ours close idle connections to
            // make room, MHD's would turn new ones away.
            {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(options.maxConnections + 64), nullptr},
            {MHD_OPTION_CONNECTION_TIMEOUT, idleSeconds, nullptr},
            {MHD_OPTION_CONNECTION_MEMORY_LIMIT, 32 * 1024, nullptr},
            {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&UriCallback), d.get()},
            {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&CompletedCallback), d.get()},
            {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&ConnectionCallback), d.get()},
        };
        if (tls.enabled) {
            items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(d->tls.certPem.c_str())});
            items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(d->tls.keyPem.c_str())});
            items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(d->tls.priorities.c_str())});
            if (tls.requireClientCert)
                items.push_back({MHD_OPTION_HTTPS_MEM_TRUST, 0, const_cast<char*>(d->tls.clientCaPem.c_str())});
        }
        items.push_back({MHD_OPTION_END, 0, nullptr});
        {
            std::lock_guard<std::mutex> hold(daemonsLock);
            daemons.push_back(d);
        }
        d->mhd = MHD_start_daemon(flags, 0, nullptr, nullptr, &AccessCallback, d.get(), MHD_OPTION_ARRAY,
                                  items.data(), MHD_OPTION_END);
        if (d->mhd == nullptr) {
            close(fd);
            std::lock_guard<std::mutex> hold(daemonsLock);
            daemons.erase(std::find(daemons.begin(), daemons.end(), d));
            error = "cannot start serving HTTP" + std::string(tls.enabled ? "S (the TLS settings were refused)" : "");
            return nullptr;
        }
        return d;
    }

    // Requests still with a worker are given up (their connections close),
    // then the daemon stops. MHD must see every suspended connection resumed
    // before it stops.
    void StopDaemon(const std::shared_ptr<TDaemon>& d)
    {
        {
            std::lock_guard<std::mutex> hold(d->lock);
            d->stopping = true;
            for (const auto& job : d->suspended) {
                job->abandoned = true;
                MHD_resume_connection(job->connection);
            }
            d->suspended.clear();
        }
        MHD_stop_daemon(d->mhd);
        d->mhd = nullptr;
        std::lock_guard<std::mutex> hold(daemonsLock);
        daemons.erase(std::remove(daemons.begin(), daemons.end(), d), daemons.end());
    }

    // --- web config ----------------------------------------------------------

    // The web config and the files it names, as they are now.
    std::vector<FileStamp> WebStamps(const std::vector<std::string>& files) const
    {
        std::vector<FileStamp> stamps{Stamp(options.webConfigPath)};
        for (const auto& f : files)
            stamps.push_back(Stamp(f));
        return stamps;
    }

    bool LoadWeb(std::string& error)
    {
        TWebConfig loaded;
        if (!LoadWebConfig(options.webConfigPath, loaded, error))
            return false;
        web = loaded;
        webStamps = WebStamps(web.files);
        handler.SetUsers(web.users);
        webLoaded = true;
        return true;
    }

    void CheckWebConfig()
    {
        // The web config and the files of the settings last read well: a
        // change to any is read at once, and a broken version is logged once.
        const std::vector<FileStamp> now = WebStamps(web.files);
        if (now == webStamps)
            return;
        webStamps = now;
        TWebConfig loaded;
        std::string error;
        if (!LoadWebConfig(options.webConfigPath, loaded, error)) {
            webReloads.Add({{"result", "error"}}).Increment();
            std::fprintf(stderr, "sentrova-exporter: %s; keeping the web settings read before\n", error.c_str());
            std::fflush(stderr);
            return;
        }
        if (loaded.tls != web.tls) {
            auto fresh = StartDaemon(loaded.tls, error);
            if (!fresh) {
                webReloads.Add({{"result", "error"}}).Increment();
                std::fprintf(stderr, "sentrova-exporter: %s: %s; keeping the web settings read before\n",
                             options.webConfigPath.c_str(), error.c_str());
                std::fflush(stderr);
                return;
            }
            // The old daemon takes no new connections and finishes the ones it has.
            for (auto& d : Daemons()) {
                if (d == fresh || d->retireBy != Clock::time_point{})
                    continue;
                const MHD_socket quiet = MHD_quiesce_daemon(d->mhd);
                if (quiet != MHD_INVALID_SOCKET)
                    close(quiet);
                d->retireBy = Clock::now() + RETIRE_WITHIN;
            }
        }
        web = loaded;
        webStamps = WebStamps(web.files);
        handler.SetUsers(web.users);
        webReloads.Add({{"result", "ok"}}).Increment();
        std::fprintf(stderr, "sentrova-exporter: read %s again: %s\n", options.webConfigPath.c_str(),
                     WebConfigSummary(web).c_str());
        std::fflush(stderr);
    }

    void RetireOld()
    {
        for (auto& d : Daemons()) {
            if (d->retireBy == Clock::time_point{})
                continue;
            const MHD_DaemonInfo* info = MHD_get_daemon_info(d->mhd, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
            if (Clock::now() >= d->retireBy || (info != nullptr && info->num_connections == 0))
                StopDaemon(d);
        }
    }

    std::vector<std::shared_ptr<TDaemon>> Daemons()
    {
        std::lock_guard<std::mutex> hold(daemonsLock);
        return daemons;
    }

    void Housekeeping()
    {
        auto nextWebCheck = Clock::now() + WEB_CONFIG_EVERY;
        std::unique_lock<std::mutex> hold(stopLock);
        while (!stopRequested) {
            stopped.wait_for(hold, SWEEP_EVERY);
            if (stopRequested)
                break;
            hold.unlock();
            Sweep();
            if (!options.webConfigPath.empty() && Clock::now() >= nextWebCheck) {
                nextWebCheck = Clock::now() + WEB_CONFIG_EVERY;
                CheckWebConfig();
            }
            RetireOld();
            hold.lock();
        }
    }

    TExporterOptions options;
    TExporterHandler handler;
    prometheus::Gauge& openGauge;
    prometheus::Family<prometheus::Counter>& closedFamily;
    prometheus::Counter& headerTimeouts;
    prometheus::Counter& evicted;
    prometheus::Counter& refused;
    prometheus::Family<prometheus::Counter>& webReloads;

    int listenFd = -1;
    uint16_t port = 0;
    // Housekeeping thread only, after the start:
    TWebConfig web;                     // the settings in force
    std::vector<FileStamp> webStamps;   // of the files last read
    bool webLoaded = false;

    std::unique_ptr<TWorkers> workers;
    std::mutex daemonsLock;  // guards `daemons` (the list; each daemon has its own lock)
    std::vector<std::shared_ptr<TDaemon>> daemons;

    std::mutex connLock;  // guards open, perPeer and counted
    std::map<MHD_Connection*, TOpenConnection> open;
    std::map<std::string, unsigned> perPeer;  // open and not being closed, by address
    unsigned counted = 0;                     // open and not being closed

    std::mutex stopLock;  // guards stopRequested and running
    std::condition_variable stopped;
    bool stopRequested = false;
    bool running = false;
};

TExporterServer::TExporterServer(TExporterOptions options, std::string settingsPath, std::string version)
    : impl(std::make_unique<Impl>(std::move(options), std::move(settingsPath), std::move(version)))
{
}

TExporterServer::~TExporterServer()
{
    Stop();
    // Run, when it ran, has returned; make sure nothing is left serving.
    impl->handler.Shutdown();
    for (auto& d : impl->Daemons())
        impl->StopDaemon(d);
    impl->workers.reset();
}

bool TExporterServer::ReadWebConfig(std::string& error)
{
    if (impl->options.webConfigPath.empty())
        return true;
    return impl->LoadWeb(error);
}

std::string TExporterServer::WebSummary() const
{
    return WebConfigSummary(impl->web);
}

bool TExporterServer::Bind(std::string& error)
{
    if (!impl->webLoaded && !ReadWebConfig(error))
        return false;
    const std::string& host = impl->options.listenHost;
    const std::string where = HostPortText(host, impl->options.listenPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(impl->options.listenPort).c_str(), &hints, &found);
    if (rc != 0) {
        error = "cannot listen on " + where + ": " + gai_strerror(rc);
        return false;
    }
    std::string reason = "no address";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            reason = std::strerror(errno);
            continue;
        }
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, ListenBacklog()) != 0) {
            reason = std::strerror(errno);
            close(fd);
            continue;
        }
        impl->listenFd = fd;
        break;
    }
    freeaddrinfo(found);
    if (impl->listenFd < 0) {
        error = "cannot listen on " + where + ": " + reason;
        return false;
    }
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    if (getsockname(impl->listenFd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        impl->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    impl->handler.Refresh();
    return true;
}

uint16_t TExporterServer::Port() const
{
    return impl->port;
}

bool TExporterServer::Run()
{
    {
        std::lock_guard<std::mutex> hold(impl->stopLock);
        if (impl->stopRequested || impl->listenFd < 0)
            return impl->stopRequested;
        impl->running = true;
    }
    impl->workers = std::make_unique<TWorkers>(impl->options.maxParallel * 2 + 8);
    std::string error;
    if (!impl->StartDaemon(impl->web.tls, error)) {
        std::fprintf(stderr, "sentrova-exporter: %s\n", error.c_str());
        std::lock_guard<std::mutex> hold(impl->stopLock);
        impl->running = false;
        return false;
    }
    impl->Housekeeping();
    // Probes end first (cancelled), so that workers finish quickly.
    impl->handler.Shutdown();
    for (auto& d : impl->Daemons())
        impl->StopDaemon(d);
    impl->workers.reset();
    std::lock_guard<std::mutex> hold(impl->stopLock);
    impl->running = false;
    return true;
}

void TExporterServer::Stop()
{
    {
        std::lock_guard<std::mutex> hold(impl->stopLock);
        impl->stopRequested = true;
    }
    impl->stopped.notify_all();
    impl->handler.Shutdown();
}
