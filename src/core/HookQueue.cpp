// The events waiting for a hook program, in order per watchdog.
#include "HookQueue.h"

#include <algorithm>

// Both limits are at least 1, since at 0 nothing would run or be queued: a parallel of 0 becomes
// 1, and 100 becomes 64.
THookQueue::THookQueue(size_t p, size_t w)
    : parallel(std::clamp<size_t>(p, 1, HOOK_PARALLEL_MAX)), waitingMax(std::max<size_t>(w, 1))
{
}

std::string THookQueue::Line(const TJournalEntry& entry)
{
    return entry.address.empty() ? "name:" + entry.watchdog : entry.address;
}

bool THookQueue::Add(const TJournalEntry& entry)
{
    if (waiting >= waitingMax)
        return false;
    const std::string name = Line(entry);
    TLine& line = lines[name];
    const uint64_t arrival = ++arrivals;
    // Tested before the event is added. A line that already has events is in `ready`, or is busy
    // and put back by Done.
    if (line.events.empty() && !line.busy)
        ready.emplace(arrival, name);
    line.events.emplace_back(arrival, entry);
    ++waiting;
    return true;
}

bool THookQueue::Next(THookJob& job)
{
    if (running.size() >= parallel || ready.empty())
        return false;
    const std::string name = ready.begin()->second;
    // The line stays out of `ready` until Done, so a watchdog has one run at a time.
    ready.erase(ready.begin());
    TLine& line = lines[name];
    job.id = nextId++;
    job.entry = std::move(line.events.front().second);
    line.events.pop_front();
    line.busy = true;
    --waiting;
    running.emplace(job.id, name);
    return true;
}

void THookQueue::Done(uint64_t id)
{
    const auto found = running.find(id);
    // An unknown id, or one reported twice, changes nothing.
    if (found == running.end())
        return;
    const auto line = lines.find(found->second);
    running.erase(found);
    if (line == lines.end())
        return;
    line->second.busy = false;
    // A line with events left returns under its oldest arrival number, keeping its turn.
    if (line->second.events.empty())
        lines.erase(line);  // ten thousand watchdogs leave no lines behind
    else
        ready.emplace(line->second.events.front().first, line->first);
}
