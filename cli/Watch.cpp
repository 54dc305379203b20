#include "Watch.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_map>

#include "ChildProcess.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "Poller.h"
#include "StatusFormat.h"
#include "WatchState.h"
#include "WdTarget.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void OnStopSignal(int sig)
{
    stopSignal = sig;
}

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t UnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct TWatched {
    TWdTarget target;
    std::string name;     // for the journal: empty for a bare HOST:PORT
    std::string address;  // HOST:PORT
    TWatchState state;
};

// Runs --exec once per event, one run at a time, in the order of the events.
// Driven from the polling loop (Poll), so nothing here blocks it: a run that
// hangs is killed when its time is up, and the polling never waits for it.
class THookRunner {
public:
    explicit THookRunner(std::string program) : program(std::move(program)) {}
    ~THookRunner() { KillRunning("sentrova-cli is ending"); }

    void Add(const TJournalEntry& e)
    {
        if (program.empty())
            return;
        if (waiting.size() >= WATCH_EXEC_QUEUE_MAX) {
            Complain("--exec: " + std::to_string(waiting.size()) + " runs already wait; not run for " + e.kind +
                     " of " + Who(e));
            return;
        }
        waiting.push_back(e);
    }

    // Reaps a finished run, kills one past its time, starts the next.
    void Poll()
    {
        if (running.Running()) {
            TChildEnd end;
            if (running.Ended(end)) {
                if (!end.signalled && end.code != 0)
                    Complain("--exec " + program + " for " + current + ": exit status " + std::to_string(end.code));
                else if (end.signalled && !killed)
                    Complain("--exec " + program + " for " + current + ": ended by signal " +
                             std::to_string(end.code));
            } else if (!killed && SteadyMs() - startedMs >= WATCH_EXEC_TIMEOUT_MS) {
                KillRunning("still running after " + std::to_string(WATCH_EXEC_TIMEOUT_MS / 1000) + " s");
            }
        }
        if (!running.Running() && !waiting.empty()) {
            const TJournalEntry e = waiting.front();
            waiting.pop_front();
            Start(e);
        }
    }

private:
    static std::string Who(const TJournalEntry& e) { return e.watchdog.empty() ? e.address : e.watchdog; }

    void KillRunning(const std::string& why)
    {
        if (!running.Running())
            return;
        Complain("--exec " + program + " for " + current + ": " + why + "; killed");
        running.Kill();  // its own process group: whatever it started goes too
        killed = true;
    }

    void Start(const TJournalEntry& e)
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
        // stdout carries the events: the program's output goes to stderr.
        options.stdinFromNull = true;
        options.outputToStderr = true;
        options.ownGroup = true;
        current = e.kind + " of " + Who(e);
        std::string why;
        if (!running.Start({program}, options, why)) {
            Complain("--exec " + program + " for " + current + ": cannot run it: " + why);
            return;
        }
        killed = false;
        startedMs = SteadyMs();
    }

    std::string program;
    std::deque<TJournalEntry> waiting;
    TChild running;
    bool killed = false;
    int64_t startedMs = 0;
    std::string current;  // "resets_rose of Rack 4", for messages
};

// The watchdogs to watch: those named, or every usable one of the list; an
// exit status.
int Resolve(const TGlobalOptions& o, const TWatchOptions& w, std::vector<TWatched>& out)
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
        TWatched watched;
        watched.target = t;
        watched.name = t.fromList ? t.name : std::string();
        watched.address = HostPortText(t.host, t.port);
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

std::string WatchEventText(const TJournalEntry& e)
{
    const std::string address = PrintableText(e.address);
    const std::string who = e.watchdog.empty() ? address : PrintableText(e.watchdog) + " (" + address + ")";
    return IsoUtcMs(e.unixMs) + " " + who + " " + PrintableText(e.kind) + ": " + PrintableText(e.text) + "\n";
}

int RunWatch(const TGlobalOptions& o, const TWatchOptions& w)
{
    if (!w.exec.empty()) {
        const std::string problem = ExecProblem(w.exec);
        if (!problem.empty()) {
            Complain("--exec " + problem + "; nothing was watched");
            return exitUsage;
        }
    }
    std::vector<TWatched> watched;
    if (const int status = Resolve(o, w, watched))
        return status;

    OnStopSignals(OnStopSignal, false);

    const int64_t periodMs = std::max<int64_t>(1, std::llround(w.periodSeconds * 1000.0));
    const int64_t timeoutMs = std::max<int64_t>(1, std::llround(o.timeoutSeconds * 1000.0));
    const int64_t startMs = SteadyMs();
    std::vector<TPollTarget> targets;
    for (size_t i = 0; i < watched.size(); ++i) {
        watched[i].state = TWatchState(startMs);
        watched[i].state.SetTriggersStoppedSpan(std::llround(w.stoppedAfterSeconds * 1000.0));
        targets.push_back({i + 1, watched[i].target.host, watched[i].target.port});
    }

    TJournal journal(TJournal::DefaultDirectory());
    THookRunner hooks(w.exec);
    TPoller poller;
    poller.SetPeriod(std::chrono::milliseconds(periodMs));
    poller.SetTimeout(std::chrono::milliseconds(timeoutMs));
    poller.SetTargets(targets);
    char every[32];
    std::snprintf(every, sizeof every, "%g", periodMs / 1000.0);
    Complain("watching " + std::to_string(watched.size()) + (watched.size() == 1 ? " watchdog" : " watchdogs") +
             " every " + every + " s; events also go to " +
             (journal.Path().empty() ? std::string("no journal") : journal.Path()));

    bool journalFailed = false;
    bool outputLost = false;
    auto record = [&](const TWatched& wd, const std::vector<TWatchEvent>& events) {
        for (const TWatchEvent& ev : events) {
            const TJournalEntry e = WatchEventEntry(ev, wd.name, wd.address, UnixMs(), wd.state.Maintenance());
            if (!Print(w.json ? TJournal::ToLine(e) + "\n" : WatchEventText(e)))
                outputLost = true;
            if (!journal.Append(e)) {
                if (!journalFailed)
                    Complain("the event journal cannot be written (" + journal.ErrorText() +
                             "); events are printed only");
                journalFailed = true;
            } else if (journalFailed) {
                Complain("the event journal is written again: " + journal.Path());
                journalFailed = false;
            }
            hooks.Add(e);
        }
    };

    // Maintenances are seen through their records (who holds them, until
    // when) and through the lines their holders journal.
    TMaintenanceRegistry registry;
    uint64_t coversRead = UINT64_MAX;
    int64_t coversAtMs = 0;
    std::unordered_map<std::string, TMaintenanceCover> covers;
    std::unordered_map<std::string, size_t> byAddress;
    for (size_t i = 0; i < watched.size(); ++i)
        byAddress.emplace(watched[i].address, i);
    TJournalFollower follower(journal.Path());

    while (stopSignal == 0 && !outputLost) {
        const std::vector<TMaintenance>& records = registry.Records();
        // Whether a holder is still alive changes without its record changing.
        if (registry.Generation() != coversRead || SteadyMs() - coversAtMs >= 1000) {
            coversRead = registry.Generation();
            coversAtMs = SteadyMs();
            covers = MaintenanceCovers(records);
        }
        for (TWatched& wd : watched) {
            const auto cover = covers.find(wd.address);
            wd.state.SetMaintenance(cover != covers.end() ? &cover->second : nullptr);
        }
        for (const TJournalEntry& e : follower.Poll()) {
            if ((e.kind != "maintenance_started" && e.kind != "maintenance_ended") || byAddress.count(e.address) == 0)
                continue;
            // Already in the journal: printed and handed to --exec only.
            if (!Print(w.json ? TJournal::ToLine(e) + "\n" : WatchEventText(e)))
                outputLost = true;
            hooks.Add(e);
        }
        for (const TPollResult& r : poller.TakeResults()) {
            if (r.key == 0 || r.key > watched.size())
                continue;
            TWatched& wd = watched[r.key - 1];
            record(wd, wd.state.Feed(r.outcome));
        }
        const int64_t now = SteadyMs();
        for (TWatched& wd : watched) {
            std::vector<TWatchEvent> events = wd.state.JudgeMaintenance(now, UnixMs(), periodMs);
            wd.state.Evaluate(now, periodMs, events);
            record(wd, events);
        }
        hooks.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    poller.Stop();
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
                         "Run PROGRAM (no shell, no arguments) for each event, one at a time, with SENTROVA_EVENT, "
                         "SENTROVA_WATCHDOG, SENTROVA_ADDRESS, SENTROVA_TEXT, SENTROVA_OLD, SENTROVA_NEW and "
                         "SENTROVA_TIME set; killed after 10 s")
        ->type_name("PROGRAM");
    watchCmd->add_option("--stopped-after", watch->stoppedAfterSeconds,
                         "Seconds the triggers count must stand still (over 3 replies at least) before "
                         "triggers_stopped (1-86400)")
        ->check(CLI::Range(1.0, 86400.0).description(""))
        ->default_val(60)
        ->type_name("SECONDS");
    commands.Add(watchCmd, [watch](const TGlobalOptions& o) { return RunWatch(o, *watch); });
}
