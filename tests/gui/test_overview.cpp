// The Overview window against simulators: the judgement of each row, the
// events a reset makes (pane, journal, notification), the linked watchdog
// fed by the link alone, and a journal that cannot be written.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/utils.h>

#include "Config.h"
#include "LinkTestSupport.h"
#include "MainFrameProbe.h"
#include "Overview.h"
#include "WatchdogClass.h"
#include "WdClient.h"
#include "WdsimProcess.h"

namespace {

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (condition())
            return true;
        wxMilliSleep(5);
    }
    return condition();
}

class OverviewProbe : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewFrame::AcknowledgeButton;
    using TOverviewFrame::EventsList;
    using TOverviewFrame::WatchdogsList;
};

size_t CountLines(const std::string& path, const std::string& containing = "")
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find(containing) != std::string::npos;
    return n;
}

struct Watched {
    std::string name;
    uint16_t port;
};

class OverviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stateHome = dir.Path() + "/state";
        stateEnv = std::make_unique<ScopedEnv>("XDG_STATE_HOME", stateHome);
        TOverviewDlg::Notify = [this](const wxString& title, const wxString& message) {
            notes.push_back(std::string((title + ": " + message).utf8_str()));
        };
    }

    void TearDown() override
    {
        TOverviewDlg::CloseOverview();
        if (frame != nullptr) {
            frame->Destroy();
            PumpUntil([] { return MainFrame == nullptr && TOverviewDlg::Instance() == nullptr; });
        }
        TOverviewDlg::Notify = nullptr;
        stateEnv.reset();
    }

    // A main window over these watchdogs; polling every second, and a poll
    // waits 300 ms for a connection and for a reply.
    void OpenMain(const std::vector<Watched>& list, bool periodicRequest = false)
    {
        std::ofstream ini(dir.Path() + "/sentrovaSettings.ini");
        ini << "[Options]\nConnectDelay=2\nPeriodicWDInfoRequestTimer=1\nPeriodicWDInfoRequest="
            << (periodicRequest ? 1 : 0) << "\n[Watchdogs]\nCount=" << list.size() << "\n";
        for (size_t i = 0; i < list.size(); ++i)
            ini << "[Watchdog" << i << "]\nName=" << list[i].name << "\nAddress=127.0.0.1\nPort=" << list[i].port
                << "\n";
        ini.close();
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == list.size(); }));
    }

    OverviewProbe* OpenOverview()
    {
        auto* window = new OverviewProbe(frame);
        window->Show();
        return window;
    }

    const TOverviewDlg::Row* RowNamed(OverviewProbe* window, const std::string& name)
    {
        for (const auto& row : window->Rows())
            if (row.name == wxString::FromUTF8(name.c_str()))
                return &row;
        return nullptr;
    }

    std::string Health(OverviewProbe* window, const std::string& name)
    {
        const auto* row = RowNamed(window, name);
        return row != nullptr ? WatchHealthText(row->health) : "(no row)";
    }

    size_t PaneCount(OverviewProbe* window, const std::string& kind)
    {
        size_t n = 0;
        for (const auto& e : window->PaneEvents())
            n += e.kind == kind;
        return n;
    }

    static void ResetNow(uint16_t port)
    {
        TWdClient client("127.0.0.1", port, std::chrono::seconds(2));
        ASSERT_TRUE(client.SetSettings(sfResetNow, TWDGStatus(), true, false)) << client.ErrorText();
    }

    std::string JournalPath() const { return stateHome + "/sentrova/" + JOURNAL_FILE_NAME; }

    TempDir dir;
    std::string stateHome;
    std::unique_ptr<ScopedEnv> stateEnv;
    TestFrame* frame = nullptr;
    std::vector<std::string> notes;
};

TEST_F(OverviewTest, HealthyRefusingAndSilentWatchdogsAreJudgedApart)
{
    WdsimProcess healthy;
    WdsimProcess refusing({"--fault", "refuse"});
    WdsimProcess silent({"--fault", "silent"});
    ASSERT_TRUE(healthy.Ok() && refusing.Ok() && silent.Ok());
    OpenMain({{"healthy", healthy.Port()}, {"refusing", refusing.Port()}, {"silent", silent.Port()}});

    // The menu opens one window and raises it when asked again.
    wxCommandEvent menu(wxEVT_MENU, idOverviewMI);
    frame->ProcessWindowEvent(menu);
    TOverviewDlg* first = TOverviewDlg::Instance();
    ASSERT_NE(first, nullptr);
    frame->ProcessWindowEvent(menu);
    EXPECT_EQ(TOverviewDlg::Instance(), first);
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));

    OverviewProbe* window = OpenOverview();
    ASSERT_EQ(window->Rows().size(), 3u);
    ASSERT_TRUE(PumpUntil([&] {
        return Health(window, "healthy") == "OK" && Health(window, "refusing") == "Unreachable" &&
               Health(window, "silent") == "Stale";
    })) << Health(window, "healthy") << " " << Health(window, "refusing") << " " << Health(window, "silent");

    // The table says it in words, in list order.
    EXPECT_EQ(window->WatchdogsList->GetItemCount(), 3);
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocName), "healthy");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocAddress), "127.0.0.1:" + std::to_string(healthy.Port()));
    EXPECT_EQ(window->WatchdogsList->GetItemText(1, ocState), "Unreachable");
    EXPECT_EQ(window->WatchdogsList->GetItemText(2, ocState), "Stale");
    EXPECT_EQ(window->WatchdogsList->GetItemText(2, ocLastReply), "never");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocResets), "0");

    // A list edit shows at once, the row keeping its place.
    Watchdogs->SetName(1, "refusing still");
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetItemText(1, ocName) == "refusing still"; }));
    EXPECT_EQ(Health(window, "refusing still"), "Unreachable");
}

TEST_F(OverviewTest, AResetHighlightsTheRowAndIsRecordedEverywhere)
{
    WdsimProcess healthy;
    WdsimProcess other;
    ASSERT_TRUE(healthy.Ok() && other.Ok());
    OpenMain({{"other", other.Port()}, {"rack A", healthy.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "rack A")->state.Replies() >= 1; }));

    ResetNow(healthy.Port());
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "resets_rose") == 1; }));
    long paneLine = 0;
    while (window->PaneEvents()[static_cast<size_t>(paneLine)].kind != "resets_rose")
        ++paneLine;
    const TJournalEntry& reset = window->PaneEvents()[static_cast<size_t>(paneLine)];
    EXPECT_EQ(reset.watchdog, "rack A");
    EXPECT_EQ(reset.text, "Resets rose from 0 to 1");
    EXPECT_EQ(window->EventsList->GetItemText(paneLine, oeWatchdog), "rack A");
    EXPECT_EQ(window->EventsList->GetItemText(paneLine, oeText), "Resets rose from 0 to 1");
    EXPECT_TRUE(RowNamed(window, "rack A")->state.Unacknowledged());
    EXPECT_FALSE(RowNamed(window, "other")->state.Unacknowledged());
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Sentrova: rack A: Resets rose from 0 to 1");

    // One JSON object a line in the journal, with both counts.
    ASSERT_EQ(CountLines(JournalPath(), "\"event\":\"resets_rose\""), 1u);
    std::ifstream in(JournalPath());
    std::string line;
    TJournalEntry read;
    while (std::getline(in, line)) {
        if (line.find("resets_rose") != std::string::npos) {
            ASSERT_TRUE(TJournal::FromLine(line, read));
        }
    }
    EXPECT_EQ(read.watchdog, "rack A");
    EXPECT_EQ(read.address, "127.0.0.1:" + std::to_string(healthy.Port()));
    EXPECT_TRUE(read.hasCounts);
    EXPECT_EQ(read.oldValue, 0u);
    EXPECT_EQ(read.newValue, 1u);
    // The triggers rose all along (once a second): the heartbeat is no event.
    EXPECT_EQ(CountLines(JournalPath(), "triggers"), 0u);
    EXPECT_EQ(PaneCount(window, "triggers_rose"), 0u);

    // A double-click acknowledges the row and picks the watchdog in the main window.
    long line1 = -1;
    for (long i = 0; i < window->WatchdogsList->GetItemCount(); ++i)
        if (window->WatchdogsList->GetItemText(i, ocName) == "rack A")
            line1 = i;
    ASSERT_GE(line1, 0);
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, window->WatchdogsList->GetId());
    activate.SetEventObject(window->WatchdogsList);
    activate.SetIndex(line1);
    window->WatchdogsList->ProcessWindowEvent(activate);
    EXPECT_FALSE(RowNamed(window, "rack A")->state.Unacknowledged());
    EXPECT_EQ(frame->WatchDogCB->GetSelection(), 1);

    // A new window shows what the journal kept.
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    window = OpenOverview();
    EXPECT_EQ(PaneCount(window, "resets_rose"), 1u);
}

TEST_F(OverviewTest, TheLinkedWatchdogIsNotAskedASecondTime)
{
    TempDir files;
    const std::string linkedConnections = files.Path() + "/linked.txt";
    const std::string otherConnections = files.Path() + "/other.txt";
    WdsimProcess linked({"--connections", linkedConnections});
    WdsimProcess other({"--connections", otherConnections});
    ASSERT_TRUE(linked.Ok() && other.Ok());
    OpenMain({{"linked", linked.Port()}, {"other", other.Port()}}, true);
    wxCommandEvent click(wxEVT_BUTTON, frame->ConnectWDButton->GetId());
    click.SetEventObject(frame->ConnectWDButton);
    frame->ConnectWDButton->ProcessWindowEvent(click);
    ASSERT_TRUE(PumpUntil([&] { return Sentrova != nullptr && Sentrova->connected.load(); }));

    OverviewProbe* window = OpenOverview();
    // The main window asks once a second over its link; the Overview polls the other.
    ASSERT_TRUE(PumpUntil([&] {
        return RowNamed(window, "linked")->state.Replies() >= 3 && RowNamed(window, "other")->state.Replies() >= 3;
    }));
    EXPECT_EQ(Health(window, "linked"), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocAddress),
              "127.0.0.1:" + std::to_string(linked.Port()) + " (linked)");
    EXPECT_EQ(CountLines(linkedConnections, "accept"), 1u);  // the link's own connection only
    EXPECT_GE(CountLines(otherConnections, "accept"), 3u);   // one per poll

    // Disconnected, the Overview takes it over.
    wxCommandEvent disconnect(wxEVT_BUTTON, frame->DisconnectButton->GetId());
    disconnect.SetEventObject(frame->DisconnectButton);
    frame->DisconnectButton->ProcessWindowEvent(disconnect);
    ASSERT_TRUE(PumpUntil([&] { return CountLines(linkedConnections, "accept") >= 2; }));
}

TEST_F(OverviewTest, AJournalThatCannotBeWrittenIsReportedOnceAndPollingGoesOn)
{
    // The state directory is a file: nothing can be created under it.
    std::ofstream(stateHome) << "not a directory\n";
    WdsimProcess healthy;
    ASSERT_TRUE(healthy.Ok());
    OpenMain({{"rack B", healthy.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "rack B")->state.Replies() >= 1; }));

    ResetNow(healthy.Port());
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "resets_rose") == 1; }));
    EXPECT_EQ(PaneCount(window, "journal"), 1u);
    const uint64_t replies = RowNamed(window, "rack B")->state.Replies();
    ResetNow(healthy.Port());
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "resets_rose") == 2; }));
    EXPECT_GT(RowNamed(window, "rack B")->state.Replies(), replies);
    EXPECT_EQ(PaneCount(window, "journal"), 1u);
    EXPECT_EQ(Health(window, "rack B"), "OK");
}

TEST_F(OverviewTest, GeometryAndColumnWidthsComeBackFromTheSettingsFile)
{
    OpenMain({{"one", 9}});
    OverviewProbe* window = OpenOverview();
    window->SetSize(700, 420);
    window->WatchdogsList->SetColumnWidth(ocName, 211);
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));

    // Its own group; the options and the watchdogs stay as they were.
    std::ifstream in(dir.Path() + "/sentrovaSettings.ini");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[Overview]"), std::string::npos);
    EXPECT_NE(text.find("Width=700\nHeight=420\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Columns=211,"), std::string::npos) << text;
    EXPECT_NE(text.find("[Watchdog0]\nName=one\n"), std::string::npos) << text;

    window = OpenOverview();
    EXPECT_EQ(window->GetSize(), wxSize(700, 420));
    EXPECT_EQ(window->WatchdogsList->GetColumnWidth(ocName), 211);
}

}  // namespace
