// The connection delay setting ("Options/ConnectDelay"): how long a link may
// take to connect, counted in waits of 100 ms. Every program turns it into
// time here, with the one default.
#ifndef SENTROVA_CONNECTDELAY_H
#define SENTROVA_CONNECTDELAY_H

#include <chrono>
#include <cstdint>

// 100 waits: a server that never completes the connection is given up after
// about 10 s.
constexpr uint32_t CONNECT_DELAY_DEFAULT = 100;
constexpr std::chrono::milliseconds CONNECT_DELAY_WAIT{100};

// The time a connection may take for the setting `delay`: delay + 1 waits, so
// that even 0 gives a listening server one of them. 4294967295 (-1 in the
// file) is about 13.6 years, as good as "until stopped".
constexpr std::chrono::milliseconds ConnectDelayTime(uint32_t delay)
{
    return (static_cast<int64_t>(delay) + 1) * CONNECT_DELAY_WAIT;
}

#endif
