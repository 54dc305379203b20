/*
 * Shares one status request among all scrapes that ask for the same server at the same time. The
 * first scrape becomes the leader: it registers a flight, waits for a slot in RunOne, asks the
 * server and publishes the outcome through the flight's own mutex and condition variable, on which
 * the followers sleep. The scheduler's lock guards the flight map, the waiter lists, the counts
 * and the running sessions. It is not held during AskStatus, because the session's stop check
 * takes it.
 */
#include "ProbeScheduler.h"

#include <algorithm>

#include "WdTarget.h"

namespace {

double SecondsSince(TProbeScheduler::Clock::time_point start)
{
    return std::chrono::duration<double>(TProbeScheduler::Clock::now() - start).count();
}

// How often a waiting scrape looks whether its client is still there.
constexpr std::chrono::milliseconds GONE_CHECK_EVERY{100};

bool IsGone(const std::atomic<bool>* gone)
{
    return gone != nullptr && gone->load();
}

}  // namespace

TProbeScheduler::TProbeScheduler(unsigned maxParallel_, unsigned maxWaiting_)
    : maxParallel(maxParallel_ > 0 ? maxParallel_ : 1), maxWaiting(maxWaiting_ > 0 ? maxWaiting_ : 1)
{
}

// The leader's flag stays listed for the whole flight, so a leader whose client has left keeps the
// request going while a follower still waits.
bool TProbeScheduler::Abandoned(const Flight& flight)
{
    for (const std::atomic<bool>* w : flight.waiting)
        if (!IsGone(w))
            return false;
    return true;
}

TWdOutcome TProbeScheduler::Probe(const std::string& host, uint16_t port, Clock::time_point deadline, bool* joined,
                                  const std::atomic<bool>* gone, bool* busy)
{
    // Stands in for a missing flag and is never set, so such a scrape keeps its flight alive.
    // Several may list it at once; each follower erases one entry.
    static const std::atomic<bool> never{false};
    const std::atomic<bool>* mine = gone != nullptr ? gone : &never;
    const Clock::time_point start = Clock::now();
    const std::string key = HostPortText(host, port);
    std::shared_ptr<Flight> flight;
    bool leader = false;
    if (busy != nullptr)
        *busy = false;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = flights.find(key);
        if (it != flights.end()) {
            flight = it->second;
            // The leader counts too: with a limit of 8, seven followers may join and the ninth
            // scrape is turned away. `joined` is left unwritten on this path.
            if (flight->waiting.size() >= maxWaiting) {
                if (busy != nullptr)
                    *busy = true;
                TWdOutcome r = TWdOutcome::Failure(
                    TWdError::Cancelled, key + ": " + std::to_string(flight->waiting.size()) +
                                             " scrapes already wait for this server's reply");
                r.seconds = SecondsSince(start);
                return r;
            }
        } else {
            flight = std::make_shared<Flight>();
            flights.emplace(key, flight);
            leader = true;
        }
        flight->waiting.push_back(mine);
    }
    if (joined != nullptr)
        *joined = !leader;

    TWdOutcome result;
    if (leader) {
        result = RunOne(host, port, deadline, flight);
        {
            std::lock_guard<std::mutex> g(flight->m);
            flight->result = result;
            flight->done = true;
        }
        flight->cv.notify_all();
        // The flight leaves the map only after its result is published, so a scrape arriving in
        // between finds it done and takes that result without a new request.
        std::lock_guard<std::mutex> g(lock);
        flights.erase(key);
    } else {
        std::unique_lock<std::mutex> g(flight->m);
        bool done = false;
        // Nothing signals the condition variable when a client leaves, so the wait is cut into
        // slices: with 250 ms left it wakes after 100, 200 and 250 ms.
        while (!done && !IsGone(mine) && Clock::now() < deadline)
            done = flight->cv.wait_until(g, std::min(deadline, Clock::now() + GONE_CHECK_EVERY),
                                         [&] { return flight->done; });
        if (done)
            result = flight->result;
        else if (IsGone(mine))
            result = TWdOutcome::Failure(TWdError::Cancelled, key + ": the client went away");
        else
            result = TWdOutcome::Failure(TWdError::Timeout,
                                         key + ": the running probe of this server did not finish within the timeout");
        // Released first so that no thread holds the flight's mutex and the scheduler's lock
        // together.
        g.unlock();
        std::lock_guard<std::mutex> hold(lock);
        auto& w = flight->waiting;
        w.erase(std::find(w.begin(), w.end(), mine));
        // The last one waiting has gone: the request is of no use to anyone
        // (`session` is cleared under this lock once the request is over).
        if (flight->session != nullptr && Abandoned(*flight))
            flight->session->Cancel();
    }
    result.seconds = SecondsSince(start);
    return result;
}

TWdOutcome TProbeScheduler::RunOne(const std::string& host, uint16_t port, Clock::time_point deadline,
                                   const std::shared_ptr<Flight>& flight)
{
    {
        std::unique_lock<std::mutex> g(lock);
        bool free = false;
        // `free` also turns true on shutdown, hence the check of `stopping` before a slot is
        // counted.
        while (!free && !Abandoned(*flight) && Clock::now() < deadline)
            free = slotFreed.wait_until(g, std::min(deadline, Clock::now() + GONE_CHECK_EVERY),
                                        [&] { return stopping || running < maxParallel; });
        if (!free && Abandoned(*flight))
            return TWdOutcome::Failure(TWdError::Cancelled, "the client went away");
        if (!free)
            return TWdOutcome::Failure(TWdError::Timeout, "no probe slot came free within the timeout (" +
                                                              std::to_string(running) + " probes running)");
        if (stopping)
            return TWdOutcome::Failure(TWdError::Cancelled, "the exporter is stopping");
        ++running;
        if (running > peak)
            peak = running;
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Less than a millisecond left is cut to 0 by the cast, so the session gets at least 1 ms.
    TWdSession session(host, port, left.count() > 0 ? left : std::chrono::milliseconds(1));
    session.SetDeadline(deadline);
    // Every scrape waiting for it has gone: no one would read the reply.
    session.SetStopCheck([this, flight] {
        std::lock_guard<std::mutex> g(lock);
        return Abandoned(*flight);
    });
    {
        std::lock_guard<std::mutex> g(lock);
        sessions.insert(&session);
        flight->session = &session;
        // A shutdown or departure since the slot was taken found no session to cancel, so both are
        // checked again under the lock that registers it.
        if (stopping || Abandoned(*flight))
            session.Cancel();
    }
    TWdOutcome result = session.AskStatus();
    {
        // Both pointers to the local session are dropped under the lock before it is destroyed, so
        // no other thread can cancel a dead session.
        std::lock_guard<std::mutex> g(lock);
        sessions.erase(&session);
        flight->session = nullptr;
        --running;
    }
    slotFreed.notify_one();
    return result;
}

void TProbeScheduler::Shutdown()
{
    // Holding the lock keeps each listed session alive while it is cancelled.
    std::lock_guard<std::mutex> g(lock);
    stopping = true;
    for (TWdSession* s : sessions)
        s->Cancel();
    slotFreed.notify_all();
}

unsigned TProbeScheduler::Running() const
{
    std::lock_guard<std::mutex> g(lock);
    return running;
}

unsigned TProbeScheduler::PeakRunning() const
{
    std::lock_guard<std::mutex> g(lock);
    return peak;
}
