/*
 * Turns queued events into child processes and reports how they end. Add puts an event in the
 * queue; each Poll reaps finished runs, kills overdue ones and starts what the queue hands out.
 * Every started run has a waiter thread that blocks until the process ends, then sets `over` and
 * raises `endedRuns` under `lock`, which wakes Wait. The list of runs and the queue are not
 * guarded by that lock, so Add, Poll and destruction belong to one thread.
 */
#include "HookRunner.h"

#include <cstdlib>
#include <filesystem>

#include "Clock.h"
#include "platform/Files.h"
#include "platform/System.h"

namespace {

std::string Who(const TJournalEntry& e)
{
    return e.watchdog.empty() ? e.address : e.watchdog;
}

}  // namespace

std::vector<std::string> HookEnvironment(const TJournalEntry& e)
{
    const std::vector<std::string> event = {
        "SENTROVA_EVENT=" + e.kind,
        "SENTROVA_WATCHDOG=" + e.watchdog,
        "SENTROVA_ADDRESS=" + e.address,
        "SENTROVA_TEXT=" + e.text,
        "SENTROVA_OLD=" + (e.hasCounts ? std::to_string(e.oldValue) : std::string()),
        "SENTROVA_NEW=" + (e.hasCounts ? std::to_string(e.newValue) : std::string()),
        "SENTROVA_TIME=" + IsoUtcMs(e.unixMs),
        "SENTROVA_JSON=" + TJournal::ToLine(e),
        std::string("SENTROVA_TEST=") + (e.kind == HOOK_TEST_EVENT ? "1" : ""),
    };
    // Compares up to and including the '=': for "SENTROVA_OLD=" that is 13 characters, so an
    // inherited SENTROVA_OLDER is kept.
    auto isEventVariable = [&event](const std::string& v) {
        for (const std::string& set : event)
            if (v.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0)
                return true;
        return false;
    };
    // Inherited copies are dropped first, so no name appears twice. An event without counts still
    // sets SENTROVA_OLD and SENTROVA_NEW, as empty, and so hides inherited values.
    std::vector<std::string> env;
    for (std::string& v : CurrentEnvironment())
        if (!isEventVariable(v))
            env.push_back(std::move(v));
    env.insert(env.end(), event.begin(), event.end());
    return env;
}

std::string HookProblem(const std::string& program)
{
    const auto problem = RunnableProblem;
    if (program.find_first_of(PATH_SEPARATORS) != std::string::npos) {
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(platform::PathOf(program), failed);
        return problem(failed ? program : platform::PathText(absolute.lexically_normal()));
    }
    std::string path;
    if (!platform::GetEnvironment("PATH", path))
        path = DEFAULT_PROGRAM_PATH;
    // `<=` lets an empty last entry count. With ':' as separator, "/bin:" gives "/bin" and then,
    // from 5, an empty entry tried as "."; an empty PATH tries "." once.
    for (size_t from = 0; from <= path.size();) {
        size_t to = path.find(PATH_LIST_SEPARATOR, from);
        if (to == std::string::npos)
            to = path.size();
        const std::string dir = to > from ? path.substr(from, to - from) : ".";
        if (problem(dir + "/" + program).empty())
            return std::string();
        from = to + 1;
    }
    return program + ": no such program in PATH (" + path + ")";
}

bool SpawnHook(const std::string& program, const TJournalEntry& e, intptr_t output, TChild& child, std::string& error)
{
    TChildOptions options;
    // Never empty, as the event's variables are in it, so TChild::Start uses this list and not its
    // fallback to the inherited environment.
    options.environment = HookEnvironment(e);
    options.stdinFromNull = true;
    options.ownGroup = true;
    if (output == HOOK_OUTPUT_STDERR)
        options.outputToStderr = true;
    else
        options.output = output;
    return child.Start({program}, options, error);
}

THookRunner::THookRunner(std::string p, size_t parallel, std::function<void(const std::string&)> s, std::string l,
                         std::string e)
    : program(std::move(p)), say(std::move(s)), label(std::move(l)), ending(std::move(e)), queue(parallel)
{
}

// The waiter threads use `lock` and `ended`, and destroying a joinable std::thread ends the
// program, so all are joined here before the members go.
THookRunner::~THookRunner()
{
    KillAll(ending);
}

void THookRunner::Add(const TJournalEntry& e)
{
    if (program.empty())
        return;
    if (!queue.Add(e))
        say(label + ": " + std::to_string(queue.Waiting()) + " runs already wait; not run for " + e.kind + " of " +
            Who(e));
}

void THookRunner::Poll()
{
    for (auto run = runs.begin(); run != runs.end();) {
        if (Ended(**run)) {
            Reap(**run);
            run = runs.erase(run);
            continue;
        }
        // A killed run stays in the list until its waiter marks it over; `killed` keeps later
        // polls from killing and reporting it again. A run started at 5000 is due from 15000.
        if (!(*run)->killed && SteadyMs() - (*run)->startedMs >= HOOK_RUN_TIMEOUT_MS)
            Kill(**run, "still running after " + std::to_string(HOOK_RUN_TIMEOUT_MS / 1000) + " s");
        ++run;
    }
    THookJob job;
    // A start that fails calls queue.Done itself, so this loop can simply go on to the next job.
    while (queue.Next(job))
        Start(job);
}

void THookRunner::Wait(int ms)
{
    std::unique_lock<std::mutex> g(lock);
    // The count is tested before sleeping, so a run that ended before this call is not missed.
    // Until Poll reaps it, Wait returns at once.
    ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return endedRuns > 0; });
}

bool THookRunner::Ended(const TRun& run)
{
    std::lock_guard<std::mutex> g(lock);
    return run.over;
}

void THookRunner::Reap(TRun& run)
{
    // Joined first: the waiter reads the child's `id`, which Wait below clears. The join also
    // ensures `endedRuns` was raised before it is lowered here.
    run.waiter.join();
    TChildEnd end;
    // Wait can return false because a signal came in; it is repeated until the child is no longer
    // running.
    while (run.child.Running() && !run.child.Wait(end)) {
    }
    // The signal that ends a killed run is not reported, as Kill has already said why.
    if (!end.signalled && end.code != 0)
        say(label + " " + program + " for " + run.what + ": exit status " + std::to_string(end.code));
    else if (end.signalled && !run.killed)
        say(label + " " + program + " for " + run.what + ": ended by signal " + std::to_string(end.code));
    {
        std::lock_guard<std::mutex> g(lock);
        --endedRuns;
    }
    queue.Done(run.job);
}

void THookRunner::Kill(TRun& run, const std::string& why)
{
    say(label + " " + program + " for " + run.what + ": " + why + "; killed");
    run.child.Terminate();  // its own process group: whatever it started goes too
    run.killed = true;
}

void THookRunner::KillAll(const std::string& why)
{
    for (auto& run : runs) {
        if (!Ended(*run))
            Kill(*run, why);
        Reap(*run);  // SIGKILL cannot be caught: this wait is short
    }
    runs.clear();
}

void THookRunner::Start(const THookJob& job)
{
    const std::string what = job.entry.kind + " of " + Who(job.entry);
    std::string error;
    auto run = std::make_unique<TRun>();
    // Its output to stderr: stdout may carry the owner's events.
    if (!SpawnHook(program, job.entry, HOOK_OUTPUT_STDERR, run->child, error)) {
        say(label + " " + program + " for " + what + ": cannot run it: " + error);
        queue.Done(job.id);
        return;
    }
    run->job = job.id;
    run->startedMs = SteadyMs();
    run->what = what;
    // The run lives on the heap, so this pointer stays good when its owner moves into the list;
    // Reap joins the thread before the run is erased.
    TRun* r = run.get();
    // Waits without reaping: the process stays a zombie until Reap, so its
    // number is never another's when it is killed.
    run->waiter = std::thread([this, r] {
        r->child.WaitEnded();
        std::lock_guard<std::mutex> g(lock);
        r->over = true;
        ++endedRuns;
        ended.notify_all();
    });
    runs.push_back(std::move(run));
}
