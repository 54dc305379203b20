// The fleet being watched: rows, their judgement, the round's events.
#include "Fleet.h"

#include <algorithm>
#include <utility>

#include "Clock.h"
#include "WdTarget.h"

namespace {

bool MaintenanceLine(const TJournalEntry& e)
{
    return e.kind == "maintenance_started" || e.kind == "maintenance_ended";
}

// The linked watchdog's replies say nothing of polls: judged by their age.
bool Answering(TWatchHealth h)
{
    // A judgement outside this list stays as it is when the owner calls the reply overdue.
    return h == TWatchHealth::OK || h == TWatchHealth::ResetsOff || h == TWatchHealth::Waiting ||
           h == TWatchHealth::Maintenance || h == TWatchHealth::MaintenanceOverdue;
}

}  // namespace

// The journal and the registry read the member, not the parameter, which has been moved from. This
// works because the class declares `options` before both.
TFleet::TFleet(TFleetOptions o)
    : options(std::move(o)), journal(options.journalDirectory), registry(options.stateDirectory)
{
    // At least 1, because 0 is what SetTargets hands to rows that are not polled here.
    options.lostAfter = std::clamp(options.lostAfter, 1u, LOST_AFTER_MAX);
    poller.SetPeriod(options.period);
    poller.SetTimeout(options.timeout);
    // From now on: what other programs journal about these watchdogs' maintenances.
    if (!journal.Path().empty())
        follower = std::make_unique<TJournalFollower>(journal.Path());
}

TFleet::~TFleet()
{
    Stop();
}

// ---- Targets and settings --------------------------------------------------------

void TFleet::SetTargets(const std::vector<TFleetTarget>& targets)
{
    std::lock_guard<std::mutex> g(lock);
    if (stopped)
        return;
    const int64_t now = SteadyMs();
    std::vector<TFleetRow> next;
    next.reserve(targets.size());
    for (const TFleetTarget& t : targets) {
        const auto old = rowByKey.find(t.key);
        // A new name or a change of who polls keeps the row's state; a change of host, port or
        // problem starts it afresh.
        if (old != rowByKey.end() && rows[old->second].target.host == t.host &&
            rows[old->second].target.port == t.port && rows[old->second].target.problem == t.problem) {
            next.push_back(std::move(rows[old->second]));
            next.back().target = t;
        } else {
            TFleetRow row;
            row.target = t;
            row.address = HostPortText(t.host, t.port);
            row.state = TWatchState(now);
            row.state.SetTriggersStoppedSpan(options.triggersStoppedSpanMs);
            // Such an entry is left out of the poll targets, so no result would ever bring this
            // failure; it is fed once, here.
            if (!t.problem.empty())
                row.state.Feed(TWdOutcome::Failure(TWdError::Unusable, t.problem));
            next.push_back(std::move(row));
        }
        TFleetRow& row = next.back();
        row.state.SetLostAfter(t.polled ? options.lostAfter : 0);
        // SetReplyOverdue ignores polled rows, so a mark left from the time the owner fed this row
        // could not be cleared any more.
        if (t.polled)
            row.replyOverdue = false;
    }
    // References and pointers from Rows() and Row() end here. Both indexes hold positions in this
    // vector, so they are rebuilt before the lock is released. Several rows may share one address,
    // hence a list of positions for each.
    rows = std::move(next);
    rowByKey.clear();
    rowsByAddress.clear();
    for (size_t i = 0; i < rows.size(); ++i) {
        rowByKey.emplace(rows[i].target.key, i);
        rowsByAddress[rows[i].address].push_back(i);
    }
    // New rows have no cover yet, even if no maintenance record changed, so the next round must
    // hand the covers out again.
    coversDue = true;
    ++generation;
    UpdatePollTargets();
}

// Leaves out the rows the owner feeds and those with a problem. Rows are copied into plain poll
// targets, so the poller holds nothing that points into `rows`.
void TFleet::UpdatePollTargets()
{
    std::vector<TPollTarget> polled;
    polled.reserve(rows.size());
    for (const TFleetRow& row : rows)
        if (row.target.polled && row.target.problem.empty())
            polled.push_back({row.target.key, row.target.host, row.target.port});
    poller.SetTargets(polled);
}

void TFleet::SetPeriod(std::chrono::milliseconds period)
{
    std::lock_guard<std::mutex> g(lock);
    options.period = std::max(period, std::chrono::milliseconds(1));
    poller.SetPeriod(options.period);
}

void TFleet::SetTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard<std::mutex> g(lock);
    options.timeout = timeout;
    poller.SetTimeout(timeout);
}

void TFleet::SetLostAfter(unsigned polls)
{
    std::lock_guard<std::mutex> g(lock);
    // The clamped value is compared, so asking for 0 when 1 is set changes nothing and the shared
    // snapshot stays good.
    if (std::clamp(polls, 1u, LOST_AFTER_MAX) == options.lostAfter)
        return;
    options.lostAfter = std::clamp(polls, 1u, LOST_AFTER_MAX);
    // Rows fed by their owner keep the 0 that SetTargets gave them.
    for (TFleetRow& row : rows)
        if (row.target.polled)
            row.state.SetLostAfter(options.lostAfter);
    ++generation;
}

void TFleet::SetTriggersStoppedSpan(int64_t ms)
{
    std::lock_guard<std::mutex> g(lock);
    options.triggersStoppedSpanMs = ms;
    for (TFleetRow& row : rows)
        row.state.SetTriggersStoppedSpan(ms);
}

TFleetOptions TFleet::Options() const
{
    std::lock_guard<std::mutex> g(lock);
    return options;
}

// ---- The round -------------------------------------------------------------------

TFleetRound TFleet::Tick()
{
    return Tick(SteadyMs(), UnixMs());
}

// Works in three steps: decide everything under the lock, write the journal without it, then take
// the lock again to make the events readable. The subscribers come last, with no lock held.
TFleetRound TFleet::Tick(int64_t nowMs, int64_t nowUnixMs)
{
    TFleetRound round;
    std::vector<TJournalEntry> entries;
    {
        std::lock_guard<std::mutex> g(lock);
        if (stopped)
            return round;
        // What FeedOutcome and Record gathered comes first. Its events got their numbers earlier,
        // so the round's list stays in the order of `seq`, which the last event's number and
        // EventsAfter rely on.
        round = std::move(pending);
        pending = TFleetRound();
        // Covers, followed lines and poll results come before Judge, so that each row is judged by
        // what is known now and not by the round before.
        FollowCovers(nowMs);
        FollowLines(round);
        TakeResults(nowMs, nowUnixMs, round);
        Judge(nowMs, nowUnixMs, round);
        // Leaves the member empty, so events that another call adds during the write wait for the
        // next round.
        entries.swap(unjournaled);
    }
    // Only this thread writes the journal: readers of the fleet do not wait for the disk.
    WriteJournal(entries, round);
    {
        std::lock_guard<std::mutex> g(lock);
        // Only now, after the journal write, does the next call of Snapshot copy the rows again.
        if (round.changed || !round.events.empty())
            ++generation;
        // Readers see an event once it is journaled.
        for (const TFleetEvent& e : round.events)
            recent.push_back(e);
        while (recent.size() > FLEET_RECENT_EVENTS)
            recent.pop_front();
        // Moves on even when the journal could not be written, so waiting readers get the events
        // either way.
        if (!round.events.empty())
            published = round.events.back().seq;
    }
    // Publish takes the lock itself and std::mutex cannot be locked twice by one thread, so this
    // must stay outside the block above.
    if (!round.events.empty()) {
        eventsCame.notify_all();
        Publish(round);
    }
    return round;
}

void TFleet::TakeResults(int64_t nowMs, int64_t nowUnixMs, TFleetRound& round)
{
    for (const TPollResult& r : poller.TakeResults()) {
        // Counted before the look-up, so a result that is dropped below counts too.
        ++counters.polls;
        // Strictly more: a poll 500 ms late is on time, one 501 ms late is counted.
        if (r.lateMs > FLEET_LATE_MS)
            ++counters.latePolls;
        counters.latestMs = std::max(counters.latestMs, r.lateMs);
        const auto found = rowByKey.find(r.key);
        if (found == rowByKey.end() || !rows[found->second].target.polled)
            continue;  // dropped, or fed by its owner since
        Feed(rows[found->second], r.outcome, nowMs, nowUnixMs, round);
    }
}

void TFleet::Feed(TFleetRow& row, const TWdOutcome& outcome, int64_t nowMs, int64_t nowUnixMs, TFleetRound& round)
{
    const std::vector<TWatchEvent> events = row.state.Feed(outcome);
    if (outcome.Ok()) {
        // The reply is stamped on the steady clock, so its age is taken off the wall time: with
        // nowMs 10000 and atMs 9400 it came 600 ms before nowUnixMs. The floor of 0 keeps a reply
        // stamped after the round read its clock from landing in the future.
        row.lastReplyUnixMs = nowUnixMs - std::max<int64_t>(0, nowMs - outcome.atMs);
        round.firstReplies |= row.state.Replies() == 1;
    }
    round.changed = true;
    Add(row, events, nowUnixMs, round);
}

void TFleet::Judge(int64_t nowMs, int64_t nowUnixMs, TFleetRound& round)
{
    const int64_t periodMs = options.period.count();
    for (TFleetRow& row : rows) {
        // While no row is covered the maintenance judgement is skipped for the whole fleet.
        // FollowCovers sets `anyCovered` earlier in the same round.
        std::vector<TWatchEvent> events =
            anyCovered ? row.state.JudgeMaintenance(nowMs, nowUnixMs, periodMs) : std::vector<TWatchEvent>();
        TWatchHealth health = row.state.Evaluate(nowMs, periodMs, events);
        // A watchdog whose owner feeds it goes Stale by the owner's rule as
        // well, so the owner's own note and its row say the same.
        if (row.replyOverdue && Answering(health))
            health = TWatchHealth::Stale;
        // Compared after the Stale rule, so an overdue row that stays overdue does not count as a
        // change in every round.
        if (health != row.health) {
            row.health = health;
            round.changed = true;
            round.healthChanged = true;
        }
        Add(row, events, nowUnixMs, round);
    }
}

// Which rows a maintenance covers, from every program's records.
void TFleet::FollowCovers(int64_t nowMs)
{
    const std::vector<TMaintenance>& records = registry.Records();
    // Whether a holder is still alive changes without its record changing.
    bool changed = false;
    // Built anew when the records changed or a second has passed. OwnMaintenance and
    // MaintenancesChanged set `coversRead` to UINT64_MAX so that the next round does not wait out
    // that second.
    if (registry.Generation() != coversRead || nowMs - coversAtMs >= 1000) {
        coversRead = registry.Generation();
        coversAtMs = nowMs;
        covers = MaintenanceCovers(records);
        changed = true;
    }
    // Set again only when the covers or the rows were made anew, not every
    // round (ten thousand look-ups each time).
    if ((changed || coversDue) && (!covers.empty() || anyCovered)) {
        // When the last cover has gone, `anyCovered` is still true from before, which lets this
        // loop run once more to clear the rows; after that it rests until a cover appears.
        anyCovered = false;
        for (TFleetRow& row : rows) {
            const auto cover = covers.empty() ? covers.end() : covers.find(row.address);
            row.state.SetMaintenance(cover != covers.end() ? &cover->second : nullptr);
            anyCovered |= cover != covers.end();
        }
    }
    coversDue = false;
}

// The maintenance lines other programs journal about these watchdogs.
void TFleet::FollowLines(TFleetRound& round)
{
    if (follower == nullptr)
        return;
    for (TJournalEntry& e : follower->Poll()) {
        // The owner's own lines already became events through Record; taking them from the journal
        // as well would show each of them twice.
        if (!MaintenanceLine(e) || std::find(ownIds.begin(), ownIds.end(), e.maintenance.id) != ownIds.end())
            continue;
        const auto found = rowsByAddress.find(e.address);
        if (found == rowsByAddress.end())
            continue;
        // Where several rows share the address, the line becomes one event, under the first of
        // them.
        Add(rows[found->second.front()].target.key, std::move(e), true, false, round);
    }
}

void TFleet::Add(const TFleetRow& row, const std::vector<TWatchEvent>& events, int64_t nowUnixMs, TFleetRound& round)
{
    for (const TWatchEvent& ev : events)
        Add(row.target.key, WatchEventEntry(ev, row.target.name, row.address, nowUnixMs, row.state.Maintenance()),
            false, WatchEventNotifies(ev.kind), round);
}

// Every event passes through here, which is the one place that gives out `seq`. The numbers
// therefore run without gaps, and EventsAfter can turn them into positions.
void TFleet::Add(uint64_t key, TJournalEntry entry, bool followed, bool notifies, TFleetRound& round)
{
    TFleetEvent e;
    e.seq = ++seq;
    e.key = key;
    e.entry = std::move(entry);
    // With base 5000 the event with seq 3 gets id 5003. Set before the copy for the journal is
    // made, so file and memory carry the same id.
    if (numbered)
        e.entry.id = idBase + e.seq;
    e.followed = followed;
    e.notifies = notifies;
    // A followed line is in the journal already; writing it again would double it there.
    if (!followed)
        unjournaled.push_back(e.entry);
    round.events.push_back(std::move(e));
}

// The round's events in one write: a rack that goes dark brings thousands
// in one round, and a write each kept the window from its events for most
// of a second.
void TFleet::WriteJournal(const std::vector<TJournalEntry>& entries, TFleetRound& round)
{
    if (entries.empty())
        return;
    // Runs without the lock. `journalFailing` remembers the last result, so the failure is flagged
    // in the first failing round only and the recovery once. A batch that failed is not kept for
    // another try; its events still reach the readers in memory.
    if (!journal.Append(entries)) {
        round.journalFailed = !journalFailing;
        round.journalError = journal.ErrorText();
        journalFailing = true;
    } else if (journalFailing) {
        round.journalBack = true;
        journalFailing = false;
    }
}

void TFleet::Publish(const TFleetRound& round)
{
    // Copied so that the callbacks run with the lock free: a subscriber may then call Snapshot or
    // Unsubscribe without blocking on its own thread.
    std::vector<TSubscriber> to;
    {
        std::lock_guard<std::mutex> g(lock);
        for (const auto& [id, s] : subscribers)
            to.push_back(s);
    }
    for (const TSubscriber& s : to)
        s(round.events);
}

// ---- What the owner does ---------------------------------------------------------

void TFleet::FeedOutcome(uint64_t key, const TWdOutcome& outcome)
{
    std::lock_guard<std::mutex> g(lock);
    const auto found = rowByKey.find(key);
    if (found == rowByKey.end() || stopped)
        return;
    // The row's state changes at once, but the events and the `changed` flag wait in `pending`, so
    // journal, snapshot and subscribers see them with the next Tick.
    Feed(rows[found->second], outcome, SteadyMs(), UnixMs(), pending);
}

void TFleet::SetReplyOverdue(uint64_t key, bool overdue)
{
    std::lock_guard<std::mutex> g(lock);
    const auto found = rowByKey.find(key);
    // Takes effect at the next Judge, and only on a row that is answering.
    if (found != rowByKey.end() && !rows[found->second].target.polled)
        rows[found->second].replyOverdue = overdue;
}

void TFleet::SetEventIds(uint64_t base)
{
    std::lock_guard<std::mutex> g(lock);
    numbered = true;
    idBase = base;
}

void TFleet::Record(const std::vector<TJournalEntry>& entries)
{
    std::lock_guard<std::mutex> g(lock);
    for (const TJournalEntry& e : entries) {
        // Written here: not followed back from the journal.
        if (MaintenanceLine(e) && e.maintenance.Present() &&
            std::find(ownIds.begin(), ownIds.end(), e.maintenance.id) == ownIds.end())
            ownIds.push_back(e.maintenance.id);
        const auto found = rowsByAddress.find(e.address);
        // An entry whose address has no row is still journaled and published, under key 0.
        Add(found != rowsByAddress.end() ? rows[found->second.front()].target.key : 0, e, false, false, pending);
    }
}

void TFleet::OwnMaintenance(const std::string& id)
{
    std::lock_guard<std::mutex> g(lock);
    if (std::find(ownIds.begin(), ownIds.end(), id) == ownIds.end())
        ownIds.push_back(id);
    coversRead = UINT64_MAX;
}

void TFleet::MaintenancesChanged()
{
    std::lock_guard<std::mutex> g(lock);
    coversRead = UINT64_MAX;
}

void TFleet::Acknowledge(uint64_t key)
{
    std::lock_guard<std::mutex> g(lock);
    const auto found = rowByKey.find(key);
    if (found != rowByKey.end()) {
        rows[found->second].state.Acknowledge();
        // Raised here because this change does not go through a round, and Snapshot would
        // otherwise hand out the old rows.
        ++generation;
    }
}

void TFleet::AcknowledgeAll()
{
    std::lock_guard<std::mutex> g(lock);
    for (TFleetRow& row : rows)
        row.state.Acknowledge();
    ++generation;
}

void TFleet::RefreshNow()
{
    poller.RefreshNow();
}

void TFleet::Stop()
{
    poller.Stop();  // cancels the polls in flight; returns promptly
    std::vector<TJournalEntry> entries;
    {
        std::lock_guard<std::mutex> g(lock);
        // A second call, such as the destructor's after an explicit Stop, finds `stopped` set,
        // takes nothing and writes nothing.
        if (!stopped)
            entries.swap(unjournaled);  // what the owner recorded last (a maintenance's end at closing)
        stopped = true;
        // Wakes the threads in WaitForEvents, whose condition also ends on `stopped`.
        eventsCame.notify_all();
    }
    // No further round carries flags to the owner, so a failure of this last write is not
    // reported.
    TFleetRound ignored;
    WriteJournal(entries, ignored);
}

const TFleetRow* TFleet::Row(uint64_t key) const
{
    const long i = IndexOf(key);
    return i < 0 ? nullptr : &rows[static_cast<size_t>(i)];
}

long TFleet::IndexOf(uint64_t key) const
{
    std::lock_guard<std::mutex> g(lock);
    const auto found = rowByKey.find(key);
    return found == rowByKey.end() ? -1 : static_cast<long>(found->second);
}

// ---- For other threads -----------------------------------------------------------

std::shared_ptr<const TFleetSnapshot> TFleet::Snapshot() const
{
    std::lock_guard<std::mutex> g(lock);
    // The rows are copied once per generation, however many readers ask. A reader holding an older
    // snapshot keeps it unchanged, since a new one is made instead of updating it.
    if (snapshot == nullptr || snapshot->generation != generation) {
        auto s = std::make_shared<TFleetSnapshot>();
        s->generation = generation;
        s->steadyMs = SteadyMs();
        s->unixMs = UnixMs();
        s->periodMs = options.period.count();
        s->lostAfter = options.lostAfter;
        // The last published number, not the last given out: a reader can go on from here with
        // EventsAfter.
        s->lastSeq = published;
        s->rows = rows;
        snapshot = std::move(s);
    }
    return snapshot;
}

std::vector<TFleetEvent> TFleet::EventsAfter(uint64_t after, size_t max, uint64_t* missed) const
{
    std::lock_guard<std::mutex> g(lock);
    std::vector<TFleetEvent> out;
    // The kept numbers are consecutive, so positions follow by subtraction. With 101 to 200 kept,
    // `after` 50 gives 50 missed and starts at the front, while `after` 150 misses none and starts
    // at position 50, which is event 151. With nothing kept, the first is the next one to come.
    const uint64_t first = recent.empty() ? published + 1 : recent.front().seq;
    if (missed != nullptr)
        *missed = after + 1 < first ? first - after - 1 : 0;
    const size_t from = after + 1 > first ? static_cast<size_t>(after + 1 - first) : 0;
    for (size_t i = from; i < recent.size() && out.size() < max; ++i)
        out.push_back(recent[i]);
    return out;
}

bool TFleet::WaitForEvents(uint64_t after, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> g(lock);
    // The condition is checked before waiting too, so an event published earlier returns at once,
    // and a spurious wake-up goes back to waiting.
    eventsCame.wait_for(g, timeout, [&] { return published > after || stopped; });
    return published > after;
}

uint64_t TFleet::LastSeq() const
{
    std::lock_guard<std::mutex> g(lock);
    return published;
}

TFleetCounters TFleet::Counters() const
{
    std::lock_guard<std::mutex> g(lock);
    return counters;
}

uint64_t TFleet::Subscribe(TSubscriber subscriber)
{
    std::lock_guard<std::mutex> g(lock);
    // Counted up before use, so the first id is 1 and an id is not given out twice.
    subscribers.emplace(++subscriberIds, std::move(subscriber));
    return subscriberIds;
}

void TFleet::Unsubscribe(uint64_t id)
{
    std::lock_guard<std::mutex> g(lock);
    subscribers.erase(id);
}
