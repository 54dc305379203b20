// A session with a watchdog server for programs that ask and go (the command
// line, the exporter's probes, the Overview's poller): connect, any number of
// request/reply exchanges on that one connection, close. Every step is bounded
// by a deadline, so a server that accepts and never answers, or one that sends
// without pause, cannot hang us. Blocking calls: use it from a worker thread
// or a command-line program.
//
// Below the session, the frame engine that every connection runs on, the
// window's paced link included: one frame moved a part at a time over a
// non-blocking socket, and the one rule for which reply answers a request.
#ifndef SENTROVA_WDSESSION_H
#define SENTROVA_WDSESSION_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "GlobalData.h"
#include "WdFrame.h"
#include "platform/Net.h"

// ---- The frame engine ---------------------------------------------------

// How one step on a frame over a non-blocking socket ended.
enum class TFrameIo {
    Moved,    // bytes went out or came in
    Blocked,  // the socket takes or holds nothing now: wait for it
    Closed,   // the server closed the connection (only when receiving)
    Failed    // a socket error, in `error` (platform::NetErrorText)
};
// Sends what is left of the 53 bytes of `frame` from `done` on, as much as the
// socket takes now, and adds it to `done`.
TFrameIo SendFramePart(platform::Socket s, const uint8_t* frame, size_t& done, int& error);
// Reads what is still missing of the 53 bytes of `frame` from `done` on, as
// much as has come, and adds it to `done`: never past the frame's end, so the
// next frame's bytes stay in the socket.
TFrameIo ReceiveFramePart(platform::Socket s, uint8_t* frame, size_t& done, int& error);
// Whether the whole received `reply` answers `request` (a request as sent):
// a valid CRC, the same command and, for a log entry, the same index. Any
// other frame is a stray: a bad one, a late one, or one nobody asked for.
bool ReplyAnswers(const TWDGProtocol& request, const TWDGProtocol& reply);

// ---- The session --------------------------------------------------------

// Why an operation failed; None while all is well.
enum class TWdError {
    None,
    Resolve,   // the host name did not resolve (or the address is empty)
    Refused,   // the server refused the connection
    Timeout,   // no connection or no reply before the deadline
    Network,   // any other socket error, or the server closed the connection
    BadReply,  // replies came but none valid for the request (CRC or command)
    Cancelled, // Cancel() was called from another thread
    Unusable   // the entry has no usable address or port (EndpointProblem): nothing was sent
};

// Every outcome, None ("ok") first: the one list a program walks to name each
// of them beforehand (the exporter's probe results).
constexpr TWdError WD_ERRORS[] = {TWdError::None,    TWdError::Resolve,  TWdError::Refused,
                                  TWdError::Timeout, TWdError::Network,  TWdError::BadReply,
                                  TWdError::Cancelled, TWdError::Unusable};
static_assert(sizeof WD_ERRORS / sizeof WD_ERRORS[0] == static_cast<size_t>(TWdError::Unusable) + 1,
              "WD_ERRORS names every outcome");

// "refused", "timeout", ..., "config" for Unusable: short stable words for
// logs and metrics labels.
const char* WdErrorName(TWdError error);

// How a session's work ended: ok, or the kind of error and one line for an
// operator; with the decoded status when a status was asked for.
struct TWdOutcome {
    TWdError error = TWdError::None;
    std::string text;        // empty when ok ("127.0.0.1:4000: connection refused")
    bool connected = false;  // a connection was made (false: unreachable, refused, unresolved)
    TWDGStatus status;       // valid when ok and the work was a status request
    int64_t atMs = 0;        // steady-clock milliseconds when it ended
    double seconds = 0;      // how long it took

    bool Ok() const { return error == TWdError::None; }
    // An outcome that never reached the network (a bad entry, no free slot).
    static TWdOutcome Failure(TWdError error, std::string text);
};

class TWdSession {
public:
    using Clock = std::chrono::steady_clock;

    // `timeout` bounds the connect and each exchange separately. Nothing
    // connects until the first call.
    TWdSession(std::string host, uint16_t port, std::chrono::milliseconds timeout);
    ~TWdSession();  // closes the connection
    TWdSession(const TWdSession&) = delete;
    TWdSession& operator=(const TWdSession&) = delete;

    // An absolute end for everything this client still does, on top of the
    // per-step timeout (a scrape's own deadline, say).
    void SetDeadline(Clock::time_point deadline);
    // From another thread: ends a running or later call with Cancelled.
    void Cancel();
    // Asked on the calling thread at least every STOP_CHECK_EVERY while a call
    // waits (for a name, a connection or a reply); true ends the call with
    // Cancelled. For an owner that stops by a flag of its own.
    void SetStopCheck(std::function<bool()> check);
    static constexpr std::chrono::milliseconds STOP_CHECK_EVERY{100};

    // Each returns false with LastError()/ErrorText() set. Every call connects
    // first when not connected, so after a dropped connection the next call
    // opens a new one. A failed exchange closes the connection: its replies
    // could no longer be told apart from a late one.
    bool Connect();
    // Sends `request` (its CRC added here) and waits for the reply that answers
    // it (ReplyAnswers); every other frame is skipped. A stream of frames that
    // never holds the answer ends at the deadline like silence does, as
    // BadReply ("12 invalid frames, no valid reply within 3 s").
    bool Exchange(const TWDGProtocol& request, TWDGProtocol& reply);
    bool GetStatus(TWDGStatus& status);
    // Sends only the fields in `mask`; the device's acknowledgement is awaited.
    bool SetSettings(uint32_t mask, const TWDGStatus& values, bool resetNow = false,
                     bool clearCounters = false);
    // Sends stop resets `on` alone (its mask bit only, nothing else changes)
    // and reads the status back into `after`, on this session. False when
    // either exchange failed; whether the device took it is for the caller to
    // judge from `after` (a device may acknowledge and keep its value).
    bool SwitchStopResets(bool on, TWDGStatus& after);
    // Entry `index` (0-based) of the device's reset log.
    bool GetLogEntry(uint32_t index, TWDLogItemClient& item);
    bool ClearLog();
    void Close();
    bool Connected() const { return sock >= 0; }
    // Hands the connected socket (non-blocking, with TCP_NODELAY and the
    // liveness options, TcpLiveness.h) to the caller, who closes it; the
    // session is then closed. -1 when not connected. The session's own
    // connections need no liveness options: each of its waits has a deadline.
    platform::Socket Release();

    // One status request on a connection of its own (connect, ask, close):
    // what a probe or a background poll does.
    TWdOutcome AskStatus();
    // The outcome of the calls so far: ok, or the last error.
    TWdOutcome Outcome() const;

    TWdError LastError() const { return error; }
    // One line for an operator: what failed and where ("127.0.0.1:4000: connection refused").
    const std::string& ErrorText() const { return errorText; }
    // Frames skipped so far for a bad CRC or an unexpected command code.
    unsigned BadFrames() const { return badFrames; }

    const std::string& Host() const { return host; }
    uint16_t Port() const { return port; }

private:
    bool Resolve(const std::string& name, Clock::time_point until, std::vector<platform::TNetAddress>& addresses);
    bool KeepReachable(std::vector<platform::TNetAddress>& addresses);
    bool ConnectTo(const platform::TNetAddress& address, Clock::time_point until, bool& spent);
    bool SendRequest(const TWDGProtocol& request, Clock::time_point until);
    bool AwaitReply(const TWDGProtocol& request, TWDGProtocol& reply, Clock::time_point until);
    bool FailNoValidReply(unsigned skipped);
    bool Fail(TWdError e, const std::string& what);
    // The end of the next step; remembers how long that step may take.
    Clock::time_point StepDeadline();
    // "5 s", "0.3 s": the time the step that ran out was given.
    std::string StepLimitText() const;
    bool WaitFor(bool forWrite, Clock::time_point until);
    bool Interrupted() const;

    std::string host;
    uint16_t port;
    std::chrono::milliseconds timeout;
    Clock::time_point deadline = Clock::time_point::max();
    std::chrono::milliseconds stepLimit{0};  // of the running step, for messages
    // Set and closed on the calling thread; the lock is for Cancel, which
    // shuts it down from another thread.
    platform::Socket sock = platform::NO_SOCKET;
    std::mutex sockLock;
    std::atomic<bool> cancelled{false};
    bool oneRequest = false;  // AskStatus's own connection: no TCP_NODELAY
    std::function<bool()> stopCheck;
    TWdError error = TWdError::None;
    std::string errorText;
    unsigned badFrames = 0;
    bool everConnected = false;  // since the last Connect() began
};

#endif
