// Runs probes for the HTTP handlers: at most `maxParallel` status requests at
// once, one request per watchdog server however many scrapes ask at the same
// time (a server may serve one client at a time), at most `maxWaiting`
// scrapes waiting on one server, a request cancelled once every scrape
// waiting for it has gone, and all of them cancelled together at shutdown.
#ifndef SENTROVA_EXPORTER_PROBESCHEDULER_H
#define SENTROVA_EXPORTER_PROBESCHEDULER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>
#include <string>

#include "Probe.h"

class TProbeScheduler {
public:
    using Clock = std::chrono::steady_clock;

    explicit TProbeScheduler(unsigned maxParallel, unsigned maxWaiting = 8);

    // Asks host:port for its status by `deadline`. When a probe of the same
    // server is already running, waits for its result instead of sending a
    // second request; `joined` then says so. The outcome's `seconds` is the
    // caller's own wait. `gone` (may be null) turns true when the caller's
    // client has left: it stops waiting, and the request ends once no one
    // waits for it. With `maxWaiting` scrapes waiting on the server already,
    // it returns at once with `busy` set (and a "cancelled" outcome).
    TWdOutcome Probe(const std::string& host, uint16_t port, Clock::time_point deadline, bool* joined = nullptr,
                     const std::atomic<bool>* gone = nullptr, bool* busy = nullptr);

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
        // Guarded by the scheduler's lock:
        std::vector<const std::atomic<bool>*> waiting;  // the scrapes' gone flags
        TWdSession* session = nullptr;                   // while the request runs
    };

    TWdOutcome RunOne(const std::string& host, uint16_t port, Clock::time_point deadline,
                      const std::shared_ptr<Flight>& flight);
    // True when every scrape waiting for the flight has gone; under `lock`.
    static bool Abandoned(const Flight& flight);

    const unsigned maxParallel;
    const unsigned maxWaiting;
    mutable std::mutex lock;  // guards everything below
    std::condition_variable slotFreed;
    unsigned running = 0;
    unsigned peak = 0;
    bool stopping = false;
    std::map<std::string, std::shared_ptr<Flight>> flights;  // by endpoint
    std::set<TWdSession*> sessions;                           // to cancel at shutdown
};

#endif
