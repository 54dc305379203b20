// What the Overview knows about one watchdog between polls: the last valid
// status, when it came, how the last attempt ended, and the judgement made
// from that ("OK", "Stale", ...). Two replies in a row are compared into
// events (resets rose, contact lost, ...); a triggers count that stops rising
// is one too: the host has hung. No toolkit, no network: fed with results,
// asked with a clock value.
#ifndef SENTROVA_WATCHSTATE_H
#define SENTROVA_WATCHSTATE_H

#include <cstdint>
#include <string>
#include <vector>

#include "GlobalData.h"
#include "Journal.h"
#include "MaintenanceRecord.h"
#include "WdSession.h"

enum class TWatchHealth {
    Waiting,      // nothing known yet
    OK,
    Stale,        // no valid reply: for more than twice the period, or in the last polls (SetLostAfter)
    Unreachable,  // the last attempt could not connect
    BadReply,     // the last attempt got only invalid frames
    ResetsOff,    // answering, with stop resets on
    NotTriggered,  // answering, but the host stopped triggering its watchdog
    Maintenance,   // answering, resets stopped by a maintenance that runs
    MaintenanceOverdue  // answering, resets still stopped after the maintenance's end
};

// The word shown for a judgement ("OK", "Stale", "Unreachable", "Bad reply",
// "Resets off", "Waiting", "Not triggered", "Maintenance", "Maintenance overdue").
const char* WatchHealthText(TWatchHealth health);

enum class TWatchEventKind {
    ResetsRose,
    TriggersStopped,
    TriggersBack,
    StopResetsOn,
    StopResetsOff,
    SettingsChanged,
    ContactLost,
    ContactBack,
    CountersFell,  // resets or triggers went down: cleared, or the device restarted
    MaintenanceOverdue
};

// Stable key of an event kind in the journal ("resets_rose", ...).
const char* WatchEventKey(TWatchEventKind kind);

struct TWatchEvent {
    TWatchEventKind kind;
    std::string text;       // one line for the operator
    uint64_t oldValue = 0;  // counters only
    uint64_t newValue = 0;
};

// The events that carry counter values (old, new).
bool WatchEventHasCounts(TWatchEventKind kind);
// The events worth a desktop notification: the host was reset, is about to
// be, or can no longer be seen.
bool WatchEventNotifies(TWatchEventKind kind);
// The journal's line for an event of watchdog `name` at `address`; an
// overdue maintenance's line carries `cover`'s note (the watchdog's
// TWatchState::Maintenance()).
TJournalEntry WatchEventEntry(const TWatchEvent& event, const std::string& name, const std::string& address,
                              int64_t unixMs, const TMaintenanceCover* cover = nullptr);

// Failed polls in a row after which contact is lost (SetLostAfter), by
// default and at most; the settings' "Options/LostAfter".
constexpr unsigned LOST_AFTER_DEFAULT = 2;
constexpr unsigned LOST_AFTER_MAX = 100;

// Replies after a maintenance's cover went in which its end's switch is not
// stop_resets_off.
constexpr unsigned MAINTENANCE_END_REPLIES = 2;

// A triggers count that stands still over this many replies in a row...
constexpr unsigned TRIGGERS_STOPPED_REPLIES = 3;
// ...spanning at least this long (by default) has stopped: the host hung.
constexpr int64_t TRIGGERS_STOPPED_SPAN_MS = 60000;

class TWatchState {
public:
    // `sinceMs`: when watching began; a watchdog that never answered is
    // judged stale from then.
    explicit TWatchState(int64_t sinceMs = 0) : watchingSinceMs(sinceMs) {}

    // How long the triggers count must stand still (over at least
    // TRIGGERS_STOPPED_REPLIES replies) before it counts as stopped.
    void SetTriggersStoppedSpan(int64_t ms) { stoppedSpanMs = ms; }

    // How contact is judged. 0 (the default): by the age of the last valid
    // reply (more than two periods is Stale) and by the last attempt alone,
    // for a watchdog whose replies come from elsewhere. N > 0: by its own
    // polls: contact is lost after N failed polls in a row, however late
    // they came (a poller's delay is never held against the device), and is
    // back at the first valid reply. One that never answered is lost at its
    // first failed poll either way.
    void SetLostAfter(unsigned polls) { lostAfter = polls; }
    unsigned LostAfter() const { return lostAfter; }
    // Polls that failed since the last valid reply.
    unsigned FailedPolls() const { return failedPolls; }

    // Takes one outcome of a status request; returns the events its reply makes against the
    // previous one. Contact changes come from Evaluate.
    std::vector<TWatchEvent> Feed(const TWdOutcome& outcome);

    // The judgement at `nowMs` for the polling period `periodMs`, plus the
    // contact-lost or contact-back event when the judgement crossed that line.
    // A watchdog that never answered loses contact at its first failed poll.
    TWatchHealth Evaluate(int64_t nowMs, int64_t periodMs, std::vector<TWatchEvent>& events);
    // The judgement without side effects.
    TWatchHealth Judge(int64_t nowMs, int64_t periodMs) const;

    // The maintenance that covers this watchdog now; null for none. Set
    // before each Feed: switching resets under a maintenance is its own news
    // (maintenance_started/_ended), not stop_resets_on/_off.
    void SetMaintenance(const TMaintenanceCover* cover);
    // Once a maintenance's planned end has passed by one period (one without
    // a planned end: once its holder is gone) while the device, answering,
    // still reports resets stopped, the maintenance is overdue: the
    // maintenance_overdue event, once per maintenance. A device seen with
    // resets back on after that end is no longer covered by it.
    std::vector<TWatchEvent> JudgeMaintenance(int64_t nowMs, int64_t nowUnixMs, int64_t periodMs);
    // The maintenance covering it, or null.
    const TMaintenanceCover* Maintenance() const { return hasCover ? &cover : nullptr; }
    bool MaintenanceOverdue() const { return overdue; }

    bool HasStatus() const { return replies > 0; }
    const TWDGStatus& Status() const { return status; }
    int64_t LastReplyMs() const { return lastReplyMs; }
    uint64_t Replies() const { return replies; }
    const std::string& LastErrorText() const { return lastErrorText; }

    // Resets rose and nobody has acknowledged it yet.
    bool Unacknowledged() const { return unacknowledged; }
    // The triggers count stopped rising and has not moved since.
    bool TriggersStopped() const { return triggersStopped; }
    void Acknowledge() { unacknowledged = false; }

private:
    enum class Attempt { None, Replied, NoReply, Unreachable, BadReply };

    TWatchHealth FailedHealth() const;  // the judgement once contact counts as lost
    void FeedFailure(const TWdOutcome& outcome);
    void CounterEvents(const TWDGStatus& was, const TWDGStatus& now, std::vector<TWatchEvent>& events);
    void TriggerEvents(const TWDGStatus& was, const TWDGStatus& now, int64_t atMs, std::vector<TWatchEvent>& events);
    void SwitchEvents(const TWDGStatus& was, const TWDGStatus& now, std::vector<TWatchEvent>& events) const;

    int64_t watchingSinceMs;
    unsigned lostAfter = 0;
    unsigned failedPolls = 0;
    TWDGStatus status;
    uint64_t replies = 0;
    int64_t lastReplyMs = 0;
    Attempt lastAttempt = Attempt::None;
    std::string lastErrorText;
    bool inContact = false;    // the last judgement was OK, Resets off or Not triggered
    bool contactLost = false;  // a contact-lost event was given and no contact-back yet
    bool pollFailed = false;   // a poll reached out and failed (not: cancelled, never tried)
    bool unacknowledged = false;
    // Triggers: the count rose at some point (so the host does trigger);
    // since when, and over how many replies, it has stood at its value.
    int64_t stoppedSpanMs = TRIGGERS_STOPPED_SPAN_MS;
    bool triggersRose = false;
    bool triggersStopped = false;
    int64_t triggersSameSinceMs = 0;
    unsigned triggersSameReplies = 0;
    // The maintenance covering it; whether one covered it at the previous
    // reply (its end's switch may come after its record went); the one
    // found overdue; the one seen over (its record may stay when its
    // holder died).
    bool hasCover = false;
    TMaintenanceCover cover;
    bool coveredAtLastReply = false;
    // Replies after a cover went in which resets going back on are still its
    // end's doing: a reply read before the switch may be taken after the
    // record went, and showed resets stopped without a cover.
    unsigned endReplies = 0;
    bool overdue = false;
    std::string overdueId;
    std::string overId;
};

// Whether a status request is still waiting for its reply, and for how long.
// The main window's "No reply for N s" note and the Overview's judgement of
// the linked watchdog follow this one rule: a request unanswered for
// REPLY_PERIODS_LIMIT periods (periodic requests on) or for
// REPLY_SINGLE_LIMIT_MS (a single request) is overdue.
constexpr int64_t REPLY_PERIODS_LIMIT = 3;
constexpr int64_t REPLY_SINGLE_LIMIT_MS = 10000;

class TReplyWait {
public:
    // A status request went out; the wait counts from the oldest unanswered one.
    void Requested(int64_t nowMs);
    // A valid status reply came (asked for or not): nothing waits any more.
    void Replied() { waiting = false; }
    void Reset() { waiting = false; }

    bool Waiting() const { return waiting; }
    // Whole seconds since the oldest unanswered request once that is past the
    // limit for `periodMs` (0: periodic requests off); -1 otherwise.
    int64_t OverdueSeconds(int64_t nowMs, int64_t periodMs) const;

private:
    bool waiting = false;
    int64_t sinceMs = 0;
};

#endif
