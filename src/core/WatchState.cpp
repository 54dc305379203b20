// One watchdog's judgement and the events between two of its replies.
#include "WatchState.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

// The switch has no default, so that a compiler can warn when a new health is not named here. The
// final return serves only a value outside the enumeration.
const char* WatchHealthText(TWatchHealth health)
{
    switch (health) {
    case TWatchHealth::Waiting:
        return "Waiting";
    case TWatchHealth::OK:
        return "OK";
    case TWatchHealth::Stale:
        return "Stale";
    case TWatchHealth::Unreachable:
        return "Unreachable";
    case TWatchHealth::BadReply:
        return "Bad reply";
    case TWatchHealth::ResetsOff:
        return "Resets off";
    case TWatchHealth::NotTriggered:
        return "Not triggered";
    case TWatchHealth::Maintenance:
        return "Maintenance";
    case TWatchHealth::MaintenanceOverdue:
        return "Maintenance overdue";
    }
    return "?";
}

// WatchEventEntry stores these keys as the kind of a journal entry, so renaming one makes new
// entries differ from those already written.
const char* WatchEventKey(TWatchEventKind kind)
{
    switch (kind) {
    case TWatchEventKind::ResetsRose:
        return "resets_rose";
    case TWatchEventKind::TriggersStopped:
        return "triggers_stopped";
    case TWatchEventKind::TriggersBack:
        return "triggers_back";
    case TWatchEventKind::StopResetsOn:
        return "stop_resets_on";
    case TWatchEventKind::StopResetsOff:
        return "stop_resets_off";
    case TWatchEventKind::SettingsChanged:
        return "settings_changed";
    case TWatchEventKind::ContactLost:
        return "contact_lost";
    case TWatchEventKind::ContactBack:
        return "contact_back";
    case TWatchEventKind::CountersFell:
        return "counters_fell";
    case TWatchEventKind::MaintenanceOverdue:
        return "maintenance_overdue";
    }
    return "unknown";
}

// True for the kinds whose oldValue and newValue are readings of a counter. The stop-resets events
// carry 0 and 1 as a switch position, and the remaining kinds carry two zeros.
bool WatchEventHasCounts(TWatchEventKind kind)
{
    return kind == TWatchEventKind::ResetsRose || kind == TWatchEventKind::TriggersStopped ||
           kind == TWatchEventKind::TriggersBack || kind == TWatchEventKind::CountersFell;
}

// Only bad news notifies: a recovery, a switch or a changed setting does not.
bool WatchEventNotifies(TWatchEventKind kind)
{
    return kind == TWatchEventKind::ResetsRose || kind == TWatchEventKind::TriggersStopped ||
           kind == TWatchEventKind::ContactLost || kind == TWatchEventKind::MaintenanceOverdue;
}

TJournalEntry WatchEventEntry(const TWatchEvent& ev, const std::string& name, const std::string& address,
                              int64_t unixMs, const TMaintenanceCover* cover)
{
    TJournalEntry e;
    e.unixMs = unixMs;
    e.watchdog = name;
    e.address = address;
    e.kind = WatchEventKey(ev.kind);
    e.text = ev.text;
    e.hasCounts = WatchEventHasCounts(ev.kind);
    // Copied for every kind; hasCounts tells a reader whether the two numbers are counter
    // readings.
    e.oldValue = ev.oldValue;
    e.newValue = ev.newValue;
    // `cover` may be null, and then even an overdue event goes without its maintenance note. The
    // note's result is replaced, because this entry reports the maintenance as overdue whatever
    // Note() put there.
    if (ev.kind == TWatchEventKind::MaintenanceOverdue && cover != nullptr) {
        e.maintenance = cover->Note();
        e.maintenance.result = "overdue";
    }
    return e;
}

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Results are cut at 255 characters. Text of open length, such as an error or a reason, is
    // therefore joined on with + by the callers and not passed through here.
    char buf[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

const char* OnOff(bool on)
{
    return on ? "on" : "off";
}

}  // namespace

// Leaves status, replies and lastReplyMs alone, so the next good reply is compared with the last
// good one, across the gap: a reset that happened during an outage still shows as a rise.
void TWatchState::FeedFailure(const TWdOutcome& outcome)
{
    lastErrorText = outcome.text;
    // An entry that is never polled is not a device out of contact.
    pollFailed = pollFailed || outcome.error != TWdError::Unusable;
    // Stops at the maximum instead of wrapping to 0, which would make a long outage look like no
    // failure at all in Judge.
    if (outcome.error != TWdError::Unusable && failedPolls < UINT32_MAX)
        ++failedPolls;
    // The connection is tested first, so BadReply is recorded only for a peer that was reached.
    // Connected with any other error counts as NoReply, which FailedHealth turns into Stale.
    if (!outcome.connected)
        lastAttempt = Attempt::Unreachable;
    else if (outcome.error == TWdError::BadReply)
        lastAttempt = Attempt::BadReply;
    else
        lastAttempt = Attempt::NoReply;
}

// Resets that rose, counts that fell.
void TWatchState::CounterEvents(const TWDGStatus& was, const TWDGStatus& now, std::vector<TWatchEvent>& events)
{
    // A rise from 3 to 5 is one event carrying both values, not two events. The unacknowledged
    // mark stays set through later replies, however quiet they are.
    if (now.resetsCount > was.resetsCount) {
        events.push_back({TWatchEventKind::ResetsRose,
                          Format("Resets rose from %" PRIu32 " to %" PRIu32, was.resetsCount, now.resetsCount),
                          was.resetsCount, now.resetsCount});
        unacknowledged = true;
    }
    // Nothing else shows a clear from outside, or a device that started
    // over: the counts that went down, with both values; the resets count
    // carries old and new when it fell, else the triggers count.
    const bool resetsFell = now.resetsCount < was.resetsCount;
    const bool triggersFell = now.triggersCount < was.triggersCount;
    // Independent of the rise above: resets 3 to 4 with triggers 900 to 10 gives both a ResetsRose
    // and a CountersFell event, the latter carrying 900 and 10.
    if (resetsFell || triggersFell) {
        std::string fell;
        // With both counts down the text reads "resets 5 -> 0, triggers 900 -> 12", and the
        // event's two values are then 5 and 0.
        if (resetsFell)
            fell = Format("resets %" PRIu32 " -> %" PRIu32, was.resetsCount, now.resetsCount);
        if (triggersFell)
            fell += Format("%striggers %" PRIu32 " -> %" PRIu32, resetsFell ? ", " : "", was.triggersCount,
                           now.triggersCount);
        events.push_back({TWatchEventKind::CountersFell,
                          "Counters fell: " + fell + " (cleared, or the device restarted)",
                          resetsFell ? was.resetsCount : was.triggersCount,
                          resetsFell ? now.resetsCount : now.triggersCount});
    }
}

// Triggers are the host's heartbeat: their rising is no news, their
// standing still is. A fall (counters_fell) starts the still time over.
void TWatchState::TriggerEvents(const TWDGStatus& was, const TWDGStatus& now, int64_t atMs,
                                std::vector<TWatchEvent>& events)
{
    if (now.triggersCount > was.triggersCount) {
        if (triggersStopped)
            events.push_back({TWatchEventKind::TriggersBack,
                              Format("Triggers back: the count moved from %" PRIu32 " to %" PRIu32,
                                     was.triggersCount, now.triggersCount),
                              was.triggersCount, now.triggersCount});
        // From here on a standstill can count as stopped. A host whose triggers were never seen to
        // rise raises no such event, however long its count stands.
        triggersRose = true;
        triggersStopped = false;
        triggersSameSinceMs = atMs;
        triggersSameReplies = 1;
    } else if (now.triggersCount < was.triggersCount) {
        // Only the still time starts over. triggersStopped keeps its value, so a host already
        // judged stopped stays so until its count rises.
        triggersSameSinceMs = atMs;
        triggersSameReplies = 1;
    } else {
        // The reply that brought the current value counts as the first. Both enough replies and
        // enough time are required, so two polls far apart do not prove a standstill by
        // themselves, nor do many in quick succession.
        ++triggersSameReplies;
        const int64_t still = atMs - triggersSameSinceMs;
        if (triggersRose && !triggersStopped && triggersSameReplies >= TRIGGERS_STOPPED_REPLIES &&
            still >= stoppedSpanMs) {
            // Set once per standstill, which keeps the event from repeating with each reply; only
            // a rise clears it. A count last moved at 10000 ms and still the same at 70000 ms is
            // reported as 60 s.
            triggersStopped = true;
            events.push_back({TWatchEventKind::TriggersStopped,
                              Format("Triggers stopped at %" PRIu32 ": not triggered for %" PRId64
                                     " s, the host may have hung",
                                     now.triggersCount, still / 1000),
                              now.triggersCount, now.triggersCount});
        }
    }
}

// Stop resets switched, settings changed.
void TWatchState::SwitchEvents(const TWDGStatus& was, const TWDGStatus& now, std::vector<TWatchEvent>& events) const
{
    // By meaning, not by byte: 0 to 2 is off to off, no event. A
    // maintenance's own switching is said by its own lines; its end's
    // may show after its record went.
    const bool maintained = hasCover || ((coveredAtLastReply || endReplies > 0) && !now.StopResetsOn());
    // Once the cover is gone, only a switch to off is put down to the maintenance's end. A switch
    // to on at that point is still reported, as somebody else's doing.
    if (now.StopResetsOn() != was.StopResetsOn() && !maintained)
        events.push_back(now.StopResetsOn()
                             ? TWatchEvent{TWatchEventKind::StopResetsOn,
                                           "Stop resets switched on: the host will not be reset", 0, 1}
                             : TWatchEvent{TWatchEventKind::StopResetsOff, "Stop resets switched off", 1, 0});
    // All changed settings of one reply go into a single event, for example "trigger time 1000 ->
    // 2000 ms; beeping on -> off". A maintenance does not silence these.
    std::string changes;
    auto note = [&changes](const std::string& what) { changes += (changes.empty() ? "" : "; ") + what; };
    if (now.triggerTime != was.triggerTime)
        note(Format("trigger time %" PRIu32 " -> %" PRIu32 " ms", was.triggerTime, now.triggerTime));
    if (now.resetTime != was.resetTime)
        note(Format("reset time %" PRIu32 " -> %" PRIu32 " ms", was.resetTime, now.resetTime));
    if (now.BeepingOn() != was.BeepingOn())
        note(Format("beeping %s -> %s", OnOff(was.BeepingOn()), OnOff(now.BeepingOn())));
    if (!changes.empty())
        events.push_back({TWatchEventKind::SettingsChanged, "Settings changed: " + changes, 0, 0});
}

// Takes the outcome of one poll and returns what changed since the reply before it. Failures
// return no events here; Evaluate reports lost contact from the state they leave behind.
std::vector<TWatchEvent> TWatchState::Feed(const TWdOutcome& outcome)
{
    std::vector<TWatchEvent> events;
    if (!outcome.Ok()) {
        if (outcome.error != TWdError::Cancelled)  // cancelled: we stopped asking; says nothing of the device
            FeedFailure(outcome);
        return events;
    }
    const TWDGStatus& now = outcome.status;
    // `status` still holds the previous reply here. The first reply has nothing to be compared
    // with, so it gives no events and only starts the still time of the triggers.
    if (replies > 0) {
        CounterEvents(status, now, events);
        TriggerEvents(status, now, outcome.atMs, events);
        SwitchEvents(status, now, events);
    } else {
        triggersSameSinceMs = outcome.atMs;
        triggersSameReplies = 1;
    }
    // Must follow SwitchEvents, which needs to know whether the reply before this one was covered.
    coveredAtLastReply = hasCover;
    // Counts down the replies after a maintenance's end that still show resets stopped. While any
    // are left, SwitchEvents takes a switch to off as the maintenance's own; when they are used
    // up, a later one is reported again.
    if (hasCover || !now.StopResetsOn())
        endReplies = 0;  // covered, or back on: the end's switch has been seen
    else if (endReplies > 0)
        --endReplies;
    // Replaced only after the three comparisons above, which would otherwise compare the reply
    // with itself.
    status = now;
    ++replies;
    lastReplyMs = outcome.atMs;
    lastAttempt = Attempt::Replied;
    lastErrorText.clear();
    failedPolls = 0;
    return events;
}

// Meant for a last attempt that failed: an attempt that got a reply would also come out as Stale.
TWatchHealth TWatchState::FailedHealth() const
{
    if (lastAttempt == Attempt::Unreachable)
        return TWatchHealth::Unreachable;
    if (lastAttempt == Attempt::BadReply)
        return TWatchHealth::BadReply;
    return TWatchHealth::Stale;
}

// Judges from the stored state without changing it. With lostAfter above 0 failed polls decide and
// the two time arguments play no part; with 0 the time since the last reply decides. For lostAfter
// 3, two failures in a row leave the health as the last status gives it, and the third makes it a
// failure.
TWatchHealth TWatchState::Judge(int64_t nowMs, int64_t periodMs) const
{
    if (lostAfter > 0) {
        // By its own polls: the last few failed, or it never answered and
        // one failed (an unusable entry included).
        if (lastAttempt != Attempt::None && lastAttempt != Attempt::Replied &&
            (replies == 0 || failedPolls >= lostAfter))
            return FailedHealth();
        if (replies == 0)
            return TWatchHealth::Waiting;
    } else {
        if (lastAttempt == Attempt::Unreachable || lastAttempt == Attempt::BadReply)
            return FailedHealth();
        // Before the first reply the silence is measured from the start of watching. With a period
        // of 5000 ms the health turns Stale after more than 10000 ms; at exactly 10000 it does
        // not.
        const int64_t since = replies > 0 ? lastReplyMs : watchingSinceMs;
        if (nowMs - since > 2 * periodMs)
            return TWatchHealth::Stale;
        if (replies == 0)
            return TWatchHealth::Waiting;
    }
    // A hung host is the bigger news, stop resets or not.
    if (triggersStopped)
        return TWatchHealth::NotTriggered;
    // Resets that are on mean OK even under a maintenance, so a cover shows only while resets are
    // really stopped.
    if (!status.StopResetsOn())
        return TWatchHealth::OK;
    if (overdue)
        return TWatchHealth::MaintenanceOverdue;
    return hasCover ? TWatchHealth::Maintenance : TWatchHealth::ResetsOff;
}

// Sets or ends the maintenance that covers this watchdog; null means none. The record is copied,
// so the caller's need not outlive the call.
void TWatchState::SetMaintenance(const TMaintenanceCover* c)
{
    // overId names a maintenance JudgeMaintenance has already finished with. Without this test the
    // same record, handed in again, would cover the watchdog anew.
    if (c == nullptr || c->id == overId) {
        // Only the step from covered to uncovered starts the countdown, so repeated calls with
        // null do not keep renewing it.
        if (hasCover)
            endReplies = MAINTENANCE_END_REPLIES;
        hasCover = false;
        overdue = false;
        return;
    }
    // Another maintenance starts with a clean mark; the same one handed in again stays overdue.
    if (!hasCover || cover.id != c->id)
        overdue = false;
    hasCover = true;
    cover = *c;
}

// Sets the overdue mark that Judge reads, so it has to run before Evaluate for the health of the
// same round to show it. nowMs is compared with reply times and nowUnixMs with the planned end;
// the two clocks must not be mixed.
std::vector<TWatchEvent> TWatchState::JudgeMaintenance(int64_t nowMs, int64_t nowUnixMs, int64_t periodMs)
{
    std::vector<TWatchEvent> events;
    if (!hasCover)
        return events;
    // A planned end gets one period of grace: with a period of 5000 ms it has passed 5000 ms after
    // the planned time. Without a planned end, the holder being gone ends it.
    const bool ended =
        cover.plannedEndUnixMs != 0 ? nowUnixMs >= cover.plannedEndUnixMs + periodMs : cover.holderGone;
    // Only a device that answers now says whether resets are still stopped.
    const bool answering = replies > 0 && lastAttempt == Attempt::Replied &&
                           (lostAfter > 0 || nowMs - lastReplyMs <= 2 * periodMs);
    if (!ended || !answering)
        return events;
    if (!status.StopResetsOn() || cover.foundStopped) {
        // Turned back, or stopped before it began and meant to stay so: the
        // maintenance no longer speaks for this watchdog.
        overId = cover.id;
        hasCover = false;
        overdue = false;
        return events;
    }
    overdue = true;
    // The mark above is set again on every call, but the event is given once for each maintenance.
    if (overdueId == cover.id)
        return events;
    overdueId = cover.id;
    std::string text = "Maintenance overdue: ";
    if (cover.plannedEndUnixMs != 0)
        text += "planned to end at " + LocalClockText(cover.plannedEndUnixMs, nowUnixMs);
    else
        text += "its holder is gone";
    if (!cover.reason.empty())
        text += " (" + cover.reason + ")";
    text += ", started by " + cover.by + "; resets are still stopped";
    events.push_back({TWatchEventKind::MaintenanceOverdue, text, 0, 0});
    return events;
}

// Judges the watchdog and adds an event when contact is lost or comes back. It compares with the
// previous call through inContact and contactLost, so the events depend on it being called
// regularly.
TWatchHealth TWatchState::Evaluate(int64_t nowMs, int64_t periodMs, std::vector<TWatchEvent>& events)
{
    const TWatchHealth health = Judge(nowMs, periodMs);
    // Contact means the device's own status could be judged, even when that status is bad.
    // Waiting, Stale, Unreachable and BadReply are the ones left out.
    const bool contact = health == TWatchHealth::OK || health == TWatchHealth::ResetsOff ||
                         health == TWatchHealth::NotTriggered || health == TWatchHealth::Maintenance ||
                         health == TWatchHealth::MaintenanceOverdue;
    const std::string failure = lastAttempt == Attempt::BadReply ? "bad reply: " + lastErrorText : lastErrorText;
    if (inContact && !contact && health != TWatchHealth::Waiting) {
        // Having been in contact implies an earlier reply, so lastReplyMs is a real time here.
        std::string why = health == TWatchHealth::Stale
                              ? Format("no valid reply for %" PRId64 " s", (nowMs - lastReplyMs) / 1000)
                              : failure;
        // Gives, for example, "no valid reply for 30 s (3 polls in a row failed, the last: ...)".
        // The last error is added only for Stale, since the other failures already begin with it.
        if (lostAfter > 1)
            why += Format(" (%u polls in a row failed", failedPolls) +
                   (health == TWatchHealth::Stale && !lastErrorText.empty() ? ", the last: " + lastErrorText : "") +
                   ")";
        events.push_back({TWatchEventKind::ContactLost, "Contact lost: " + why, 0, 0});
        contactLost = true;
    } else if (!inContact && !contact && !contactLost && replies == 0 && pollFailed) {
        // A wrong port or a dead host in the list would otherwise say nothing
        // for as long as it is watched.
        events.push_back(
            {TWatchEventKind::ContactLost, "Contact lost: " + failure + " (no reply since watching began)", 0, 0});
        // Keeps the message from repeating on each call while there is still no reply, and lets a
        // later first reply be reported as contact back.
        contactLost = true;
    } else if (!inContact && contact && contactLost) {
        // Reached only after a reported loss, so a watchdog that answers from the start raises no
        // event.
        events.push_back({TWatchEventKind::ContactBack, "Contact back", 0, 0});
        contactLost = false;
    }
    inContact = contact;
    return health;
}

void TReplyWait::Requested(int64_t nowMs)
{
    // Further requests keep the first one's time; otherwise steady polling would push the start
    // forward and the wait would never become overdue.
    if (waiting)
        return;
    waiting = true;
    sinceMs = nowMs;
}

// Gives the whole seconds waited once the limit is reached, and -1 both before that and when no
// request is open. A period of 0 or less selects the fixed limit, as there is no period to
// multiply.
int64_t TReplyWait::OverdueSeconds(int64_t nowMs, int64_t periodMs) const
{
    if (!waiting)
        return -1;
    const int64_t limit = periodMs > 0 ? REPLY_PERIODS_LIMIT * periodMs : REPLY_SINGLE_LIMIT_MS;
    const int64_t waited = nowMs - sinceMs;
    return waited >= limit ? waited / 1000 : -1;
}
