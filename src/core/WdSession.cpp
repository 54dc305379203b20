#include "WdSession.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "Clock.h"
#include "WdTarget.h"
#include "platform/Net.h"

const char* WdErrorName(TWdError error)
{
    switch (error) {
    case TWdError::None:
        return "ok";
    case TWdError::Resolve:
        return "resolve";
    case TWdError::Refused:
        return "refused";
    case TWdError::Timeout:
        return "timeout";
    case TWdError::Network:
        return "network";
    case TWdError::BadReply:
        return "bad_reply";
    case TWdError::Cancelled:
        return "cancelled";
    case TWdError::Unusable:
        return "config";
    }
    return "unknown";
}

TFrameIo SendFramePart(platform::Socket s, const uint8_t* frame, size_t& done, int& error)
{
    while (done < WDG_FRAME_SIZE) {
        const ptrdiff_t n = platform::SendSome(s, frame + done, WDG_FRAME_SIZE - done, error);
        if (n > 0) {
            done += static_cast<size_t>(n);
            return TFrameIo::Moved;
        }
        if (n < 0)
            return TFrameIo::Failed;
        if (!platform::Interrupted(error))
            return TFrameIo::Blocked;
    }
    return TFrameIo::Moved;
}

TFrameIo ReceiveFramePart(platform::Socket s, uint8_t* frame, size_t& done, int& error)
{
    while (done < WDG_FRAME_SIZE) {
        const ptrdiff_t n = platform::ReceiveSome(s, frame + done, WDG_FRAME_SIZE - done, error);
        if (n > 0) {
            done += static_cast<size_t>(n);
            return TFrameIo::Moved;
        }
        if (n < 0)
            return TFrameIo::Failed;
        if (error == 0)
            return TFrameIo::Closed;
        if (!platform::Interrupted(error))
            return TFrameIo::Blocked;
    }
    return TFrameIo::Moved;
}

bool ReplyAnswers(const TWDGProtocol& request, const TWDGProtocol& reply)
{
    if (!reply.CrcValid() || reply.Command() != request.Command())
        return false;
    return request.Command() != cmdGetLogEntry ||
           reply.GetU32(WDGOfs::LogIndex) == request.GetU32(WDGOfs::LogIndex);
}

TWdOutcome TWdOutcome::Failure(TWdError error, std::string text)
{
    TWdOutcome o;
    o.error = error;
    o.text = std::move(text);
    o.atMs = SteadyMs();
    return o;
}

namespace {

// A name lookup on a thread of its own, so that a slow resolver can be given
// up at the deadline; the thread finishes on its own and frees its state.
struct Lookup {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string error;
    std::vector<platform::TNetAddress> result;
};

}  // namespace

TWdSession::TWdSession(std::string host_, uint16_t port_, std::chrono::milliseconds timeout_)
    : host(std::move(host_)), port(port_), timeout(timeout_)
{
}

TWdSession::~TWdSession()
{
    Close();
}

// Takes effect with the next step; a step already running keeps the end it was given.
void TWdSession::SetDeadline(Clock::time_point d)
{
    deadline = d;
}

// Shutting the socket down wakes a poll on it at once, also one waiting for
// a connection; the flag then names the reason. Under the lock, so that the
// socket is never one the session closed meanwhile (its number reused).
void TWdSession::Cancel()
{
    std::lock_guard<std::mutex> g(sockLock);
    cancelled = true;
    if (sock >= 0)
        platform::ShutdownSocket(sock);
}

void TWdSession::SetStopCheck(std::function<bool()> check)
{
    stopCheck = std::move(check);
}

platform::Socket TWdSession::Release()
{
    std::lock_guard<std::mutex> g(sockLock);
    const platform::Socket fd = sock;
    sock = -1;
    if (fd >= 0)
        platform::SetPeerLiveness(fd);  // the link it goes to lives on, idle for long stretches
    return fd;
}

void TWdSession::Close()
{
    std::lock_guard<std::mutex> g(sockLock);
    if (sock >= 0) {
        platform::CloseSocket(sock);
        sock = -1;
    }
}

// A cancelled session fails as cancelled, whatever the shutdown made the
// system call that noticed it say.
bool TWdSession::Fail(TWdError e, const std::string& what)
{
    // Read once, so that the error kind and the text cannot disagree when Cancel arrives in
    // between.
    const bool byCancel = cancelled.load();
    error = byCancel ? TWdError::Cancelled : e;
    errorText = HostPortText(host, port) + ": " + (byCancel ? std::string("cancelled") : what);
    return false;
}

TWdSession::Clock::time_point TWdSession::StepDeadline()
{
    const Clock::time_point now = Clock::now();
    const Clock::time_point step = now + timeout;
    // The nearer end wins. With a timeout of 5 s and the overall deadline 2 s away, the step gets
    // 2 s, and messages name 2 s. Once the deadline has passed, the limit is 0 and the first
    // WaitFor fails with a timeout.
    const Clock::time_point until = step < deadline ? step : deadline;
    stepLimit = until > now ? std::chrono::duration_cast<std::chrono::milliseconds>(until - now)
                            : std::chrono::milliseconds(0);
    return until;
}

std::string TWdSession::StepLimitText() const
{
    // Milliseconds as seconds, without trailing zeros: 5000 "5", 300 "0.3".
    const long long ms = stepLimit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03lld", ms % 1000);
        text += fraction;
        // Stops before the point at the latest, since the fraction is not zero here: 1250 gives
        // "1.250", then "1.25".
        while (text.back() == '0')
            text.pop_back();
    }
    return text + " s";
}

// Cancel was called, or the owner's stop check says stop.
bool TWdSession::Interrupted() const
{
    return cancelled.load() || (stopCheck && stopCheck());
}

// Waits for `events` on the socket, or for Cancel. False with the error set.
bool TWdSession::WaitFor(bool forWrite, Clock::time_point until)
{
    const auto slice = stopCheck ? STOP_CHECK_EVERY : std::chrono::milliseconds(1000 * 60);
    for (;;) {
        if (Interrupted())
            return Fail(TWdError::Cancelled, "cancelled");
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0)
            return Fail(TWdError::Timeout, (forWrite ? "no connection within " : "no reply within ") +
                                               StepLimitText());
        const int wait = left > slice ? static_cast<int>(slice.count()) : static_cast<int>(left.count()) + 1;
        int e = 0;
        const platform::TWait w =
            forWrite ? platform::WaitWritable(sock, wait, e) : platform::WaitReadable(sock, wait, e);
        if (w == platform::TWait::Failed)
            return Fail(TWdError::Network, "poll: " + platform::NetErrorText(e));
        if (cancelled.load())
            return Fail(TWdError::Cancelled, "cancelled");
        if (w == platform::TWait::Ready)
            return true;
    }
}

bool TWdSession::Connect()
{
    if (sock >= 0)
        return true;
    error = TWdError::None;
    errorText.clear();
    everConnected = false;
    if (host.empty())
        return Fail(TWdError::Resolve, "no address");
    const Clock::time_point until = StepDeadline();
    // An address may be written as it is shown, "[::1]".
    const std::string name =
        host.size() > 2 && host.front() == '[' && host.back() == ']' ? host.substr(1, host.size() - 2) : host;
    std::vector<platform::TNetAddress> addresses;
    if (!Resolve(name, until, addresses))
        return false;
    bool ok = false;
    for (const platform::TNetAddress& address : addresses) {
        bool spent = false;
        ok = ConnectTo(address, until, spent);
        if (ok || spent)
            break;
    }
    if (ok) {
        error = TWdError::None;
        errorText.clear();
        everConnected = true;
    }
    return ok;
}

// A numeric address at once; a name on a lookup thread of its own, waited for
// until the deadline.
bool TWdSession::Resolve(const std::string& name, Clock::time_point until,
                         std::vector<platform::TNetAddress>& addresses)
{
    if (platform::ResolveNumeric(name, port, addresses))
        return KeepReachable(addresses);
    auto lookup = std::make_shared<Lookup>();
    try {
        std::thread([lookup, h = name, p = port] {
            std::vector<platform::TNetAddress> r;
            std::string why;
            const bool ok = platform::ResolveName(h, p, r, why);
            std::lock_guard<std::mutex> g(lookup->m);
            lookup->ok = ok;
            lookup->error = std::move(why);
            lookup->result = std::move(r);
            lookup->done = true;
            lookup->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Fail(TWdError::Resolve, "cannot start the name lookup");
    }
    // The lookup itself cannot be interrupted: it is waited for in steps,
    // between which Cancel and the stop check are looked at.
    std::unique_lock<std::mutex> g(lookup->m);
    for (;;) {
        const Clock::time_point step = std::min(until, Clock::now() + STOP_CHECK_EVERY);
        if (lookup->cv.wait_until(g, step, [&] { return lookup->done; }))
            break;
        if (Clock::now() >= until)
            return Fail(TWdError::Timeout, "name lookup did not finish within " + StepLimitText());
        if (Interrupted())
            return Fail(TWdError::Cancelled, "cancelled");
    }
    if (!lookup->ok || lookup->result.empty())
        return Fail(TWdError::Resolve, "cannot resolve: " + lookup->error);
    addresses = std::move(lookup->result);
    return KeepReachable(addresses);
}

// A name a hosts file points at 0.0.0.0 (as blocklists do) would reach a
// server on this machine and report it as the watchdog named.
bool TWdSession::KeepReachable(std::vector<platform::TNetAddress>& addresses)
{
    addresses.erase(std::remove_if(addresses.begin(), addresses.end(), platform::IsUnspecified), addresses.end());
    if (addresses.empty())
        return Fail(TWdError::Resolve, "resolves only to 0.0.0.0 or ::, which is this machine, not a watchdog server");
    return true;
}

// One address of the host. False with the error set; `spent` when the
// deadline ran out or the session was cancelled, which ends every address.
bool TWdSession::ConnectTo(const platform::TNetAddress& address, Clock::time_point until, bool& spent)
{
    platform::Socket fd = platform::NO_SOCKET;
    int e = 0;
    platform::TConnectStart start = platform::StartConnect(address, fd, e);
    if (fd == platform::NO_SOCKET)
        return Fail(TWdError::Network, "socket: " + platform::NetErrorText(e));
    {
        // A Cancel from now on shuts this socket down.
        std::lock_guard<std::mutex> g(sockLock);
        sock = fd;
    }
    if (cancelled.load()) {
        Close();
        spent = true;
        return Fail(TWdError::Cancelled, "cancelled");
    }
    if (start == platform::TConnectStart::InProgress) {
        if (!WaitFor(true, until)) {
            Close();
            spent = true;
            return false;
        }
        e = platform::ConnectResult(sock);
        start = e == 0 ? platform::TConnectStart::Connected : platform::TConnectStart::Failed;
    }
    if (start != platform::TConnectStart::Connected) {
        Close();
        return platform::Refused(e) ? Fail(TWdError::Refused, "connection refused")
                                    : Fail(TWdError::Network, "cannot connect: " + platform::NetErrorText(e));
    }
    // One request and its reply need no Nagle delay switched off: nothing is
    // outstanding when the request goes.
    if (!oneRequest)
        platform::SetNoDelay(sock);
    return true;
}

TWdOutcome TWdSession::Outcome() const
{
    TWdOutcome o;
    o.error = error;
    o.text = errorText;
    o.connected = everConnected;
    o.atMs = SteadyMs();
    return o;
}

// Uses a connection that is already open, and closes it afterwards in either case. The status is
// copied into the outcome only on success, and the seconds include name lookup and connecting.
TWdOutcome TWdSession::AskStatus()
{
    const Clock::time_point start = Clock::now();
    TWDGStatus status;
    oneRequest = !Connected();
    const bool ok = GetStatus(status);
    // Reset so that a later Connect for several exchanges sets TCP_NODELAY again.
    oneRequest = false;
    Close();
    TWdOutcome o = Outcome();
    if (ok)
        o.status = status;
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return o;
}

bool TWdSession::Exchange(const TWDGProtocol& request, TWDGProtocol& reply)
{
    if (!Connect())
        return false;
    error = TWdError::None;
    errorText.clear();
    const Clock::time_point until = StepDeadline();
    TWDGProtocol out = request;
    out.StoreCrc();
    if (SendRequest(out, until) && AwaitReply(out, reply, until))
        return true;
    Close();
    return false;
}

bool TWdSession::SendRequest(const TWDGProtocol& request, Clock::time_point until)
{
    size_t sent = 0;
    while (sent < WDG_FRAME_SIZE) {
        int e = 0;
        switch (SendFramePart(sock, request.bytes, sent, e)) {
        case TFrameIo::Moved:
            break;
        case TFrameIo::Blocked:
            if (!WaitFor(true, until))
                return false;
            break;
        case TFrameIo::Closed:
        case TFrameIo::Failed:
            return Fail(TWdError::Network, "send: " + platform::NetErrorText(e));
        }
    }
    return true;
}

// Reads whole frames until one answers the request and skips the rest. The
// deadline and a stop are looked at after every read, not only before a
// wait: a server that never pauses would otherwise keep the exchange going.
bool TWdSession::AwaitReply(const TWDGProtocol& request, TWDGProtocol& reply, Clock::time_point until)
{
    unsigned skipped = 0;
    size_t got = 0;
    // Nothing can have come yet: wait before the first read rather than
    // after a read that finds nothing (a system call per exchange).
    bool wait = true;
    for (;;) {
        if (wait && !WaitFor(false, until))
            return error == TWdError::Timeout ? FailNoValidReply(skipped) : false;
        int e = 0;
        const TFrameIo io = ReceiveFramePart(sock, reply.bytes, got, e);
        wait = io == TFrameIo::Blocked;
        if (io == TFrameIo::Closed)
            return skipped > 0 ? Fail(TWdError::BadReply, "connection closed after " + std::to_string(skipped) +
                                                              " invalid frame(s)")
                               : Fail(TWdError::Network, "the server closed the connection");
        if (io == TFrameIo::Failed)
            return Fail(TWdError::Network, "recv: " + platform::NetErrorText(e));
        if (got == WDG_FRAME_SIZE) {
            if (ReplyAnswers(request, reply))
                return true;
            got = 0;
            ++skipped;
            ++badFrames;
        }
        if (io == TFrameIo::Moved) {
            if (Interrupted())
                return Fail(TWdError::Cancelled, "cancelled");
            if (Clock::now() >= until)
                return FailNoValidReply(skipped);
        }
    }
}

// The step ran out: without a word from the server, or with frames that did
// not answer.
bool TWdSession::FailNoValidReply(unsigned skipped)
{
    if (skipped == 0)
        return Fail(TWdError::Timeout, "no reply within " + StepLimitText());
    return Fail(TWdError::BadReply, std::to_string(skipped) + (skipped == 1 ? " invalid frame" : " invalid frames") +
                                        ", no valid reply within " + StepLimitText());
}

// `status` is written only on success; after a failure the caller's old value is still there.
bool TWdSession::GetStatus(TWDGStatus& status)
{
    TWDGProtocol reply;
    if (!Exchange(TWDGProtocol::GetInfoRequest(), reply))
        return false;
    status = reply.InfoStatus();
    return true;
}

// True means that a valid frame with the same command came back. Its contents are not looked at,
// so whether the values were taken shows only in a later GetStatus.
bool TWdSession::SetSettings(uint32_t mask, const TWDGStatus& values, bool resetNow, bool clearCounters)
{
    TWDGProtocol reply;
    return Exchange(TWDGProtocol::SettingsRequest(mask, values, resetNow, clearCounters), reply);
}

bool TWdSession::SwitchStopResets(bool on, TWDGStatus& after)
{
    TWDGStatus values;
    values.stopResets = on ? 1 : 0;
    // The status is requested only after the setting was acknowledged, so `after` cannot predate
    // it. If either exchange fails, `after` is left untouched. Each exchange has its own timeout.
    return SetSettings(sfStopResets, values) && GetStatus(after);
}

bool TWdSession::GetLogEntry(uint32_t index, TWDLogItemClient& item)
{
    // A reply naming another entry (a late one) is skipped like a stray frame.
    TWDGProtocol reply;
    if (!Exchange(TWDGProtocol::GetLogEntryRequest(index), reply))
        return false;
    item = reply.LogItem();
    return true;
}

bool TWdSession::ClearLog()
{
    TWDGProtocol reply;
    return Exchange(TWDGProtocol::ClearLogRequest(), reply);
}
