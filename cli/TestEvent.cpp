// `sentrova-cli watch --test-event`: the --exec program run once, as watch
// runs it, on an event of kind "test", so that a hook can be tried without a
// host hanging. Nothing is sent to the device and nothing is journaled.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "Journal.h"
#include "StatusFormat.h"
#include "Watch.h"
#include "WdTarget.h"

namespace {

// The watchdog the event names: TARGET, or the first of the list.
bool TestTarget(const TGlobalOptions& o, const TWatchOptions& w, TJournalEntry& e)
{
    std::string path;
    std::string error;
    TWdListFile list;
    if (!SettingsPathFor(o.config, o.executablePath, path, error) || !ReadWatchdogList(path, list, error)) {
        Complain(error);
        return false;
    }
    TWdTarget t;
    if (w.targets.empty()) {
        if (list.entries.empty()) {
            Complain("--test-event: no watchdog in " + path + " to name in the event; give a TARGET");
            return false;
        }
        const TWdEntry& first = list.entries.front();
        t = {first.name, first.address, static_cast<uint16_t>(first.port), true, ""};
    } else if (ResolveTarget(w.targets.front(), list, t, error) != TTargetError::None) {
        Complain(error);
        return false;
    }
    e.watchdog = t.fromList ? t.name : std::string();
    e.address = HostPortText(t.host, t.port);
    return true;
}

std::string HostName()
{
    char name[256] = "";
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return "this machine";
    return name;
}

}  // namespace

int RunTestEvent(const TGlobalOptions& o, const TWatchOptions& w)
{
    if (w.exec.empty()) {
        Complain("--test-event needs --exec PROGRAM: the program to try");
        return exitUsage;
    }
    if (w.targets.size() > 1) {
        Complain("--test-event takes one TARGET at most");
        return exitUsage;
    }
    TJournalEntry e;
    if (!TestTarget(o, w, e))
        return exitUsage;
    e.unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    e.kind = WATCH_TEST_EVENT;
    e.text = std::string("Test notification from sentrova-cli on ") + HostName() +
             ": nothing happened to the watchdog";

    signal(SIGPIPE, SIG_IGN);
    int out[2];
    if (pipe(out) != 0) {
        Complain(std::string("--test-event: ") + std::strerror(errno));
        return exitFailed;
    }
    std::string error;
    const pid_t pid = SpawnHook(w.exec, e, out[1], error);
    close(out[1]);
    if (pid <= 0) {
        close(out[0]);
        Complain("--exec " + w.exec + ": cannot run it: " + error);
        return exitFailed;
    }
    std::printf("sentrova-cli: running %s for a test event of %s\n", w.exec.c_str(),
                PrintableText(e.watchdog.empty() ? e.address : e.watchdog + " (" + e.address + ")").c_str());
    std::fflush(stdout);

    // The program's output as it comes, under watch's limit for one run.
    // What it leaves running in the background may hold the pipe open: the
    // run is over when the program has exited and its output is drained.
    const int64_t endMs = SteadyMs() + WATCH_EXEC_TIMEOUT_MS;
    bool killed = false;
    bool exited = false;
    int status = 0;
    for (bool open = true; open;) {
        if (!exited) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            exited = done == pid || (done < 0 && errno != EINTR);
        }
        if (!exited && SteadyMs() >= endMs) {
            kill(-pid, SIGKILL);
            killed = true;
            break;
        }
        struct pollfd p = {out[0], POLLIN, 0};
        const int ready = poll(&p, 1, exited ? 0 : 100);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0) {
            open = !exited;
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
            std::fflush(stdout);
        } else if (n == 0 || errno != EINTR) {
            open = false;
        }
    }
    close(out[0]);
    while (!exited && !killed) {
        const pid_t done = waitpid(pid, &status, 0);
        exited = done == pid || (done < 0 && errno != EINTR);
    }
    if (killed) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        std::printf("sentrova-cli: %s was still running after %d s: killed, as watch kills it\n", w.exec.c_str(),
                    WATCH_EXEC_TIMEOUT_MS / 1000);
        return exitFailed;
    }
    if (WIFSIGNALED(status)) {
        std::printf("sentrova-cli: %s ended by signal %d\n", w.exec.c_str(), WTERMSIG(status));
        return exitFailed;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    std::printf("sentrova-cli: %s exit status %d%s\n", w.exec.c_str(), code,
                code == 0 ? "" : " (watch would log it and go on)");
    return code == 0 ? exitOk : exitFailed;
}
