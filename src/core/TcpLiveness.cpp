/*
 * Makes the kernel drop a TCP connection whose peer has vanished, through keep-alive probes for
 * idle connections and a timeout for unacknowledged data.
 */
#include "TcpLiveness.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

// With the present values an idle connection ends after 10 + 5 * 3 = 25 s, within the bound of 30.
static_assert(PEER_IDLE_S + PEER_PROBE_INTERVAL_S * PEER_PROBES <= PEER_GONE_BOUND_S,
              "an idle connection must end within the bound");
static_assert(PEER_ACK_TIMEOUT_S < PEER_GONE_BOUND_S, "unacknowledged data must end the connection in time");

bool SetPeerLiveness(int fd)
{
    const int on = 1;
    const int idle = PEER_IDLE_S;
    const int interval = PEER_PROBE_INTERVAL_S;
    const int probes = PEER_PROBES;
    // Also ends keep-alive probing once no probe was answered for this long.
    const unsigned int userTimeoutMs = PEER_ACK_TIMEOUT_S * 1000u;
    bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
    // `&=` rather than `&&` lets the remaining options be set even after one is refused.
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
    ok &= ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs) == 0;
    return ok;
}
