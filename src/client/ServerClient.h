// One connection's worth of requests to a sentrova-server: a base URL, basic
// auth, an optional CA file, and bounded connect and whole-request times, so
// that a server that does not answer costs at most the timeout. Not shared
// between threads: each thread that calls has its own.
#ifndef SENTROVA_CLIENT_SERVERCLIENT_H
#define SENTROVA_CLIENT_SERVERCLIENT_H

#include <atomic>
#include <cstddef>
#include <string>

struct TServerClientOptions {
    std::string base;      // "http://127.0.0.1:9754"; a trailing "/" is ignored
    std::string user;      // empty: no credentials sent
    std::string password;
    std::string caFile;    // the CA of the server's certificate; empty: the system's
    long connectTimeoutMs = 5000;
    long timeoutMs = 30000;
    // When given and set, a request in flight ends at once (within ~100 ms).
    const std::atomic<bool>* cancel = nullptr;
    // Most bytes of a reply's body; past it the request fails. 0: no limit.
    size_t maxReplyBytes = 0;
};

struct TServerReply {
    long status = 0;     // 0: no HTTP answer came (see `error`)
    std::string body;
    std::string error;   // why no answer came; empty when one did
};

class TServerClient {
public:
    explicit TServerClient(TServerClientOptions options);
    ~TServerClient();
    TServerClient(const TServerClient&) = delete;
    TServerClient& operator=(const TServerClient&) = delete;

    // False when this build cannot talk HTTP (no libcurl).
    static bool Available();
    // One request; `body` is sent as application/json with any method but GET.
    // True when an HTTP answer came, whatever its status.
    bool Call(const std::string& method, const std::string& path, const std::string& body, TServerReply& reply);
    const TServerClientOptions& Options() const { return options; }

private:
    TServerClientOptions options;
    void* curl = nullptr;
};

// A name for a path segment: "Rack 9/B" -> "Rack%209%2FB".
std::string UrlEscape(const std::string& text);
// The first line of a password file (without a trailing CR); false when the
// file cannot be read.
bool ReadPasswordFile(const std::string& file, std::string& password);

#endif
