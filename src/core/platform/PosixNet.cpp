/*
 * Opens TCP connections and moves bytes over them without blocking, on POSIX sockets. A host and
 * port become a list of addresses, StartConnect tries one of them, WaitWritable and then
 * ConnectResult settle an attempt still in progress, and SendSome and ReceiveSome carry the data.
 * WaitSocketOrWaker waits for the connection and a TWaker at once, so that Wake can end a wait
 * early. Errors travel as errno values, which WouldBlock, Interrupted and Refused sort for the
 * caller.
 */
#include "Net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TcpLiveness.h"

namespace platform {

namespace {

// When getaddrinfo fails, `out` keeps its old content and rc holds the reason. False with rc at 0
// means that the lookup worked but left no usable address.
bool Resolve(const std::string& host, uint16_t port, int flags, std::vector<TNetAddress>& out, int& rc)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0)
        return false;
    out.clear();
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        TNetAddress a;
        // An address larger than the fixed buffer is left out, since the memcpy below would run
        // past its end.
        if (ai->ai_addrlen > sizeof a.bytes)
            continue;
        a.family = ai->ai_family;
        a.length = static_cast<unsigned>(ai->ai_addrlen);
        std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
        out.push_back(a);
    }
    freeaddrinfo(list);
    return !out.empty();
}

TWait Wait(Socket s, short events, int timeoutMs, int& error)
{
    pollfd p{static_cast<int>(s), events, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    if (n < 0) {
        // A signal looks like a timeout that came early, so a caller with a deadline has to
        // consult its own clock.
        if (errno == EINTR)
            return TWait::Timeout;
        error = errno;
        return TWait::Failed;
    }
    // poll also reports errors and hang-ups that were not asked for, so Ready means that the next
    // call on the socket will tell, not that it will succeed.
    return n == 0 ? TWait::Timeout : TWait::Ready;
}

}  // namespace

bool ResolveNumeric(const std::string& host, uint16_t port, std::vector<TNetAddress>& out)
{
    int rc = 0;
    return Resolve(host, port, AI_NUMERICHOST | AI_NUMERICSERV, out, rc);
}

bool ResolveName(const std::string& host, uint16_t port, std::vector<TNetAddress>& out, std::string& error)
{
    int rc = 0;
    if (Resolve(host, port, AI_NUMERICSERV | AI_ADDRCONFIG, out, rc))
        return true;
    // rc stays 0 when the list came back without an address that fits, and gai_strerror has no
    // useful text for that.
    error = rc != 0 ? gai_strerror(rc) : "no address";
    return false;
}

TConnectStart StartConnect(const TNetAddress& address, Socket& s, int& error)
{
    const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = errno;
        return TConnectStart::Failed;
    }
    // Handed over before connecting: from here on the caller has the descriptor to close, even
    // when the result is Failed.
    s = fd;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), address.length) == 0)
        return TConnectStart::Connected;
    error = errno;
    // A nonblocking connect normally ends here with EINPROGRESS; the socket turns writable once
    // the attempt is decided.
    return error == EINPROGRESS ? TConnectStart::InProgress : TConnectStart::Failed;
}

// Returns 0 for a connection that was made, otherwise the errno of the failed attempt. Reading
// SO_ERROR also clears it, so a second call does not repeat the answer.
int ConnectResult(Socket s)
{
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        return errno;
    return soError;
}

TWait WaitReadable(Socket s, int timeoutMs, int& error)
{
    return Wait(s, POLLIN, timeoutMs, error);
}

TWait WaitWritable(Socket s, int timeoutMs, int& error)
{
    return Wait(s, POLLOUT, timeoutMs, error);
}

ptrdiff_t SendSome(Socket s, const void* data, size_t size, int& error)
{
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE, which
    // would end the process by default.
    const ssize_t n = ::send(static_cast<int>(s), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0)
        return n;
    error = errno;
    return WouldBlock(error) || error == EINTR ? 0 : -1;
}

ptrdiff_t ReceiveSome(Socket s, void* data, size_t size, int& error)
{
    const ssize_t n = ::recv(static_cast<int>(s), data, size, MSG_DONTWAIT);
    if (n > 0)
        return n;
    if (n == 0) {
        // Both the end of the stream and "nothing yet" return 0; only `error` tells them apart,
        // being 0 at the end and EAGAIN or the like otherwise.
        error = 0;
        return 0;
    }
    error = errno;
    return WouldBlock(error) || error == EINTR ? 0 : -1;
}

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

bool Interrupted(int error)
{
    return error == EINTR;
}

bool Refused(int error)
{
    return error == ECONNREFUSED;
}

void ShutdownSocket(Socket s)
{
    if (s >= 0)
        ::shutdown(static_cast<int>(s), SHUT_RDWR);
}

void CloseSocket(Socket s)
{
    if (s >= 0)
        ::close(static_cast<int>(s));
}

bool SetNoDelay(Socket s)
{
    const int one = 1;
    return setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0;
}

bool SetPeerLiveness(Socket s)
{
    const int fd = static_cast<int>(s);
    const int on = 1;
    const int idle = PEER_IDLE_S;
    const int interval = PEER_PROBE_INTERVAL_S;
    const int probes = PEER_PROBES;
    // Also ends keep-alive probing once no probe was answered for this long.
    const unsigned int userTimeoutMs = PEER_ACK_TIMEOUT_S * 1000u;
    // Joined with &= rather than &&, so that one refused option does not keep the later ones from
    // being set.
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) == 0;
    return ok;
}

// An eventfd: one descriptor, both ends.
TWaker::TWaker()
{
    handle[0] = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TWaker::~TWaker()
{
    if (handle[0] >= 0)
        ::close(static_cast<int>(handle[0]));
}

bool TWaker::Usable() const
{
    return handle[0] >= 0;
}

void TWaker::Wake()
{
    const uint64_t one = 1;
    if (handle[0] >= 0 && ::write(static_cast<int>(handle[0]), &one, sizeof one) < 0) {
        // Full (2^64 - 2 wakes pending) or closed: the waiter wakes anyway.
    }
}

// One read returns the whole count and resets it to 0, so three wakes need a single Drain. Without
// it the descriptor stays readable and the next wait returns at once.
void TWaker::Drain()
{
    uint64_t count = 0;
    if (handle[0] >= 0 && ::read(static_cast<int>(handle[0]), &count, sizeof count) < 0) {
        // Nothing pending.
    }
}

struct TWakerAccess {
    static int Fd(const TWaker& w) { return static_cast<int>(w.handle[0]); }
};

bool WaitSocketOrWaker(Socket s, bool wantWrite, TWaker& waker, int timeoutMs, TReadiness& ready)
{
    ready = TReadiness();
    const int wakeFd = TWakerAccess::Fd(waker);
    pollfd p[2] = {{static_cast<int>(s), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                   {wakeFd, POLLIN, 0}};
    // Without a usable eventfd the wait covers the socket alone, and only the socket or the
    // timeout ends it.
    const nfds_t n = wakeFd >= 0 ? 2 : 1;
    if (::poll(p, n, timeoutMs) <= 0)
        return false;
    // A hang-up or error counts as readable, so that the caller goes on to receive and gets the
    // end or the errno there.
    ready.readable = (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    ready.writable = (p[0].revents & POLLOUT) != 0;
    ready.woken = n == 2 && (p[1].revents & POLLIN) != 0;
    return true;
}

std::string NetErrorText(int error)
{
    return std::strerror(error);
}

}  // namespace platform
