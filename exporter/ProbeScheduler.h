// Runs probes for the HTTP handlers: at most `maxParallel` status requests at
// once, one request per watchdog server however many scrapes ask at the same
// time (a server may serve one client at a time), and all of them cancelled
// together at shutdown.
#ifndef SENTROVA_EXPORTER_PROBESCHEDULER_H
#define SENTROVA_EXPORTER_PROBESCHEDULER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Probe.h"

class TProbeScheduler {
public:
    using Clock = std::chrono::steady_clock;

    explicit TProbeScheduler(unsigned maxParallel);

    // Asks host:port for its status by `deadline`. When a probe of the same
    // server is already running, waits for its result instead of sending a
    // second request; `joined` then says so. The outcome's `seconds` is the
    // caller's own wait.
    TWdOutcome Probe(const std::string& host, uint16_t port, Clock::time_point deadline, bool* joined = nullptr);

    // Ends running probes with "cancelled"; later ones fail at once.
    void Shutdown();

    unsigned Running() const;
    // The most probes that ever ran at the same time.
    unsigned PeakRunning() const;

private:
    struct Flight {
        std::mutex m;  // guards done and result
        std::condition_variable cv;
        bool done = false;
        TWdOutcome result;
    };

    TWdOutcome RunOne(const std::string& host, uint16_t port, Clock::time_point deadline);

    const unsigned maxParallel;
    mutable std::mutex lock;  // guards everything below
    std::condition_variable slotFreed;
    unsigned running = 0;
    unsigned peak = 0;
    bool stopping = false;
    std::map<std::string, std::shared_ptr<Flight>> flights;  // by endpoint
    std::set<TWdSession*> sessions;                           // to cancel at shutdown
};

#endif
