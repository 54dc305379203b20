// The Overview attached to a sentrova-server: a worker thread reads the
// server's fleet, its new events and the user's role every period and hands
// each reading over whole; actions (maintenances) go through a second one, so
// that a start waiting on its devices never holds up the readings (a server
// that hangs meanwhile is shown lost). No call here waits on the network: a
// server that does not answer costs the workers their bounded timeouts, never
// the window.
#ifndef SENTROVA_SERVERATTACH_H
#define SENTROVA_SERVERATTACH_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "History.h"
#include "ServerClient.h"

struct TServerAttachOptions {
    std::string url;
    std::string user;
    std::string password;      // kept in memory only
    std::string passwordFile;  // read at attach when no password is given
    std::string caFile;
};

// One watchdog as the server shows it.
struct TServerRow {
    std::string name;
    std::string address;
    std::string state;      // "OK", "Maintenance", …
    std::string stateText;  // the column's text
    std::string maintenanceId;  // empty: none
    // The last reply's values as text; empty before one came.
    std::string resets, triggers, lastTrigger, runTime, triggerTime, resetTime, stopResets, beeping;
    int64_t lastReplyAgeMs = -1;  // -1: no reply yet
};

struct TServerReading {
    bool reached = false;  // the fleet was read
    std::string error;     // why not
    std::vector<TServerRow> rows;
    std::vector<std::string> eventLines;  // new events, oldest first, as journal lines
    std::string role;      // "viewer", "operator", "admin"; empty: not known yet
    int64_t periodMs = 10000;
};

// The server's history of the periods `bounds` with its time lines (GET
// /api/v1/history?bounds=), of the watchdogs `filter` lets through (by
// address or name; empty: all). On the caller's thread, waiting at most
// SERVER_HISTORY_TIMEOUT_MS; `cancel` ends it. False with `error` when the server
// cannot be asked or its answer is not such a history.
constexpr long SERVER_HISTORY_TIMEOUT_MS = 30000;
// Its most bytes: each mark and span comes from a line of the server's
// journal, whose files together are bounded, so an answer beyond twice them is not one.
constexpr size_t SERVER_HISTORY_MAX_BYTES = 2 * JOURNAL_ROTATE_BYTES * (JOURNAL_KEEP_FILES + 1);
bool ReadServerHistory(const TServerAttachOptions& options, const std::vector<int64_t>& bounds,
                       const THistoryFilter& filter, const std::atomic<bool>& cancel, THistory& history,
                       std::string& error);

class TServerAttach {
public:
    using TDeliver = std::function<void(TServerReading)>;
    using TDone = std::function<void(long status, std::string text)>;
    // `deliver` and each action's `done` run on a worker thread: hand them
    // over to the window (CallAfter).
    TServerAttach(TServerAttachOptions options, TDeliver deliver);
    ~TServerAttach();  // stops the workers, cancelling their requests in flight
    TServerAttach(const TServerAttach&) = delete;
    TServerAttach& operator=(const TServerAttach&) = delete;

    const TServerAttachOptions& Options() const { return options; }
    void RefreshNow();
    // POST or DELETE through the server, in the order asked; `done` gets the
    // status (0: no answer, so the outcome is not known) and the server's
    // error text or the reply. Not called once detached.
    void Act(const std::string& method, const std::string& path, const std::string& body, TDone done);

private:
    void Run();
    void RunActions();
    void Read(TServerClient& client);
    TServerClientOptions ClientOptions() const;
    std::string Role();

    struct TAction {
        std::string method, path, body;
        TDone done;
    };
    TServerAttachOptions options;
    TDeliver deliver;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable wakeActor;
    bool stop = false;
    std::atomic<bool> cancel{false};  // ends the requests in flight
    bool refresh = true;
    std::deque<TAction> actions;
    std::string role;  // both workers': a 403 to an action makes the user a viewer
    // The reading worker's own.
    uint64_t lastEventId = 0;
    bool eventsStarted = false;
    int64_t periodMs = 10000;
    std::thread worker;
    std::thread actor;
};

#endif
