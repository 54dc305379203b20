// A short-lived connection to a watchdog server for programs that ask and go:
// connect, one or a few request/reply exchanges, close. Every step is bounded
// by a deadline, so a server that accepts and never answers cannot hang us.
// Blocking calls: use it from a worker thread or a command-line program.
#ifndef SENTROVA_WDCLIENT_H
#define SENTROVA_WDCLIENT_H

#include <chrono>
#include <cstdint>
#include <string>

#include "GlobalData.h"
#include "Sentrova.h"

// Why an operation failed; None while all is well.
enum class TWdError {
    None,
    Resolve,   // the host name did not resolve (or the address is empty)
    Refused,   // the server refused the connection
    Timeout,   // no connection or no reply before the deadline
    Network,   // any other socket error, or the server closed the connection
    BadReply,  // replies came but none valid for the request (CRC or command)
    Cancelled  // Cancel() was called from another thread
};

// "refused", "timeout", ...: short stable words for logs and metrics labels.
const char* WdErrorName(TWdError error);

// A watchdog address given on a command line: HOST:PORT, or [V6ADDR]:PORT.
// False when the text has no port, the port is not 1-65535, or the host is empty.
bool ParseHostPort(const std::string& text, std::string& host, uint16_t& port);

class TWdClient {
public:
    using Clock = std::chrono::steady_clock;

    // `timeout` bounds the connect and each exchange separately.
    TWdClient(std::string host, uint16_t port, std::chrono::milliseconds timeout);
    ~TWdClient();  // closes the connection
    TWdClient(const TWdClient&) = delete;
    TWdClient& operator=(const TWdClient&) = delete;

    // An absolute end for everything this client still does, on top of the
    // per-step timeout (a scrape's own deadline, say).
    void SetDeadline(Clock::time_point deadline);
    // From another thread: ends a running or later call with Cancelled.
    void Cancel();

    // Each returns false with LastError()/ErrorText() set. Every call connects
    // first when not connected.
    bool Connect();
    // Sends `request` (its CRC added here) and waits for a reply with the same
    // command code; frames of another command or with a bad CRC are skipped.
    bool Exchange(const TWDGProtocol& request, TWDGProtocol& reply);
    bool GetStatus(TWDGStatus& status);
    // Sends only the fields in `mask`; the device's acknowledgement is awaited.
    bool SetSettings(uint32_t mask, const TWDGStatus& values, bool resetNow = false,
                     bool clearCounters = false);
    // Entry `index` (0-based) of the device's reset log.
    bool GetLogEntry(uint32_t index, TWDLogItemClient& item);
    bool ClearLog();
    void Close();

    TWdError LastError() const { return error; }
    // One line for an operator: what failed and where ("127.0.0.1:4000: connection refused").
    const std::string& ErrorText() const { return errorText; }
    // Frames skipped so far for a bad CRC or an unexpected command code.
    unsigned BadFrames() const { return badFrames; }

    const std::string& Host() const { return host; }
    uint16_t Port() const { return port; }

private:
    bool Transact(const TWDGProtocol& request, TWDGProtocol& reply, bool sameIndex);
    bool Fail(TWdError e, const std::string& what);
    Clock::time_point StepDeadline() const;
    bool WaitFor(short events, Clock::time_point until);

    std::string host;
    uint16_t port;
    std::chrono::milliseconds timeout;
    Clock::time_point deadline = Clock::time_point::max();
    int sock = -1;
    int cancelPipe[2] = {-1, -1};
    TWdError error = TWdError::None;
    std::string errorText;
    unsigned badFrames = 0;
};

#endif
