#include "Watch.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "ChildProcess.h"
#include "Clock.h"
#include "Fleet.h"
#include "HookQueue.h"
#include "Journal.h"
#include "StatusFormat.h"
#include "WdTarget.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int sig)
{
    stopSignal = sig;
}

// Runs --exec once per event: up to --exec-parallel runs at once, the events
// of one watchdog one after the other in their order (THookQueue). Driven
// from the polling loop, so nothing here blocks it: a waiter thread per run
// notices its end at once (without reaping it, so its process group cannot
// be another's when it is killed), and a run that hangs is killed when its
// time is up.
class THookRunner {
public:
    THookRunner(std::string program, size_t parallel) : program(std::move(program)), queue(parallel) {}
    ~THookRunner() { KillAll("sentrova-cli is ending"); }

    void Add(const TJournalEntry& e)
    {
        if (program.empty())
            return;
        if (!queue.Add(e))
            Complain("--exec: " + std::to_string(queue.Waiting()) + " runs already wait; not run for " + e.kind +
                     " of " + Who(e));
    }

    // Reaps the runs that ended, kills those past their time, starts the next.
    void Poll()
    {
        for (auto run = runs.begin(); run != runs.end();) {
            if (Ended(**run)) {
                Reap(**run);
                run = runs.erase(run);
                continue;
            }
            if (!(*run)->killed && SteadyMs() - (*run)->startedMs >= WATCH_EXEC_TIMEOUT_MS)
                Kill(**run, "still running after " + std::to_string(WATCH_EXEC_TIMEOUT_MS / 1000) + " s");
            ++run;
        }
        THookJob job;
        while (queue.Next(job))
            Start(job);
    }

    // Until a run ends, or `ms` passed.
    void Wait(int ms)
    {
        std::unique_lock<std::mutex> g(lock);
        ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return endedRuns > 0; });
    }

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

    static std::string Who(const TJournalEntry& e) { return e.watchdog.empty() ? e.address : e.watchdog; }

    bool Ended(const TRun& run)
    {
        std::lock_guard<std::mutex> g(lock);
        return run.over;
    }

    void Reap(TRun& run)
    {
        run.waiter.join();
        TChildEnd end;
        while (run.child.Running() && !run.child.Wait(end)) {
        }
        if (!end.signalled && end.code != 0)
            Complain("--exec " + program + " for " + run.what + ": exit status " + std::to_string(end.code));
        else if (end.signalled && !run.killed)
            Complain("--exec " + program + " for " + run.what + ": ended by signal " + std::to_string(end.code));
        {
            std::lock_guard<std::mutex> g(lock);
            --endedRuns;
        }
        queue.Done(run.job);
    }

    void Kill(TRun& run, const std::string& why)
    {
        Complain("--exec " + program + " for " + run.what + ": " + why + "; killed");
        run.child.Terminate();  // its own process group: whatever it started goes too
        run.killed = true;
    }

    void KillAll(const std::string& why)
    {
        for (auto& run : runs) {
            if (!Ended(*run))
                Kill(*run, why);
            Reap(*run);  // SIGKILL cannot be caught: this wait is short
        }
        runs.clear();
    }

    void Start(const THookJob& job);

    std::string program;
    THookQueue queue;
    std::list<std::unique_ptr<TRun>> runs;
    std::mutex lock;
    std::condition_variable ended;
    size_t endedRuns = 0;  // runs over and not reaped yet; under `lock`
};

void THookRunner::Start(const THookJob& job)
{
    const std::string what = job.entry.kind + " of " + Who(job.entry);
    std::string error;
    auto run = std::make_unique<TRun>();
    if (!SpawnHook(program, job.entry, HOOK_OUTPUT_STDERR, run->child, error)) {
        Complain("--exec " + program + " for " + what + ": cannot run it: " + error);
        queue.Done(job.id);
        return;
    }
    run->job = job.id;
    run->startedMs = SteadyMs();
    run->what = what;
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

// The watchdogs to watch: those named, or every usable one of the list; an
// exit status.
int Resolve(const TGlobalOptions& o, const TWatchOptions& w, std::vector<TFleetTarget>& out)
{
    std::string path;
    std::string error;
    if (!SettingsPathFor(o.config, o.executablePath, path, error)) {
        Complain(error);
        return exitUsage;
    }
    TWdListFile list;
    if (!ReadWatchdogList(path, list, error)) {
        Complain(error);
        return exitFailed;
    }
    if (!list.cutShort.empty())
        Complain(list.cutShort);
    std::vector<TWdTarget> targets;
    if (w.targets.empty()) {
        for (const TWdEntry& e : list.entries) {
            const std::string problem = EndpointProblem(e.address, e.port);
            if (!problem.empty()) {
                Complain("not watching \"" + PrintableText(e.name) + "\": " + problem);
                continue;
            }
            targets.push_back({e.name, e.address, static_cast<uint16_t>(e.port), true, ""});
        }
        if (targets.empty()) {
            Complain("no watchdog to watch in " + path + "; name one as HOST:PORT");
            return exitUsage;
        }
    }
    for (const std::string& text : w.targets) {
        TWdTarget t;
        if (ResolveTarget(text, list, t, error) != TTargetError::None) {
            Complain(error);
            return exitUsage;
        }
        targets.push_back(t);
    }
    for (const TWdTarget& t : targets) {
        TFleetTarget watched;
        watched.key = out.size() + 1;
        watched.name = t.fromList ? t.name : std::string();  // for the journal: empty for a bare HOST:PORT
        watched.host = t.host;
        watched.port = t.port;
        out.push_back(std::move(watched));
    }
    return exitOk;
}

// Why --exec `program` could not run; empty when it can. A name without a
// slash is looked up in PATH, as the runs look it up. Said at the start,
// not at the first event, which may come days later.
std::string ExecProblem(const std::string& program)
{
    const auto problem = RunnableProblem;
    if (program.find_first_of(PATH_SEPARATORS) != std::string::npos) {
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(program, failed);
        return problem(failed ? program : absolute.lexically_normal().string());
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : DEFAULT_PROGRAM_PATH;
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

bool Print(const std::string& line)
{
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
}

}  // namespace

bool SpawnHook(const std::string& program, const TJournalEntry& e, intptr_t output, TChild& child, std::string& error)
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
        // Set for a test event alone, so that no real one can look like it.
        std::string("SENTROVA_TEST=") + (e.kind == WATCH_TEST_EVENT ? "1" : ""),
    };
    // The event's variables replace any of the same name that watch was
    // started with; the operator's other settings for the program
    // (SENTROVA_WEBHOOK_URL, say) reach it.
    auto isEventVariable = [&event](const std::string& v) {
        for (const std::string& set : event)
            if (v.compare(0, set.find('=') + 1, set, 0, set.find('=') + 1) == 0)
                return true;
        return false;
    };
    TChildOptions options;
    for (std::string& v : CurrentEnvironment())
        if (!isEventVariable(v))
            options.environment.push_back(std::move(v));
    options.environment.insert(options.environment.end(), event.begin(), event.end());
    // stdout carries the events: the program's output goes to `output`.
    options.stdinFromNull = true;
    options.ownGroup = true;
    if (output == HOOK_OUTPUT_STDERR)
        options.outputToStderr = true;
    else
        options.output = output;
    return child.Start({program}, options, error);
}

std::string WatchEventText(const TJournalEntry& e)
{
    const std::string address = PrintableText(e.address);
    const std::string who = e.watchdog.empty() ? address : PrintableText(e.watchdog) + " (" + address + ")";
    return IsoUtcMs(e.unixMs) + " " + who + " " + PrintableText(e.kind) + ": " + PrintableText(e.text) + "\n";
}

namespace {

void CatchStopSignals()
{
    OnStopSignals(OnStopSignal, false);
}

// Prints the round's events and hands them to --exec; says when the journal
// fails and when it is written again. False when the output is lost.
bool Report(const TFleetRound& round, const TFleet& fleet, bool json, THookRunner& hooks)
{
    bool written = true;
    for (const TFleetEvent& ev : round.events) {
        written &= Print(json ? TJournal::ToLine(ev.entry) + "\n" : WatchEventText(ev.entry));
        hooks.Add(ev.entry);
    }
    if (round.journalFailed)
        Complain("the event journal cannot be written (" + round.journalError + "); events are printed only");
    if (round.journalBack)
        Complain("the event journal is written again: " + fleet.Journal().Path());
    return written;
}

}  // namespace

int RunWatch(const TGlobalOptions& o, const TWatchOptions& w)
{
    if (!w.exec.empty()) {
        const std::string problem = ExecProblem(w.exec);
        if (!problem.empty()) {
            Complain("--exec " + problem + "; nothing was watched");
            return exitUsage;
        }
    }
    if (w.testEvent)
        return RunTestEvent(o, w);
    std::vector<TFleetTarget> targets;
    if (const int status = Resolve(o, w, targets))
        return status;
    CatchStopSignals();

    TFleetOptions options;
    options.period = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(w.periodSeconds * 1000.0)));
    options.timeout = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(o.timeoutSeconds * 1000.0)));
    options.lostAfter = w.lostAfter;
    options.triggersStoppedSpanMs = std::llround(w.stoppedAfterSeconds * 1000.0);
    TFleet fleet(options);
    THookRunner hooks(w.exec, w.execParallel);
    fleet.SetTargets(targets);
    char every[32];
    std::snprintf(every, sizeof every, "%g", options.period.count() / 1000.0);
    Complain("watching " + std::to_string(targets.size()) + (targets.size() == 1 ? " watchdog" : " watchdogs") +
             " every " + every + " s; events also go to " +
             (fleet.Journal().Path().empty() ? std::string("no journal") : fleet.Journal().Path()));

    bool outputLost = false;
    while (stopSignal == 0 && !outputLost) {
        outputLost = !Report(fleet.Tick(), fleet, w.json, hooks);
        hooks.Poll();
        hooks.Wait(100);  // the next hook starts as soon as one ends
    }
    fleet.Stop();
    if (outputLost) {
        Complain("cannot write the output");
        return exitFailed;
    }
    return exitOk;
}

void AddWatchCommand(CLI::App& app, TCommandTable& commands)
{
    auto watch = std::make_shared<TWatchOptions>();
    CLI::App* watchCmd = app.add_subcommand(
        "watch", "Poll watchdogs until SIGTERM/SIGINT; print one line per event, append it to the event journal");
    watchCmd->add_option("TARGET", watch->targets, "Watchdog names or HOST:PORT (default: every one of the list)")
        ->type_name("");
    watchCmd->add_flag("--json", watch->json, "Print each event as the journal's JSON object");
    watchCmd->add_option("--period", watch->periodSeconds, "Seconds between two polls of a watchdog (1-600)")
        ->check(CLI::Range(1.0, 600.0).description(""))
        ->default_val(PERIOD_DEFAULT)
        ->type_name("SECONDS");
    watchCmd->add_option("--exec", watch->exec,
                         "Run PROGRAM (no shell, no arguments) for each event, with SENTROVA_EVENT, "
                         "SENTROVA_WATCHDOG, SENTROVA_ADDRESS, SENTROVA_TEXT, SENTROVA_OLD, SENTROVA_NEW and "
                         "SENTROVA_TIME set; one watchdog's events one at a time, in order; killed after 10 s")
        ->type_name("PROGRAM");
    watchCmd->add_option("--exec-parallel", watch->execParallel, "Runs of --exec at once (1-64)")
        ->check(CLI::Range(size_t{1}, HOOK_PARALLEL_MAX).description(""))
        ->default_val(HOOK_PARALLEL_DEFAULT)
        ->type_name("N");
    watchCmd->add_option("--lost-after", watch->lostAfter,
                         "Failed polls in a row after which a watchdog's contact is lost (1-100)")
        ->check(CLI::Range(1u, LOST_AFTER_MAX).description(""))
        ->default_val(LOST_AFTER_DEFAULT)
        ->type_name("N");
    watchCmd->add_flag("--test-event", watch->testEvent,
                       "Run the --exec PROGRAM once on an event of kind test (SENTROVA_TEST=1) of TARGET or the "
                       "list's first watchdog, print its output and exit status, and end");
    watchCmd->add_option("--stopped-after", watch->stoppedAfterSeconds,
                         "Seconds the triggers count must stand still (over 3 replies at least) before "
                         "triggers_stopped (1-86400)")
        ->check(CLI::Range(1.0, 86400.0).description(""))
        ->default_val(60)
        ->type_name("SECONDS");
    commands.Add(watchCmd, [watch](const TGlobalOptions& o) { return RunWatch(o, *watch); });
}
