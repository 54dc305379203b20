/*
 * Forks and execs a program with its output sent to two files, then lets a test signal it, wait
 * for it and read those files while it runs. The pid is the shared state: above zero means a child
 * not yet reaped, and signalling, waiting and the destructor act only then. A successful wait
 * clears it, so an exit status can be collected once.
 */
#include "BackgroundProgram.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ProgramRun.h"
#include "TempFiles.h"
#include "WaitUntil.h"

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv, std::string out, std::string err,
                                     const std::vector<std::pair<std::string, std::string>>& env)
    : outPath(std::move(out)), errPath(std::move(err))
{
    // Built before the fork: the child only opens, duplicates and execs.
    std::vector<std::string> args = argv;
    // These pointers lead into the strings of `args`, which must not change or go before the exec.
    // The copy is there because execve takes writable char pointers.
    std::vector<char*> argp;
    for (std::string& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    pid = fork();
    if (pid == 0) {
        const int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        dup2(o, STDOUT_FILENO);
        dup2(e, STDERR_FILENO);
        dup2(in, STDIN_FILENO);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

std::string BackgroundProgram::Out() const
{
    return ReadAll(outPath);
}

std::string BackgroundProgram::Err() const
{
    return ReadAll(errPath);
}

void BackgroundProgram::Signal(int sig) const
{
    if (pid > 0)
        kill(pid, sig);
}

int BackgroundProgram::Wait(std::chrono::milliseconds limit)
{
    if (pid <= 0)
        return -1;
    int status = 0;
    if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit))
        return -1;
    // Once reaped, the number may be given to another process; clearing it keeps Signal and the
    // destructor from hitting that one. After a timeout it stays set, so a later Wait can still
    // succeed.
    pid = -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // SIGTERM is 15, so a program ended by it gives 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

int BackgroundProgram::Terminate(std::chrono::milliseconds limit, std::chrono::milliseconds& took)
{
    const auto from = std::chrono::steady_clock::now();
    Signal(SIGTERM);
    const int status = Wait(limit);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    return status;
}
