// `sentrova-cli watch --test-event`: the --exec program run once, as watch
// runs it, on an event of kind "test", so that a hook can be tried without a
// host hanging. Nothing is sent to the device and nothing is journaled.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "Journal.h"
#include "StatusFormat.h"
#include "Watch.h"
#include "WdTarget.h"
#include "platform/System.h"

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
    const std::string name = platform::HostName();
    return name.empty() ? "this machine" : name;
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
    e.unixMs = UnixMs();
    e.kind = WATCH_TEST_EVENT;
    e.text = std::string("Test notification from sentrova-cli on ") + HostName() +
             ": nothing happened to the watchdog";

    std::string error;
    intptr_t out[2];
    if (!MakeOutputPipe(out[0], out[1], error)) {
        Complain("--test-event: " + error);
        return exitFailed;
    }
    TChild child;
    const bool started = SpawnHook(w.exec, e, out[1], child, error);
    ClosePipeEnd(out[1]);
    if (!started) {
        ClosePipeEnd(out[0]);
        Complain("--exec " + w.exec + ": cannot run it: " + error);
        return exitFailed;
    }
    Out("sentrova-cli: running " + w.exec + " for a test event of " +
        PrintableText(e.watchdog.empty() ? e.address : e.watchdog + " (" + e.address + ")") + "\n");
    std::fflush(stdout);

    // The program's output as it comes, under watch's limit for one run.
    // What it leaves running in the background may hold the pipe open: the
    // run is over when the program has exited and its output is drained.
    const int64_t endMs = SteadyMs() + WATCH_EXEC_TIMEOUT_MS;
    bool killed = false;
    bool exited = false;
    TChildEnd status;
    for (bool open = true; open;) {
        if (!exited)
            exited = child.Ended(status) || !child.Running();
        if (!exited && SteadyMs() >= endMs) {
            child.Kill();
            killed = true;
            break;
        }
        char buffer[4096];
        const int n = ReadPipe(out[0], buffer, sizeof buffer, exited ? 0 : 100);
        if (n == -2)
            break;
        if (n == -1) {
            open = !exited;
            continue;
        }
        if (n > 0) {
            std::fwrite(buffer, 1, static_cast<size_t>(n), stdout);
            std::fflush(stdout);
        } else {
            open = false;
        }
    }
    ClosePipeEnd(out[0]);
    while (!exited && !killed && child.Running()) {
        exited = child.Wait(status);
    }
    if (killed) {
        Out("sentrova-cli: " + w.exec + " was still running after " + std::to_string(WATCH_EXEC_TIMEOUT_MS / 1000) +
            " s: killed, as watch kills it\n");
        return exitFailed;
    }
    if (status.signalled) {
        Out("sentrova-cli: " + w.exec + " ended by signal " + std::to_string(status.code) + "\n");
        return exitFailed;
    }
    const int code = status.code;
    Out("sentrova-cli: " + w.exec + " exit status " + std::to_string(code) +
        (code == 0 ? "" : " (watch would log it and go on)") + "\n");
    return code == 0 ? exitOk : exitFailed;
}
