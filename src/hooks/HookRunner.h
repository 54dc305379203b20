// A program run for each event (`sentrova-cli watch --exec`, the server's
// hooks:): up to a number of runs at once, the events of one watchdog one
// after the other in their order (THookQueue), each run with the event in
// its environment, killed with its whole process group when its time is up.
// Driven from the owner's loop (Poll), so nothing here blocks it. Processes
// through the seam of ChildProcess.h, for the programs that run hooks; not
// in the core.
#ifndef SENTROVA_HOOKS_HOOKRUNNER_H
#define SENTROVA_HOOKS_HOOKRUNNER_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "HookQueue.h"
#include "Journal.h"

// A run is killed (its whole process group) after this long.
constexpr int HOOK_RUN_TIMEOUT_MS = 10000;
// The kind of a test event (`watch --test-event`): SENTROVA_TEST=1 says so to
// the program, so that no real event can look like one.
constexpr const char* HOOK_TEST_EVENT = "test";

// The event's variables (SENTROVA_EVENT, SENTROVA_WATCHDOG, SENTROVA_ADDRESS,
// SENTROVA_TEXT, SENTROVA_OLD, SENTROVA_NEW, SENTROVA_TIME, SENTROVA_JSON,
// SENTROVA_TEST)
// over this process's environment: the operator's other settings for the
// program (SENTROVA_WEBHOOK_URL, say) reach it, the event's replace any of
// the same name.
std::vector<std::string> HookEnvironment(const TJournalEntry& event);

// Why `program` could not run; empty when it can. A name without a slash is
// looked up in PATH, as the runs look it up. Said at the start, not at the
// first event, which may come days later.
std::string HookProblem(const std::string& program);

// Starts `program` for `event` in `child`: no shell, no arguments, the
// event in the SENTROVA_* variables, stdin the null device, stdout and
// stderr to `output` (a pipe's writing end, or HOOK_OUTPUT_STDERR: ours), in
// a process group of its own. False with `error` when it cannot.
constexpr intptr_t HOOK_OUTPUT_STDERR = -2;
bool SpawnHook(const std::string& program, const TJournalEntry& event, intptr_t output, TChild& child,
               std::string& error);

class THookRunner {
public:
    // `say` takes each line about a run ("--exec PROGRAM for resets_rose of
    // Rack 4: exit status 3"); `label` begins them; `ending` is the reason
    // given for the runs killed when the runner goes.
    THookRunner(std::string program, size_t parallel, std::function<void(const std::string&)> say,
                std::string label = "--exec", std::string ending = "the program is ending");
    ~THookRunner();  // kills what still runs
    THookRunner(const THookRunner&) = delete;
    THookRunner& operator=(const THookRunner&) = delete;

    void Add(const TJournalEntry& event);
    // Reaps the runs that ended, kills those past their time, starts the next.
    void Poll();
    // Until a run ends, or `ms` passed.
    void Wait(int ms);

    const std::string& Program() const { return program; }
    size_t Waiting() const { return queue.Waiting(); }
    size_t Running() const { return runs.size(); }

private:
    struct TRun {
        uint64_t job = 0;
        TChild child;
        int64_t startedMs = 0;
        bool killed = false;
        bool over = false;  // the process ended (not reaped yet); under `lock`
        std::string what;   // "resets_rose of Rack 4", for messages
        std::thread waiter;
    };

    bool Ended(const TRun& run);
    void Reap(TRun& run);
    void Kill(TRun& run, const std::string& why);
    void KillAll(const std::string& why);
    void Start(const THookJob& job);

    std::string program;
    std::function<void(const std::string&)> say;
    std::string label;
    std::string ending;
    THookQueue queue;
    std::list<std::unique_ptr<TRun>> runs;
    std::mutex lock;
    std::condition_variable ended;
    size_t endedRuns = 0;  // runs over and not reaped yet; under `lock`
};

#endif
