// The fleet unit against simulators: silent devices never make healthy ones
// look lost, a device is judged by its own polls, and what other threads
// read (snapshots, the events after a number, subscriptions) matches what
// the rounds recorded.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Clock.h"
#include "Fleet.h"
#include "Journal.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdsimProcess.h"

namespace {

using namespace std::chrono_literals;

TFleetOptions Options(const TempDir& dir, std::chrono::milliseconds period, std::chrono::milliseconds timeout)
{
    TFleetOptions o;
    o.period = period;
    o.timeout = timeout;
    o.journalDirectory = dir.Path() + "/state";
    o.stateDirectory = dir.Path() + "/state";
    return o;
}

std::vector<TFleetTarget> Targets(uint16_t firstPort, size_t count, uint64_t firstKey)
{
    std::vector<TFleetTarget> targets;
    for (size_t i = 0; i < count; ++i) {
        TFleetTarget t;
        t.key = firstKey + i;
        t.name = "wd " + std::to_string(t.key);
        t.host = "127.0.0.1";
        t.port = static_cast<uint16_t>(firstPort + i);
        targets.push_back(t);
    }
    return targets;
}

// Ticks as a timer would (every 100 ms) for `span`; the events by key.
std::map<uint64_t, std::vector<TFleetEvent>> TickFor(TFleet& fleet, std::chrono::milliseconds span)
{
    std::map<uint64_t, std::vector<TFleetEvent>> events;
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        for (const TFleetEvent& e : fleet.Tick().events)
            events[e.key].push_back(e);
        std::this_thread::sleep_for(100ms);
    }
    return events;
}

// The cases measured on the field, on a shorter clock: period 3 s, limit
// 1 s, 16 of 30 silent; watch's defaults (10 s, 5 s), 12 of 30 silent; each
// silent poll holds its connection for the whole limit. The
// silent ones come first in the list, where they held up the rest.
TEST(Fleet, SilentDevicesNeverMakeHealthyOnesLookLost)
{
    const struct {
        const char* what;
        std::chrono::milliseconds period, timeout;
        size_t silent, healthy;
    } cases[] = {
        {"period 3 s, limit 1 s, 16 silent", 1000ms, 333ms, 16, 14},
        {"watch's defaults, 12 silent", 1000ms, 500ms, 12, 18},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        WdsimProcess silent({"--devices", std::to_string(c.silent), "--fault", "silent"});
        WdsimProcess healthy({"--devices", std::to_string(c.healthy)});
        ASSERT_TRUE(silent.Ok() && healthy.Ok());
        TFleet fleet(Options(dir, c.period, c.timeout));
        std::vector<TFleetTarget> targets = Targets(silent.Port(), c.silent, 1);
        for (const TFleetTarget& t : Targets(healthy.Port(), c.healthy, 1000))
            targets.push_back(t);
        fleet.SetTargets(targets);
        const int64_t start = SteadyMs();
        auto events = TickFor(fleet, c.period * 3);

        for (const TFleetRow& row : fleet.Rows()) {
            const std::vector<TFleetEvent>& of = events[row.target.key];
            if (row.target.key >= 1000) {
                EXPECT_TRUE(of.empty()) << row.target.name << ": " << of.front().entry.kind << " "
                                        << of.front().entry.text;
                EXPECT_EQ(row.health, TWatchHealth::OK) << row.target.name;
                EXPECT_GE(row.state.Replies(), 2u) << row.target.name;
                continue;
            }
            // Never answered: lost at its first failed poll, one limit after the start.
            ASSERT_EQ(of.size(), 1u) << row.target.name;
            EXPECT_EQ(of[0].entry.kind, "contact_lost");
            EXPECT_LE(of[0].entry.unixMs - (UnixMs() - (SteadyMs() - start)), c.timeout.count() + 1000)
                << row.target.name;
            EXPECT_EQ(row.health, TWatchHealth::Stale) << row.target.name;
        }
        EXPECT_EQ(fleet.Counters().latePolls, 0u) << "latest " << fleet.Counters().latestMs << " ms";
    }
}

// One that answered and falls silent (its process stopped: connects are
// taken by the kernel, nothing answers) is lost at its second failed poll,
// not at its first; back at its first reply. Readers on another thread see
// the same events, in order, and a snapshot with the row's judgement.
TEST(Fleet, AFallenSilentDeviceIsLostAtItsSecondFailedPollAndBackAtItsFirstReply)
{
    TempDir dir;
    WdsimProcess sim;
    ASSERT_TRUE(sim.Ok());
    TFleet fleet(Options(dir, 1000ms, 300ms));
    fleet.SetTargets(Targets(sim.Port(), 1, 7));
    std::vector<TFleetEvent> subscribed;
    fleet.Subscribe([&](const std::vector<TFleetEvent>& events) {
        subscribed.insert(subscribed.end(), events.begin(), events.end());
    });
    std::vector<TFleetEvent> read;  // by a reader thread, as the service's clients read
    std::atomic<bool> reading{true};
    std::thread reader([&] {
        uint64_t after = 0;
        while (reading) {
            if (fleet.WaitForEvents(after, 50ms))
                for (const TFleetEvent& e : fleet.EventsAfter(after, 100)) {
                    read.push_back(e);
                    after = e.seq;
                }
            fleet.Snapshot();
        }
    });
    auto tickUntil = [&](const std::function<bool()>& done) {
        return WaitUntil(
            [&] {
                fleet.Tick();
                return done();
            },
            10s);
    };
    ASSERT_TRUE(tickUntil([&] { return fleet.Rows()[0].state.Replies() >= 2; }));
    kill(sim.Pid(), SIGSTOP);
    const int64_t stoppedAt = SteadyMs();
    ASSERT_TRUE(tickUntil([&] { return fleet.Rows()[0].state.FailedPolls() >= 1; }));
    EXPECT_EQ(fleet.Rows()[0].health, TWatchHealth::OK) << "one failed poll keeps contact";
    ASSERT_TRUE(tickUntil([&] { return fleet.Rows()[0].health == TWatchHealth::Stale; }));
    const int64_t lostAfterMs = SteadyMs() - stoppedAt;
    EXPECT_GE(fleet.Rows()[0].state.FailedPolls(), 2u);
    // Two polls a period apart, each failing at its limit, and a round.
    EXPECT_LE(lostAfterMs, 2 * 1000 + 300 + 500);
    const auto snapshot = fleet.Snapshot();
    ASSERT_EQ(snapshot->rows.size(), 1u);
    EXPECT_EQ(snapshot->rows[0].health, TWatchHealth::Stale);
    EXPECT_GT(snapshot->rows[0].lastReplyUnixMs, UnixMs() - 10000);
    kill(sim.Pid(), SIGCONT);
    ASSERT_TRUE(tickUntil([&] { return fleet.Rows()[0].health == TWatchHealth::OK; }));
    ASSERT_TRUE(WaitUntil([&] { return fleet.Snapshot()->lastSeq == 2 && fleet.LastSeq() == 2; }, 2s));
    reading = false;
    reader.join();

    ASSERT_EQ(subscribed.size(), 2u);
    EXPECT_EQ(subscribed[0].entry.kind, "contact_lost");
    EXPECT_NE(subscribed[0].entry.text.find("(2 polls in a row failed"), std::string::npos) << subscribed[0].entry.text;
    EXPECT_EQ(subscribed[1].entry.kind, "contact_back");
    ASSERT_EQ(read.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read[i].seq, subscribed[i].seq);
        EXPECT_EQ(read[i].entry.kind, subscribed[i].entry.kind);
    }
    const auto journaled = TJournal(dir.Path() + "/state").ReadLast(10);
    ASSERT_EQ(journaled.size(), 2u);
    EXPECT_EQ(journaled[0].kind, "contact_lost");
    EXPECT_EQ(journaled[0].watchdog, "wd 7");
    uint64_t missed = 99;
    EXPECT_EQ(fleet.EventsAfter(0, 1, &missed).size(), 1u);
    EXPECT_EQ(missed, 0u);
}

}  // namespace
