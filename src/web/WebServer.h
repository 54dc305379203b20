// An HTTP(S) server for the programs that listen on a port, on libmicrohttpd
// (event-driven: two network threads read and write every connection, so a
// client that sends slowly or not at all costs a socket, never a thread).
//
// Every client is taken as hostile. The client certificate and the basic-auth
// credentials of the web config are checked as soon as the request head is in,
// before any body is read (403 or 401, and the connection closes); bcrypt
// checks run on a small pool of their own, and past it a client gets 429. A
// body is taken only where a route allows one, up to its size. The whole
// request (head and body) has a deadline; past the connection caps, any
// connection not being answered makes room. Handlers run on the worker pool
// their route names, so one class of slow requests cannot hold up the others.
#ifndef SENTROVA_WEB_WEBSERVER_H
#define SENTROVA_WEB_WEBSERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace prometheus {
class Registry;
}

using THeaders = std::vector<std::pair<std::string, std::string>>;

struct TWebRequest {
    std::string method;  // GET, HEAD, POST, ...
    std::string uri;     // as sent: path and query, still %-encoded
    std::string path;    // %-decoded
    std::vector<std::pair<std::string, std::string>> query;  // %-decoded, '+' a space
    THeaders headers;
    std::string body;  // at most the route's maxBody
    std::string user;  // who authenticated; empty when the web config lists no users
    std::string role;  // the web config's roles: entry of `user`; empty when it gives none
    std::string peer;  // the client's address

    // Header value by case-insensitive name; empty when absent.
    std::string Header(const std::string& name) const;
    // The first value of a query parameter; empty when absent.
    std::string Query(const std::string& name) const;
    // True once the client has closed its connection or the server stops: a
    // handler that waits should give up then.
    bool ClientGone() const { return gone && gone->load(); }

    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

// A reply body sent as it is written (Server-Sent Events, for example). Made
// by the handler, returned in its reply, written to from any thread.
class TWebStream {
public:
    // Most bytes waiting for a slow client; past it the stream ends.
    explicit TWebStream(size_t maxQueued = 1 << 20);
    ~TWebStream();
    TWebStream(const TWebStream&) = delete;
    TWebStream& operator=(const TWebStream&) = delete;

    // Queues `chunk` for the client. False when the client has gone, the
    // stream was closed or the client reads too slowly (the stream then ends).
    bool Write(const std::string& chunk);
    // Ends the reply once what is queued is sent.
    void Close();
    // The client went away (or the server stops); Write is useless from now on.
    bool Gone() const;
    // Called once, from a network thread, when the stream's connection ends.
    void OnGone(std::function<void()> callback);

    struct State;
    std::shared_ptr<State> state;
};

struct TWebReply {
    int status = 200;
    std::string contentType;
    std::string body;
    THeaders headers;
    // Set: the body comes from the stream (after `body`, when not empty).
    std::shared_ptr<TWebStream> stream;
};

// A reply of `status` with `text` and a line end as text/plain.
TWebReply WebText(int status, const std::string& text);

using TWebHandler = std::function<TWebReply(const TWebRequest&)>;

struct TWebRoute {
    // The path exactly; one ending in "/*" matches everything below it.
    std::string path;
    std::vector<std::string> methods = {"GET", "HEAD"};
    std::string pool;    // a pool made with AddPool
    size_t maxBody = 0;  // bytes; 0: a request with a body is refused (400)
    TWebHandler handler;
};

struct TWebServerOptions {
    std::string program = "sentrova";  // names the log lines
    std::string metricPrefix;          // e.g. "sentrova_exporter_"; empty: no metrics
    std::string realm;                 // of WWW-Authenticate
    std::string webConfigPath;         // empty: plain HTTP, no users
    std::string listenHost = "127.0.0.1";
    uint16_t listenPort = 0;  // 0: any free port
    // The time a client has for its request head (TLS handshake included)
    // and that a kept-alive connection may stay idle.
    std::chrono::milliseconds headerTimeout{10000};
    // The time a client has for its whole request, head and body.
    std::chrono::milliseconds requestTimeout{30000};
    unsigned maxConnections = 2048;
    unsigned maxConnectionsPerClient = 512;
    // bcrypt checks at once (each a thread); a request that needs one more gets 429.
    unsigned authChecks = 4;
    // How long a checked Authorization header is trusted without bcrypt.
    std::chrono::seconds authCacheFor{300};
};

class TWebServer {
public:
    // Its own metrics go into `registry` when the options name a prefix.
    TWebServer(TWebServerOptions options, prometheus::Registry* registry);
    ~TWebServer();
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Before Run: a pool of `threads` workers; up to `queued` requests wait
    // for one, past that a request gets 503.
    void AddPool(const std::string& name, unsigned threads, unsigned queued);
    // Before Run. A request no route matches goes to `fallback` (default: 404).
    void Route(TWebRoute route);
    void Fallback(TWebRoute route);
    // Called when Stop is asked, before the pools end: handlers that wait
    // should return soon.
    void OnStop(std::function<void()> callback);

    // Reads the web config, when one is named; false with `error` saying what
    // is wrong with it.
    bool ReadWebConfig(std::string& error);
    // Binds the listening socket (and reads the web config when not read);
    // false with `error` set when it cannot.
    bool Bind(std::string& error);
    uint16_t Port() const;
    // What the web config read at start switches on (WebConfigSummary).
    std::string WebSummary() const;
    // Serves until Stop(); false when serving failed.
    bool Run();
    // From any thread: running requests are told (ClientGone) and Run returns.
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};

// The path of a URI and its query parameters, %-decoded ('+' is a space in the query).
void SplitUri(const std::string& uri, std::string& path, std::vector<std::pair<std::string, std::string>>& query);

#endif
