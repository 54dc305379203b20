// Stop resets switched for a maintenance against wdsim: the status first,
// then the one field alone (mask 0x04) and its read-back on one connection;
// nothing sent when the device is so already; a device that acknowledges and
// keeps its value, one that cannot be reached; many at once on the job's
// threads, cancelled promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPorts.h"
#include "MaintenanceRecord.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdsimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The settings requests in a --record file, as (mask, stop-resets byte).
std::vector<std::pair<uint32_t, uint8_t>> SettingsSent(const std::string& path, size_t* frames = nullptr)
{
    std::vector<std::pair<uint32_t, uint8_t>> sent;
    const auto recorded = ReadRecordedFrames(path);
    // The count covers every recorded frame, status requests included, so a caller can check the
    // whole exchange and not just the settings requests returned.
    if (frames != nullptr)
        *frames = recorded.size();
    for (const auto& f : recorded) {
        // Frames of another length or command are passed over before the copy below, which
        // therefore writes exactly WDG_FRAME_SIZE bytes.
        if (f.size() != WDG_FRAME_SIZE || f[0] != cmdSetSettings)
            continue;
        TWDGProtocol p;
        std::copy(f.begin(), f.end(), p.bytes);
        sent.emplace_back(p.GetU32(WDGOfs::SetMask), p.bytes[WDGOfs::SetStopResets]);
        // Nothing but the one field: every other value byte is zero.
        for (size_t at = WDGOfs::SetMask + 4; at < WDG_CRC_OFFSET; ++at) {
            // The loop runs from behind the four mask bytes up to the CRC. The stop-resets byte is
            // exempt because it goes into the returned pair, where the caller compares it.
            if (at != WDGOfs::SetStopResets) {
                EXPECT_EQ(p.bytes[at], 0) << "byte " << at;
            }
        }
    }
    return sent;
}

TEST(ResetsSwitch, TheOneFieldAloneThenReadBackOnOneConnection)
{
    TempDir dir;
    const std::string record = dir.Path() + "/frames.txt";
    const std::string connections = dir.Path() + "/connections.txt";
    WdsimProcess sim({"--record", record, "--connections", connections});
    ASSERT_TRUE(sim.Ok());
    TWdSession session("127.0.0.1", sim.Port(), milliseconds(3000));

    // The simulator starts with stop resets at 0, so this call has a real change to make and goes
    // through status, switch and read-back.
    const TResetsSwitch on = SwitchResets(session, true);
    EXPECT_EQ(on.result, TResetsSwitch::Result::Switched) << on.error;
    EXPECT_TRUE(on.answered);
    EXPECT_FALSE(on.foundStopped);
    EXPECT_TRUE(on.sent);
    EXPECT_EQ(on.after.stopResets, 1);
    // The switch request carries zeros in the fields outside its mask. A device that applied them
    // too would report 0 here and for beeping instead of its start values.
    EXPECT_EQ(on.after.triggerTime, 600000u) << "the other settings are as they were";
    EXPECT_EQ(on.after.beeping, 1);

    // The device holds the wanted value by now, so the call ends after its status request: one
    // frame instead of three.
    const TResetsSwitch again = SwitchResets(session, true);
    EXPECT_EQ(again.result, TResetsSwitch::Result::Already);
    EXPECT_TRUE(again.foundStopped);
    EXPECT_FALSE(again.sent);

    const TResetsSwitch off = SwitchResets(session, false);
    EXPECT_EQ(off.result, TResetsSwitch::Result::Switched) << off.error;
    EXPECT_TRUE(off.foundStopped);
    EXPECT_EQ(off.after.stopResets, 0);

    size_t frames = 0;
    const auto sent = SettingsSent(record, &frames);
    // Three calls leave two settings frames, in the order of sending; the middle call must not add
    // one.
    EXPECT_EQ(sent, (std::vector<std::pair<uint32_t, uint8_t>>{{sfStopResets, 1}, {sfStopResets, 0}}));
    EXPECT_EQ(frames, 7u) << "status, switch, read-back; status; status, switch, read-back";
    // A single accept line for the whole run shows that the three calls shared one connection; a
    // reconnect would have added a line.
    EXPECT_EQ(ReadAll(connections), "accept " + std::to_string(sim.Port()) + "\n");
}

TEST(ResetsSwitch, RefusedOrUnreachable)
{
    // With this fault the request is acknowledged but the old value stays, so the read-back alone
    // reveals that nothing changed.
    WdsimProcess keeps({"--fault", "ignore-settings"});
    ASSERT_TRUE(keeps.Ok());
    TWdSession session("127.0.0.1", keeps.Port(), milliseconds(3000));
    const TResetsSwitch kept = SwitchResets(session, true);
    EXPECT_EQ(kept.result, TResetsSwitch::Result::NotApplied);
    EXPECT_TRUE(kept.sent);
    EXPECT_EQ(kept.after.stopResets, 0);
    EXPECT_NE(kept.error.find("reports 0"), std::string::npos) << kept.error;
    EXPECT_FALSE(kept.Ok());

    // Here the failure comes before a status could be read, so answered and sent both stay false,
    // unlike in the case above, where the request went out.
    RefusingPort refusing;
    TWdSession nobody("127.0.0.1", refusing.Port(), milliseconds(3000));
    const TResetsSwitch none = SwitchResets(nobody, true);
    EXPECT_EQ(none.result, TResetsSwitch::Result::Failed);
    EXPECT_FALSE(none.answered);
    EXPECT_FALSE(none.sent);
    EXPECT_NE(none.error.find("connection refused"), std::string::npos) << none.error;
}

TEST(ResetsSwitch, JobSwitchesManyAtOnceAndCancelsPromptly)
{
    WdsimProcess sims({"--devices", "5"});
    ASSERT_TRUE(sims.Ok());
    RefusingPort refusing;
    std::vector<TResetsSwitchJob::Item> items;
    for (uint16_t i = 0; i < 5; ++i)
        items.push_back({"127.0.0.1", static_cast<uint16_t>(sims.Port() + i), true});
    // The refusing target goes in last, as item 5, and its result is expected at the same index.
    items.push_back({"127.0.0.1", refusing.Port(), true});
    {
        TResetsSwitchJob job(items, milliseconds(3000), 3);
        // Done must turn true although one item fails: a refused target counts as finished and
        // does not spoil the other five.
        ASSERT_TRUE(WaitUntil([&] { return job.Done(); }, std::chrono::seconds(20)));
        const auto results = job.Results();
        ASSERT_EQ(results.size(), 6u);
        for (size_t i = 0; i < 5; ++i)
            EXPECT_EQ(results[i].result, TResetsSwitch::Result::Switched) << i << ": " << results[i].error;
        EXPECT_EQ(results[5].result, TResetsSwitch::Result::Failed);
    }
    // And back.
    for (auto& item : items)
        item.stop = false;
    // The refusing target is dropped so that the loop below can demand Switched of every result.
    // The first job left the five devices at 1, so going to 0 is a change and not Already.
    items.pop_back();
    TResetsSwitchJob back(items, milliseconds(3000));
    ASSERT_TRUE(WaitUntil([&] { return back.Done(); }, std::chrono::seconds(20)));
    for (const TResetsSwitch& r : back.Results())
        EXPECT_EQ(r.result, TResetsSwitch::Result::Switched) << r.error;

    // A server that never answers: the job's end does not wait out its timeout.
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(silent.Ok());
    // The measured span takes in the job's construction, the 200 ms sleep and its destructor at
    // the end of the block. A destructor that waited out the 30 s timeout would break the 5 s
    // bound.
    const auto from = Clock::now();
    {
        TResetsSwitchJob job({{"127.0.0.1", silent.Port(), true}}, milliseconds(30000));
        // Leaves the job time to get going; Done being false afterwards shows that it is destroyed
        // with its work still pending.
        std::this_thread::sleep_for(milliseconds(200));
        EXPECT_FALSE(job.Done());
    }
    EXPECT_LT(Clock::now() - from, std::chrono::seconds(5));
}

}  // namespace
