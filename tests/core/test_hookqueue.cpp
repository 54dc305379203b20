// The queue of events waiting for a hook program: the bound on runs at once,
// the order of one watchdog's events, the waiting limit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "HookQueue.h"

namespace {

TJournalEntry Event(const std::string& address, const std::string& kind)
{
    TJournalEntry e;
    e.address = address;
    e.kind = kind;
    return e;
}

// Takes every job that may run now.
std::vector<THookJob> TakeAll(THookQueue& queue)
{
    std::vector<THookJob> jobs;
    THookJob job;
    while (queue.Next(job))
        jobs.push_back(job);
    return jobs;
}

std::vector<std::string> Names(const std::vector<THookJob>& jobs)
{
    std::vector<std::string> names;
    for (const THookJob& j : jobs)
        names.push_back(j.entry.address + " " + j.entry.kind);
    return names;
}

TEST(HookQueue, AtMostParallelRunAndOneWatchdogsEventsRunInTheirOrder)
{
    THookQueue queue(2);
    queue.Add(Event("a:1", "resets_rose"));
    queue.Add(Event("a:1", "contact_lost"));
    queue.Add(Event("b:1", "resets_rose"));
    queue.Add(Event("c:1", "resets_rose"));
    queue.Add(Event("a:1", "contact_back"));
    EXPECT_EQ(queue.Waiting(), 5u);

    // The oldest that may run: a's first, then b's (a's second waits for a's first).
    std::vector<THookJob> running = TakeAll(queue);
    EXPECT_EQ(Names(running), (std::vector<std::string>{"a:1 resets_rose", "b:1 resets_rose"}));
    EXPECT_EQ(queue.Running(), 2u);

    queue.Done(running[1].id);  // b ends: c may start, a's next still waits for a
    std::vector<THookJob> next = TakeAll(queue);
    EXPECT_EQ(Names(next), (std::vector<std::string>{"c:1 resets_rose"}));
    queue.Done(running[0].id);
    next = TakeAll(queue);
    EXPECT_EQ(Names(next), (std::vector<std::string>{"a:1 contact_lost"}));
    queue.Done(next[0].id);
    queue.Done(next[0].id);  // twice: nothing more
    next = TakeAll(queue);
    EXPECT_EQ(Names(next), (std::vector<std::string>{"a:1 contact_back"}));
    EXPECT_EQ(queue.Waiting(), 0u);
}

// Many watchdogs, many events each, a random order of ends: every event runs
// once, each watchdog's in its order, never more than the bound at once.
TEST(HookQueue, EveryEventRunsOnceInOrderPerWatchdogUnderTheBound)
{
    for (size_t parallel : {1u, 4u, 16u}) {
        SCOPED_TRACE(parallel);
        THookQueue queue(parallel, 100000);
        constexpr int kWatchdogs = 50;
        constexpr int kEach = 20;
        for (int n = 0; n < kEach; ++n)
            for (int w = 0; w < kWatchdogs; ++w)
                ASSERT_TRUE(queue.Add(Event("10.0.0." + std::to_string(w) + ":1", std::to_string(n))));
        std::map<std::string, int> seen;
        std::vector<THookJob> running;
        unsigned step = 12345;
        size_t runs = 0;
        for (int guard = 0; guard < 100000 && (queue.Waiting() > 0 || !running.empty()); ++guard) {
            for (THookJob& j : TakeAll(queue)) {
                EXPECT_EQ(j.entry.kind, std::to_string(seen[j.entry.address]++)) << j.entry.address;
                running.push_back(j);
                ++runs;
            }
            ASSERT_LE(running.size(), parallel);
            step = step * 1103515245u + 12345u;
            const size_t end = running.empty() ? 0 : (step >> 8) % running.size();
            if (!running.empty()) {
                queue.Done(running[end].id);
                running.erase(running.begin() + static_cast<long>(end));
            }
        }
        EXPECT_EQ(runs, static_cast<size_t>(kWatchdogs * kEach));
    }
}

TEST(HookQueue, AnEventBeyondTheWaitingLimitIsRefused)
{
    THookQueue queue(1, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(queue.Add(Event("a:1", std::to_string(i))));
    EXPECT_FALSE(queue.Add(Event("b:1", "x")));
    THookJob job;
    ASSERT_TRUE(queue.Next(job));  // running is not waiting: room for one more
    EXPECT_TRUE(queue.Add(Event("b:1", "x")));
    EXPECT_EQ(queue.Waiting(), 3u);
}

}  // namespace
