#include "Watch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

#include "Journal.h"
#include "MaintenanceRecord.h"
#include "Poller.h"
#include "StatusFormat.h"
#include "WatchState.h"
#include "WdTarget.h"

extern char** environ;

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
        if (running > 0) {
            int status = 0;
            const pid_t done = waitpid(running, &status, WNOHANG);
            if (done == running) {
                if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
                    Complain("--exec " + program + " for " + current + ": exit status " +
                             std::to_string(WEXITSTATUS(status)));
                else if (WIFSIGNALED(status) && !killed)
                    Complain("--exec " + program + " for " + current + ": ended by signal " +
                             std::to_string(WTERMSIG(status)));
                running = 0;
            } else if (done < 0 && errno != EINTR) {
                running = 0;
            } else if (!killed && SteadyMs() - startedMs >= WATCH_EXEC_TIMEOUT_MS) {
                KillRunning("still running after " + std::to_string(WATCH_EXEC_TIMEOUT_MS / 1000) + " s");
            }
        }
        if (running == 0 && !waiting.empty()) {
            const TJournalEntry e = waiting.front();
            waiting.pop_front();
            Start(e);
        }
    }

private:
    static std::string Who(const TJournalEntry& e) { return e.watchdog.empty() ? e.address : e.watchdog; }

    void KillRunning(const std::string& why)
    {
        if (running <= 0)
            return;
        Complain("--exec " + program + " for " + current + ": " + why + "; killed");
        kill(-running, SIGKILL);  // its own process group: whatever it started goes too
        killed = true;
        // Reaped at once: SIGKILL cannot be caught, so this wait is short.
        int status = 0;
        while (waitpid(running, &status, 0) < 0 && errno == EINTR) {
        }
        running = 0;
    }

    void Start(const TJournalEntry& e)
    {
        std::string error;
        const pid_t pid = SpawnHook(program, e, STDERR_FILENO, error);
        current = e.kind + " of " + Who(e);
        if (pid <= 0) {
            Complain("--exec " + program + " for " + current + ": cannot run it: " + error);
            return;
        }
        running = pid;
        killed = false;
        startedMs = SteadyMs();
    }

    std::string program;
    std::deque<TJournalEntry> waiting;
    pid_t running = 0;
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
    auto problem = [](const std::string& path) -> std::string {
        struct stat st {};
        if (stat(path.c_str(), &st) != 0)
            return path + ": " + std::strerror(errno);
        if (S_ISDIR(st.st_mode))
            return path + ": is a directory, not a program";
        if (access(path.c_str(), X_OK) != 0)
            return path + ": not executable (" + std::strerror(errno) + ")";
        return std::string();
    };
    if (program.find('/') != std::string::npos) {
        std::error_code failed;
        const std::filesystem::path absolute = std::filesystem::absolute(program, failed);
        return problem(failed ? program : absolute.lexically_normal().string());
    }
    const char* env = std::getenv("PATH");
    const std::string path = env != nullptr ? env : "/bin:/usr/bin";
    for (size_t from = 0; from <= path.size();) {
        size_t to = path.find(':', from);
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

pid_t SpawnHook(const std::string& program, const TJournalEntry& e, int outputFd, std::string& error)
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
    auto isEventVariable = [&event](const char* v) {
        for (const std::string& set : event)
            if (std::strncmp(v, set.c_str(), set.find('=') + 1) == 0)
                return true;
        return false;
    };
    std::vector<std::string> env;
    for (char** v = environ; *v != nullptr; ++v)
        if (!isEventVariable(*v))
            env.emplace_back(*v);
    env.insert(env.end(), event.begin(), event.end());
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // stdout carries the events: the program's output goes to `outputFd`.
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, outputFd, STDOUT_FILENO);
    if (outputFd != STDERR_FILENO)
        posix_spawn_file_actions_adddup2(&files, outputFd, STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), &files, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        error = std::strerror(rc);
        return 0;
    }
    return pid;
}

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
    if (w.testEvent)
        return RunTestEvent(o, w);
    std::vector<TWatched> watched;
    if (const int status = Resolve(o, w, watched))
        return status;

    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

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
