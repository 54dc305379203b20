#include "WebServer.h"

#include <poll.h>
#include <strings.h>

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
#include <unordered_map>
#include <thread>
#include <vector>

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include "BasicAuth.h"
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


int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX and (in queries) '+' decoded; a '%' without two hex digits stays as it is.
std::string Unescape(const std::string& s, bool plusIsSpace)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else if (plusIsSpace && s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// A fixed set of threads taking tasks in order, with a bounded queue.
class TPool {
public:
    TPool(size_t count, size_t queued) : threads(count > 0 ? count : 1), queueMax(queued) {}
    ~TPool() { Join(); }
    void Start()
    {
        for (size_t i = 0; i < threads; ++i)
            running.emplace_back([this] { Loop(); });
    }
    void Join()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : running)
            t.join();
        running.clear();
    }
    // False when every thread is busy and the queue is full.
    bool Submit(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (stopping || busy + tasks.size() >= threads + queueMax)
                return false;
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
        return true;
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
                ++busy;
            }
            task();
            std::lock_guard<std::mutex> hold(lock);
            --busy;
        }
    }

    const size_t threads;
    const size_t queueMax;
    std::mutex lock;  // guards tasks, busy and stopping
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    size_t busy = 0;
    bool stopping = false;
    std::vector<std::thread> running;
};

struct TDaemon;

// One request handed to a pool while its connection is suspended.
struct TJob {
    MHD_Connection* connection = nullptr;
    // Guarded by the daemon's lock:
    TWebReply reply;
    bool done = false;
    bool abandoned = false;  // the daemon stops; the connection goes with it
};

enum class TPhase {
    Head,      // the head is in; nothing decided yet
    AuthWait,  // a bcrypt check runs before the body may be read
    Body,      // admitted; the body (if any) is being read
    Job,       // handed to a pool, or answered
};

// Per request, from the moment its URI arrived.
struct TRequestState {
    std::string uri;
    TPhase phase = TPhase::Head;
    TWebRequest request;
    const TWebRoute* route = nullptr;
    unsigned long long length = 0;  // Content-Length
    bool authDeferred = false;      // bodiless: checked with the handler
    // Written by the auth pool before it resumes the connection:
    std::atomic<bool> authPassed{false};
    std::string authUser;
    std::shared_ptr<TJob> job;
};

// One running MHD daemon and the requests it has suspended. A second one
// runs beside it for a while when the TLS settings change.
struct TDaemon {
    void* owner = nullptr;  // the server's Impl
    MHD_Daemon* mhd = nullptr;
    TTlsSettings tls;
    Clock::time_point retireBy{};
    // The listening socket MHD handed back when told to take no more
    // connections: its threads may still be taking it out of their epoll
    // sets, so it is closed only once the daemon has stopped.
    int quiesced = -1;
    std::mutex lock;  // guards `suspended`, `streams`, `stopping` and every TJob's reply/done/abandoned
    std::set<std::shared_ptr<TJob>> suspended;
    std::set<std::shared_ptr<TWebStream::State>> streams;
    bool stopping = false;
};

// An open connection, for the deadlines and the caps.
struct TOpenConnection {
    int fd = -1;
    std::string peer;
    Clock::time_point since;  // accepted, or the last reply finished
    bool headIn = false;      // the head of the current request is in
    bool answering = false;   // a check, a handler or a streamed reply runs for it
    bool closing = false;     // shut down by us; MHD has yet to notice
    bool closeAfter = false;  // answered before its body: closed once the reply is out
    std::shared_ptr<std::atomic<bool>> gone;  // of the request being answered
    std::shared_ptr<TWebStream::State> stream;
};

}  // namespace

struct TWebStream::State {
    std::mutex lock;  // guards everything below
    std::string queued;
    size_t maxQueued = 0;
    bool closed = false;
    bool gone = false;
    bool suspended = false;
    MHD_Connection* connection = nullptr;  // once attached to a reply
    std::function<void()> onGone;

    // Ends the stream for good; the callback is the caller's to run.
    std::function<void()> MarkGoneLocked()
    {
        gone = true;
        if (suspended && connection != nullptr) {
            suspended = false;
            MHD_resume_connection(connection);
        }
        connection = nullptr;
        return std::move(onGone);
    }
};

TWebStream::TWebStream(size_t maxQueued) : state(std::make_shared<State>())
{
    state->maxQueued = maxQueued;
}

TWebStream::~TWebStream()
{
    Close();
}

bool TWebStream::Write(const std::string& chunk)
{
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (state->gone || state->closed)
            return false;
        if (state->queued.size() + chunk.size() > state->maxQueued) {
            callback = state->MarkGoneLocked();
        } else {
            state->queued += chunk;
            if (state->suspended && state->connection != nullptr) {
                state->suspended = false;
                MHD_resume_connection(state->connection);
            }
            return true;
        }
    }
    if (callback)
        callback();
    return false;
}

void TWebStream::Close()
{
    std::lock_guard<std::mutex> hold(state->lock);
    state->closed = true;
    if (state->suspended && state->connection != nullptr) {
        state->suspended = false;
        MHD_resume_connection(state->connection);
    }
}

bool TWebStream::Gone() const
{
    std::lock_guard<std::mutex> hold(state->lock);
    return state->gone;
}

void TWebStream::OnGone(std::function<void()> callback)
{
    {
        std::lock_guard<std::mutex> hold(state->lock);
        if (!state->gone) {
            state->onGone = std::move(callback);
            return;
        }
    }
    callback();
}

std::string TWebRequest::Header(const std::string& name) const
{
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0)
            return h.second;
    return "";
}

std::string TWebRequest::Query(const std::string& name) const
{
    for (const auto& q : query)
        if (q.first == name)
            return q.second;
    return "";
}

TWebReply WebText(int status, const std::string& text)
{
    TWebReply r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = text + "\n";
    return r;
}

void SplitUri(const std::string& uri, std::string& path, std::vector<std::pair<std::string, std::string>>& query)
{
    const size_t mark = uri.find('?');
    path = Unescape(uri.substr(0, mark), false);
    query.clear();
    if (mark == std::string::npos)
        return;
    const std::string q = uri.substr(mark + 1, uri.find('#', mark) - mark - 1);
    size_t at = 0;
    while (at <= q.size()) {
        size_t end = q.find('&', at);
        if (end == std::string::npos)
            end = q.size();
        const std::string part = q.substr(at, end - at);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            query.emplace_back(Unescape(part.substr(0, eq), true),
                               eq == std::string::npos ? "" : Unescape(part.substr(eq + 1), true));
        }
        at = end + 1;
    }
}

struct TWebServer::Impl {
    Impl(TWebServerOptions o, prometheus::Registry* registry) : options(std::move(o))
    {
        if (registry == nullptr || options.metricPrefix.empty()) {
            own = std::make_shared<prometheus::Registry>();
            registry = own.get();
        }
        const std::string& p = options.metricPrefix.empty() ? std::string("web_") : options.metricPrefix;
        openGauge = &prometheus::BuildGauge()
                         .Name(p + "http_connections")
                         .Help("HTTP connections open now.")
                         .Register(*registry)
                         .Add({});
        auto& closed = prometheus::BuildCounter()
                           .Name(p + "http_connections_closed_total")
                           .Help("HTTP connections closed on the server's own, by reason: header_timeout (no "
                                 "complete request head, or a whole request, in time), evicted (closed for a "
                                 "newer one past the connection cap), refused (past the cap, none to close).")
                           .Register(*registry);
        headerTimeouts = &closed.Add({{"reason", "header_timeout"}});
        evicted = &closed.Add({{"reason", "evicted"}});
        refused = &closed.Add({{"reason", "refused"}});
        unauthorized = &prometheus::BuildCounter()
                            .Name(p + "http_unauthorized_total")
                            .Help("Requests answered 401: credentials missing or wrong.")
                            .Register(*registry)
                            .Add({});
        busyFamily = &prometheus::BuildCounter()
                          .Name(p + "http_busy_total")
                          .Help("Requests turned away because their pool was full (503), or because too many "
                                "password checks ran at once (pool=\"auth\", 429).")
                          .Register(*registry);
        busyFamily->Add({{"pool", "auth"}});
        webReloads = &prometheus::BuildCounter()
                          .Name(p + "web_config_reloads_total")
                          .Help("Times the web config file was read after a change, by result.")
                          .Register(*registry);
        webReloads->Add({{"result", "ok"}});
        webReloads->Add({{"result", "error"}});
        auth = std::make_shared<TBasicAuth>(std::map<std::string, std::string>{}, options.authCacheFor);
        authPool = std::make_unique<TPool>(options.authChecks, 0);
        fallback.pool = "";
        fallback.methods.clear();
        fallback.handler = [](const TWebRequest&) { return WebText(404, "not found"); };
    }

    ~Impl()
    {
        if (listenFd >= 0)
            close(listenFd);
    }

    void Log(const std::string& text)
    {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), text.c_str());
        std::fflush(stderr);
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

    // Over a cap: the connection waiting longest for its request goes (of
    // the same address when that address is over its own cap), whether it
    // is idle, sending its head or its body; with none, the new one.
    void EnforceCaps(MHD_Connection* fresh, const std::string& peer)
    {
        const bool peerOver = perPeer[peer] > options.maxConnectionsPerClient;
        if (!peerOver && counted <= options.maxConnections)
            return;
        TOpenConnection* victim = nullptr;
        for (auto& [conn, c] : open) {
            if (conn == fresh || c.answering || c.closing || (peerOver && c.peer != peer))
                continue;
            if (victim == nullptr || c.since < victim->since)
                victim = &c;
        }
        if (victim != nullptr) {
            ShutDown(*victim);
            evicted->Increment();
        } else {
            ShutDown(open[fresh]);
            refused->Increment();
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
        openGauge->Set(static_cast<double>(open.size()));
        EnforceCaps(c, entry.peer);
    }

    void ConnectionClosed(MHD_Connection* c)
    {
        std::function<void()> callback;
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
            if (it->second.gone)
                it->second.gone->store(true);
            open.erase(it);
            openGauge->Set(static_cast<double>(open.size()));
        }
    }

    TOpenConnection* Find(MHD_Connection* c)
    {
        const auto it = open.find(c);
        return it == open.end() ? nullptr : &it->second;
    }

    void HeadIn(MHD_Connection* c)
    {
        std::lock_guard<std::mutex> hold(connLock);
        if (TOpenConnection* o = Find(c))
            o->headIn = true;
    }

    void SetAnswering(MHD_Connection* c, bool answering, const std::shared_ptr<std::atomic<bool>>& gone = nullptr)
    {
        std::lock_guard<std::mutex> hold(connLock);
        if (TOpenConnection* o = Find(c)) {
            o->answering = answering;
            if (gone)
                o->gone = gone;
        }
    }

    void RequestDone(MHD_Connection* c)
    {
        std::lock_guard<std::mutex> hold(connLock);
        TOpenConnection* o = Find(c);
        if (o == nullptr)
            return;
        o->answering = false;
        o->headIn = false;
        o->gone.reset();
        o->stream.reset();
        o->since = Clock::now();
        if (o->closeAfter && !o->closing)
            ShutDown(*o);
    }

    // Deadlines for connections that are not being answered; a client that
    // went away while being answered is told to its handler.
    void Sweep()
    {
        const auto now = Clock::now();
        std::vector<std::shared_ptr<TWebStream::State>> goneStreams;
        {
            std::lock_guard<std::mutex> hold(connLock);
            for (auto& [conn, c] : open) {
                if (c.closing)
                    continue;
                if (!c.answering) {
                    const auto limit = c.headIn ? options.requestTimeout : options.headerTimeout;
                    if (now - c.since > limit) {
                        ShutDown(c);
                        headerTimeouts->Increment();
                    }
                    continue;
                }
                if (c.fd < 0 || (!c.gone && !c.stream))
                    continue;
                pollfd p{c.fd, POLLRDHUP, 0};
                if (poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                    if (c.gone)
                        c.gone->store(true);
                    if (c.stream)
                        goneStreams.push_back(c.stream);
                }
            }
        }
        for (auto& s : goneStreams)
            EndStream(s);
    }

    static void EndStream(const std::shared_ptr<TWebStream::State>& s)
    {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> hold(s->lock);
            if (s->gone)
                return;
            callback = s->MarkGoneLocked();
        }
        if (callback)
            callback();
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

    static ssize_t StreamRead(void* cls, uint64_t, char* buf, size_t max)
    {
        TWebStream::State* s = static_cast<std::shared_ptr<TWebStream::State>*>(cls)->get();
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->gone)
            return MHD_CONTENT_READER_END_WITH_ERROR;
        if (!s->queued.empty()) {
            const size_t n = std::min(max, s->queued.size());
            std::memcpy(buf, s->queued.data(), n);
            s->queued.erase(0, n);
            return static_cast<ssize_t>(n);
        }
        if (s->closed)
            return MHD_CONTENT_READER_END_OF_STREAM;
        // Nothing to send: the connection sleeps until the next Write.
        if (s->connection != nullptr && !s->suspended) {
            s->suspended = true;
            MHD_suspend_connection(s->connection);
        }
        return 0;
    }

    static void StreamFree(void* cls)
    {
        delete static_cast<std::shared_ptr<TWebStream::State>*>(cls);
    }

    MHD_Result Queue(TDaemon& d, MHD_Connection* c, const TWebReply& reply, bool close = false)
    {
        MHD_Response* r = nullptr;
        std::shared_ptr<TWebStream::State> stream;
        if (reply.stream) {
            stream = reply.stream->state;
            {
                std::lock_guard<std::mutex> hold(stream->lock);
                if (!reply.body.empty())
                    stream->queued.insert(0, reply.body);
                stream->connection = c;
            }
            // The response holds a reference; its free callback drops it.
            auto* held = new std::shared_ptr<TWebStream::State>(stream);
            r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 * 1024, &StreamRead, held, &StreamFree);
            if (r == nullptr) {
                delete held;
                return MHD_NO;
            }
            {
                std::lock_guard<std::mutex> hold(connLock);
                if (TOpenConnection* o = Find(c)) {
                    o->stream = stream;
                    o->answering = true;
                }
            }
            std::lock_guard<std::mutex> hold(d.lock);
            d.streams.insert(stream);
        } else {
            r = MHD_create_response_from_buffer(reply.body.size(), const_cast<char*>(reply.body.data()),
                                                MHD_RESPMEM_MUST_COPY);
        }
        if (r == nullptr)
            return MHD_NO;
        if (!reply.contentType.empty())
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
        for (const auto& h : reply.headers)
            MHD_add_response_header(r, h.first.c_str(), h.second.c_str());
        if (close) {
            MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
            std::lock_guard<std::mutex> hold(connLock);
            if (TOpenConnection* o = Find(c))
                o->closeAfter = true;
        }
        const MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(reply.status), r);
        MHD_destroy_response(r);
        return ok;
    }

    // A reply before the body was read: the connection closes after it.
    MHD_Result Early(TDaemon& d, TRequestState& state, MHD_Connection* c, const TWebReply& reply)
    {
        state.phase = TPhase::Job;
        state.job = std::make_shared<TJob>();
        state.job->done = true;
        return Queue(d, c, reply, true);
    }

    TWebReply Unauthorized()
    {
        unauthorized->Increment();
        TWebReply r = WebText(401, "Unauthorized");
        r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"" + options.realm + "\", charset=\"UTF-8\"");
        return r;
    }

    TWebReply Busy(const std::string& pool, int status)
    {
        busyFamily->Add({{"pool", pool}}).Increment();
        TWebReply r = WebText(status, status == 429 ? "too many password checks at once; try again"
                                                     : "too many requests of this kind at once; try again");
        r.headers.emplace_back("Retry-After", "1");
        return r;
    }

    static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value)
    {
        static_cast<THeaders*>(cls)->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
        return MHD_YES;
    }

    std::shared_ptr<const TBasicAuth> Auth()
    {
        std::lock_guard<std::mutex> hold(authLock);
        return auth;
    }

    std::string RoleOf(const std::string& user)
    {
        if (user.empty())
            return std::string();
        std::lock_guard<std::mutex> hold(authLock);
        const auto it = roles.find(user);
        return it != roles.end() ? it->second : std::string();
    }

    const TWebRoute& RouteFor(const std::string& path) const
    {
        for (const auto& r : routes) {
            if (r.path == path)
                return r;
            if (r.path.size() >= 2 && r.path.compare(r.path.size() - 2, 2, "/*") == 0 &&
                path.compare(0, r.path.size() - 1, r.path, 0, r.path.size() - 1) == 0)
                return r;
        }
        return fallback;
    }

    // After the credentials: the route, and whether it takes the body sent.
    // False with the refusal in `refusal`.
    bool Admit(TRequestState& state, TWebReply& refusal)
    {
        const TWebRoute& route = RouteFor(state.request.path);
        state.route = &route;
        if (!route.methods.empty() &&
            std::find(route.methods.begin(), route.methods.end(), state.request.method) == route.methods.end()) {
            refusal = WebText(405, "method not allowed here");
            std::string allow;
            for (const auto& m : route.methods)
                allow += (allow.empty() ? "" : ", ") + m;
            refusal.headers.emplace_back("Allow", allow);
            return false;
        }
        if (state.length > 0 && (state.request.method == "GET" || state.request.method == "HEAD")) {
            refusal = WebText(400, "a " + state.request.method + " request carries no body");
            return false;
        }
        if (state.length > route.maxBody) {
            refusal = route.maxBody == 0 ? WebText(400, "this request takes no body")
                                         : WebText(413, "the body is larger than " + std::to_string(route.maxBody) +
                                                            " bytes");
            return false;
        }
        return true;
    }

    // Runs on the route's pool; the reply goes back to the network thread.
    void Answer(const std::shared_ptr<TDaemon>& daemon, const std::shared_ptr<TJob>& job, TWebReply reply)
    {
        std::lock_guard<std::mutex> hold(daemon->lock);
        if (job->abandoned)
            return;
        job->reply = std::move(reply);
        job->done = true;
        daemon->suspended.erase(job);
        MHD_resume_connection(job->connection);
    }

    // Hands the request to its pool (through a password check when one is
    // still due); the connection sleeps until the reply is ready.
    MHD_Result Dispatch(TDaemon& d, MHD_Connection* c, TRequestState& state)
    {
        const std::shared_ptr<TDaemon> daemon = DaemonOf(&d);
        if (!daemon)
            return MHD_NO;
        auto job = std::make_shared<TJob>();
        job->connection = c;
        state.job = job;
        state.phase = TPhase::Job;
        auto request = std::make_shared<TWebRequest>(std::move(state.request));
        const TWebRoute* route = state.route;
        const bool checkFirst = state.authDeferred;
        auto runRoute = [this, daemon, job, request](const TWebRoute* r) {
            TWebReply refusal;
            TRequestState probe;
            probe.request.path = request->path;
            probe.request.method = request->method;
            if (r == nullptr && !Admit(probe, refusal)) {
                Answer(daemon, job, refusal);
                return;
            }
            const TWebRoute* target = r != nullptr ? r : probe.route;
            const auto pool = pools.find(target->pool);
            if (pool == pools.end()) {
                Answer(daemon, job, WebText(500, "no pool for this route"));
                return;
            }
            const bool queued = pool->second->Submit([this, daemon, job, request, target] {
                request->role = RoleOf(request->user);
                TWebReply reply = target->handler(*request);
                Answer(daemon, job, std::move(reply));
            });
            if (!queued)
                Answer(daemon, job, Busy(target->pool, 503));
        };
        {
            std::lock_guard<std::mutex> hold(d.lock);
            if (d.stopping)
                return MHD_NO;
            d.suspended.insert(job);
        }
        SetAnswering(c, true, request->gone);
        if (!checkFirst) {
            MHD_suspend_connection(c);
            runRoute(route);
            return MHD_YES;
        }
        // A bodiless request whose header needs bcrypt: checked on the auth
        // pool, then routed.
        const auto users = Auth();
        MHD_suspend_connection(c);
        const bool taken = authPool->Submit([this, daemon, job, request, users, runRoute] {
            std::string user;
            if (!users->Check(request->Header("Authorization"), &user)) {
                Answer(daemon, job, Unauthorized());
                return;
            }
            request->user = user;
            runRoute(nullptr);
        });
        if (!taken)
            Answer(daemon, job, Busy("auth", 429));
        return MHD_YES;
    }

    MHD_Result Access(TDaemon& d, MHD_Connection* c, const char* method, const char* uploadData, size_t* uploadSize,
                      void** context)
    {
        auto* state = static_cast<TRequestState*>(*context);
        if (state == nullptr) {
            state = new TRequestState;
            state->uri = "/";
            *context = state;
        }
        if (state->phase == TPhase::Head) {
            // The head is in: who asks is known before any body is read.
            HeadIn(c);
            TWebRequest& r = state->request;
            r.method = method != nullptr ? method : "";
            r.uri = state->uri;
            SplitUri(r.uri, r.path, r.query);
            MHD_get_connection_values(c, MHD_HEADER_KIND, &CollectHeader, &r.headers);
            {
                std::lock_guard<std::mutex> hold(connLock);
                if (TOpenConnection* o = Find(c))
                    r.peer = o->peer;
            }
            const std::string length = r.Header("Content-Length");
            if (!r.Header("Transfer-Encoding").empty())
                return Early(d, *state, c, WebText(411, "a body needs a Content-Length"));
            if (!length.empty()) {
                char* end = nullptr;
                errno = 0;
                state->length = std::strtoull(length.c_str(), &end, 10);
                if (errno != 0 || *end != '\0' || length[0] == '-')
                    return Early(d, *state, c, WebText(400, "bad Content-Length"));
            }
            if (d.tls.requireClientCert && !ClientCertificateOk(c)) {
                return Early(d, *state, c,
                             WebText(403, "a client certificate signed by the configured client CA is required"));
            }
            const auto users = Auth();
            if (users->Enabled()) {
                std::string user;
                switch (users->Remembered(r.Header("Authorization"), user)) {
                case TAuthAnswer::Fail:
                    return Early(d, *state, c, Unauthorized());
                case TAuthAnswer::Pass:
                    r.user = user;
                    break;
                case TAuthAnswer::NeedsCheck:
                    if (state->length == 0) {
                        state->authDeferred = true;  // nothing to read: checked on the way to the handler
                        break;
                    }
                    return CheckBeforeBody(d, c, *state, users);
                }
            }
            TWebReply refusal;
            if (!state->authDeferred && !Admit(*state, refusal))
                return Early(d, *state, c, refusal);
            state->phase = TPhase::Body;
            return MHD_YES;  // the body, if any, and then the final call
        }
        if (state->phase == TPhase::AuthWait) {
            SetAnswering(c, false);
            if (!state->authPassed)
                return Early(d, *state, c, Unauthorized());
            state->request.user = state->authUser;
            TWebReply refusal;
            if (!Admit(*state, refusal))
                return Early(d, *state, c, refusal);
            state->phase = TPhase::Body;
            if (*uploadSize == 0)
                return MHD_YES;  // a body follows (it has a length)
        }
        if (state->phase == TPhase::Body) {
            if (*uploadSize != 0) {
                const size_t room = state->route != nullptr ? state->route->maxBody : 0;
                if (state->request.body.size() + *uploadSize > room)
                    return Early(d, *state, c, WebText(413, "the body is larger than its length said"));
                state->request.body.append(uploadData, *uploadSize);
                *uploadSize = 0;
                return MHD_YES;
            }
            return Dispatch(d, c, *state);
        }
        // TPhase::Job: called again once the reply is ready.
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        TWebReply reply;
        {
            std::lock_guard<std::mutex> hold(d.lock);
            if (state->job->abandoned)
                return MHD_NO;
            if (!state->job->done || state->job->connection == nullptr)
                return MHD_YES;  // not ready, or queued already
            reply = std::move(state->job->reply);
            state->job->connection = nullptr;
        }
        SetAnswering(c, false);
        return Queue(d, c, reply);
    }

    // A request with a body whose header needs bcrypt: the connection sleeps
    // (reading nothing) while the auth pool checks, or gets 429 at once.
    MHD_Result CheckBeforeBody(TDaemon& d, MHD_Connection* c, TRequestState& state,
                               const std::shared_ptr<const TBasicAuth>& users)
    {
        const std::shared_ptr<TDaemon> daemon = DaemonOf(&d);
        if (!daemon)
            return MHD_NO;
        auto job = std::make_shared<TJob>();
        job->connection = c;
        {
            std::lock_guard<std::mutex> hold(d.lock);
            if (d.stopping)
                return MHD_NO;
            d.suspended.insert(job);
        }
        state.phase = TPhase::AuthWait;
        SetAnswering(c, true);
        MHD_suspend_connection(c);
        TRequestState* s = &state;
        const std::string header = state.request.Header("Authorization");
        const bool taken = authPool->Submit([this, daemon, job, users, header, s] {
            std::string user;
            const bool pass = users->Check(header, &user);
            std::lock_guard<std::mutex> hold(daemon->lock);
            if (job->abandoned)
                return;
            s->authUser = user;
            s->authPassed = pass;
            daemon->suspended.erase(job);
            SetAnswering(job->connection, false);  // the body's deadline runs again
            MHD_resume_connection(job->connection);
        });
        if (!taken) {
            {
                std::lock_guard<std::mutex> hold(d.lock);
                d.suspended.erase(job);
            }
            MHD_resume_connection(c);
            SetAnswering(c, false);
            return Early(d, state, c, Busy("auth", 429));
        }
        return MHD_YES;
    }

    void Completed(TDaemon& d, MHD_Connection* c, void** context)
    {
        // A password check still running for this state gave it up: the
        // daemon marked its job abandoned before MHD could end the request.
        delete static_cast<TRequestState*>(*context);
        *context = nullptr;
        std::shared_ptr<TWebStream::State> stream;
        {
            std::lock_guard<std::mutex> hold(connLock);
            if (TOpenConnection* o = Find(c))
                stream = o->stream;
        }
        if (stream) {
            EndStream(stream);
            std::lock_guard<std::mutex> hold(d.lock);
            d.streams.erase(stream);
        }
        RequestDone(c);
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

    static MHD_Result AccessCallback(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                                     const char* uploadData, size_t* uploadSize, void** context)
    {
        auto* d = static_cast<TDaemon*>(cls);
        return static_cast<Impl*>(d->owner)->Access(*d, c, method, uploadData, uploadSize, context);
    }

    static void* UriCallback(void*, const char* uri, MHD_Connection*)
    {
        auto* state = new TRequestState;
        state->uri = uri != nullptr ? uri : "/";
        return state;
    }

    static void CompletedCallback(void* cls, MHD_Connection* c, void** context, MHD_RequestTerminationCode)
    {
        auto* d = static_cast<TDaemon*>(cls);
        static_cast<Impl*>(d->owner)->Completed(*d, c, context);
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
        // reading); the head and the whole request are swept above.
        const unsigned idleSeconds =
            static_cast<unsigned>((std::max(options.headerTimeout, options.requestTimeout).count() + 999) / 1000 + 10);
        std::vector<MHD_OptionItem> items = {
            {MHD_OPTION_LISTEN_SOCKET, fd, nullptr},
            {MHD_OPTION_THREAD_POOL_SIZE, 2, nullptr},
            // MHD's own caps sit above ours: ours close waiting connections to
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

    // Requests still with a pool are given up (their connections close),
    // streams end, then the daemon stops. MHD must see every suspended
    // connection resumed before it stops.
    void StopDaemon(const std::shared_ptr<TDaemon>& d)
    {
        std::set<std::shared_ptr<TWebStream::State>> streams;
        {
            std::lock_guard<std::mutex> hold(d->lock);
            d->stopping = true;
            for (const auto& job : d->suspended) {
                job->abandoned = true;
                MHD_resume_connection(job->connection);
            }
            d->suspended.clear();
            streams.swap(d->streams);
        }
        for (const auto& s : streams)
            EndStream(s);
        MHD_stop_daemon(d->mhd);
        d->mhd = nullptr;
        if (d->quiesced >= 0) {
            close(d->quiesced);
            d->quiesced = -1;
        }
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

    void SetUsers(const std::map<std::string, std::string>& users, const std::map<std::string, std::string>& userRoles)
    {
        auto next = std::make_shared<const TBasicAuth>(users, options.authCacheFor);
        std::lock_guard<std::mutex> hold(authLock);
        auth = std::move(next);
        roles = userRoles;
    }

    bool LoadWeb(std::string& error)
    {
        TWebConfig loaded;
        if (!LoadWebConfig(options.webConfigPath, loaded, error))
            return false;
        web = loaded;
        webStamps = WebStamps(web.files);
        SetUsers(web.users, web.roles);
        webLoaded = true;
        return true;
    }

    void CheckWebConfig()
    {
        // The web config and the files of the settings last read well: a
        // change to any is read at once, and a broken version is logged once.
        const std::vector<FileStamp> now = WebStamps(web.files);
        if (now == webStamps) {
            changing.clear();
            return;
        }
        // A change is read once the files have stood still for one check: a
        // file written in place (an editor's truncate, then write) is not
        // read half-written, and an empty web config, which switches basic
        // auth off, is not taken from the middle of an edit.
        if (now != changing) {
            changing = now;
            return;
        }
        changing.clear();
        webStamps = now;
        TWebConfig loaded;
        std::string error;
        if (!LoadWebConfig(options.webConfigPath, loaded, error)) {
            webReloads->Add({{"result", "error"}}).Increment();
            Log(error + "; keeping the web settings read before");
            return;
        }
        if (loaded.tls != web.tls) {
            auto fresh = StartDaemon(loaded.tls, error);
            if (!fresh) {
                webReloads->Add({{"result", "error"}}).Increment();
                Log(options.webConfigPath + ": " + error + "; keeping the web settings read before");
                return;
            }
            // The old daemon takes no new connections and finishes the ones it has.
            for (auto& d : Daemons()) {
                if (d == fresh || d->retireBy != Clock::time_point{})
                    continue;
                const MHD_socket quiet = MHD_quiesce_daemon(d->mhd);
                if (quiet != MHD_INVALID_SOCKET)
                    d->quiesced = quiet;
                d->retireBy = Clock::now() + RETIRE_WITHIN;
            }
        }
        // The stamps taken before the files were read, where there are such:
        // one taken now would hide a change made while they were read.
        std::vector<FileStamp> stamps = WebStamps(loaded.files);
        stamps[0] = now[0];
        for (size_t i = 0; i < loaded.files.size(); ++i) {
            const auto was = std::find(web.files.begin(), web.files.end(), loaded.files[i]);
            if (was != web.files.end())
                stamps[i + 1] = now[static_cast<size_t>(was - web.files.begin()) + 1];
        }
        web = loaded;
        webStamps = std::move(stamps);
        SetUsers(web.users, web.roles);
        webReloads->Add({{"result", "ok"}}).Increment();
        Log("read " + options.webConfigPath + " again: " + WebConfigSummary(web));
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

    // Every request being answered is told that its client is gone.
    void TellEveryoneGone()
    {
        std::lock_guard<std::mutex> hold(connLock);
        for (auto& [conn, c] : open)
            if (c.gone)
                c.gone->store(true);
    }

    void StopAll()
    {
        TellEveryoneGone();
        for (auto& cb : onStop)
            cb();
        for (auto& d : Daemons())
            StopDaemon(d);
        authPool->Join();
        for (auto& [name, pool] : pools)
            pool->Join();
    }

    TWebServerOptions options;
    std::shared_ptr<prometheus::Registry> own;
    prometheus::Gauge* openGauge = nullptr;
    prometheus::Counter* headerTimeouts = nullptr;
    prometheus::Counter* evicted = nullptr;
    prometheus::Counter* refused = nullptr;
    prometheus::Counter* unauthorized = nullptr;
    prometheus::Family<prometheus::Counter>* busyFamily = nullptr;
    prometheus::Family<prometheus::Counter>* webReloads = nullptr;

    std::vector<TWebRoute> routes;  // fixed once Run starts
    TWebRoute fallback;
    std::map<std::string, std::unique_ptr<TPool>> pools;
    std::unique_ptr<TPool> authPool;
    std::vector<std::function<void()>> onStop;

    std::mutex authLock;  // guards `auth` (the pointer; the object is immutable)
    std::shared_ptr<const TBasicAuth> auth;
    std::map<std::string, std::string> roles;  // user -> role, from the web config; guarded by authLock

    int listenFd = -1;
    uint16_t port = 0;
    // Housekeeping thread only, after the start:
    TWebConfig web;                    // the settings in force
    std::vector<FileStamp> webStamps;  // of the files last read
    std::vector<FileStamp> changing;   // as a change was first seen, until it stands still
    bool webLoaded = false;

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
    bool stoppedAll = false;
};

TWebServer::TWebServer(TWebServerOptions options, prometheus::Registry* registry)
    : impl(std::make_unique<Impl>(std::move(options), registry))
{
}

TWebServer::~TWebServer()
{
    Stop();
    if (!impl->stoppedAll)
        impl->StopAll();
}

void TWebServer::AddPool(const std::string& name, unsigned threads, unsigned queued)
{
    impl->pools[name] = std::make_unique<TPool>(threads, queued);
    impl->busyFamily->Add({{"pool", name}});
}

void TWebServer::Route(TWebRoute route)
{
    impl->routes.push_back(std::move(route));
}

void TWebServer::Fallback(TWebRoute route)
{
    impl->fallback = std::move(route);
}

void TWebServer::OnStop(std::function<void()> callback)
{
    impl->onStop.push_back(std::move(callback));
}

bool TWebServer::ReadWebConfig(std::string& error)
{
    if (impl->options.webConfigPath.empty())
        return true;
    return impl->LoadWeb(error);
}

std::string TWebServer::WebSummary() const
{
    return WebConfigSummary(impl->web);
}

bool TWebServer::Bind(std::string& error)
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
    return true;
}

uint16_t TWebServer::Port() const
{
    return impl->port;
}

bool TWebServer::Run()
{
    {
        std::lock_guard<std::mutex> hold(impl->stopLock);
        if (impl->stopRequested || impl->listenFd < 0)
            return impl->stopRequested;
        impl->running = true;
    }
    impl->authPool->Start();
    for (auto& [name, pool] : impl->pools)
        pool->Start();
    std::string error;
    if (!impl->StartDaemon(impl->web.tls, error)) {
        impl->Log(error);
        impl->StopAll();
        impl->stoppedAll = true;
        std::lock_guard<std::mutex> hold(impl->stopLock);
        impl->running = false;
        return false;
    }
    impl->Housekeeping();
    impl->StopAll();
    impl->stoppedAll = true;
    std::lock_guard<std::mutex> hold(impl->stopLock);
    impl->running = false;
    return true;
}

void TWebServer::Stop()
{
    {
        std::lock_guard<std::mutex> hold(impl->stopLock);
        impl->stopRequested = true;
    }
    impl->stopped.notify_all();
    impl->TellEveryoneGone();
    for (auto& cb : impl->onStop)
        cb();
}
