/*
 * Runs one child process at a time against a single deadline. The short RunProgram forwards to the
 * full one, which has EnvironmentWith build the child's environment, then forks and executes the
 * program with its stdout and stderr on two pipes. The parent first drains both pipes until they
 * end or time runs out, and only then waits for the child, so a child that writes a lot cannot
 * block on a full pipe. A failed pipe or fork returns a result with nothing but its defaults.
 */
#include "ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

std::vector<std::string> EnvironmentWith(const std::vector<std::pair<std::string, std::string>>& env)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // The "=" is part of the comparison, so setting HOME replaces "HOME=/root" but keeps
        // "HOMEPAGE=x".
        for (const auto& [name, value] : env)
            replaced |= entry.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    for (const auto& [name, value] : env)
        environment.push_back(name + "=" + value);
    return environment;
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit)
{
    return RunProgram(path, args, {}, std::string(), limit);
}

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, const std::string& workingDir,
                         std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    ProgramResult result;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0)
        return result;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    // These arrays only point into path, args and environment, so those strings must stay
    // unchanged until the exec. They are built before the fork because allocating memory in the
    // child could deadlock on a lock another thread held.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment = EnvironmentWith(env);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    // dup2 clears close-on-exec on the copies, while the original pipe ends close at the exec. A
    // directory that cannot be entered and a program that cannot be started both end as exit code
    // 127.
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            dup2(devNull, STDIN_FILENO);
        if (!workingDir.empty() && chdir(workingDir.c_str()) != 0)
            _exit(127);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // The parent must give up its write ends, or read would not report the end of output after the
    // child is gone.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }

    const Clock::time_point until = Clock::now() + limit;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int openPipes = 2;
    while (openPipes > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            result.killed = true;
            break;
        }
        const int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                // Reading up to 4096 bytes per round from either pipe keeps both moving; a closed
                // one gets fd -1, which poll skips.
                sinks[i]->append(buffer, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --openPipes;
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);

    int status = 0;
    // The end of the output does not mean the child has exited, so it is polled every 5 ms up to
    // the same deadline.
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return result;
        if (Clock::now() >= until) {
            result.killed = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.killed && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}
