// The main window linked to a watchdog whose host vanishes, with the Overview
// open: the note counts the seconds without a reply, the link ends within its
// bound with the usual texts, the window counts down to its retries, the
// Overview's row turns Stale and then Unreachable, and once the host is back
// the window connects again and asks for the status.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include <wx/app.h>
#include <wx/utils.h>

#include "MainFrameProbe.h"
#include "NetnsSupport.h"
#include "Overview.h"
#include "SettingsText.h"
#include "TcpLiveness.h"
#include "TempFiles.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

class VanishedWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (frame != nullptr) {
            TOverviewDlg::CloseOverview();
            frame->Destroy();
            const auto end = Clock::now() + seconds(10);
            while (MainFrame != nullptr && Clock::now() < end) {
                wxTheApp->ProcessPendingEvents();
                wxYield();
            }
        }
    }

    // Drives the window's timer and events until `done` holds or `limit` passes.
    bool Run(const std::function<bool()>& done, Clock::duration limit)
    {
        const auto end = Clock::now() + limit;
        do {
            wxTheApp->ProcessPendingEvents();
            wxYield();
            wxTimerEvent tick(*frame->GetMainTimer());
            frame->ProcessWindowEvent(tick);
            if (TOverviewDlg* overview = TOverviewDlg::Instance()) {
                const std::string health = WatchHealthText(overview->Rows().at(0).Health());
                if (judged.empty() || judged.back() != health)
                    judged.push_back(health);
            }
            if (done())
                return true;
            wxMilliSleep(5);
        } while (Clock::now() < end);
        return done();
    }

    std::string Field2() { return std::string(frame->MainStatusBar->GetStatusText(2).utf8_str()); }
    std::string Note() { return Label(frame->GetInfoStatusText); }

    TempDir dir;
    TestFrame* frame = nullptr;
    std::vector<std::string> judged;  // the Overview's row, each change
};

TEST_F(VanishedWindow, NoteCountsLinkEndsAndReconnectsWhenTheHostIsBack)
{
    TestNamespace ns;
    ASSERT_TRUE(ns.Ok()) << ns.Error();
    WdsimProcess sim({"--bind", ns.InsideAddress()}, ns.Launcher());
    ASSERT_TRUE(sim.Ok());
    const std::string settings = SettingsText()
                                     .Option("ConnectDelay=10")
                                     .Option("ReconnectAutomatically=1")
                                     .Option("PeriodicWDInfoRequestTimer=3")
                                     .Watchdog("Far", ns.InsideAddress(), sim.Port())
                                     .Text();
    WriteAll(dir.Path() + "/sentrovaSettings.ini", settings);
    frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
    MainFrame = frame;
    frame->GetMainTimer()->Stop();
    frame->Show();

    Run([] { return false; }, std::chrono::milliseconds(100));  // the first ticks fill the combo box
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(Run([this] { return Field2() == "Connected"; }, seconds(10)));
    ASSERT_NE(TOverviewDlg::ShowOverview(frame, *frame), nullptr);
    Click(frame->GetWDInfo);
    ASSERT_TRUE(Run([this] { return Note() == "Info received" && !judged.empty() && judged.back() == "OK"; },
                    seconds(10)));

    ASSERT_TRUE(ns.DropAll());
    const auto vanished = Clock::now();
    Click(frame->GetWDInfo);
    EXPECT_EQ(Note(), "Requesting info");
    ASSERT_TRUE(Run([this] { return Note() == "No reply for 10 s"; }, seconds(12)));
    EXPECT_EQ(Field2(), "Connected") << "10 s without a reply alone does not end the link";
    ASSERT_TRUE(Run([this] { return Field2().rfind("Reconnecting in ", 0) == 0; }, seconds(PEER_GONE_BOUND_S)));
    const double ended = std::chrono::duration<double>(Clock::now() - vanished).count();
    EXPECT_LT(ended, PEER_GONE_BOUND_S);
    const std::string lastNote = Note();
    EXPECT_EQ(lastNote.rfind("No reply for ", 0), 0u) << lastNote;
    ASSERT_TRUE(Run([this] { return judged.back() == "Unreachable"; }, seconds(10)));
    const auto stale = std::find(judged.begin(), judged.end(), "Stale");
    EXPECT_NE(stale, judged.end());
    EXPECT_LT(stale, std::find(judged.begin(), judged.end(), "Unreachable"));
    const std::vector<std::string> texts = frame->ConnectionTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"Connecting...", "Connected", "Disconnected"}));

    // The host comes back: the next retry connects and asks for the status.
    ASSERT_TRUE(ns.Restore());
    ASSERT_TRUE(Run([this] { return Field2() == "Connected"; }, seconds(20)));
    ASSERT_TRUE(Run([this] { return Note() == "Info received"; }, seconds(10)));
    EXPECT_TRUE(Run([this] { return judged.back() == "OK"; }, seconds(10)));
    std::printf("[ figures  ] vanished peer, main window: link ended and retries began %.1f s after the drop; "
                "Overview row:",
                ended);
    for (const std::string& j : judged)
        std::printf(" %s", j.c_str());
    std::printf("\n");
    Click(frame->DisconnectButton);
    EXPECT_TRUE(Run([this] { return Field2() == "Disconnected"; }, seconds(5)));
}

}  // namespace
