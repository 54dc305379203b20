// One maintenance driven from an event loop.
#include "MaintenanceHolder.h"

#include <algorithm>

#include "Clock.h"
#include "WdTarget.h"

// Builds watchdogs, record.targets, started and lastEnd in parallel, so one index means the same
// watchdog in all four. The constructor leaves the phase at Starting with a job running, and the
// job's results are taken up by a later Poll.
TMaintenanceHolder::TMaintenanceHolder(const char* program, const std::vector<TMaintenanceWatchdog>& list,
                                       int64_t plannedEndUnixMs, const std::string& reason,
                                       std::chrono::milliseconds timeout_, TMaintenanceRegistry& registry_,
                                       const std::string& user)
    : registry(registry_), watchdogs(list), timeout(timeout_)
{
    const int64_t now = UnixMs();
    record = NewMaintenance(program, now);
    if (!user.empty())
        record.user = user;
    record.reason = reason;
    record.plannedEndUnixMs = plannedEndUnixMs;
    std::vector<std::string> addresses;
    std::vector<TResetsSwitchJob::Item> items;
    for (const TMaintenanceWatchdog& w : watchdogs) {
        record.targets.push_back({w.name, HostPortText(w.host, w.port), false});
        addresses.push_back(record.targets.back().address);
        items.push_back({w.host, w.port, true});
        // Pushing the vector's own size gives 0, 1, 2 and so on: the first job works on every
        // target in record order. Later jobs may cover only some of them.
        jobTargets.push_back(jobTargets.size());
    }
    started.resize(watchdogs.size());
    lastEnd.resize(watchdogs.size());
    // The record first: whoever sees resets stopped also sees why.
    registry.Sweep(addresses);
    std::string error;
    registry.Save(record, error);
    job = std::make_unique<TResetsSwitchJob>(std::move(items), timeout);
}

// For Resume alone: it sets up neither record nor job, so Resume must fill the record and the
// parallel vectors and set the phase before anyone polls.
TMaintenanceHolder::TMaintenanceHolder(TMaintenanceRegistry& registry_, std::chrono::milliseconds timeout_)
    : registry(registry_), timeout(timeout_)
{
}

std::unique_ptr<TMaintenanceHolder> TMaintenanceHolder::Resume(TMaintenance m, std::chrono::milliseconds timeout,
                                                               TMaintenanceRegistry& registry)
{
    if (m.abandoned)
        return nullptr;
    std::unique_ptr<TMaintenanceHolder> h(new TMaintenanceHolder(registry, timeout));
    std::vector<TMaintenanceTarget> kept;
    for (const TMaintenanceTarget& t : m.targets) {
        TMaintenanceWatchdog w;
        w.name = t.watchdog;
        // An address that does not parse is dropped from watchdogs, kept and started alike.
        // Skipping it in only one of them would shift the indexes and switch the wrong watchdog
        // later.
        if (!ParseHostPort(t.address, w.host, w.port))
            continue;
        h->watchdogs.push_back(w);
        kept.push_back(t);
        // What its start did, as far as the record tells: one found stopped
        // stays so; any other was stopped by it and goes back.
        TResetsSwitch sw;
        sw.answered = true;
        sw.foundStopped = t.foundStopped;
        sw.sent = !t.foundStopped;
        sw.result = t.foundStopped ? TResetsSwitch::Result::Already : TResetsSwitch::Result::Switched;
        h->started.push_back(sw);
    }
    if (kept.empty())
        return nullptr;
    m.targets = kept;
    // Comes before Save, so that the record on disk names this live process. Otherwise HolderState
    // would still find the old holder, call it gone, and a Sweep could take the targets away.
    HoldInThisProcess(m);
    h->record = m;
    h->lastEnd.resize(kept.size());
    // Running without a job: the next Poll goes straight to the check of the planned end, so a
    // maintenance that ran out in the meantime ends there.
    h->phase = Phase::Running;
    std::string error;
    registry.Save(h->record, error);
    return h;
}

TMaintenanceHolder::~TMaintenanceHolder() = default;

bool TMaintenanceHolder::SetPlannedEnd(int64_t plannedEndUnixMs)
{
    if (endRequested || (phase != Phase::Starting && phase != Phase::Running))
        return false;
    record.plannedEndUnixMs = plannedEndUnixMs;
    std::string error;
    registry.Save(record, error);
    return true;
}

// Only notes the wish; Poll acts on it. The first cause stays: after End("SIGTERM") a second call
// with another text changes nothing.
void TMaintenanceHolder::End(const std::string& why)
{
    if (endRequested || phase == Phase::Done)
        return;
    endRequested = true;
    endedBy = why;
}

void TMaintenanceHolder::LeaveStopped(const std::string& why)
{
    End(why);
    // Set even when End returned early. If resets are already being turned back, the job in flight
    // runs on, and leave then decides what happens to the watchdogs that did not answer.
    leave = true;
}

TActionRecord TMaintenanceHolder::Stamped(TActionRecord r, size_t i) const
{
    r.program = record.program;
    r.watchdog = record.targets[i].watchdog;
    r.address = record.targets[i].address;
    return r;
}

// Writes the journal and the audit line from the same target, result and cause. A null sw means
// that nothing was switched back and resets stay stopped.
void TMaintenanceHolder::Ended(TLines& lines, size_t i, const TResetsSwitch* sw)
{
    const int64_t now = UnixMs();
    lines.journal.push_back(MaintenanceEndedEntry(record, record.targets[i], sw, endedBy, now));
    lines.audit.push_back(Stamped(MaintenanceEndAction(record, record.targets[i], sw, endedBy), i));
}

// Each watchdog that this maintenance stopped goes back; one found stopped,
// or every one when resets are to stay stopped, is only said to end.
void TMaintenanceHolder::BeginEnd(TLines& lines)
{
    pending.clear();
    for (size_t i = 0; i < record.targets.size(); ++i) {
        const TResetsSwitch& s = started[i];
        // Goes by what was sent, not by what succeeded. After a failed start of three, where one
        // was switched, one was found stopped and one could not be read, only the first is
        // pending; the second gets an end line, and the third gets none because nothing was done
        // to it.
        if (s.sent && !leave) {
            pending.push_back(i);  // unacknowledged, it may have been applied all the same
        } else if (s.result == TResetsSwitch::Result::Already || (s.sent && leave) ||
                   (s.Ok() && !startFailed)) {
            Ended(lines, i, nullptr);
        }
    }
    if (pending.empty()) {
        Finish(lines);
        return;
    }
    std::vector<TResetsSwitchJob::Item> items;
    // The new job numbers its items from 0, so jobTargets keeps the way back. With pending {1, 4},
    // result 1 belongs to target 4.
    jobTargets = pending;
    for (size_t i : pending)
        items.push_back({watchdogs[i].host, watchdogs[i].port, false});
    job = std::make_unique<TResetsSwitchJob>(std::move(items), timeout);
    phase = Phase::Ending;
}

void TMaintenanceHolder::Finish(TLines&)
{
    std::string error;
    registry.Remove(record.id, error);
    phase = Phase::Done;
}

// Ends the holding without success: the record is saved again under its old id, marked abandoned
// and cut down to the watchdogs still stopped. HolderState then reports it gone although this
// process lives on, and Resume refuses it.
void TMaintenanceHolder::GiveUp(TLines& lines, int64_t nowUnixMs)
{
    TMaintenance left = record;
    left.abandoned = true;
    left.targets.clear();
    for (size_t i : pending) {
        Ended(lines, i, &lastEnd[i]);
        left.targets.push_back(record.targets[i]);
        stillStopped.push_back(record.targets[i].watchdog.empty() ? record.targets[i].address
                                                                  : record.targets[i].watchdog);
    }
    // Kept for the watchers: nobody ends it now, so it turns overdue.
    if (left.plannedEndUnixMs == 0 || left.plannedEndUnixMs > nowUnixMs)
        left.plannedEndUnixMs = nowUnixMs;
    std::string error;
    registry.Save(left, error);
    pending.clear();
    phase = Phase::Done;
}

TMaintenanceHolder::TLines TMaintenanceHolder::Poll(int64_t nowUnixMs)
{
    TLines lines;
    // A job is taken up only when all its items are through, so a slow watchdog delays the lines
    // of the whole round but never the caller.
    if (phase == Phase::Done || (job && !job->Done()))
        return lines;
    if (job) {
        const std::vector<TResetsSwitch> results = job->Results();
        job.reset();
        if (phase == Phase::Starting) {
            bool all = true;
            for (size_t i = 0; i < results.size(); ++i) {
                started[i] = results[i];
                record.targets[i].foundStopped = results[i].result == TResetsSwitch::Result::Already;
                lines.journal.push_back(MaintenanceStartedEntry(record, record.targets[i], results[i], nowUnixMs));
                lines.audit.push_back(Stamped(MaintenanceStartAction(record, results[i]), i));
                all &= results[i].Ok();
            }
            std::string error;
            registry.Save(record, error);  // with what each watchdog was found in
            // Without a failure, control falls through to the Running branch below, so an End
            // asked for during the start takes effect in this same Poll.
            phase = Phase::Running;
            if (!all) {
                startFailed = true;
                leave = false;  // what a failed start switched always goes back
                endedBy = MAINTENANCE_END_START_FAILED;
                BeginEnd(lines);
                return lines;
            }
        } else if (phase == Phase::Ending) {
            std::vector<size_t> still;
            for (size_t k = 0; k < results.size(); ++k) {
                const size_t i = jobTargets[k];
                if (results[k].Ok()) {
                    Ended(lines, i, &results[k]);
                } else {
                    // Kept for GiveUp, whose "still stopped" line quotes the error of the latest
                    // attempt.
                    lastEnd[i] = results[k];
                    still.push_back(i);
                }
            }
            pending = still;
            if (pending.empty()) {
                Finish(lines);
                return lines;
            }
            // Set at the first failure and not moved by later ones, so the retry limit counts from
            // there. A steady clock is used so that a change of the wall clock neither shortens
            // nor stretches it.
            if (phase != Phase::Retrying && firstFailure == Clock::time_point())
                firstFailure = Clock::now();
            nextTry = Clock::now() + std::chrono::seconds(MAINTENANCE_RETRY_SECONDS);
            phase = Phase::Retrying;
        }
    }

    if (phase == Phase::Running) {
        if (!endRequested && record.plannedEndUnixMs != 0 && nowUnixMs >= record.plannedEndUnixMs) {
            endRequested = true;
            endedBy = MAINTENANCE_END_DURATION;
        }
        if (endRequested)
            BeginEnd(lines);
    } else if (phase == Phase::Retrying) {
        // Also reached in the Poll that just saw the failure. With leave or givingUp set the end
        // comes at once; otherwise nextTry still lies ahead and this Poll starts no new job.
        if (leave) {
            for (size_t i : pending)
                Ended(lines, i, nullptr);
            pending.clear();
            Finish(lines);
        } else if (givingUp ||
                   Clock::now() - firstFailure >= std::chrono::seconds(MAINTENANCE_RETRY_LIMIT_SECONDS)) {
            GiveUp(lines, nowUnixMs);
        } else if (Clock::now() >= nextTry) {
            std::vector<TResetsSwitchJob::Item> items;
            jobTargets = pending;
            for (size_t i : pending)
                items.push_back({watchdogs[i].host, watchdogs[i].port, false});
            job = std::make_unique<TResetsSwitchJob>(std::move(items), timeout);
            // Back to Ending, so the results of the retry go through the same branch as those of
            // the first attempt, and pending shrinks with each watchdog that answers.
            phase = Phase::Ending;
        }
    }
    return lines;
}
