// The events waiting for a hook program (`watch --exec`): a bounded number
// run at once, the events of one watchdog one after the other in the order
// they came, the next one handed out as soon as a run ends. Only the order
// and the bounds live here; starting, reaping and killing the processes is
// the program's.
#ifndef SENTROVA_HOOKQUEUE_H
#define SENTROVA_HOOKQUEUE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "Journal.h"

// Runs at once, by default.
constexpr size_t HOOK_PARALLEL_DEFAULT = 4;
constexpr size_t HOOK_PARALLEL_MAX = 64;
// Events that may wait for a run; one more is refused (and the program says so).
constexpr size_t HOOK_WAITING_MAX = 10000;

struct THookJob {
    uint64_t id = 0;
    TJournalEntry entry;
};

class THookQueue {
public:
    explicit THookQueue(size_t parallel = HOOK_PARALLEL_DEFAULT, size_t waitingMax = HOOK_WAITING_MAX);

    // False when `waitingMax` events wait already: this one is not queued.
    bool Add(const TJournalEntry& entry);
    // The next event that may run now (fewer than `parallel` run, none of its
    // watchdog runs), marked running; false when none may.
    bool Next(THookJob& job);
    // A run handed out by Next ended (or could not start).
    void Done(uint64_t id);

    size_t Waiting() const { return waiting; }
    size_t Running() const { return running.size(); }
    size_t Parallel() const { return parallel; }

private:
    // Events of one watchdog (by address, else by name) wait in their own line.
    static std::string Line(const TJournalEntry& entry);

    size_t parallel;
    size_t waitingMax;
    size_t waiting = 0;
    uint64_t nextId = 1;
    uint64_t arrivals = 0;
    struct TLine {
        std::deque<std::pair<uint64_t, TJournalEntry>> events;  // arrival number, event
        bool busy = false;
    };
    std::unordered_map<std::string, TLine> lines;
    // The lines with an event waiting and none running, oldest waiting event
    // first: the next run is the oldest event that may run.
    std::set<std::pair<uint64_t, std::string>> ready;
    std::unordered_map<uint64_t, std::string> running;  // job id -> line
};

#endif
