// One watchdog's judgement over time and the events between two replies;
// the journal's lines; the poller's backoff pauses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "Journal.h"
#include "Poller.h"
#include "TempFiles.h"
#include "WatchState.h"

namespace {

// Feeds TWatchState invented poll outcomes at invented times, so its judgement is tested without a
// clock or a network. Feed compares a reply with the one before and returns the events between
// them; Evaluate judges the health at a given time and appends lost or regained contact to the
// caller's vector; Judge gives the health alone. WatchEventEntry turns events into journal
// entries, which TJournal writes as lines and reads back. TReplyWait and the poller's backoff are
// tested on their own. Times are in milliseconds, and with this period a reply is stale once it is
// more than 20000 old.
constexpr int64_t kPeriod = 10000;

// Builds an answered poll. Trigger time, reset time and beeping are the same in each reply made
// here, so settings_changed appears only where a test alters them, and a test passes just the
// counts it is about.
TWdOutcome Reply(int64_t atMs, uint32_t resets = 5, uint32_t triggers = 100, uint8_t stopResets = 0)
{
    TWdOutcome o;
    o.connected = true;
    o.atMs = atMs;
    o.status.resetsCount = resets;
    o.status.triggersCount = triggers;
    o.status.stopResets = stopResets;
    o.status.triggerTime = 600000;
    o.status.resetTime = 900000;
    o.status.beeping = 1;
    return o;
}

// Builds a failed poll. The connected flag matters as much as the error: a timeout without a
// connection is judged Unreachable, while one on an open connection is silence, which counts by
// the age of the last reply.
TWdOutcome Failure(int64_t atMs, bool connected, TWdError error, const char* text)
{
    TWdOutcome o;
    o.connected = connected;
    o.error = error;
    o.text = text;
    o.atMs = atMs;
    return o;
}

// Reduces events to their keys, so that one comparison checks how many there are, which kinds and
// in what order.
std::vector<std::string> Keys(const std::vector<TWatchEvent>& events)
{
    std::vector<std::string> keys;
    for (const auto& e : events)
        keys.push_back(WatchEventKey(e.kind));
    return keys;
}

TEST(WatchState, JudgementFollowsTheLastAttemptAndTheAgeOfTheLastReply)
{
    struct Case {
        const char* what;
        std::vector<TWdOutcome> outcomes;
        // The moment of judging, not of the last outcome. Silence with a reply at 1000 is still OK
        // at 2100, but at 30000 that reply is 29000 old, over the limit of 20000, and the result
        // is Stale.
        int64_t now;
        const char* health;
    } cases[] = {
        {"nothing yet", {}, 1000, "Waiting"},
        {"never answered for more than two periods", {}, 2 * kPeriod + 1, "Stale"},
        {"exactly two periods is not yet stale", {}, 2 * kPeriod, "Waiting"},
        {"fresh reply", {Reply(1000)}, 2000, "OK"},
        {"reply older than two periods", {Reply(1000)}, 1000 + 2 * kPeriod + 1, "Stale"},
        {"stop resets on", {Reply(1000, 5, 100, 1)}, 2000, "Resets off"},
        {"stale wins over resets off", {Reply(1000, 5, 100, 1)}, 1000 + 3 * kPeriod, "Stale"},
        {"refused after a reply", {Reply(1000), Failure(2000, false, TWdError::Refused, "refused")}, 2100,
         "Unreachable"},
        {"connect timeout", {Failure(2000, false, TWdError::Timeout, "t")}, 2100, "Unreachable"},
        {"unresolvable", {Failure(2000, false, TWdError::Resolve, "r")}, 2100, "Unreachable"},
        {"bad frames only", {Reply(1000), Failure(2000, true, TWdError::BadReply, "crc")}, 2100, "Bad reply"},
        {"connected, silent, reply still young", {Reply(1000), Failure(2000, true, TWdError::Timeout, "t")}, 2100,
         "OK"},
        {"connected, silent, reply old", {Reply(1000), Failure(30000, true, TWdError::Timeout, "t")}, 30000,
         "Stale"},
        {"a cancelled poll says nothing", {Reply(1000), Failure(2000, false, TWdError::Cancelled, "c")}, 2100, "OK"},
        {"back after unreachable", {Failure(1000, false, TWdError::Refused, "r"), Reply(2000)}, 2100, "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Watching begins at 0, and until a first reply comes the age counts from there: at 20000
        // the state is still Waiting, at 20001 it is Stale.
        TWatchState state(0);
        for (const auto& o : c.outcomes)
            state.Feed(o);
        EXPECT_STREQ(WatchHealthText(state.Judge(c.now, kPeriod)), c.health);
    }
}

TEST(WatchState, TwoRepliesInARowBecomeEvents)
{
    TWatchState state(0);
    EXPECT_TRUE(state.Feed(Reply(1000, 5, 100)).empty());  // the first reply has nothing to compare with
    EXPECT_FALSE(state.Unacknowledged());

    // Rising triggers are the host's heartbeat, not an event.
    auto events = state.Feed(Reply(2000, 7, 103));
    // The triggers went from 100 to 103 in the same reply and add no second event.
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"resets_rose"}));
    EXPECT_EQ(events[0].text, "Resets rose from 5 to 7");
    EXPECT_EQ(events[0].oldValue, 5u);
    EXPECT_EQ(events[0].newValue, 7u);
    // A rise in resets stays unacknowledged until Acknowledge is called.
    EXPECT_TRUE(state.Unacknowledged());
    state.Acknowledge();
    EXPECT_FALSE(state.Unacknowledged());

    // Cleared counters fall: not a rise, but said with both counts.
    events = state.Feed(Reply(3000, 0, 0));
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"counters_fell"}));
    EXPECT_EQ(events[0].text, "Counters fell: resets 7 -> 0, triggers 103 -> 0 (cleared, or the device restarted)");
    // When the resets fell, old and new carry the resets count, here 7 and 0; the triggers are
    // found in the text only.
    EXPECT_EQ(events[0].oldValue, 7u);
    EXPECT_EQ(events[0].newValue, 0u);

    // Three things change in one reply. Stop resets has an event of its own and comes first, while
    // trigger time and beeping share a single settings_changed whose text joins both changes.
    TWdOutcome changed = Reply(4000, 0, 0, 1);
    changed.status.triggerTime = 500000;
    changed.status.beeping = 0;
    events = state.Feed(changed);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"stop_resets_on", "settings_changed"}));
    EXPECT_EQ(events[1].text, "Settings changed: trigger time 600000 -> 500000 ms; beeping on -> off");
    // Reply brings back trigger time 600000 and beeping on, so going back to the old settings is
    // reported as a change too.
    EXPECT_EQ(Keys(state.Feed(Reply(5000, 0, 0, 0))), (std::vector<std::string>{"stop_resets_off", "settings_changed"}));
}

TEST(WatchState, ContactIsLostOnceAndComesBackOnce)
{
    TWatchState state(0);
    // Evaluate appends and does not clear, so the vector collects across calls; the checks below
    // see the whole history until events.clear().
    std::vector<TWatchEvent> events;
    // Never in contact: the first failed poll says so, once.
    state.Feed(Failure(500, false, TWdError::Refused, "127.0.0.1:9: connection refused"));
    // Loss of contact is reported by Evaluate, not by Feed, so each outcome needs an Evaluate
    // after it for the event to appear.
    state.Evaluate(600, kPeriod, events);
    state.Feed(Failure(700, false, TWdError::Refused, "127.0.0.1:9: connection refused"));
    state.Evaluate(800, kPeriod, events);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost"}));
    EXPECT_EQ(events[0].text, "Contact lost: 127.0.0.1:9: connection refused (no reply since watching began)");

    state.Feed(Reply(1000));
    state.Evaluate(1100, kPeriod, events);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost", "contact_back"}));
    events.clear();

    state.Feed(Failure(2000, false, TWdError::Refused, "127.0.0.1:9: connection refused"));
    state.Evaluate(2100, kPeriod, events);
    state.Evaluate(2200, kPeriod, events);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost"}));
    // The addition about no reply since watching began is gone, because a reply came at 1000.
    EXPECT_EQ(events[0].text, "Contact lost: 127.0.0.1:9: connection refused");

    state.Feed(Reply(3000));
    state.Evaluate(3100, kPeriod, events);
    state.Evaluate(3200, kPeriod, events);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost", "contact_back"}));

    // Silence loses contact too, once the reply is older than two periods.
    events.clear();
    // The last reply came at 3000. At 23000 it is exactly two periods old, which is still in
    // contact; one millisecond later contact is lost, and the age of 20001 ms is said as 20 s.
    state.Evaluate(3000 + 2 * kPeriod, kPeriod, events);
    EXPECT_TRUE(events.empty());
    state.Evaluate(3000 + 2 * kPeriod + 1, kPeriod, events);
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost"}));
    EXPECT_EQ(events[0].text, "Contact lost: no valid reply for 20 s");
}

// A watchdog down from the start (a wrong port, a dead host) is said at its
// first failed poll, whatever the failure, and comes back at its first reply.
// A poll that never went out (an unusable entry, a cancelled one) says nothing.
TEST(WatchState, NeverAnsweredLosesContactAtTheFirstFailedPoll)
{
    const struct {
        const char* what;
        TWdOutcome failure;
        const char* lost;  // null: no event
    } cases[] = {
        {"refused", Failure(500, false, TWdError::Refused, "127.0.0.1:9: connection refused"),
         "Contact lost: 127.0.0.1:9: connection refused (no reply since watching began)"},
        {"no connection", Failure(500, false, TWdError::Timeout, "10.9.9.9:4000: no connection within 5 s"),
         "Contact lost: 10.9.9.9:4000: no connection within 5 s (no reply since watching began)"},
        {"unresolvable", Failure(500, false, TWdError::Resolve, "rack:4000: cannot resolve: Name or service not known"),
         "Contact lost: rack:4000: cannot resolve: Name or service not known (no reply since watching began)"},
        {"accepts, never answers", Failure(500, true, TWdError::Timeout, "127.0.0.1:9: no reply within 5 s"),
         "Contact lost: 127.0.0.1:9: no reply within 5 s (no reply since watching began)"},
        {"bad frames only", Failure(500, true, TWdError::BadReply, "127.0.0.1:9: connection closed after 2 invalid frame(s)"),
         "Contact lost: bad reply: 127.0.0.1:9: connection closed after 2 invalid frame(s) (no reply since watching "
         "began)"},
        {"unusable entry, never polled", Failure(500, false, TWdError::Unusable, "port 0 is outside 1-65535"), nullptr},
        {"cancelled poll", Failure(500, false, TWdError::Cancelled, "cancelled"), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWatchState state(0);
        std::vector<TWatchEvent> events;
        // With no poll finished yet there is nothing to report, although no reply has come either.
        state.Evaluate(100, kPeriod, events);
        EXPECT_TRUE(events.empty()) << "nothing before the first poll";
        // Fails at 500, 1500 and 2500, with an Evaluate 100 ms after each. An event repeated per
        // failure would appear three times in the vector.
        for (int64_t at = 500; at <= 2500; at += 1000) {
            TWdOutcome again = c.failure;
            again.atMs = at;
            state.Feed(again);
            state.Evaluate(at + 100, kPeriod, events);
        }
        // At 30000 the silence alone would be reason enough to lose contact, but it is lost
        // already. For the unusable and the cancelled entry this shows that even a long time
        // without a reply is not reported when no poll went out.
        state.Evaluate(3 * kPeriod, kPeriod, events);  // stale by now: still said once
        if (c.lost == nullptr) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost"}));
        EXPECT_EQ(events[0].text, c.lost);
        EXPECT_FALSE(WatchEventHasCounts(events[0].kind));
        // A single reply is enough to regain contact, however many polls failed before it.
        state.Feed(Reply(3 * kPeriod + 500));
        state.Evaluate(3 * kPeriod + 600, kPeriod, events);
        EXPECT_EQ(Keys(events), (std::vector<std::string>{"contact_lost", "contact_back"}));
    }
}

// Judged by its own polls (SetLostAfter): contact is lost at the Nth failed
// poll in a row, whatever the kind of failure, never at an earlier one and
// never because the polls came late; it is back at the first valid reply.
TEST(WatchState, ByItsOwnPollsContactIsLostAfterNFailedPollsInARow)
{
    // The time 0 in these three is a placeholder; the loops below copy the outcome and stamp the
    // copy with the time of its poll.
    const TWdOutcome silent = Failure(0, true, TWdError::Timeout, "127.0.0.1:9: no reply within 1 s");
    const TWdOutcome refused = Failure(0, false, TWdError::Refused, "127.0.0.1:9: connection refused");
    const TWdOutcome crc = Failure(0, true, TWdError::BadReply, "127.0.0.1:9: 1 invalid frame(s)");
    const struct {
        const char* what;
        unsigned lostAfter;
        TWdOutcome failure;
        const char* health;  // once lost
        // Silence is said with the time since the last reply, and the last error follows in the
        // brackets; the other failures begin with their error. The bracket is left out when one
        // failure is enough.
        const char* lost;
    } cases[] = {
        {"silent twice", 2, silent, "Stale",
         "Contact lost: no valid reply for 20 s (2 polls in a row failed, the last: 127.0.0.1:9: no reply within 1 s)"},
        {"refused twice", 2, refused, "Unreachable",
         "Contact lost: 127.0.0.1:9: connection refused (2 polls in a row failed)"},
        {"bad frames twice", 2, crc, "Bad reply",
         "Contact lost: bad reply: 127.0.0.1:9: 1 invalid frame(s) (2 polls in a row failed)"},
        {"silent three times", 3, silent, "Stale",
         "Contact lost: no valid reply for 30 s (3 polls in a row failed, the last: 127.0.0.1:9: no reply within 1 s)"},
        {"refused once, lost after one", 1, refused, "Unreachable", "Contact lost: 127.0.0.1:9: connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWatchState state(0);
        // Switches from the age rule to counting failed polls. It is set before the first outcome,
        // so the whole case runs under the one rule.
        state.SetLostAfter(c.lostAfter);
        std::vector<TWatchEvent> events;
        state.Feed(Reply(0));
        state.Evaluate(100, kPeriod, events);
        int64_t at = 0;
        // Feeds one failure fewer than needed. With 3 these come at 10000 and 20000; with 1 the
        // loop does not run and the first failure below already decides.
        for (unsigned n = 1; n < c.lostAfter; ++n) {
            at += kPeriod;
            TWdOutcome again = c.failure;
            again.atMs = at;
            state.Feed(again);
            // Under the age rule a refused poll would read Unreachable here at once, and silence
            // would be Stale at 20100. Counting polls, both stay OK until the last failure needed.
            EXPECT_STREQ(WatchHealthText(state.Evaluate(at + 100, kPeriod, events)), "OK") << n << " failed";
        }
        EXPECT_TRUE(events.empty());
        // The deciding poll is at 20000 for two failures and at 30000 for three, which gives the
        // 20 s and 30 s in the expected texts.
        at += kPeriod;
        TWdOutcome last = c.failure;
        last.atMs = at;
        state.Feed(last);
        EXPECT_STREQ(WatchHealthText(state.Evaluate(at, kPeriod, events)), c.health);
        ASSERT_EQ(Keys(events), (std::vector<std::string>{"contact_lost"}));
        EXPECT_EQ(events[0].text, c.lost);
        // Ten more periods without a poll add no second event.
        state.Evaluate(at + 10 * kPeriod, kPeriod, events);  // said once
        state.Feed(Reply(at + 11 * kPeriod));
        EXPECT_STREQ(WatchHealthText(state.Evaluate(at + 11 * kPeriod, kPeriod, events)), "OK");
        EXPECT_EQ(Keys(events), (std::vector<std::string>{"contact_lost", "contact_back"}));
    }
}

// A poller that falls behind (a loaded machine) is no fault of the device:
// replies far apart, with no failed poll between them, keep contact.
TEST(WatchState, ByItsOwnPollsLatePollsAreNotHeldAgainstTheDevice)
{
    TWatchState state(0);
    state.SetLostAfter(2);
    std::vector<TWatchEvent> events;
    state.Feed(Reply(1000));
    // Asks at half-period steps from 1000 to 61000. By age the reply would be stale after 21000;
    // with no failed poll in between, the state stays OK throughout.
    for (int64_t now = 1000; now <= 1000 + 6 * kPeriod; now += kPeriod / 2)
        EXPECT_STREQ(WatchHealthText(state.Evaluate(now, kPeriod, events)), "OK") << now;
    state.Feed(Reply(1000 + 6 * kPeriod));
    state.Evaluate(1000 + 6 * kPeriod, kPeriod, events);
    EXPECT_TRUE(events.empty());
    // A failure between two replies is forgotten at the reply: failures count in a row.
    state.Feed(Failure(1000 + 7 * kPeriod, true, TWdError::Timeout, "t"));
    state.Feed(Reply(1000 + 8 * kPeriod));
    state.Feed(Failure(1000 + 9 * kPeriod, true, TWdError::Timeout, "t"));
    EXPECT_STREQ(WatchHealthText(state.Evaluate(1000 + 9 * kPeriod, kPeriod, events)), "OK");
    EXPECT_TRUE(events.empty());
    // One, not two: the reply at 81000 set the count back before the failure at 91000.
    EXPECT_EQ(state.FailedPolls(), 1u);
}

// Counts that go down: which fell, both values, and which count the journal's
// old and new carry; a reset in the same reply is still a rise.
TEST(WatchState, CountersThatFallAreOneEventWithBothCounts)
{
    const struct {
        const char* what;
        uint32_t resets, triggers;  // the second reply; the first has 5 and 100
        std::vector<std::string> keys;
        const char* text;  // of counters_fell
        // These follow the resets if the resets fell, otherwise the triggers. Resets 5 to 0 with
        // triggers 100 to 3 gives 5 and 0; resets unchanged with triggers 100 to 7 gives 100 and
        // 7.
        uint64_t oldValue, newValue;
    } cases[] = {
        {"cleared", 0, 0, {"counters_fell"},
         "Counters fell: resets 5 -> 0, triggers 100 -> 0 (cleared, or the device restarted)", 5, 0},
        {"cleared, then triggered", 0, 3, {"counters_fell"},
         "Counters fell: resets 5 -> 0, triggers 100 -> 3 (cleared, or the device restarted)", 5, 0},
        {"resets only", 2, 101, {"counters_fell"},
         "Counters fell: resets 5 -> 2 (cleared, or the device restarted)", 5, 2},
        {"triggers only: restarted", 5, 7, {"counters_fell"},
         "Counters fell: triggers 100 -> 7 (cleared, or the device restarted)", 100, 7},
        {"restarted by a reset", 6, 1, {"resets_rose", "counters_fell"},
         "Counters fell: triggers 100 -> 1 (cleared, or the device restarted)", 100, 1},
        {"same counts", 5, 100, {}, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWatchState state(0);
        state.Feed(Reply(1000, 5, 100));
        const std::vector<TWatchEvent> events = state.Feed(Reply(2000, c.resets, c.triggers));
        // In the case restarted by a reset, resets go from 5 to 6 and triggers from 100 to 1, so
        // one reply gives both events, the rise first.
        ASSERT_EQ(Keys(events), c.keys);
        for (const TWatchEvent& e : events) {
            // Skips resets_rose, whose values are not in the table. The case with the same counts
            // has a null text, which is not reached because it produces no event.
            if (e.kind != TWatchEventKind::CountersFell)
                continue;
            EXPECT_EQ(e.text, c.text);
            EXPECT_EQ(e.oldValue, c.oldValue);
            EXPECT_EQ(e.newValue, c.newValue);
            const TJournalEntry line = WatchEventEntry(e, "Rack", "10.0.0.1:4000", 5);
            EXPECT_TRUE(line.hasCounts);
            EXPECT_EQ(line.kind, "counters_fell");
        }
    }
}

// Replies every `step` ms from `from`, with the triggers counts given.
std::vector<std::string> FeedTriggers(TWatchState& state, int64_t from, int64_t step,
                                      const std::vector<uint32_t>& triggers)
{
    std::vector<std::string> keys;
    int64_t at = from;
    for (uint32_t t : triggers) {
        // Resets stay at 5 and the settings do not change, so the keys collected come from the
        // triggers alone.
        for (const TWatchEvent& e : state.Feed(Reply(at, 5, t)))
            keys.push_back(WatchEventKey(e.kind));
        at += step;
    }
    return keys;
}

TEST(WatchState, TriggersStopAfterThreeStillRepliesSpanningTheSpan)
{
    using Keys = std::vector<std::string>;
    // The rule needs a rise seen first, then the same count in at least three replies spanning at
    // least 60 s. The reply that brought the rise counts as the first: with 1, 2, 2, 2 at 30 s
    // steps the rise is at 30 s and the third still reply at 90 s, so the triggers have stopped.
    // With 60 s steps, 1, 2, 2 spans enough time but has only two replies.
    struct Case {
        const char* what;
        int64_t step;  // between replies, ms
        std::vector<uint32_t> triggers;
        Keys events;
        bool stopped;
    } cases[] = {
        {"rising every reply", 10000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, false},
        {"never rose since watching began: no heartbeat known", 30000, {7, 7, 7, 7, 7, 7}, {}, false},
        {"rose, then still for 60 s over 7 replies", 10000, {1, 2, 2, 2, 2, 2, 2, 2}, {"triggers_stopped"}, true},
        {"rose, still 50 s only", 10000, {1, 2, 2, 2, 2, 2, 2}, {}, false},
        {"rose, then still 60 s over only 2 replies", 60000, {1, 2, 2}, {}, false},
        {"rose, still 60 s over 3 replies", 30000, {1, 2, 2, 2}, {"triggers_stopped"}, true},
        {"said once while it stays still", 30000, {1, 2, 2, 2, 2, 2, 2}, {"triggers_stopped"}, true},
        {"moves again", 30000, {1, 2, 2, 2, 2, 3}, {"triggers_stopped", "triggers_back"}, false},
        {"stops twice", 30000, {1, 2, 2, 2, 3, 3, 3}, {"triggers_stopped", "triggers_back", "triggers_stopped"},
         true},
        {"slow heartbeat: rises every 50 s", 10000, {1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 4}, {}, false},
        // Cleared counters: a fall is no heartbeat, and the still time starts over.
        {"cleared while stopped is not back", 30000, {1, 2, 2, 2, 0, 0}, {"triggers_stopped", "counters_fell"},
         true},
        {"cleared, then still long enough", 30000, {1, 2, 0, 0, 0}, {"counters_fell", "triggers_stopped"}, true},
        {"cleared, still too short", 20000, {1, 2, 0, 0, 0}, {"counters_fell"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWatchState state(0);
        EXPECT_EQ(FeedTriggers(state, 1000, c.step, c.triggers), c.events);
        EXPECT_EQ(state.TriggersStopped(), c.stopped);
        // The time of the last reply; eight replies 10000 apart beginning at 1000 end at 71000.
        const int64_t last = 1000 + c.step * static_cast<int64_t>(c.triggers.size() - 1);
        // The step serves as the period and the reply is 1 ms old, so Stale cannot hide the state
        // that is tested.
        EXPECT_STREQ(WatchHealthText(state.Judge(last + 1, c.step)), c.stopped ? "Not triggered" : "OK");
    }
}

TEST(WatchState, TriggersStoppedSaysWhereAndHowLongAndComesWithOtherEvents)
{
    TWatchState state(0);
    // The count rises at 20000 and is still the same at 60000. That is three replies but only 40
    // s, so nothing is reported yet and the result can be dropped.
    FeedTriggers(state, 0, 20000, {100, 101, 101, 101});
    // Completes the 60 s, and in the same reply resets rise from 5 to 6 and stop resets goes on,
    // which fixes the order of the three events.
    std::vector<TWatchEvent> events = state.Feed(Reply(80000, 6, 101, 1));
    // Stop resets on and a hung host: the hang is the state shown.
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"resets_rose", "triggers_stopped", "stop_resets_on"}));
    EXPECT_EQ(events[1].text, "Triggers stopped at 101: not triggered for 60 s, the host may have hung");
    // The count did not move, so old and new are both the value it stopped at.
    EXPECT_EQ(events[1].oldValue, 101u);
    EXPECT_EQ(events[1].newValue, 101u);
    EXPECT_TRUE(WatchEventNotifies(events[1].kind));
    EXPECT_STREQ(WatchHealthText(state.Judge(80001, 20000)), "Not triggered");

    // Still answering: no contact lost while the host hangs.
    std::vector<TWatchEvent> contact;
    // A hung host is not a lost contact: the device still replies, so the health changes but no
    // contact event is added.
    EXPECT_EQ(state.Evaluate(80001, 20000, contact), TWatchHealth::NotTriggered);
    EXPECT_TRUE(contact.empty());

    // Resets and stop resets repeat the values of the reply before, so the movement of the
    // triggers is the one change to report.
    events = state.Feed(Reply(100000, 6, 104, 1));
    ASSERT_EQ(Keys(events), (std::vector<std::string>{"triggers_back"}));
    EXPECT_EQ(events[0].text, "Triggers back: the count moved from 101 to 104");
    EXPECT_EQ(events[0].oldValue, 101u);
    EXPECT_EQ(events[0].newValue, 104u);
    // The stop notifies but the return does not.
    EXPECT_FALSE(WatchEventNotifies(events[0].kind));
    // Stop resets was on the whole time; it shows again now that the more serious state is over.
    EXPECT_STREQ(WatchHealthText(state.Judge(100001, 20000)), "Resets off");

    // A shorter span (the watch command's test option) with the same rule.
    TWatchState quick(0);
    // Shortens the time only; three still replies are still needed. Here the rise is at 1000 and
    // the third still reply at 3000, exactly 2000 later.
    quick.SetTriggersStoppedSpan(2000);
    EXPECT_EQ(FeedTriggers(quick, 0, 1000, {1, 2, 2, 2}), (std::vector<std::string>{"triggers_stopped"}));
    // Failed polls in between do not count as replies.
    TWatchState gaps(0);
    gaps.SetTriggersStoppedSpan(2000);
    FeedTriggers(gaps, 0, 1000, {1, 2});
    gaps.Feed(Failure(2000, true, TWdError::Timeout, "t"));
    gaps.Feed(Failure(3000, true, TWdError::Timeout, "t"));
    // The count has been still since 1000, so 3000 ms have passed, more than the span. But this is
    // only the second still reply, and the two failures do not make up the missing one.
    EXPECT_EQ(FeedTriggers(gaps, 4000, 1000, {2}), (std::vector<std::string>{}));
    // The third still reply, at 5000, completes the rule.
    EXPECT_EQ(FeedTriggers(gaps, 5000, 1000, {2}), (std::vector<std::string>{"triggers_stopped"}));
}

TEST(WatchState, JournalEntryOfAnEventCarriesCountsOnlyForCounters)
{
    const TJournalEntry rose = WatchEventEntry({TWatchEventKind::ResetsRose, "Resets rose from 1 to 2", 1, 2}, "Rack",
                                               "10.0.0.1:4000", 1700000000123);
    // Compares the whole line, so a change to the names, their alphabetical order or the UTC time
    // with milliseconds breaks this test. Programs that read the journal may depend on them.
    EXPECT_EQ(TJournal::ToLine(rose),
              "{\"address\":\"10.0.0.1:4000\",\"event\":\"resets_rose\",\"new\":2,\"old\":1,"
              "\"text\":\"Resets rose from 1 to 2\",\"time\":\"2023-11-14T22:13:20.123Z\","
              "\"unix_ms\":1700000000123,\"watchdog\":\"Rack\"}");
    const TJournalEntry lost =
        WatchEventEntry({TWatchEventKind::ContactLost, "Contact lost: t", 0, 0}, "Rack", "10.0.0.1:4000", 5);
    // The zeros passed for old and new are not counts; for this kind they are left out of the line
    // instead of being written as 0.
    EXPECT_FALSE(lost.hasCounts);
    EXPECT_EQ(TJournal::ToLine(lost).find("\"old\""), std::string::npos);
}

// The overdue rule behind "No reply for N s": from the oldest unanswered
// request, 3 periods with periodic requests, 10 s for a single one.
TEST(ReplyWait, OverdueFromTheOldestUnansweredRequest)
{
    // Events in order: 'q' a status request went out, 'r' a status reply came.
    struct Case {
        const char* what;
        std::vector<std::pair<char, int64_t>> events;
        // Chooses the limit: 0 means single requests and 10 s, another value means three periods,
        // so 1000 is overdue at 3000 and 10000 at 30000.
        int64_t periodMs;  // 0: periodic requests off
        int64_t nowMs;
        int64_t overdue;  // seconds, -1 for not overdue
    };
    // The boundary belongs to overdue: asked at 1000, 10999 is not yet overdue and 11000 is, with
    // 10 s. Seconds are cut to whole ones, so 12.5 s reads 12. In the periodic cases the later
    // requests at 1000 and 2000 do not move the start, which stays at the first one.
    const Case cases[] = {
        {"nothing asked", {}, 0, 60000, -1},
        {"single, 9.999 s", {{'q', 1000}}, 0, 10999, -1},
        {"single, 10 s", {{'q', 1000}}, 0, 11000, 10},
        {"single, counts up", {{'q', 1000}}, 0, 13500, 12},
        {"periodic 1 s, 2.9 s", {{'q', 0}, {'q', 1000}, {'q', 2000}}, 1000, 2900, -1},
        {"periodic 1 s, 3 s from the first request", {{'q', 0}, {'q', 1000}, {'q', 2000}}, 1000, 3000, 3},
        {"periodic 10 s, 29 s", {{'q', 0}, {'q', 10000}, {'q', 20000}}, 10000, 29000, -1},
        {"periodic 10 s, 30 s", {{'q', 0}, {'q', 10000}, {'q', 20000}}, 10000, 30000, 30},
        {"answered", {{'q', 0}, {'r', 500}}, 0, 60000, -1},
        {"an unasked reply also answers", {{'q', 0}, {'r', 9000}}, 0, 60000, -1},
        {"asked again after the reply, within", {{'q', 0}, {'r', 500}, {'q', 20000}}, 0, 29999, -1},
        {"asked again after the reply, overdue", {{'q', 0}, {'r', 500}, {'q', 20000}}, 0, 30000, 10},
    };
    for (const Case& c : cases) {
        TReplyWait wait;
        for (const auto& e : c.events) {
            // A reply carries no time: it clears the wait completely, however many requests were
            // open, and the next request starts a new one.
            if (e.first == 'q')
                wait.Requested(e.second);
            else
                wait.Replied();
        }
        EXPECT_EQ(wait.OverdueSeconds(c.nowMs, c.periodMs), c.overdue) << c.what;
    }
    TReplyWait ended;
    ended.Requested(0);
    // Without the Reset the request at 0 would be 60 s old here and long overdue.
    ended.Reset();
    EXPECT_EQ(ended.OverdueSeconds(60000, 0), -1) << "a link that ended leaves nothing waiting";
}

TEST(Journal, LinesRoundTripAndForeignLinesAreSkipped)
{
    TempDir dir;
    // The folder deeper does not exist yet in the new temporary folder, so the first Append has to
    // create it.
    TJournal journal(dir.Path() + "/deeper/sentrova");
    TJournalEntry a;
    a.unixMs = 1700000000123;
    // Holds a two-byte character and double quotes, which have to be escaped in the line and come
    // back unchanged from ReadLast.
    a.watchdog = "Serverraum S\xC3\xBC" "d \"1\"";
    a.address = "10.0.0.1:4000";
    a.kind = "resets_rose";
    a.text = "Resets rose from 1 to 2";
    a.hasCounts = true;
    a.oldValue = 1;
    a.newValue = 2;
    TJournalEntry b = a;
    b.watchdog = "Latin-1 \xFC";  // not UTF-8: still one line
    b.kind = "contact_lost";
    b.hasCounts = false;
    ASSERT_TRUE(journal.Append(a)) << journal.ErrorText();
    {
        // Opened for appending, so the foreign lines land after the first entry and before the
        // second, and reading has to get past them.
        std::ofstream out(journal.Path(), std::ios::app);
        out << "not json\n{\"unix_ms\":\"text\"}\n[1,2]\n{\"unix_ms\":5,\"text\":7}\n";
    }
    ASSERT_TRUE(journal.Append(b));

    EXPECT_NE(TJournal::ToLine(a).find("\"time\":\"2023-11-14T22:13:20.123Z\""), std::string::npos);
    const auto last = journal.ReadLast(10);
    // The entry a, the foreign line with unix_ms 5, and b. Of the four foreign lines that is the
    // only one with a numeric unix_ms; the other three are skipped without ending the read.
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0].watchdog, a.watchdog);
    EXPECT_EQ(last[0].text, a.text);
    EXPECT_TRUE(last[0].hasCounts);
    EXPECT_EQ(last[0].newValue, 2u);
    EXPECT_EQ(last[1].unixMs, 5);
    EXPECT_EQ(last[1].text, "");  // a field of the wrong type reads as empty
    EXPECT_EQ(last[2].kind, "contact_lost");
    EXPECT_FALSE(last[2].hasCounts);
    EXPECT_EQ(journal.ReadLast(1).size(), 1u);

    // A round's events in one write, in their order.
    std::vector<TJournalEntry> round(3, b);
    for (size_t i = 0; i < round.size(); ++i)
        round[i].text = "event " + std::to_string(i);
    ASSERT_TRUE(journal.Append(round)) << journal.ErrorText();
    // Asks for one more than the round, so the first result is the entry b written before it; this
    // shows that the round was added behind it and not written over it.
    const auto after = journal.ReadLast(4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0].kind, "contact_lost");
    for (size_t i = 0; i < round.size(); ++i)
        EXPECT_EQ(after[i + 1].text, round[i].text);

    // The journal's path is a file, so no folder can be made below it. Append has to return false
    // with an error text, for one entry and for a round, and reading gives an empty list.
    TJournal blocked(journal.Path() + "/below-a-file");
    EXPECT_FALSE(blocked.Append(a));
    EXPECT_FALSE(blocked.Append(round));
    EXPECT_FALSE(blocked.ErrorText().empty());
    EXPECT_TRUE(blocked.ReadLast(10).empty());
}

TEST(Poller, BackoffDoublesFromThePeriodUpToFiveMinutesWithJitter)
{
    using std::chrono::milliseconds;
    // The pause is the period doubled for each failure after the first, then held at 300000 and
    // multiplied by the jitter. Three failures give 10000 * 4 = 40000, and jitter 0.8 makes it
    // 32000; six would give 320000 and are held at 300000. Jitter 5.0 gives the same 48000 as 1.2,
    // so it is limited. A period of 600000, already above the maximum, is kept as it is.
    const struct {
        int64_t period;
        unsigned failures;
        double jitter;
        int64_t pause;
    } cases[] = {
        {10000, 1, 1.0, 10000}, {10000, 2, 1.0, 20000},   {10000, 3, 1.0, 40000},  {10000, 5, 1.0, 160000},
        {10000, 6, 1.0, 300000}, {10000, 60, 1.0, 300000}, {10000, 3, 0.8, 32000}, {10000, 3, 1.2, 48000},
        {10000, 3, 5.0, 48000},  {600000, 1, 1.0, 600000}, {600000, 4, 1.0, 600000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures");
        // The case with 60 failures also guards the arithmetic: 10000 doubled 59 times does not
        // fit in 64 bits, so the limit has to apply before the doubling overflows.
        EXPECT_EQ(TPoller::BackoffPause(milliseconds(c.period), c.failures, c.jitter).count(), c.pause);
    }
}

}  // namespace
