// Polls many watchdogs in the background: worker threads, each poll a short
// connection (TWdSession::AskStatus), at most one in flight per watchdog. The
// pool grows with what is in flight, so a due poll never waits for a silent
// device's time limit to run out elsewhere; idle workers beyond a few leave. A watchdog that cannot be reached is
// retried with growing pauses. Results wait in a bounded queue until the
// owner takes them; nothing here ever calls the owner back, so a GUI drains
// it on its own timer and is never blocked by it.
#ifndef SENTROVA_POLLER_H
#define SENTROVA_POLLER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "WatchState.h"

struct TPollTarget {
    uint64_t key = 0;  // the caller's name for the watchdog (the list entry's serial)
    std::string host;
    uint16_t port = 0;
};

struct TPollResult {
    uint64_t key = 0;
    TWdOutcome outcome;
    int64_t lateMs = 0;  // how long after it was due the poll started (the machine's delay)
};

// Longest pause between two attempts at an unreachable watchdog.
constexpr std::chrono::milliseconds POLL_BACKOFF_MAX = std::chrono::minutes(5);
// Most worker threads, whatever the number of watchdogs: polls in flight
// beyond it start late (and are recorded as late).
constexpr unsigned POLL_WORKERS_MAX = 2048;
// Idle workers kept for the next round; more leave after POLL_IDLE_LEAVE.
constexpr unsigned POLL_WORKERS_IDLE = 4;
constexpr std::chrono::seconds POLL_IDLE_LEAVE{30};

class TPoller {
public:
    using Clock = std::chrono::steady_clock;

    TPoller();
    ~TPoller();  // Stop()
    TPoller(const TPoller&) = delete;
    TPoller& operator=(const TPoller&) = delete;

    // The watchdogs to poll. New ones (and ones whose address changed) are due
    // at once; a dropped one is no longer asked and its late result is dropped.
    void SetTargets(const std::vector<TPollTarget>& targets);
    void SetPeriod(std::chrono::milliseconds period);
    // Bounds the connect and the exchange, each.
    void SetTimeout(std::chrono::milliseconds timeout);
    // Every watchdog due now, also those waiting out a backoff pause.
    void RefreshNow();

    // Everything that came in since the last call, in arrival order.
    std::vector<TPollResult> TakeResults();

    // Cancels the polls in flight and joins the workers; prompt (the
    // connections are cancelled, not waited out). Nothing runs afterwards.
    void Stop();

    // Polls started so far, and the most workers at once (for tests and the benchmark).
    uint64_t PollsStarted() const;
    size_t WorkersPeak() const;

    // The pause before the next attempt after `failures` failed connects in a
    // row (1 = the first): the period, doubling, at most POLL_BACKOFF_MAX
    // (or the period when that is longer), times `jitter` (0.8-1.2).
    static std::chrono::milliseconds BackoffPause(std::chrono::milliseconds period, unsigned failures, double jitter);

private:
    struct Slot {
        TPollTarget target;
        Clock::time_point due;
        bool inFlight = false;
        bool dropped = false;  // removed while in flight: its result is not wanted
        unsigned failures = 0;
        TWdSession* client = nullptr;  // while in flight, for Cancel
    };

    void Work();
    void Poll(std::unique_lock<std::mutex>& g, const std::shared_ptr<Slot>& slot, Clock::time_point due);
    // One more worker when none is idle to watch the queue; call with `lock` held.
    void GrowPool();
    void JoinLeft();  // call with `lock` held
    void Queue(const std::shared_ptr<Slot>& slot);  // call with `lock` held
    void QueueAll();                                // call with `lock` held

    // Guards every member below.
    mutable std::mutex lock;
    std::condition_variable wake;
    std::map<uint64_t, std::shared_ptr<Slot>> slots;
    // The slots not in flight, soonest due first: a worker takes the next
    // poll without a pass over ten thousand slots.
    std::set<std::pair<Clock::time_point, uint64_t>> queue;
    // The time the worker that waits for one is woken at; max when none waits.
    Clock::time_point timedUntil = Clock::time_point::max();
    std::deque<TPollResult> results;
    std::map<std::thread::id, std::thread> workers;
    std::vector<std::thread::id> left;  // workers that ended, to be joined
    size_t idle = 0;                    // workers waiting for work
    size_t workersPeak = 0;
    std::chrono::milliseconds period{10000};
    std::chrono::milliseconds timeout{2000};
    bool stopping = false;
    uint64_t pollsStarted = 0;
    std::mt19937 rng{std::random_device{}()};
};

#endif
