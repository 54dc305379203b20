/*
 * Polls a set of watchdogs until told to stop and turns what changes into printed lines and hook
 * runs. RunWatch checks the hook program and resolves the targets before it takes over the stop
 * signals and hands the targets to a TFleet. From then on each pass of its loop takes one round
 * from TFleet::Tick, which Report prints and passes to the THookRunner. The loop ends on a stop
 * signal, noted in a flag by the handler, or when output can no longer be written, and the exit
 * status tells the two apart.
 */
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

#include "Clock.h"
#include "Fleet.h"
#include "HookQueue.h"
#include "Journal.h"
#include "StatusFormat.h"
#include "WdTarget.h"
#include "platform/System.h"

namespace {

// Zero means no signal yet, as signal numbers are positive. A volatile sig_atomic_t is what the
// language allows a handler to write and the main loop to read.
volatile std::sig_atomic_t stopSignal = 0;

// Only stores the number: printing, locking or allocating is not allowed in a signal handler.
// RunWatch sees the value at its next loop test and does the stopping itself.
void OnStopSignal(int sig)
{
    stopSignal = sig;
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
    // A list cut short is not fatal: the complaint is printed and the entries that were read are
    // still used.
    if (!list.cutShort.empty())
        Complain(list.cutShort);
    std::vector<TWdTarget> targets;
    // An unusable entry of the list is skipped with a complaint, so that it does not keep the
    // others from being watched. A target named on the command line that does not resolve ends the
    // command instead.
    if (w.targets.empty()) {
        for (const TWdEntry& e : list.entries) {
            const std::string problem = EndpointProblem(e.address, e.port);
            if (!problem.empty()) {
                Complain("not watching \"" + PrintableText(e.name) + "\": " + problem);
                continue;
            }
            targets.push_back({e.name, e.address, static_cast<uint16_t>(e.port), true, ""});
        }
        // Also reached when the list has entries but each one was skipped above.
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
        // The size is read before the push, so with an empty `out` the keys are 1, 2, 3 in the
        // order of `targets`. A watchdog named twice gets two keys.
        watched.key = out.size() + 1;
        watched.name = t.fromList ? t.name : std::string();  // for the journal: empty for a bare HOST:PORT
        watched.host = t.host;
        watched.port = t.port;
        out.push_back(std::move(watched));
    }
    return exitOk;
}

// Flushes after each line, so that a reader on a pipe gets an event when it happens and a full
// disk or closed pipe is noticed at once, not at exit.
bool Print(const std::string& line)
{
    return platform::WriteText(stdout, line) && std::fflush(stdout) == 0;
}

}  // namespace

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
    // The &= does not short-circuit: after a failed print the remaining events of the round still
    // reach the hooks, and the false result ends the loop afterwards.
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
    // Done first, so that a program that cannot be used is refused at the start and not at the
    // first event. A --test-event run passes through this check too.
    if (!w.exec.empty()) {
        const std::string problem = HookProblem(w.exec);
        if (!problem.empty()) {
            Complain("--exec " + problem + "; nothing was watched");
            return exitUsage;
        }
    }
    if (w.testEvent)
        return RunTestEvent(o, w);
    std::vector<TFleetTarget> targets;
    // exitOk is 0, so success falls through and any other status becomes the exit status.
    if (const int status = Resolve(o, w, targets))
        return status;
    CatchStopSignals();

    TFleetOptions options;
    // Rounded to whole milliseconds and kept at 1 or more, so that neither time becomes zero: 2.5
    // s gives 2500, while 0.0004 s would round to 0 and gives 1.
    options.period = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(w.periodSeconds * 1000.0)));
    options.timeout = std::chrono::milliseconds(std::max<int64_t>(1, std::llround(o.timeoutSeconds * 1000.0)));
    options.lostAfter = w.lostAfter;
    options.triggersStoppedSpanMs = std::llround(w.stoppedAfterSeconds * 1000.0);
    TFleet fleet(options);
    THookRunner hooks(w.exec, w.execParallel, Complain, "--exec", "sentrova-cli is ending");
    fleet.SetTargets(targets);
    char every[32];
    std::snprintf(every, sizeof every, "%g", options.period.count() / 1000.0);
    Complain("watching " + std::to_string(targets.size()) + (targets.size() == 1 ? " watchdog" : " watchdogs") +
             " every " + every + " s; events also go to " +
             (fleet.Journal().Path().empty() ? std::string("no journal") : fleet.Journal().Path()));

    bool outputLost = false;
    // Both conditions are tested between rounds, so a round already taken is reported in full
    // before the loop ends. The pause of a pass is the hook wait, not the poll period.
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
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned. The copy of the pointer in the lambda given to `commands` keeps them alive until
    // the run.
    auto watch = std::make_shared<TWatchOptions>();
    CLI::App* watchCmd = app.add_subcommand(
        "watch", "Poll watchdogs until SIGTERM/SIGINT; print one line per event, append it to the event journal");
    watchCmd->add_option("TARGET", watch->targets, "Watchdog names or HOST:PORT (default: every one of the list)")
        ->type_name("");
    watchCmd->add_flag("--json", watch->json, "Print each event as the journal's JSON object");
    // The empty description removes CLI11's own range text from the help. The bounds are written
    // out in the option's text instead, so the two have to be changed together.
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
