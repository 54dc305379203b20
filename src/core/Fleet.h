// The fleet being watched: every watchdog a program watches, polled in the
// background, each judged by its own polls (TWatchState), the events between
// two replies written to the journal in one batch per round, the running
// maintenances followed through their records and the lines other programs
// journal. The Overview (on its timer), `sentrova-cli watch` and the shared
// service all watch through this one unit, so an event is decided by one
// piece of code everywhere.
//
// Threads: one thread drives the fleet (Tick, Rows, Row, Record, FeedOutcome,
// Acknowledge). Snapshot, EventsAfter, WaitForEvents, Subscribe, SetTargets
// and the setters may be called from any thread; Rows()/Row() references stay
// valid on the driving thread until it or another thread sets targets.
#ifndef SENTROVA_FLEET_H
#define SENTROVA_FLEET_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Journal.h"
#include "MaintenanceRecord.h"
#include "Poller.h"
#include "WatchState.h"

struct TFleetTarget {
    uint64_t key = 0;   // the caller's lasting name for it (a list entry's serial, a position); never 0
    std::string name;   // in the journal; empty for a bare HOST:PORT
    std::string host;
    uint16_t port = 0;
    // Not empty: the entry cannot be polled (EndpointProblem); it is judged
    // Unreachable with this text, never polled and never said out of contact.
    std::string problem;
    // False: polled by nobody here; the owner feeds its replies (FeedOutcome),
    // as the window's link does for the watchdog it is connected to.
    bool polled = true;
};

// One watchdog as the fleet knows it.
struct TFleetRow {
    TFleetTarget target;
    std::string address;  // HostPortText(host, port): what the journal and the maintenance records name
    TWatchState state;
    TWatchHealth health = TWatchHealth::Waiting;
    int64_t lastReplyUnixMs = 0;  // wall time of the last valid reply; 0: none yet
    bool replyOverdue = false;    // the owner's own rule found its reply overdue (SetReplyOverdue)
};

// One event as recorded: the fleet's own (journaled by it, or not when the
// journal cannot be written) or a maintenance line another program journaled
// about a watchdog of this fleet.
struct TFleetEvent {
    uint64_t seq = 0;   // 1, 2, ... in the order recorded, per fleet
    uint64_t key = 0;   // the watchdog's key; 0 when no row has its address any more
    TJournalEntry entry;
    bool followed = false;  // read from the journal (another program wrote it), not written here
    bool notifies = false;  // worth a desktop notification (WatchEventNotifies)
};

// What one round did.
struct TFleetRound {
    std::vector<TFleetEvent> events;  // recorded this round, in order
    bool changed = false;             // a reply came or a judgement changed
    bool healthChanged = false;       // a judgement changed
    bool firstReplies = false;        // a watchdog answered for the first time
    // The journal could not be written this round after it could before (the
    // events are recorded all the same; said once until it is written
    // again); the text says why. journalBack: it failed before and was
    // written this round.
    bool journalFailed = false;
    bool journalBack = false;
    std::string journalError;
};

// Every row at one moment, for readers on other threads.
struct TFleetSnapshot {
    uint64_t generation = 0;  // goes up with every change a reader could see
    int64_t steadyMs = 0;     // when it was taken (LastReplyMs() and the like count on this clock)
    int64_t unixMs = 0;
    int64_t periodMs = 0;
    unsigned lostAfter = 0;
    uint64_t lastSeq = 0;  // the newest event recorded when it was taken
    std::vector<TFleetRow> rows;  // in the targets' order
};

// What the poller did so far, for the benchmark and the service's own metrics.
struct TFleetCounters {
    uint64_t polls = 0;      // poll results taken
    uint64_t latePolls = 0;  // of them, started more than FLEET_LATE_MS after they were due
    int64_t latestMs = 0;    // the latest a poll started
};

// A poll that starts this much later than due counts as late: the machine's
// delay, never held against the device.
constexpr int64_t FLEET_LATE_MS = 500;
// The newest events kept in memory for EventsAfter (older ones are in the journal).
constexpr size_t FLEET_RECENT_EVENTS = 10000;

struct TFleetOptions {
    std::chrono::milliseconds period{10000};
    std::chrono::milliseconds timeout{2000};  // each poll's connect and exchange, each
    unsigned lostAfter = LOST_AFTER_DEFAULT;
    int64_t triggersStoppedSpanMs = TRIGGERS_STOPPED_SPAN_MS;
    // Where the journal is; empty: no journal (events are recorded in memory only).
    std::string journalDirectory = TJournal::DefaultDirectory();
    // Where the maintenance records are.
    std::string stateDirectory = StateDirectory();
};

class TFleet {
public:
    explicit TFleet(TFleetOptions options = TFleetOptions());
    ~TFleet();  // Stop()
    TFleet(const TFleet&) = delete;
    TFleet& operator=(const TFleet&) = delete;

    // The watchdogs to watch, in the order to show them. A row whose key,
    // host and port stay keeps what it knows; a new one is polled at once.
    void SetTargets(const std::vector<TFleetTarget>& targets);
    void SetPeriod(std::chrono::milliseconds period);
    void SetTimeout(std::chrono::milliseconds timeout);
    void SetLostAfter(unsigned polls);  // 1..LOST_AFTER_MAX
    void SetTriggersStoppedSpan(int64_t ms);
    // From now on every event carries the id `base` + its seq, in the journal
    // too: a server's clients ask for events after an id, across its restarts.
    void SetEventIds(uint64_t base);
    TFleetOptions Options() const;

    // One round: the poll results that came, the judgements, the maintenances
    // followed, the round's events written to the journal in one go, then
    // handed to the subscribers (on this thread, outside any lock).
    TFleetRound Tick();
    TFleetRound Tick(int64_t nowMs, int64_t nowUnixMs);  // with the clocks given, for tests

    // A reply (or failure) of a watchdog that is not polled here; its events
    // go out with the next round.
    void FeedOutcome(uint64_t key, const TWdOutcome& outcome);
    // The owner's own rule for an unpolled watchdog says its reply is overdue:
    // an answering one is judged Stale.
    void SetReplyOverdue(uint64_t key, bool overdue);
    // Lines the owner writes itself (its own maintenances): journaled with the
    // next round's events, and not followed back from the journal.
    void Record(const std::vector<TJournalEntry>& entries);
    // A maintenance this owner holds: its lines come through Record, never
    // followed back from the journal; the records are read again at the next round.
    void OwnMaintenance(const std::string& id);
    // Maintenance records changed here: read them again at the next round.
    void MaintenancesChanged();

    void Acknowledge(uint64_t key);
    void AcknowledgeAll();
    void RefreshNow();  // every watchdog polled now
    // Cancels the polls in flight and joins the poller's threads; prompt.
    // What was recorded and not journaled yet is journaled now.
    void Stop();

    // On the driving thread.
    const std::vector<TFleetRow>& Rows() const { return rows; }
    const TFleetRow* Row(uint64_t key) const;
    // Index in Rows(); -1 for none.
    long IndexOf(uint64_t key) const;
    const TJournal& Journal() const { return journal; }
    TMaintenanceRegistry& Registry() { return registry; }
    TPoller& Poller() { return poller; }

    // From any thread. The snapshot is shared until the next change.
    std::shared_ptr<const TFleetSnapshot> Snapshot() const;
    // Events are readable here once journaled. The kept events after `seq`,
    // at most `max`; `missed`: events after
    // `seq` no longer kept in memory (read them from the journal).
    std::vector<TFleetEvent> EventsAfter(uint64_t seq, size_t max, uint64_t* missed = nullptr) const;
    // Waits until an event after `seq` is recorded or `timeout` passed (or Stop); true when one was.
    bool WaitForEvents(uint64_t seq, std::chrono::milliseconds timeout) const;
    uint64_t LastSeq() const;
    TFleetCounters Counters() const;

    // Called with each round's events on the driving thread once they are
    // journaled (not when a round has none). It must not call Tick; the rest
    // it may. After Unsubscribe returns, a call under way may still end.
    using TSubscriber = std::function<void(const std::vector<TFleetEvent>&)>;
    uint64_t Subscribe(TSubscriber subscriber);
    void Unsubscribe(uint64_t id);

private:
    // All but WriteJournal and Publish with `lock` held.
    void UpdatePollTargets();
    void TakeResults(int64_t nowMs, int64_t nowUnixMs, TFleetRound& round);
    void Feed(TFleetRow& row, const TWdOutcome& outcome, int64_t nowMs, int64_t nowUnixMs, TFleetRound& round);
    void Judge(int64_t nowMs, int64_t nowUnixMs, TFleetRound& round);
    void FollowCovers(int64_t nowMs);
    void FollowLines(TFleetRound& round);
    void Add(const TFleetRow& row, const std::vector<TWatchEvent>& events, int64_t nowUnixMs, TFleetRound& round);
    void Add(uint64_t key, TJournalEntry entry, bool followed, bool notifies, TFleetRound& round);
    void WriteJournal(const std::vector<TJournalEntry>& entries, TFleetRound& round);
    void Publish(const TFleetRound& round);

    mutable std::mutex lock;  // guards everything below but the poller (which has its own)
    mutable std::condition_variable eventsCame;
    TFleetOptions options;
    TPoller poller;
    TJournal journal;
    TMaintenanceRegistry registry;
    std::unique_ptr<TJournalFollower> follower;

    std::vector<TFleetRow> rows;
    std::unordered_map<uint64_t, size_t> rowByKey;
    std::unordered_map<std::string, std::vector<size_t>> rowsByAddress;
    TFleetRound pending;              // what FeedOutcome and Record brought, for the next round
    std::vector<std::string> ownIds;  // maintenances whose lines this owner writes
    std::vector<TJournalEntry> unjournaled;            // the round's, for WriteJournal
    bool journalFailing = false;

    std::unordered_map<std::string, TMaintenanceCover> covers;  // by address
    uint64_t coversRead = UINT64_MAX;
    int64_t coversAtMs = 0;
    bool coversDue = true;  // the rows' covers are set again at the next round
    bool anyCovered = false;

    std::deque<TFleetEvent> recent;  // the newest FLEET_RECENT_EVENTS journaled
    uint64_t seq = 0;                // the last given out
    bool numbered = false;           // SetEventIds
    uint64_t idBase = 0;
    uint64_t published = 0;          // the last journaled
    uint64_t generation = 1;
    mutable std::shared_ptr<const TFleetSnapshot> snapshot;
    TFleetCounters counters;
    std::map<uint64_t, TSubscriber> subscribers;
    uint64_t subscriberIds = 0;
    bool stopped = false;
};

#endif
