/*
 * Starts child processes with posix_spawnp, follows them to their end with waitpid, and wraps the
 * pipe, signal and environment calls that go with that. Start fills `id`, `pid` and `group`; `id`
 * goes back to 0 once the child is reaped or can no longer be waited for, and the waiting and
 * killing methods do nothing while it is 0. WaitEnded and Terminate leave the child unreaped, so
 * Ended, Wait or Kill has to follow them.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// Exit status 3 gives code 3 with `signalled` false; an end by SIGKILL gives code 9 with
// `signalled` true.
TChildEnd EndOf(int status)
{
    TChildEnd end;
    end.signalled = WIFSIGNALED(status);
    end.code = end.signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return end;
}

}  // namespace

TChild::~TChild() = default;

bool TChild::Start(const std::vector<std::string>& args, const TChildOptions& options, std::string& error)
{
    // The spawn takes writable char pointers, so the arguments are copied; argv points into
    // `words`, which must stay unchanged until the spawn returns.
    std::vector<std::string> words = args;
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = options.environment;
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    if (options.stdinFromNull)
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.output != TChildOptions::NO_OUTPUT) {
        posix_spawn_file_actions_adddup2(&files, static_cast<int>(options.output), STDOUT_FILENO);
        if (options.output != STDERR_FILENO)
            posix_spawn_file_actions_adddup2(&files, static_cast<int>(options.output), STDERR_FILENO);
    } else if (options.outputToStderr) {
        posix_spawn_file_actions_adddup2(&files, STDERR_FILENO, STDOUT_FILENO);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownGroup) {
        // Group 0 asks for a new group numbered by the child's own pid, which is why `group` can
        // be set to `child` below.
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    // Blocked and ignored signals pass through exec. The child starts with nothing blocked, and
    // with SIGPIPE, which OnStopSignals ignores in this process, back at its default.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM})
        sigaddset(&defaults, sig);
    if (options.defaultHangUp)
        sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);
    pid_t child = 0;
    const int rc = posix_spawnp(&child, argv[0], &files, &attr, argv.data(),
                                options.environment.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) {
        error = std::strerror(rc);
        return false;
    }
    id = child;
    pid = child;
    group = options.ownGroup ? child : 0;
    return true;
}

bool TChild::Ended(TChildEnd& end)
{
    if (id == 0)
        return false;
    int status = 0;
    // With WNOHANG the result is 0 while the child still runs, which falls through to false.
    const pid_t done = waitpid(static_cast<pid_t>(id), &status, WNOHANG);
    if (done == static_cast<pid_t>(id)) {
        id = 0;
        end = EndOf(status);
        return true;
    }
    if (done < 0 && errno != EINTR) {
        id = 0;  // not ours to wait for any more
        end = TChildEnd();
        return true;
    }
    return false;
}

// After a false caused by a signal `id` is still set, and calling again resumes the wait; false
// with `id` at 0 means there is no end to report.
bool TChild::Wait(TChildEnd& end)
{
    while (id != 0) {
        int status = 0;
        const pid_t r = waitpid(static_cast<pid_t>(id), &status, 0);
        if (r == static_cast<pid_t>(id)) {
            id = 0;
            end = EndOf(status);
            return true;
        }
        if (r < 0 && errno == EINTR)
            return false;  // a signal: the caller decides
        if (r < 0) {
            id = 0;
            return false;
        }
    }
    return false;
}

void TChild::Kill()
{
    if (id == 0)
        return;
    // A negative number signals a whole group: child 4321 in its own group gets kill(-4321).
    // Without a group the pid is used, since kill(0) would hit the caller's own group.
    kill(group != 0 ? -static_cast<pid_t>(group) : static_cast<pid_t>(id), SIGKILL);
    // Reaped at once: SIGKILL cannot be caught, so this wait is short.
    int status = 0;
    while (waitpid(static_cast<pid_t>(id), &status, 0) < 0 && errno == EINTR) {
    }
    id = 0;
}

void TChild::WaitEnded() const
{
    if (id == 0)
        return;
    siginfo_t info{};
    // WNOWAIT leaves the ended child as a zombie, so its status can still be collected and its pid
    // is not reused meanwhile.
    while (waitid(P_PID, static_cast<id_t>(id), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

void TChild::Terminate()
{
    if (id != 0)
        kill(group != 0 ? -static_cast<pid_t>(group) : static_cast<pid_t>(id), SIGKILL);
}

bool MakeOutputPipe(intptr_t& readEnd, intptr_t& writeEnd, std::string& error)
{
    int ends[2];
    // Close-on-exec keeps both ends out of spawned programs; the dup2 actions in Start make copies
    // without that flag, which is how a child still gets its output end.
    if (pipe2(ends, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        return false;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

void ClosePipeEnd(intptr_t end)
{
    if (end >= 0)
        close(static_cast<int>(end));
}

// Returns the bytes read, 0 at end of file, -1 when nothing came in time or a signal interrupted,
// and -2 on failure.
int ReadPipe(intptr_t end, char* data, size_t size, int timeoutMs)
{
    struct pollfd p = {static_cast<int>(end), POLLIN, 0};
    const int ready = poll(&p, 1, timeoutMs);
    if (ready < 0)
        return errno == EINTR ? -1 : -2;
    if (ready == 0)
        return -1;
    const ssize_t n = read(static_cast<int>(end), data, size);
    if (n >= 0)
        return static_cast<int>(n);
    return errno == EINTR ? -1 : -2;
}

std::string RunnableProblem(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return path + ": " + std::strerror(errno);
    // Tested before access, because X_OK on a directory means it may be searched and would
    // succeed.
    if (S_ISDIR(st.st_mode))
        return path + ": is a directory, not a program";
    if (access(path.c_str(), X_OK) != 0)
        return path + ": not executable (" + std::strerror(errno) + ")";
    return std::string();
}

std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> env;
    for (char** v = environ; *v != nullptr; ++v)
        env.emplace_back(*v);
    return env;
}

void OnStopSignals(void (*handler)(int), bool hangUp)
{
    // Zeroed flags leave SA_RESTART out, so a signal makes a blocked waitpid fail with EINTR and
    // TChild::Wait can return to its caller.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    if (hangUp)
        sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void Nap(int ms)
{
    ::poll(nullptr, 0, ms);
}

bool OutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}
