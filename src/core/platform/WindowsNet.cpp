/*
 * Opens TCP connections and moves bytes over them without blocking, on Winsock. Resolve turns a
 * host and port into addresses, StartConnect begins a connection to one, WaitWritable and
 * ConnectResult find out how it ended, and SendSome and ReceiveSome transfer data. Waiting is done
 * with select, and TWaker is a socket too, so that WaitSocketOrWaker can watch it beside the
 * connection. Winsock has to be started first, which the functions that look up names or create
 * sockets see to themselves. Errors are WSA codes, sorted by WouldBlock, Interrupted and Refused.
 */
#include "Net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <cstring>
#include <mutex>

#include "TcpLiveness.h"
#include "WindowsText.h"

#ifndef TCP_MAXRT
// For SDK headers that lack the name; SetPeerLiveness needs it.
#define TCP_MAXRT 5
#endif

namespace platform {

namespace {

// Winsock wants starting once per process before the first call.
void StartWinsock()
{
    // call_once makes threads that arrive together wait until the first has finished starting
    // Winsock, so none goes ahead too early.
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET S(Socket s)
{
    return static_cast<SOCKET>(s);
}

// `out` is replaced only after a successful lookup. False with rc at 0 means that no address in
// the answer was usable.
bool Resolve(const std::string& host, uint16_t port, int flags, std::vector<TNetAddress>& out, int& rc)
{
    StartWinsock();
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
        // Skipped rather than cut: the copy below must fit the fixed buffer, and part of an
        // address would be of no use.
        if (ai->ai_addrlen > sizeof a.bytes)
            continue;
        a.family = ai->ai_family;
        a.length = static_cast<unsigned>(ai->ai_addrlen);
        std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
        out.push_back(a);
    }
    // The entries were copied by value, so nothing in `out` points into the list freed here.
    freeaddrinfo(list);
    return !out.empty();
}

// select rather than WSAPoll: WSAPoll does not report a refused connection
// on every version of Windows. A failed connect shows in the except set.
TWait Wait(Socket s, bool forWrite, int timeoutMs, int& error)
{
    fd_set in;
    fd_set out;
    fd_set failed;
    FD_ZERO(&in);
    FD_ZERO(&out);
    FD_ZERO(&failed);
    FD_SET(S(s), forWrite ? &out : &in);
    // Watched in both directions, so a failed connect ends the wait as Ready instead of running
    // into the timeout; ConnectResult then gives the reason.
    FD_SET(S(s), &failed);
    // select takes seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // The first argument is there only for compatibility; Winsock ignores it. The sets are
    // overwritten with the result, so they are built anew for each wait.
    const int n = select(0, &in, &out, &failed, &tv);
    if (n == SOCKET_ERROR) {
        error = WSAGetLastError();
        return TWait::Failed;
    }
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
    // On Windows getaddrinfo returns ordinary system error codes, so the common text lookup serves
    // for them.
    error = rc != 0 ? SystemErrorText(static_cast<DWORD>(rc)) : "no address";
    return false;
}

TConnectStart StartConnect(const TNetAddress& address, Socket& s, int& error)
{
    StartWinsock();
    // Not inheritable, so a child process does not hold the connection open after this one has
    // closed it.
    const SOCKET fd = WSASocketW(address.family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                 WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (fd == INVALID_SOCKET) {
        error = WSAGetLastError();
        return TConnectStart::Failed;
    }
    // Given to the caller before the steps that can still fail, so after Failed there may be a
    // socket to close.
    s = static_cast<Socket>(fd);
    u_long on = 1;
    // Has to come before connect, which would otherwise block until the peer answers or the system
    // gives up.
    if (ioctlsocket(fd, FIONBIO, &on) != 0) {
        error = WSAGetLastError();
        return TConnectStart::Failed;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(address.bytes), static_cast<int>(address.length)) == 0)
        return TConnectStart::Connected;
    error = WSAGetLastError();
    // Winsock reports a connect under way as WSAEWOULDBLOCK, where POSIX has EINPROGRESS.
    return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS ? TConnectStart::InProgress : TConnectStart::Failed;
}

// 0 once the connection stands, otherwise the error that ended the attempt; ask only after
// WaitWritable has returned Ready, as a pending attempt also shows 0.
int ConnectResult(Socket s)
{
    int soError = 0;
    int len = sizeof soError;
    if (getsockopt(S(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) != 0)
        return WSAGetLastError();
    return soError;
}

TWait WaitReadable(Socket s, int timeoutMs, int& error)
{
    return Wait(s, false, timeoutMs, error);
}

TWait WaitWritable(Socket s, int timeoutMs, int& error)
{
    return Wait(s, true, timeoutMs, error);
}

ptrdiff_t SendSome(Socket s, const void* data, size_t size, int& error)
{
    const int n = send(S(s), static_cast<const char*>(data), static_cast<int>(size), 0);
    if (n >= 0)
        return n;
    error = WSAGetLastError();
    // 0 means that nothing was taken now and the same bytes should be offered again after
    // WaitWritable.
    return WouldBlock(error) ? 0 : -1;
}

ptrdiff_t ReceiveSome(Socket s, void* data, size_t size, int& error)
{
    const int n = recv(S(s), static_cast<char*>(data), static_cast<int>(size), 0);
    if (n > 0)
        return n;
    if (n == 0) {
        // Marks the peer's orderly close: 0 bytes with `error` 0. When there is merely no data
        // yet, the result is 0 as well but `error` is not.
        error = 0;
        return 0;
    }
    error = WSAGetLastError();
    return WouldBlock(error) ? 0 : -1;
}

bool WouldBlock(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}

bool Interrupted(int error)
{
    return error == WSAEINTR;
}

bool Refused(int error)
{
    return error == WSAECONNREFUSED;
}

// Ends traffic both ways but keeps the handle valid, so it still needs CloseSocket.
void ShutdownSocket(Socket s)
{
    if (s != NO_SOCKET)
        shutdown(S(s), SD_BOTH);
}

void CloseSocket(Socket s)
{
    if (s != NO_SOCKET)
        closesocket(S(s));
}

bool SetNoDelay(Socket s)
{
    const BOOL one = TRUE;
    return setsockopt(S(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one) == 0;
}

// Windows sends its fixed ten keep-alive probes; the retransmission limit
// bounds unacknowledged data as the POSIX user timeout does.
bool SetPeerLiveness(Socket s)
{
    tcp_keepalive values{};
    values.onoff = 1;
    // Both keep-alive times are in milliseconds, hence the factor, while TCP_MAXRT below takes
    // seconds.
    values.keepalivetime = PEER_IDLE_S * 1000u;
    values.keepaliveinterval = PEER_PROBE_INTERVAL_S * 1000u;
    DWORD returned = 0;
    bool ok = WSAIoctl(S(s), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) == 0;
    const DWORD maxRt = PEER_ACK_TIMEOUT_S;
    // Tried even when the keep-alive call failed; the result is true only if both took effect.
    ok &= setsockopt(S(s), IPPROTO_TCP, TCP_MAXRT, reinterpret_cast<const char*>(&maxRt), sizeof maxRt) == 0;
    return ok;
}

// A UDP socket on loopback sending to itself: select can wait on it beside
// the connection, which it cannot on an event object.
TWaker::TWaker()
{
    StartWinsock();
    const SOCKET u = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (u == INVALID_SOCKET)
        return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    u_long on = 1;
    // The order matters: bind with port 0 lets the system pick a port, getsockname reads it back
    // into `a`, and connect aims the socket at that very address. Being connected, it also drops
    // datagrams from other senders.
    if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
        connect(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ioctlsocket(u, FIONBIO, &on) != 0) {
        closesocket(u);
        return;
    }
    // Stored only when each step has worked, so a half-made socket is not taken for a usable
    // waker.
    handle[0] = static_cast<intptr_t>(u);
}

TWaker::~TWaker()
{
    if (handle[0] != -1)
        closesocket(static_cast<SOCKET>(handle[0]));
}

bool TWaker::Usable() const
{
    return handle[0] != -1;
}

void TWaker::Wake()
{
    const char one = 1;
    // The socket is nonblocking, so this does not hold up the caller. If the send fails because
    // the buffer is full, earlier datagrams are still waiting and wake the waiter.
    if (handle[0] != -1)
        send(static_cast<SOCKET>(handle[0]), &one, 1, 0);
}

void TWaker::Drain()
{
    char buf[64];
    // Each Wake is a datagram of its own, so the loop reads until recv finds none left; any that
    // stayed would end the next wait at once.
    while (handle[0] != -1 && recv(static_cast<SOCKET>(handle[0]), buf, sizeof buf, 0) > 0) {
    }
}

// Gives WaitSocketOrWaker, which is not a member, the socket inside the waker.
struct TWakerAccess {
    static SOCKET Handle(const TWaker& w) { return static_cast<SOCKET>(w.handle[0]); }
};

bool WaitSocketOrWaker(Socket s, bool wantWrite, TWaker& waker, int timeoutMs, TReadiness& ready)
{
    ready = TReadiness();
    fd_set in;
    fd_set out;
    fd_set failed;
    FD_ZERO(&in);
    FD_ZERO(&out);
    FD_ZERO(&failed);
    FD_SET(S(s), &in);
    FD_SET(S(s), &failed);
    if (wantWrite)
        FD_SET(S(s), &out);
    const bool withWaker = waker.Usable();
    if (withWaker)
        FD_SET(TWakerAccess::Handle(waker), &in);
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // A timeout and a failed select both return false, with `ready` left as reset above.
    if (select(0, &in, &out, &failed, &tv) <= 0)
        return false;
    // A failure counts as readable, so that the caller's next receive brings out the error.
    ready.readable = FD_ISSET(S(s), &in) || FD_ISSET(S(s), &failed);
    ready.writable = FD_ISSET(S(s), &out);
    // Only reported, not consumed: the caller has to call Drain before it waits again.
    ready.woken = withWaker && FD_ISSET(TWakerAccess::Handle(waker), &in);
    return true;
}

std::string NetErrorText(int error)
{
    return SystemErrorText(static_cast<DWORD>(error));
}

}  // namespace platform
