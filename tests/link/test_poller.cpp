// The background poller against simulators, and the simulator's many-device
// and varying modes it is measured with.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPorts.h"
#include "Poller.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"

namespace {

using namespace std::chrono_literals;

size_t CountLines(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// Collects results until `enough` says so or the bound runs out.
std::vector<TPollResult> Collect(TPoller& poller, const std::function<bool(const std::vector<TPollResult>&)>& enough,
                                 std::chrono::milliseconds limit = 10s)
{
    std::vector<TPollResult> all;
    WaitUntil(
        [&] {
            for (auto& r : poller.TakeResults())
                all.push_back(std::move(r));
            return enough(all);
        },
        limit);
    return all;
}

TEST(Poller, PollsEachTargetAndTellsRefusedFromAnswered)
{
    WdsimProcess devices({"--devices", "3"});
    RefusingPort refusing;
    ASSERT_TRUE(devices.Ok());
    TPoller poller;
    poller.SetPeriod(200ms);
    poller.SetTimeout(1s);
    std::vector<TPollTarget> targets;
    for (uint16_t d = 0; d < 3; ++d)
        targets.push_back({100u + d, "127.0.0.1", static_cast<uint16_t>(devices.Port() + d)});
    targets.push_back({7, "127.0.0.1", refusing.Port()});
    poller.SetTargets(targets);

    std::map<uint64_t, int> okCount;
    std::map<uint64_t, int> failCount;
    Collect(poller, [&](const std::vector<TPollResult>& all) {
        okCount.clear();
        failCount.clear();
        for (const auto& r : all)
            ++(r.outcome.Ok() ? okCount : failCount)[r.key];
        return okCount[100] >= 8 && okCount[101] >= 8 && okCount[102] >= 8 && failCount[7] >= 1;
    });
    for (uint64_t key : {100, 101, 102}) {
        EXPECT_GE(okCount[key], 8) << key;
        EXPECT_EQ(failCount[key], 0) << key;
    }
    EXPECT_EQ(okCount[7], 0);
    ASSERT_GE(failCount[7], 1);
    // The refused one waits out growing pauses (0.2, 0.4, 0.8 s ...) instead
    // of being asked every period: in eight periods at most five attempts.
    EXPECT_LE(failCount[7], 5);

    // Dropping a target stops its polls; the others go on.
    poller.SetTargets({targets[0]});
    poller.TakeResults();
    const auto later = Collect(poller, [](const std::vector<TPollResult>& all) { return all.size() >= 3; });
    for (const auto& r : later)
        EXPECT_EQ(r.key, 100u);
}

TEST(Poller, OneRequestInFlightPerWatchdogAndStopCancelsIt)
{
    TempDir dir;
    const std::string connections = dir.Path() + "/connections.txt";
    // Each reply comes 800 ms late, while the period asks every 50 ms.
    WdsimProcess slow({"--delay-ms", "800", "--connections", connections});
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(slow.Ok() && silent.Ok());
    TPoller poller;
    poller.SetPeriod(50ms);
    poller.SetTimeout(30s);
    poller.SetTargets({{1, "127.0.0.1", slow.Port()}, {2, "127.0.0.1", silent.Port()}});
    Collect(poller, [](const std::vector<TPollResult>& all) {
        int ok = 0;
        for (const auto& r : all)
            ok += r.key == 1 && r.outcome.Ok();
        return ok >= 2;
    });
    // Two replies took two connections; a third may be waiting for its reply.
    const size_t made = CountLines(connections);
    EXPECT_GE(made, 2u);
    EXPECT_LE(made, 3u);

    // The silent one is still in flight with its 30 s timeout: Stop cancels
    // it instead of waiting it out, and nothing comes in afterwards.
    const uint64_t started = poller.PollsStarted();
    const auto before = std::chrono::steady_clock::now();
    poller.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);  // against the 30 s it would wait
    poller.TakeResults();
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(poller.TakeResults().empty());
    EXPECT_EQ(poller.PollsStarted(), started);
}

TEST(Poller, RefreshAsksAtOnceAlsoDuringABackoffPause)
{
    RefusingPort refusing;
    TPoller poller;
    poller.SetPeriod(60s);
    poller.SetTimeout(1s);
    poller.SetTargets({{1, "127.0.0.1", refusing.Port()}});
    auto first = Collect(poller, [](const std::vector<TPollResult>& all) { return !all.empty(); });
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].outcome.connected);
    EXPECT_EQ(first[0].outcome.error, TWdError::Refused);
    poller.RefreshNow();
    const auto second = Collect(poller, [](const std::vector<TPollResult>& all) { return !all.empty(); });
    EXPECT_EQ(second.size(), 1u);
}

TEST(Wdsim, ManyDevicesOnConsecutivePortsKeepTheirOwnState)
{
    WdsimProcess devices({"--devices", "3"});
    ASSERT_TRUE(devices.Ok());
    {
        TWdSession client("127.0.0.1", static_cast<uint16_t>(devices.Port() + 1), 2s);
        ASSERT_TRUE(client.SetSettings(sfResetNow | sfStopResets, [] {
            TWDGStatus s;
            s.stopResets = 1;
            return s;
        }(), true, false)) << client.ErrorText();
    }
    for (uint16_t d = 0; d < 3; ++d) {
        SCOPED_TRACE(d);
        TWdSession client("127.0.0.1", static_cast<uint16_t>(devices.Port() + d), 2s);
        TWDGStatus status;
        ASSERT_TRUE(client.GetStatus(status)) << client.ErrorText();
        EXPECT_EQ(status.resetsCount, d == 1 ? 1u : 0u);
        EXPECT_EQ(status.stopResets, d == 1 ? 1 : 0);
    }
    // Past the block nobody listens.
    TWdSession beyond("127.0.0.1", static_cast<uint16_t>(devices.Port() + 3), 1s);
    EXPECT_FALSE(beyond.Connect());
}

TEST(Wdsim, VaryMovesTriggersNowAndThen)
{
    WdsimProcess varying({"--vary"});
    ASSERT_TRUE(varying.Ok());
    TWDGStatus a, b;
    TWdSession client("127.0.0.1", varying.Port(), 2s);
    ASSERT_TRUE(client.GetStatus(a));
    std::this_thread::sleep_for(1200ms);
    ASSERT_TRUE(client.GetStatus(b));
    // The first trigger comes 5 to 40 s after start, not once a second.
    EXPECT_EQ(a.triggersCount, b.triggersCount);
    EXPECT_GT(b.lastTriggerTime, a.lastTriggerTime);
    EXPECT_GE(b.lastTriggerTime, 1000u);
}

// A device whose resets are stopped does not reset its host by itself: the
// demo must not show maintenance failing to protect a host. Switched on over
// the wire, then off again, with resets due every 50 ms.
TEST(Wdsim, VaryHoldsItsResetsWhileStopResetsIsOn)
{
    WdsimProcess held({"--vary", "--vary-reset-ms", "50", "--stop-resets", "1"});
    ASSERT_TRUE(held.Ok());
    TWdSession client("127.0.0.1", held.Port(), 2s);
    TWDGStatus status;
    ASSERT_TRUE(client.GetStatus(status));
    EXPECT_EQ(status.stopResets, 1);
    std::this_thread::sleep_for(400ms);  // eight resets due
    ASSERT_TRUE(client.GetStatus(status));
    EXPECT_EQ(status.resetsCount, 0u);
    EXPECT_EQ(status.logEntries, 0u);

    // Resets on again: the next due reset happens.
    TWDGStatus after;
    ASSERT_TRUE(client.SwitchStopResets(false, after)) << client.ErrorText();
    EXPECT_TRUE(WaitUntil([&] { return client.GetStatus(status) && status.resetsCount > 0; }, 5000ms));
    // And stopped once more, they stay where they are.
    ASSERT_TRUE(client.SwitchStopResets(true, after)) << client.ErrorText();
    ASSERT_TRUE(client.GetStatus(status));
    const uint32_t stoppedAt = status.resetsCount;
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(client.GetStatus(status));
    EXPECT_EQ(status.resetsCount, stoppedAt);
}

}  // namespace
