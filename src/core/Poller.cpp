// Background polling of many watchdogs with short connections.
#include "Poller.h"

#include <algorithm>

#include "WdSession.h"
#include "platform/System.h"

namespace {

constexpr int kWorkerNice = 10;

}  // namespace

TPoller::TPoller() = default;

TPoller::~TPoller()
{
    Stop();
}

std::chrono::milliseconds TPoller::BackoffPause(std::chrono::milliseconds period, unsigned failures, double jitter)
{
    std::chrono::milliseconds pause = period;
    for (unsigned i = 1; i < failures && pause < POLL_BACKOFF_MAX; ++i)
        pause *= 2;
    // The cap limits the doubling; it never makes a retry come sooner than
    // the period would.
    pause = std::max(period, std::min(pause, POLL_BACKOFF_MAX));
    jitter = std::clamp(jitter, 0.8, 1.2);
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(pause.count()) * jitter));
}

void TPoller::SetTargets(const std::vector<TPollTarget>& targets)
{
    std::lock_guard<std::mutex> g(lock);
    if (stopping)
        return;
    const Clock::time_point now = Clock::now();
    std::map<uint64_t, std::shared_ptr<Slot>> next;
    for (const TPollTarget& t : targets) {
        auto found = slots.find(t.key);
        if (found != slots.end() && found->second->target.host == t.host && found->second->target.port == t.port) {
            next[t.key] = found->second;
            slots.erase(found);
            continue;
        }
        auto slot = std::make_shared<Slot>();
        slot->target = t;
        slot->due = now;
        next[t.key] = slot;
    }
    // What is left was removed or moved to another address.
    for (auto& [key, slot] : slots) {
        slot->dropped = true;
        if (slot->client != nullptr)
            slot->client->Cancel();
    }
    slots = std::move(next);
    QueueAll();
    GrowPool();
    wake.notify_all();
}

void TPoller::Queue(const std::shared_ptr<Slot>& slot)
{
    queue.emplace(slot->due, slot->target.key);
}

void TPoller::QueueAll()
{
    queue.clear();
    for (auto& [key, slot] : slots)
        if (!slot->inFlight)
            Queue(slot);
}

void TPoller::SetPeriod(std::chrono::milliseconds p)
{
    std::lock_guard<std::mutex> g(lock);
    period = std::max(p, std::chrono::milliseconds(100));
}

void TPoller::SetTimeout(std::chrono::milliseconds t)
{
    std::lock_guard<std::mutex> g(lock);
    timeout = std::max(t, std::chrono::milliseconds(50));
}

void TPoller::RefreshNow()
{
    std::lock_guard<std::mutex> g(lock);
    const Clock::time_point now = Clock::now();
    for (auto& [key, slot] : slots)
        if (!slot->inFlight)
            slot->due = now;
    QueueAll();
    wake.notify_all();
}

std::vector<TPollResult> TPoller::TakeResults()
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<TPollResult> taken(std::make_move_iterator(results.begin()), std::make_move_iterator(results.end()));
    results.clear();
    return taken;
}

uint64_t TPoller::PollsStarted() const
{
    std::lock_guard<std::mutex> g(lock);
    return pollsStarted;
}

size_t TPoller::WorkersPeak() const
{
    std::lock_guard<std::mutex> g(lock);
    return workersPeak;
}

void TPoller::Stop()
{
    std::map<std::thread::id, std::thread> joining;
    {
        std::lock_guard<std::mutex> g(lock);
        stopping = true;
        for (auto& [key, slot] : slots)
            if (slot->client != nullptr)
                slot->client->Cancel();
        joining.swap(workers);
        left.clear();
        wake.notify_all();
    }
    for (auto& [id, t] : joining)
        t.join();
}

void TPoller::JoinLeft()
{
    // Each has let go of the lock for good: joining here waits for its last
    // instructions only.
    for (const std::thread::id& id : left) {
        const auto found = workers.find(id);
        if (found == workers.end())
            continue;
        found->second.join();
        workers.erase(found);
    }
    left.clear();
}

void TPoller::GrowPool()
{
    JoinLeft();
    if (idle > 0 || stopping || slots.empty() || workers.size() >= POLL_WORKERS_MAX)
        return;
    try {
        std::thread t(&TPoller::Work, this);
        const std::thread::id id = t.get_id();
        workers.emplace(id, std::move(t));
        ++idle;  // from its start: one idle worker is all a poll's start needs
        workersPeak = std::max(workersPeak, workers.size());
    } catch (const std::system_error&) {
        // The ones we have carry on; polls wait for them, and are recorded late.
    }
}

void TPoller::Work()
{
    // A round starts many polls at once; on a small machine the window's own
    // thread must still come first.
    platform::LowerThreadPriority(kWorkerNice);
    std::unique_lock<std::mutex> g(lock);
    Clock::time_point idleSince = Clock::now();
    while (!stopping) {
        const Clock::time_point start = Clock::now();
        if (queue.empty() || queue.begin()->first > start) {
            if (idle > POLL_WORKERS_IDLE && start - idleSince >= POLL_IDLE_LEAVE)
                break;
            // One worker waits for the next poll's time, the others until
            // woken: a dozen workers woken a thousand times a second for one
            // poll each cost more than the polls themselves.
            const Clock::time_point due = queue.empty() ? Clock::time_point::max() : queue.begin()->first;
            if (timedUntil <= due) {
                wake.wait_for(g, POLL_IDLE_LEAVE);
            } else {
                timedUntil = due;
                wake.wait_until(g, due);
                if (timedUntil == due)
                    timedUntil = Clock::time_point::max();
            }
            continue;
        }
        const auto first = queue.begin();
        const Clock::time_point due = first->first;
        const auto found = slots.find(first->second);
        queue.erase(first);
        if (found == slots.end())
            continue;
        const std::shared_ptr<Slot> next = found->second;
        --idle;
        // Someone else watches the queue while this one polls (a silent
        // device holds its worker for the whole time limit).
        GrowPool();
        if (!queue.empty() && (queue.begin()->first <= start || timedUntil == Clock::time_point::max()))
            wake.notify_one();
        Poll(g, next, due);
        ++idle;
        idleSince = Clock::now();
    }
    --idle;
    if (!stopping)
        left.push_back(std::this_thread::get_id());
}

void TPoller::Poll(std::unique_lock<std::mutex>& g, const std::shared_ptr<Slot>& next, Clock::time_point due)
{
    const Clock::time_point start = Clock::now();
    next->inFlight = true;
    ++pollsStarted;
    TPollResult result;
    result.key = next->target.key;
    result.lateMs = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(start - due).count());
    {
        TWdSession client(next->target.host, next->target.port, timeout);
        next->client = &client;
        g.unlock();
        result.outcome = client.AskStatus();
        g.lock();
        next->client = nullptr;
    }
    next->inFlight = false;
    if (stopping || next->dropped)
        return;

    const TWdOutcome& o = result.outcome;
    if (!o.Ok() && !o.connected && o.error != TWdError::Cancelled) {
        ++next->failures;
        const double jitter = std::uniform_real_distribution<double>(0.8, 1.2)(rng);
        next->due = Clock::now() + BackoffPause(period, next->failures, jitter);
    } else {
        next->failures = 0;
        // Keep the cadence from when it was due, not from when it ran.
        next->due = std::max(due + period, Clock::now());
    }
    Queue(next);
    results.push_back(std::move(result));
    // Bounded: an owner that stops draining loses the oldest results
    // first; every watchdog keeps its newest.
    const size_t bound = 4 * slots.size() + 64;
    while (results.size() > bound)
        results.pop_front();
}
