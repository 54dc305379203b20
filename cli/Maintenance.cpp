/*
 * Keeps automatic resets stopped on one or more watchdogs for a set time or while a command runs,
 * then puts back what it changed. AddMaintenanceCommand must run before the parse, since it sets
 * the command's own words aside; RunMaintenanceCommand then hands the request to the server or to
 * a local TRun. TRun::Run resolves the targets, saves a record, stops resets with Start, waits in
 * Hold and undoes the stop with Restore, even when Start failed halfway. The signal handler shares
 * two counters with these steps, which poll them.
 */
#include "Maintenance.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "Clock.h"
#include "Audit.h"
#include "ChildProcess.h"
#include "Config.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "ServerCommands.h"
#include "StatusFormat.h"
#include "WdSession.h"
#include "WdTarget.h"

namespace {

// Written by the handler and polled by Start, Hold and Run. A later signal replaces an earlier
// one, so this holds the latest, and 0 means that none has arrived.
volatile std::sig_atomic_t lastSignal = 0;
volatile std::sig_atomic_t interrupts = 0;  // SIGINTs so far: the second one stops the retries

// Only stores to sig_atomic_t variables here: a handler may interrupt any code, so printing,
// allocating or talking to a watchdog must stay in the loops that poll these values.
void OnSignal(int sig)
{
    lastSignal = sig;
    if (sig == SIGINT)
        interrupts = interrupts + 1;
}

// Flushes after each line, so that progress also shows at once when stdout is a pipe or a file and
// the maintenance goes on for hours.
void Say(const std::string& line)
{
    Out(line + "\n");
    std::fflush(stdout);
}

// One watchdog and what this run did to it. Start sets `ours`, Check may set `resumedElsewhere`,
// and Restore decides from the two: only a target that is ours and was not resumed elsewhere is
// sent the switch back.
struct TTarget {
    TWdTarget target;
    std::unique_ptr<TWdSession> session;
    // The outcome of Start's switch. It keeps its default when Start ended before reaching this
    // watchdog.
    TResetsSwitch start;
    bool ours = false;              // we sent stop resets on: it goes back at the end
    bool resumedElsewhere = false;  // someone else turned resets back on meanwhile
    // Limits the complaint to one per silent spell: Check sets it at the first missed answer and
    // clears it when the watchdog answers again.
    bool noAnswerSaid = false;
    std::string Name() const { return PrintableText(target.name); }
};

// One maintenance from start to end, for a single call of Run. The options and the command are
// held by reference and must outlive it. After Run has filled the record, record.targets[i]
// describes targets[i], and Start, Restore and Conclude rely on the two staying in step.
class TRun {
public:
    TRun(const TGlobalOptions& o, const TMaintenanceCommand& c) : options(o), command(c) {}
    int Run();

private:
    int Resolve();  // an exit status
    bool Start();
    void Hold();
    void Check();
    void Draw(bool final);
    bool Restore(const std::string& endedBy, const std::string& cause);
    void Conclude(bool restored);
    void Journal(const TJournalEntry& e);
    std::string Names() const;
    std::string ReasonText() const { return command.reason.empty() ? "" : " (" + command.reason + ")"; }

    const TGlobalOptions& options;
    const TMaintenanceCommand& command;
    std::vector<TTarget> targets;
    TMaintenance record;
    TMaintenanceRegistry registry;
    TJournal journal{TJournal::DefaultDirectory()};
    bool journalFailed = false;
    int64_t seconds = 0;  // --for; 0: none
    int64_t startMs = 0;  // steady
    bool tty = false;
    TChild child;
    int status = 0;        // the exit status so far
    std::string endedBy;   // why it ended
    std::string cause;     // the same for the end lines
    std::vector<size_t> stillStopped;  // after Restore: the watchdogs it could not turn back
};

// Turns the command's words into targets without contacting a watchdog, so a misspelt name ends
// the run before anything has been stopped.
int TRun::Resolve()
{
    std::string path;
    std::string error;
    TWdListFile list;
    if (!SettingsPathFor(options.config, options.executablePath, path, error)) {
        Complain(error);
        return exitUsage;
    }
    if (!ReadWatchdogList(path, list, error)) {
        Complain(error);
        return exitFailed;
    }
    // The timeout is rounded to whole milliseconds and kept at 1 or more: 2.5 s gives 2500, while
    // 0.0002 s rounds to 0 and becomes 1.
    const long long ms = std::llround(options.timeoutSeconds * 1000.0);
    for (const std::string& text : command.targets) {
        TTarget t;
        if (ResolveTarget(text, list, t.target, error) != TTargetError::None) {
            Complain(error);
            return exitUsage;
        }
        // Duplicates are found by address and not by the word typed, because a list name and a
        // HOST:PORT can mean the same watchdog. A second entry would find resets stopped by the
        // first and report them as stopped before the maintenance.
        const std::string address = HostPortText(t.target.host, t.target.port);
        bool twice = false;
        for (const TTarget& other : targets)
            twice |= HostPortText(other.target.host, other.target.port) == address;
        if (twice)
            continue;  // named twice (or by name and address): one maintenance of it
        t.session = std::make_unique<TWdSession>(t.target.host, t.target.port, std::chrono::milliseconds(ms < 1 ? 1 : ms));
        targets.push_back(std::move(t));
    }
    return exitOk;
}

// A journal that cannot be written does not stop the maintenance. The complaint comes once per run
// of failures, and a successful write arms it again.
void TRun::Journal(const TJournalEntry& e)
{
    if (journal.Append(e)) {
        journalFailed = false;
        return;
    }
    if (!journalFailed)
        Complain("the event journal cannot be written: " + journal.ErrorText());
    journalFailed = true;
}

std::string TRun::Names() const
{
    // Keeps the status line short: three watchdogs are listed by name, four become "4 watchdogs".
    if (targets.size() > 3)
        return std::to_string(targets.size()) + " watchdogs";
    std::string names;
    for (const TTarget& t : targets)
        names += (names.empty() ? "" : ", ") + t.Name();
    return names;
}

// For each watchdog in turn: the status, then stop resets on alone and read
// back. The first that does not take it ends the start: nothing more is sent
// and what was switched goes back.
bool TRun::Start()
{
    for (size_t i = 0; i < targets.size(); ++i) {
        TTarget& t = targets[i];
        // Looked at before each watchdog, so a signal during a slow switch keeps the remaining
        // ones from being stopped. Run then restores those already switched.
        if (lastSignal != 0)
            return false;
        t.start = SwitchResets(*t.session, true);
        t.ours = t.start.sent;  // even unacknowledged it may have been applied
        // Remembers that resets were stopped before this run. Run saves the record again after a
        // full start, so that this reaches the stored copy too.
        record.targets[i].foundStopped = t.start.result == TResetsSwitch::Result::Already;
        // Audit and journal are written before the result is tested, so a refused or unanswered
        // attempt leaves a trace as well.
        TActionRecord audit = MaintenanceStartAction(record, t.start);
        Audit(t.target, audit);
        Journal(MaintenanceStartedEntry(record, record.targets[i], t.start, UnixMs()));
        if (!t.start.Ok()) {
            Say(t.Name() + ": resets not stopped: " + PrintableText(t.start.error));
            return false;
        }
    }
    return true;
}

// Redraws one terminal line in place: the carriage return goes to its start and the escape
// sequence clears it. With `final` it only clears, which Check and Run use before printing
// ordinary lines. Output that is not a terminal gets nothing.
void TRun::Draw(bool final)
{
    if (!tty)
        return;
    if (final) {
        std::fputs("\r\033[K", stdout);
        std::fflush(stdout);
        return;
    }
    std::string line = Names() + ": resets stopped, ";
    // Whole seconds, rounded down: with --for 90 and 61.4 s gone, elapsed is 61 and the line says
    // 29 s are left.
    const int64_t elapsed = (SteadyMs() - startMs) / 1000;
    if (seconds > 0)
        line += DurationText(seconds - elapsed) + " left";
    else
        line = Names() + ": resets stopped while the command runs, " + DurationText(elapsed) + " so far";
    line += ReasonText();
    Out("\r\033[K" + PrintableText(line));
    std::fflush(stdout);
}

// Every minute: has someone else turned resets back on? Then it is theirs.
void TRun::Check()
{
    for (TTarget& t : targets) {
        // Watchdogs found stopped at the start are not asked: this run did not stop them and will
        // not switch them back. One already resumed elsewhere stays given up, even if its resets
        // are stopped again later.
        if (!t.ours || t.resumedElsewhere)
            continue;
        TWDGStatus s;
        const bool ok = t.session->GetStatus(s);
        t.session->Close();  // a connection idle for a minute may not survive the next
        if (!ok) {
            if (!t.noAnswerSaid)
                Complain(t.Name() + ": no answer at the check (" + PrintableText(t.session->ErrorText()) +
                         "); asked again in a minute");
            t.noAnswerSaid = true;
            continue;
        }
        t.noAnswerSaid = false;
        if (!s.StopResetsOn()) {
            // Clears the status line first, or the message would be printed onto the end of it.
            Draw(true);
            Say(t.Name() + ": resets were turned back on by someone else; the maintenance leaves them so");
            t.resumedElsewhere = true;
        }
    }
}

// Until the time is up, the command exits or a signal arrives.
void TRun::Hold()
{
    // Works on the steady clock, so setting the system time neither shortens nor stretches the
    // maintenance. Without --for the end lies at INT64_MAX and only the command or a signal ends
    // the wait.
    const int64_t endMs = seconds > 0 ? startMs + seconds * 1000 : INT64_MAX;
    int64_t nextCheck = startMs + MAINTENANCE_CHECK_SECONDS * 1000;
    int64_t drawn = 0;
    for (;;) {
        // The order of the tests decides when several ends meet: signal, then command, then time.
        // Ctrl+C usually reaches the command as well, and testing the signal first gives 128 + 2 =
        // 130 whatever status the command left with.
        if (lastSignal != 0) {
            endedBy = SignalName(lastSignal);
            cause = endedBy + " arrived";
            status = 128 + lastSignal;
            return;
        }
        TChildEnd end;
        if (child.Ended(end)) {
            endedBy = MAINTENANCE_END_COMMAND;
            if (!end.signalled) {
                status = end.code;
                cause = "the command exited with status " + std::to_string(status);
            } else {
                status = 128 + end.code;
                cause = "the command was ended by " + SignalName(end.code);
            }
            return;
        }
        const int64_t now = SteadyMs();
        if (now >= endMs) {
            endedBy = MAINTENANCE_END_DURATION;
            cause = "its time is up";
            status = exitOk;
            return;
        }
        if (now >= nextCheck) {
            Check();
            // Advances from the planned time and not from `now`, so slow checks don't push the
            // later ones back.
            nextCheck += MAINTENANCE_CHECK_SECONDS * 1000;
        }
        // The loop turns about ten times a second to notice signals and the command's end quickly,
        // but the line is redrawn at most once a second.
        if (now - drawn >= 1000) {
            Draw(false);
            drawn = now;
        }
        Nap(100);
    }
}

// Each watchdog back to the state found at the start. One that does not
// answer is asked again every few seconds, for a while; a second SIGINT
// stops that. False when any is still stopped.
bool TRun::Restore(const std::string& ended, const std::string& why)
{
    // First pass: targets needing a switch back go to `pending`, while the others are reported and
    // journaled at once. These are the ones resumed elsewhere and the ones found stopped, for
    // which `sw` stays null because nothing is sent. A stop that was sent but not acknowledged is
    // pending too, as it may have taken effect.
    std::vector<TTarget*> pending;
    for (size_t i = 0; i < targets.size(); ++i) {
        TTarget& t = targets[i];
        if (t.ours && !t.resumedElsewhere) {
            pending.push_back(&t);
            continue;
        }
        if (!t.start.Ok() && !t.ours)
            continue;  // never stopped: the start failed before it
        const TResetsSwitch* sw = nullptr;
        TResetsSwitch takenOver;
        if (t.resumedElsewhere) {
            takenOver.result = TResetsSwitch::Result::TakenOver;
            sw = &takenOver;
            Say(t.Name() + ": resets left as someone else set them during the maintenance");
        } else {
            Say(t.Name() + ": resets left stopped, as they were before the maintenance");
        }
        Audit(t.target, MaintenanceEndAction(record, record.targets[i], sw, ended));
        Journal(MaintenanceEndedEntry(record, record.targets[i], sw, ended, UnixMs()));
    }
    // Finds a target's index from its address, for `last` and record.targets. This and the
    // pointers in `pending` hold only while `targets` does not grow or move, so nothing may be
    // added to it after Resolve.
    auto indexOf = [this](const TTarget* t) { return static_cast<size_t>(t - targets.data()); };

    const int64_t giveUpMs = SteadyMs() + MAINTENANCE_RETRY_LIMIT_SECONDS * 1000;
    bool toldRetry = false;
    bool toldAgain = false;
    // The latest attempt for each target, kept so that the retry message and the final lines can
    // give the most recent error.
    std::vector<TResetsSwitch> last(targets.size());
    for (;;) {
        std::vector<TTarget*> still;
        for (TTarget* t : pending) {
            t->session->Close();  // a fresh connection: the old one may be long dead
            const TResetsSwitch sw = SwitchResets(*t->session, false);
            last[indexOf(t)] = sw;
            if (!sw.Ok()) {
                still.push_back(t);
                continue;
            }
            const size_t i = indexOf(t);
            Say(t->Name() + (sw.result == TResetsSwitch::Result::Switched ? ": resets back on (" + why + ")"
                                                                          : ": resets were back on already"));
            Audit(t->target, MaintenanceEndAction(record, record.targets[i], &sw, ended));
            Journal(MaintenanceEndedEntry(record, record.targets[i], &sw, ended, UnixMs()));
        }
        // Only the failures go into the next round; a watchdog that is back is not contacted
        // again. The time limit is tested only while waiting, so each pending one gets at least
        // one attempt.
        pending.swap(still);
        if (pending.empty())
            return true;
        if (!toldRetry) {
            for (TTarget* t : pending)
                Say(t->Name() + ": resets not back on yet: " + PrintableText(last[indexOf(t)].error));
            Say("trying again every " + std::to_string(MAINTENANCE_RETRY_SECONDS) + " s for up to " +
                DurationText(MAINTENANCE_RETRY_LIMIT_SECONDS) + " (Ctrl+C twice stops trying)");
            toldRetry = true;
        }
        bool stop = false;
        // Waits in steps of 100 ms so that a second Ctrl+C takes effect soon instead of after the
        // full pause.
        for (int waited = 0; waited < MAINTENANCE_RETRY_SECONDS * 1000 && !stop; waited += 100) {
            Nap(100);
            // When SIGINT ended the maintenance, that press is already counted and one more is
            // enough, so this hint is left out. After any other end, the first press only brings
            // the hint and the second stops the retries.
            if (interrupts == 1 && !toldAgain && ended != "SIGINT") {
                Say("Ctrl+C again stops trying: resets then stay stopped");
                toldAgain = true;
            }
            stop = interrupts >= 2 || SteadyMs() >= giveUpMs;
        }
        if (stop)
            break;
    }
    for (TTarget* t : pending) {
        const size_t i = indexOf(t);
        stillStopped.push_back(i);
        const TResetsSwitch& sw = last[i];
        Say(t->Name() + ": resets still stopped: " + PrintableText(sw.error));
        Audit(t->target, MaintenanceEndAction(record, record.targets[i], &sw, ended));
        Journal(MaintenanceEndedEntry(record, record.targets[i], &sw, ended, UnixMs()));
    }
    return false;
}

// The record goes with the maintenance; one that left resets stopped stays
// for watch and the Overview: nobody ends it now, so it turns overdue at
// once, for the watchdogs still stopped.
void TRun::Conclude(bool restored)
{
    std::string error;
    if (restored) {
        registry.Remove(record.id, error);
        return;
    }
    TMaintenance left = record;
    left.abandoned = true;
    left.targets.clear();
    for (size_t i : stillStopped)
        left.targets.push_back(record.targets[i]);
    const int64_t now = UnixMs();
    // An end that is unset or still ahead is pulled back to now; one already past is kept, so the
    // time overdue counts from the planned end.
    if (left.plannedEndUnixMs == 0 || left.plannedEndUnixMs > now)
        left.plannedEndUnixMs = now;
    if (!registry.Save(left, error))
        Complain("the maintenance's record cannot be kept for watch and the Overview: " + error);
}

int TRun::Run()
{
    if (!command.duration.empty()) {
        std::string error;
        if (!ParseDuration(command.duration, seconds, error)) {
            Complain("--for: " + error);
            return exitUsage;
        }
    }
    if (command.duration.empty() && !command.commandGiven) {
        Complain("a maintenance needs an end: --for or a command; to stop resets for good use set --stop-resets on");
        return exitUsage;
    }
    if (command.commandGiven && command.run.empty()) {
        Complain("nothing to run after --");
        return exitUsage;
    }
    // Relies on exitOk being zero: any other status ends the run here, before signals are hooked
    // or a record is saved.
    if (const int status = Resolve())
        return status;

    // Hooked before the first watchdog is switched. From here a stop signal is noted and leads
    // through Restore, where its default action would kill the process and leave resets stopped.
    OnStopSignals(OnSignal, true);
    tty = OutputIsTerminal();

    const int64_t nowUnix = UnixMs();
    record = NewMaintenance("sentrova-cli", nowUnix);
    record.reason = command.reason;
    record.plannedEndUnixMs = seconds > 0 ? nowUnix + seconds * 1000 : 0;
    std::vector<std::string> addresses;
    for (const TTarget& t : targets) {
        // The name is kept only for a target from the settings list; one given by address is
        // recorded by address alone. The `false` is foundStopped, which Start fills in.
        record.targets.push_back({t.target.fromList ? t.target.name : std::string(),
                                  HostPortText(t.target.host, t.target.port), false});
        addresses.push_back(record.targets.back().address);
    }
    // The record first: whoever sees resets stopped also sees why.
    registry.Sweep(addresses);
    std::string error;
    if (!registry.Save(record, error))
        Complain("the maintenance is not recorded for the Overview and watch: " + error);

    // A failed start still goes through Restore and Conclude, since earlier watchdogs may already
    // be stopped. SIGTERM during the start gives 128 + 15 = 143 if all could be put back;
    // otherwise the status is exitFailed.
    if (!Start()) {
        const bool signalled = lastSignal != 0;
        const std::string ended = signalled ? SignalName(lastSignal) : MAINTENANCE_END_START_FAILED;
        const bool restored = Restore(ended, signalled ? ended + " arrived" : "switched back");
        Conclude(restored);
        Complain(signalled ? "ended by " + ended + " while starting; nothing was run"
                           : "the maintenance did not start; nothing was run");
        return restored && signalled ? 128 + lastSignal : exitFailed;
    }
    registry.Save(record, error);  // with what each watchdog was found in
    // The duration counts from here, after the last watchdog took the stop, so slow answers during
    // the start don't use it up.
    startMs = SteadyMs();
    for (const TTarget& t : targets) {
        if (t.start.result == TResetsSwitch::Result::Already)
            Say(t.Name() + ": resets were stopped already; they stay stopped after the maintenance");
        else if (!tty)
            Say(t.Name() + ": resets stopped until " +
                (seconds > 0 ? LocalClockText(record.plannedEndUnixMs, UnixMs()) : std::string("the command ends")) +
                ReasonText());
    }

    if (command.commandGiven) {
        TChildOptions options;
        options.defaultHangUp = true;
        std::string why;
        if (!child.Start(command.run, options, why)) {
            Complain("cannot run " + PrintableText(command.run[0]) + ": " + why);
            // Setting endedBy skips Hold but not Restore: resets are stopped by now and must come
            // back although the command never ran. 127 is the status shells use for a command that
            // was not found.
            endedBy = MAINTENANCE_END_COMMAND;
            cause = "the command could not be run";
            status = 127;
        }
    }
    if (endedBy.empty())
        Hold();
    Draw(true);
    // A signal from the terminal reached the command too: give it a moment
    // to end before saying that it goes on.
    for (int waited = 0; child.Running() && endedBy != MAINTENANCE_END_DURATION && waited < 500; waited += 50) {
        // At most ten naps of 50 ms. The loop is skipped when the time ran out, because then the
        // command was sent no signal and is expected to go on.
        TChildEnd end;
        if (!child.Ended(end))
            Nap(50);
    }
    if (child.Running())
        Complain(endedBy == MAINTENANCE_END_DURATION
                     ? "the maintenance's time is up: resets come back now; the command goes on"
                     : "resets come back now; the command (pid " + std::to_string(child.Pid()) + ") was not stopped");

    // Resets come back before the wait below, so a command that outlives --for doesn't keep them
    // stopped.
    const bool restored = Restore(endedBy, cause);
    Conclude(restored);

    // The time ran out first: the command keeps the terminal, and is waited
    // for; its status is the answer. A signal ends the wait (not the command).
    while (child.Running() && endedBy == MAINTENANCE_END_DURATION) {
        TChildEnd end;
        if (child.Wait(end)) {
            // Replaces the exitOk that Hold set when the time ran out; a command killed by signal
            // 9 gives 137.
            status = end.signalled ? 128 + end.code : end.code;
        } else if (lastSignal != 0 || !child.Running()) {
            if (lastSignal != 0)
                status = 128 + lastSignal;
            break;
        }
    }
    // A watchdog left stopped outweighs the command's own success: the caller gets exitFailed even
    // if the command exited with 0.
    return restored ? status : exitFailed;
}

}  // namespace

// Returns how many leading words of argv belong to the parser: the index of the splitting "--", or
// argc when there is none. The options write straight into `m`, which must therefore live through
// the parse.
int AddMaintenanceCommand(CLI::App& app, TMaintenanceCommand& m, int argc, char** argv)
{
    m.command = app.add_subcommand(
        "maintenance",
        "Stop resets for a time (--for) or while a command runs (-- COMMAND), then turn them back whatever ends it");
    m.command->add_option("TARGET", m.targets, "Watchdog names or HOST:PORT")->type_name("");
    m.command->add_option("--for", m.duration, "How long: 90 (seconds), 90s, 30m, 2h or 1h30m")
        ->type_name("DURATION");
    m.command->add_option("--reason", m.reason, "Why, for the journal, the audit trail and the Overview")
        ->type_name("TEXT");
    m.command->add_option("--until", m.until, "With --server: the end, 14:30 or an ISO time")->type_name("TIME");
    m.command->add_option("--at", m.at, "With --server: the start, 02:00 or an ISO time (default now)")
        ->type_name("TIME");
    m.command->add_option("--every", m.every, "With --server: again daily, or weekly:mon,thu (needs --at)")
        ->type_name("daily|weekly:DAYS");
    m.command->add_flag("--list", m.list, "With --server: the server's maintenances and schedules");
    m.command->add_option("--end", m.end, "With --server: end the maintenance (or cancel the schedule) ID now")
        ->type_name("ID");
    m.command->footer(
        "Usage: sentrova-cli maintenance TARGET... (--for DURATION | -- COMMAND [ARGS...]) [--reason TEXT]\n"
        "With both, resets come back at whichever ends first (the command is not stopped). Resets that were\n"
        "stopped before stay stopped. Ends also on SIGINT, SIGTERM and SIGHUP. Exit status: the command's,\n"
        "0 after the duration, 128+N after signal N; 1 when a watchdog did not take the stop or could not be\n"
        "turned back (asked again every 5 s for up to 10 minutes; Ctrl+C twice stops that).");

    // CLI11 would take the command's words for targets: everything from the
    // first "--" after the command's name is set aside here.
    int at = -1;
    // Looks for the command's name as the first word without a leading dash. The values of
    // --config and --timeout are stepped over, so a settings file called "maintenance" is not
    // mistaken for it.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--config" || a == "--timeout") {
            ++i;
            continue;
        }
        if (a == "maintenance")
            at = i;
        if (a.rfind("-", 0) != 0)
            break;
    }
    if (at < 0)
        return argc;
    // Only the first "--" splits; later ones belong to the command. For "sentrova-cli --timeout 5
    // maintenance db -- make all", `at` is 3, the result is 5 and `run` holds "make" and "all". A
    // "--" with nothing after it still sets commandGiven, which lets Run refuse the empty command.
    for (int i = at + 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--") == 0) {
            m.commandGiven = true;
            for (int j = i + 1; j < argc; ++j)
                m.run.emplace_back(argv[j]);
            return i;
        }
    return argc;
}

bool MaintenanceCommandGiven(const TMaintenanceCommand& m)
{
    // The pointer stays null until AddMaintenanceCommand has run, so asking earlier gives false.
    return m.command != nullptr && m.command->parsed();
}

int RunMaintenanceCommand(const TGlobalOptions& options, const TMaintenanceCommand& m)
{
    if (!options.server.empty()) {
        if (m.commandGiven) {
            Complain("maintenance -- COMMAND runs here, not on the server: give --for or --until with --server");
            return exitUsage;
        }
        if ((m.list || !m.end.empty()) && !m.targets.empty()) {
            Complain(std::string(m.list ? "--list" : "--end") + " takes no TARGET");
            return exitUsage;
        }
        if (!m.list && m.end.empty() && m.targets.empty()) {
            Complain("maintenance: name the watchdogs, or give --list or --end ID");
            return exitUsage;
        }
        // The braces fill the request by position, so their order must match its fields; most are
        // strings, and two swapped ones would still compile.
        return RunMaintenanceViaServer(options, {m.targets, m.duration, m.until, m.at, m.every, m.reason, m.list,
                                                 m.end});
    }
    // Server-only options are refused in a local run and not ignored: someone who typed --at would
    // otherwise have resets stopped right away.
    if (!m.until.empty() || !m.at.empty() || !m.every.empty() || m.list || !m.end.empty()) {
        Complain("--until, --at, --every, --list and --end are a server's: give --server URL (or SENTROVA_SERVER)");
        return exitUsage;
    }
    if (m.targets.empty()) {
        Complain("maintenance: name the watchdogs (TARGET...)");
        return exitUsage;
    }
    TRun run(options, m);
    return run.Run();
}
