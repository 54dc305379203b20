// How long a connection to a watchdog server may go without a sign of life
// from its peer. A host that resets takes its server with it and sends no FIN;
// without this the kernel keeps such a connection for about 15 minutes with
// data outstanding and for ever when idle.
#ifndef SENTROVA_TCPLIVENESS_H
#define SENTROVA_TCPLIVENESS_H

// A vanished peer ends the connection within this many seconds: data left
// unacknowledged for PEER_ACK_TIMEOUT_S, or an idle connection whose
// keep-alive probes go unanswered (first probe after PEER_IDLE_S). A peer that
// is only slow to answer still acknowledges at the TCP level and is kept.
constexpr int PEER_IDLE_S = 10;
constexpr int PEER_PROBE_INTERVAL_S = 5;
constexpr int PEER_PROBES = 3;
constexpr int PEER_ACK_TIMEOUT_S = 20;
constexpr int PEER_GONE_BOUND_S = 30;

static_assert(PEER_IDLE_S + PEER_PROBE_INTERVAL_S * PEER_PROBES <= PEER_GONE_BOUND_S,
              "an idle connection must end within the bound");
static_assert(PEER_ACK_TIMEOUT_S < PEER_GONE_BOUND_S, "unacknowledged data must end the connection in time");

// platform::SetPeerLiveness (platform/Net.h) sets them on a socket.

#endif
