#include "HookRunner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "Clock.h"

extern char** environ;

namespace {

std::string Who(const TJournalEntry& e)
{
    return e.watchdog.empty() ? e.address : e.watchdog;
}

// Starts `program` in a process group of its own, stdin from /dev/null, its
// output to stderr (stdout may carry the events); 0 and the error number
// when it cannot start.
pid_t Spawn(const std::string& program, std::vector<std::string> env, int& error)
{
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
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
    error = posix_spawnp(&pid, program.c_str(), &files, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    return error == 0 ? pid : 0;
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
    };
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
    return env;
}

std::string HookProblem(const std::string& program)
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

THookRunner::THookRunner(std::string p, size_t parallel, std::function<void(const std::string&)> s, std::string l,
                         std::string e)
    : program(std::move(p)), say(std::move(s)), label(std::move(l)), ending(std::move(e)), queue(parallel)
{
}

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
        if (!(*run)->killed && SteadyMs() - (*run)->startedMs >= HOOK_RUN_TIMEOUT_MS)
            Kill(**run, "still running after " + std::to_string(HOOK_RUN_TIMEOUT_MS / 1000) + " s");
        ++run;
    }
    THookJob job;
    while (queue.Next(job))
        Start(job);
}

void THookRunner::Wait(int ms)
{
    std::unique_lock<std::mutex> g(lock);
    ended.wait_for(g, std::chrono::milliseconds(ms), [this] { return endedRuns > 0; });
}

bool THookRunner::Ended(const TRun& run)
{
    std::lock_guard<std::mutex> g(lock);
    return run.over;
}

void THookRunner::Reap(TRun& run)
{
    run.waiter.join();
    int status = 0;
    while (waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        say(label + " " + program + " for " + run.what + ": exit status " + std::to_string(WEXITSTATUS(status)));
    else if (WIFSIGNALED(status) && !run.killed)
        say(label + " " + program + " for " + run.what + ": ended by signal " + std::to_string(WTERMSIG(status)));
    {
        std::lock_guard<std::mutex> g(lock);
        --endedRuns;
    }
    queue.Done(run.job);
}

void THookRunner::Kill(TRun& run, const std::string& why)
{
    say(label + " " + program + " for " + run.what + ": " + why + "; killed");
    kill(-run.pid, SIGKILL);  // its own process group: whatever it started goes too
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
    int error = 0;
    const pid_t pid = Spawn(program, HookEnvironment(job.entry), error);
    if (pid == 0) {
        say(label + " " + program + " for " + what + ": cannot run it: " + std::strerror(error));
        queue.Done(job.id);
        return;
    }
    auto run = std::make_unique<TRun>();
    run->job = job.id;
    run->pid = pid;
    run->startedMs = SteadyMs();
    run->what = what;
    TRun* r = run.get();
    // Waits without reaping: the process stays a zombie until Reap, so its
    // number is never another's when it is killed.
    run->waiter = std::thread([this, r] {
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(r->pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        std::lock_guard<std::mutex> g(lock);
        r->over = true;
        ++endedRuns;
        ended.notify_all();
    });
    runs.push_back(std::move(run));
}
