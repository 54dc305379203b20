/*
 * Carries a probe in two stages: Probe groups callers by host and port, and the first caller for a
 * key goes through RunOne while the others wait on the shared Flight. RunOne waits for a slot,
 * registers its session so that Shutdown can cancel it, and asks for the status. The scheduler's
 * lock and a Flight's mutex are never held together, and AskStatus runs under neither.
 */
#include "ProbeScheduler.h"

#include "WdTarget.h"

namespace {

double SecondsSince(TProbeScheduler::Clock::time_point start)
{
    return std::chrono::duration<double>(TProbeScheduler::Clock::now() - start).count();
}

}  // namespace

// Zero becomes 1, since with a limit of 0 no probe could ever get a slot.
TProbeScheduler::TProbeScheduler(unsigned maxParallel_) : maxParallel(maxParallel_ > 0 ? maxParallel_ : 1) {}

TWdOutcome TProbeScheduler::Probe(const std::string& host, uint16_t port, Clock::time_point deadline, bool* joined)
{
    const Clock::time_point start = Clock::now();
    const std::string key = HostPortText(host, port);
    std::shared_ptr<Flight> flight;
    bool leader = false;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = flights.find(key);
        if (it != flights.end()) {
            flight = it->second;
        } else {
            flight = std::make_shared<Flight>();
            flights.emplace(key, flight);
            leader = true;
        }
    }
    if (joined != nullptr)
        *joined = !leader;

    TWdOutcome result;
    if (leader) {
        result = RunOne(host, port, deadline);
        {
            std::lock_guard<std::mutex> g(flight->m);
            flight->result = result;
            flight->done = true;
        }
        flight->cv.notify_all();
        // The flight leaves the map after its result is set, so a caller that still finds it gets
        // that result at once. Waiters hold their own shared_ptr, so erasing does not destroy it
        // under them.
        std::lock_guard<std::mutex> g(lock);
        flights.erase(key);
    } else {
        std::unique_lock<std::mutex> g(flight->m);
        if (flight->cv.wait_until(g, deadline, [&] { return flight->done; }))
            result = flight->result;
        else
            result = TWdOutcome::Failure(TWdError::Timeout,
                                         key + ": the running probe of this server did not finish within the timeout");
    }
    result.seconds = SecondsSince(start);
    return result;
}

TWdOutcome TProbeScheduler::RunOne(const std::string& host, uint16_t port, Clock::time_point deadline)
{
    {
        std::unique_lock<std::mutex> g(lock);
        if (!slotFreed.wait_until(g, deadline, [&] { return stopping || running < maxParallel; }))
            return TWdOutcome::Failure(TWdError::Timeout, "no probe slot came free within the timeout (" +
                                                              std::to_string(running) + " probes running)");
        if (stopping)
            return TWdOutcome::Failure(TWdError::Cancelled, "the exporter is stopping");
        ++running;
        if (running > peak)
            peak = running;
    }

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A remainder below 1 ms truncates to 0 and is passed as 1 ms, as is a deadline already past.
    TWdSession session(host, port, left.count() > 0 ? left : std::chrono::milliseconds(1));
    session.SetDeadline(deadline);
    {
        // Shutdown sets stopping under this same lock, so either it finds the session in the set
        // or stopping is seen here; no session slips past cancellation.
        std::lock_guard<std::mutex> g(lock);
        sessions.insert(&session);
        if (stopping)
            session.Cancel();
    }
    TWdOutcome result = session.AskStatus();
    {
        std::lock_guard<std::mutex> g(lock);
        // Must come before session goes out of scope, since Shutdown calls Cancel through these
        // raw pointers.
        sessions.erase(&session);
        --running;
    }
    slotFreed.notify_one();
    return result;
}

void TProbeScheduler::Shutdown()
{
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
