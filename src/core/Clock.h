// The two clocks every program reads: the steady one for how long things
// took and when they are due, the wall clock for what is written down.
#ifndef SENTROVA_CLOCK_H
#define SENTROVA_CLOCK_H

#include <chrono>
#include <cstdint>

// Milliseconds on the steady clock (TWdOutcome::atMs counts on it).
inline int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since 1970 (UTC), for the journal and the records.
inline int64_t UnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

#endif
