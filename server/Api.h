// The server's HTTP API (/api/v1/...) and /metrics: routing, who may do
// what, the requests' JSON and the replies', on the shared web server.
// Roles: viewer reads everything; operator also runs maintenances and reads
// a status now; admin also sets, resets and clears. Every state-changing
// request is a POST or DELETE; a POST carries a JSON body (its
// Content-Type says so, which no cross-site form can send), and a request
// whose Origin is not this server is refused.
#ifndef SENTROVA_SERVER_API_H
#define SENTROVA_SERVER_API_H

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <prometheus/registry.h>

#include "Site.h"
#include "WebServer.h"

enum class TRole { None = 0, Viewer = 1, Operator = 2, Admin = 3 };

// "viewer", "operator", "admin" (and "none"); false for any other text.
bool ParseRole(const std::string& text, TRole& role);
const char* RoleName(TRole role);

// Most bytes of a request body.
constexpr size_t API_BODY_MAX = 64 * 1024;
// A live event stream says it is alive this often (and so learns when its
// client has gone).
constexpr std::chrono::seconds STREAM_KEEPALIVE{15};

class TServerApi {
public:
    // `registry`: the web server's own metrics, served after the fleet's.
    TServerApi(TSite& site, prometheus::Registry* registry = nullptr);
    ~TServerApi();
    TServerApi(const TServerApi&) = delete;
    TServerApi& operator=(const TServerApi&) = delete;

    // Declares the routes and their pools on `server` (before it runs).
    void Install(TWebServer& server);
    // Ends the live streams (the server stops).
    void Stop();

    // One request, whatever its route: for the tests and the fuzzer.
    TWebReply Handle(const TWebRequest& request);

    // The role of the request's user: the web config's roles:, the
    // server's anonymous_role without users.
    TRole RoleOf(const TWebRequest& request) const;

private:
    struct TStream;

    TWebReply Watchdogs(const TWebRequest& r, const std::vector<std::string>& parts);
    TWebReply Events(const TWebRequest& r);
    TWebReply Stream(const TWebRequest& r);
    TWebReply History(const TWebRequest& r);
    TWebReply Maintenances(const TWebRequest& r, const std::vector<std::string>& parts);
    TWebReply Metrics(const TWebRequest& r);
    void KeepAlive();

    TSite& site;
    prometheus::Registry* registry;
    std::mutex streamsLock;  // guards streams and stopping
    std::condition_variable wake;
    std::vector<std::shared_ptr<TStream>> streams;
    bool stopping = false;
    std::thread keepAlive;
};

// The path of a raw URI split at '/', each part %-decoded ("a%2Fb" stays one part).
std::vector<std::string> PathParts(const std::string& uri);

#endif
