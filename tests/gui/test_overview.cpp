// The Overview window against simulators: the judgement of each row, the
// events a reset makes (pane, journal, notification), the linked watchdog
// fed by the link alone, and a journal that cannot be written.
#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/settings.h>
#include <wx/uiaction.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/utils.h>

#include "WDSettingsDialog.h"
#include "Options.h"
#include "BackgroundProgram.h"
#include "Config.h"
#include "MainFrameProbe.h"
#include "MaintenanceDialog.h"
#include "MaintenanceRecord.h"
#include "Mnemonics.h"
#include "Overview.h"
#include "OverviewSettings.h"
#include "ScopedEnv.h"
#include "StateColours.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

namespace {

class OverviewProbe : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewFrame::AcknowledgeButton;
    using TOverviewFrame::EventsList;
    using TOverviewFrame::MaintenanceButton;
    using TOverviewFrame::OverviewCloseButton;
    using TOverviewFrame::WatchdogsList;
    using TOverviewDlg::stateImages;
};

// A double-click on display line `line` of the table.
void Activate(OverviewProbe* window, long line)
{
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, window->WatchdogsList->GetId());
    activate.SetEventObject(window->WatchdogsList);
    activate.SetIndex(line);
    window->WatchdogsList->ProcessWindowEvent(activate);
}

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
    std::string address = "127.0.0.1";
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
        SettingsText settings;
        settings.Option("ConnectDelay=2")
            .Option("PeriodicWDInfoRequestTimer=1")
            .Option(periodicRequest ? "PeriodicWDInfoRequest=1" : "PeriodicWDInfoRequest=0");
        for (const Watched& w : list)
            settings.Watchdog(w.name, w.address, w.port);
        WriteAll(dir.Path() + "/sentrovaSettings.ini", settings.Text());
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == list.size(); }));
    }

    OverviewProbe* OpenOverview()
    {
        auto* window = new OverviewProbe(frame, *frame);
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
        return row != nullptr ? WatchHealthText(row->Health()) : "(no row)";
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
        TWdSession client("127.0.0.1", port, std::chrono::seconds(2));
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
    EXPECT_EQ(first->GetTitle(), "Sentrova Overview");
    frame->ProcessWindowEvent(menu);
    EXPECT_EQ(TOverviewDlg::Instance(), first);
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    // What that first window may have journaled would show again in the
    // next one's pane, which starts with the journal's last lines.
    std::remove(JournalPath().c_str());

    OverviewProbe* window = OpenOverview();
    ASSERT_EQ(window->Rows().size(), 3u);
    ASSERT_TRUE(PumpUntil([&] {
        return Health(window, "healthy") == "OK" && Health(window, "refusing") == "Unreachable" &&
               Health(window, "silent") == "Stale";
    })) << Health(window, "healthy") << " " << Health(window, "refusing") << " " << Health(window, "silent");

    // Down from the start: each is said once in the pane and the journal,
    // with the reason, the healthy one not at all.
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "contact_lost") == 2; }));
    for (const auto& e : window->PaneEvents()) {
        if (e.kind != "contact_lost")
            continue;
        const std::string address = e.watchdog == "refusing" ? std::to_string(refusing.Port())
                                                              : std::to_string(silent.Port());
        EXPECT_EQ(e.text, "Contact lost: 127.0.0.1:" + address +
                              (e.watchdog == "refusing" ? ": connection refused" : ": no reply within 0.3 s") +
                              " (no reply since watching began)");
    }
    EXPECT_EQ(CountLines(JournalPath(), "\"event\":\"contact_lost\""), 2u);
    EXPECT_EQ(CountLines(JournalPath(), "\"watchdog\":\"healthy\""), 0u);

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

    // By state: worst first, then best first.
    for (const bool ascending : {true, false}) {
        wxListEvent heading(wxEVT_LIST_COL_CLICK, window->WatchdogsList->GetId());
        heading.m_col = ocState;
        window->WatchdogsListOnColClick(heading);
        const std::vector<std::string> worstFirst{"refusing still", "silent", "healthy"};
        for (long line = 0; line < 3; ++line)
            EXPECT_EQ(window->WatchdogsList->GetItemText(line, ocName).utf8_string(),
                      worstFirst[static_cast<size_t>(ascending ? line : 2 - line)]);
    }
}

// The Overview judges as watch does (the same fleet unit): a watchdog that
// falls silent keeps its state through the failed polls the Options allow
// (3 here) and is lost at the next, with the count in the reason; the
// other is never touched; both come back at the first reply.
TEST_F(OverviewTest, AFallenSilentWatchdogIsLostAfterTheOptionsFailedPolls)
{
    WdsimProcess a;
    WdsimProcess b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    OpenMain({{"rack A", a.Port()}, {"rack B", b.Port()}});
    Config->LostAfter = 3;  // as the Options window sets it
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK" && Health(window, "rack B") == "OK"; }));
    kill(a.Pid(), SIGSTOP);  // connects are taken by the kernel; nothing answers
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "rack A")->State().FailedPolls() >= 2; },
                          std::chrono::seconds(8)));
    EXPECT_EQ(Health(window, "rack A"), "OK") << "two failed polls of three";
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "Stale"; }, std::chrono::seconds(8)));
    EXPECT_GE(RowNamed(window, "rack A")->State().FailedPolls(), 3u);
    kill(a.Pid(), SIGCONT);
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }, std::chrono::seconds(8)));
    EXPECT_EQ(PaneCount(window, "contact_lost"), 1u);
    EXPECT_EQ(PaneCount(window, "contact_back"), 1u);
    for (const auto& e : window->PaneEvents()) {
        EXPECT_EQ(e.watchdog, "rack A") << e.kind << " " << e.text;
        if (e.kind == "contact_lost") {
            EXPECT_NE(e.text.find("(3 polls in a row failed"), std::string::npos) << e.text;
        }
    }
    EXPECT_EQ(Health(window, "rack B"), "OK");
}

// A switch byte is on only as 1: a device reporting 2 has its resets running
// and its beeping off.
TEST_F(OverviewTest, SwitchBytesOtherThanOneAreOff)
{
    WdsimProcess two({"--beeping", "2", "--stop-resets", "2"});
    WdsimProcess one({"--stop-resets", "1"});
    ASSERT_TRUE(two.Ok() && one.Ok());
    OpenMain({{"two", two.Port()}, {"one", one.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "two") == "OK" && Health(window, "one") == "Resets off"; }))
        << Health(window, "two") << " " << Health(window, "one");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocStopResets), "off");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocBeeping), "off");
    EXPECT_EQ(window->WatchdogsList->GetItemText(1, ocStopResets), "on");
}

// An entry no poll may try says why in its state, worded as the command line
// and the exporter word it; it is never polled.
TEST_F(OverviewTest, UnusableEntriesAreUnreachableWithTheReason)
{
    WdsimProcess healthy;
    ASSERT_TRUE(healthy.Ok());
    OpenMain({{"healthy", healthy.Port()},
              {"v6 any", 4000, "[::]"},
              {"v4 any", 4000, "0.0.0.0"},
              {"no port", 0, "127.0.0.1"}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "healthy") == "OK"; }));
    const struct {
        long line;
        std::string state;
    } expected[] = {
        {1, "Unreachable: " + EndpointProblem("[::]", 4000)},
        {2, "Unreachable: " + EndpointProblem("0.0.0.0", 4000)},
        {3, "Unreachable: " + EndpointProblem("127.0.0.1", 0)},
    };
    for (const auto& e : expected)
        EXPECT_EQ(window->WatchdogsList->GetItemText(e.line, ocState).utf8_string(), e.state);
    EXPECT_EQ(window->WatchdogsList->GetItemText(1, ocState), "Unreachable: address [::] is this machine, not a watchdog server");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    for (const auto& row : window->Rows())
        EXPECT_EQ(row.pollable, row.name == "healthy") << row.name;
    // The pane, wider than the column, says it once per entry.
    EXPECT_EQ(PaneCount(window, "config"), 3u);
    for (const auto& e : window->PaneEvents()) {
        if (e.watchdog == "v6 any") {
            EXPECT_EQ(e.text, "Not polled: address [::] is this machine, not a watchdog server");
        }
    }
    window->Tick();
    EXPECT_EQ(PaneCount(window, "config"), 3u);
    EXPECT_EQ(CountLines(JournalPath(), "config"), 0u) << "a note of the window, not an event of the device";
}

TEST_F(OverviewTest, AResetHighlightsTheRowAndIsRecordedEverywhere)
{
    WdsimProcess healthy;
    WdsimProcess other;
    ASSERT_TRUE(healthy.Ok() && other.Ok());
    OpenMain({{"other", other.Port()}, {"rack A", healthy.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "rack A")->State().Replies() >= 1; }));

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
    EXPECT_TRUE(RowNamed(window, "rack A")->State().Unacknowledged());
    EXPECT_FALSE(RowNamed(window, "other")->State().Unacknowledged());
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
    Activate(window, line1);
    EXPECT_FALSE(RowNamed(window, "rack A")->State().Unacknowledged());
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
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([&] { return Sentrova != nullptr && Sentrova->connected.load(); }));

    OverviewProbe* window = OpenOverview();
    // The main window asks once a second over its link; the Overview polls the other.
    ASSERT_TRUE(PumpUntil([&] {
        return RowNamed(window, "linked")->State().Replies() >= 3 && RowNamed(window, "other")->State().Replies() >= 3;
    }));
    EXPECT_EQ(Health(window, "linked"), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocAddress),
              "127.0.0.1:" + std::to_string(linked.Port()) + " (linked)");
    EXPECT_EQ(CountLines(linkedConnections, "accept"), 1u);  // the link's own connection only
    EXPECT_GE(CountLines(otherConnections, "accept"), 3u);   // one per poll

    // Disconnected, the Overview takes it over.
    Click(frame->DisconnectButton);
    ASSERT_TRUE(PumpUntil([&] { return CountLines(linkedConnections, "accept") >= 2; }));
}

TEST_F(OverviewTest, TheLinkedRowIsFreshWithPeriodicRequestsOff)
{
    TempDir files;
    const std::string connections = files.Path() + "/linked.txt";
    WdsimProcess linked({"--connections", connections});
    ASSERT_TRUE(linked.Ok());
    OpenMain({{"linked", linked.Port()}}, false);
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([&] { return Sentrova != nullptr && Sentrova->connected.load(); }));
    Click(frame->GetWDInfo);
    ASSERT_TRUE(PumpUntil([&] {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        return Watchdogs->GetWDGData(0)->statusReplies >= 1;
    }));

    // The reply the main window holds shows as the window opens.
    OverviewProbe* window = OpenOverview();
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocTriggerTime), "600000 ms");

    // With nobody else asking, the Overview asks over the link at its period
    // (one second here), never over a connection of its own.
    const uint64_t replies = RowNamed(window, "linked")->State().Replies();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "linked")->State().Replies() >= replies + 3; }));
    EXPECT_EQ(Health(window, "linked"), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    EXPECT_EQ(CountLines(connections, "accept"), 1u);
}

TEST_F(OverviewTest, AJournalThatCannotBeWrittenIsReportedOnceAndPollingGoesOn)
{
    // The state directory is a file: nothing can be created under it.
    std::ofstream(stateHome) << "not a directory\n";
    WdsimProcess healthy;
    ASSERT_TRUE(healthy.Ok());
    OpenMain({{"rack B", healthy.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "rack B")->State().Replies() >= 1; }));

    ResetNow(healthy.Port());
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "resets_rose") == 1; }));
    EXPECT_EQ(PaneCount(window, "journal"), 1u);
    const uint64_t replies = RowNamed(window, "rack B")->State().Replies();
    ResetNow(healthy.Port());
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "resets_rose") == 2; }));
    EXPECT_GT(RowNamed(window, "rack B")->State().Replies(), replies);
    EXPECT_EQ(PaneCount(window, "journal"), 1u);
    EXPECT_EQ(Health(window, "rack B"), "OK");
}

// A click on a heading sorts the rows in place, a second click the other
// way; names ignore case, and rows whose key is equal keep list order either
// way. Port 0 keeps every entry from being polled, so nothing moves meanwhile.
TEST_F(OverviewTest, AHeadingSortsTheRowsAndEqualKeysKeepListOrder)
{
    OpenMain({{"beta", 0, "10.0.0.2"}, {"Alpha", 0, "10.0.0.10"}, {"alpha", 0, "10.0.0.2"}, {"Gamma", 0, "10.0.0.1"}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetItemCount() == 4; }));
    auto click = [&](int column) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, window->WatchdogsList->GetId());
        event.SetEventObject(window->WatchdogsList);
        event.SetColumn(column);
        window->WatchdogsList->ProcessWindowEvent(event);
    };
    auto shown = [&] {
        std::vector<std::string> names;
        for (long line = 0; line < window->WatchdogsList->GetItemCount(); ++line)
            names.push_back(window->WatchdogsList->GetItemText(line, ocName).utf8_string());
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(shown(), (Names{"beta", "Alpha", "alpha", "Gamma"}));
    click(ocName);
    EXPECT_EQ(shown(), (Names{"Alpha", "alpha", "beta", "Gamma"}));
    click(ocName);
    EXPECT_EQ(shown(), (Names{"Gamma", "beta", "Alpha", "alpha"}));
    // By host as text, then port: 10.0.0.10 before 10.0.0.2.
    click(ocAddress);
    EXPECT_EQ(shown(), (Names{"Gamma", "Alpha", "beta", "alpha"}));
    click(ocAddress);
    EXPECT_EQ(shown(), (Names{"beta", "alpha", "Alpha", "Gamma"}));
    // A double-click acts on the watchdog shown on that line.
    Activate(window, 3);
    EXPECT_EQ(frame->WatchDogCB->GetSelection(), 3);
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
    const std::string text = ReadAll(dir.Path() + "/sentrovaSettings.ini");
    EXPECT_NE(text.find("[Overview]"), std::string::npos);
    EXPECT_NE(text.find("Width=700\nHeight=420\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Columns=211,"), std::string::npos) << text;
    EXPECT_NE(text.find("[Watchdog0]\nName=one\n"), std::string::npos) << text;

    window = OpenOverview();
    EXPECT_EQ(window->GetSize(), wxSize(700, 420));
    EXPECT_EQ(window->WatchdogsList->GetColumnWidth(ocName), 211);
}

// The Events pane is newest first by the time things happened: a reset log
// fetched today (its entries dated days back, appended last) does not land on
// top, nor fill the pane on opening; a watchdog watched by address alone is
// named by it.
TEST_F(OverviewTest, TheEventsPaneIsNewestFirstAndLeavesTheDevicesOwnLogToTheHistory)
{
    OpenMain({{"one", 9}});
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto line = [](int64_t ms, const std::string& name, const std::string& kind, const std::string& text) {
        return "{\"address\":\"10.0.0.1:4000\",\"event\":\"" + kind + "\",\"text\":\"" + text +
               "\",\"unix_ms\":" + std::to_string(ms) + ",\"watchdog\":\"" + name + "\"}\n";
    };
    std::string journal = line(now - 3 * 3600000, "Rack", "resets_rose", "Resets rose from 1 to 2") +
                          line(now - 3600000, "", "contact_lost", "Contact lost: refused");
    for (int day = 5; day >= 1; --day)
        journal += line(now - day * 86400000LL, "", "device_reset", "Reset log entry " + std::to_string(6 - day));
    journal += line(now - 2 * 3600000, "Rack", "contact_back", "Contact back");  // late in the file, not the newest
    ASSERT_EQ(system(("mkdir -p " + stateHome + "/sentrova").c_str()), 0);
    WriteAll(JournalPath(), journal);

    OverviewProbe* window = OpenOverview();
    std::vector<std::string> kinds;
    std::vector<wxString> names;  // as the pane's Watchdog column shows them
    for (size_t line = 0; line < window->PaneEvents().size(); ++line) {
        const TJournalEntry& e = window->PaneEvents()[line];
        if (e.watchdog == "one")
            continue;  // what this window saw itself meanwhile
        kinds.push_back(e.kind);
        names.push_back(window->EventsList->GetItemText(static_cast<long>(line), oeWatchdog));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"contact_lost", "contact_back", "resets_rose"}));
    EXPECT_EQ(names, (std::vector<wxString>{"10.0.0.1:4000", "Rack", "Rack"}));
}

// Geometry saved on a larger screen (or at another scale) comes back fitted
// to the screen the window opens on: no larger than its work area, and on
// it, wherever it was saved; the column widths stay the operator's.
TEST_F(OverviewTest, GeometrySavedOnALargerScreenFitsThisOne)
{
    OpenMain({{"one", 9}});
    const wxRect area = wxDisplay(0u).GetClientArea();
    auto at = [](int x, int y, int width, int height) {
        TOverviewGeometry g;
        g.x = x;
        g.y = y;
        g.width = width;
        g.height = height;
        return g;
    };
    const struct {
        const char* name;
        TOverviewGeometry g;
    } saved[] = {
        {"wider and taller than the screen", at(0, 0, 2720, 1120)},
        {"past the right and bottom edges", at(area.width - 100, area.height - 50, 600, 400)},
        {"on a screen that is not there", at(5000, 3000, 800, 500)},
    };
    for (const auto& c : saved) {
        SCOPED_TRACE(c.name);
        TOverviewGeometry g = c.g;
        g.columnWidths.assign(ocCount, 0);
        g.columnWidths[ocName] = 150;
        ASSERT_TRUE(SaveOverviewGeometry(*Config, g));
        OverviewProbe* window = OpenOverview();
        const wxRect r = window->GetRect();
        EXPECT_LE(r.width, area.width);
        EXPECT_LE(r.height, area.height);
        EXPECT_TRUE(area.Contains(r.GetTopLeft())) << r.x << "," << r.y;
        EXPECT_TRUE(area.Contains(r.GetBottomRight())) << r.GetRight() << "," << r.GetBottom();
        EXPECT_EQ(r.width, std::min(c.g.width, area.width));
        EXPECT_EQ(window->WatchdogsList->GetColumnWidth(ocName), 150);
        // Every button can be reached.
        for (wxWindow* button : {static_cast<wxWindow*>(window->OverviewCloseButton)}) {
            const wxRect b(button->GetScreenPosition(), button->GetSize());
            EXPECT_TRUE(area.Contains(b)) << b.x << "," << b.y << " " << b.width << "x" << b.height;
        }
        TOverviewDlg::CloseOverview();
        ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    }
}

// Escape and Ctrl+W close each secondary window from the keyboard, wherever
// the focus is in it, as its Close button does.
TEST_F(OverviewTest, EscapeAndCtrlWCloseTheOptionsTheWatchdogsDialogAndTheOverview)
{
    OpenMain({{"one", 9}});
    wxUIActionSimulator keys;
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "Ctrl+W");
        auto press = [&] {
            if (escape)
                keys.Char(WXK_ESCAPE);
            else
                keys.Char('w', wxMOD_CONTROL);
        };

        auto* options = new TOptionsDlg(frame);
        options->Show();
        ASSERT_TRUE(PumpUntil([&] { return options->IsShownOnScreen(); }));
        options->Raise();
        options->SetFocus();
        PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        bool optionsGone = false;
        options->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
            optionsGone = optionsGone || e.GetEventObject() == options;
            e.Skip();
        });
        press();
        EXPECT_TRUE(PumpUntil([&] { return optionsGone; })) << "the Options window stayed";

        auto dialog = std::make_unique<WDSSetDlg>(frame);
        dialog->Show();
        ASSERT_TRUE(PumpUntil([&] { return dialog->IsShownOnScreen(); }));
        dialog->Raise();
        dialog->SetFocus();
        PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        press();
        EXPECT_TRUE(PumpUntil([&] { return !dialog->IsShown(); })) << "the Watchdogs dialog stayed";
        dialog.reset();

        OverviewProbe* window = OpenOverview();
        ASSERT_TRUE(PumpUntil([&] { return window->IsShownOnScreen(); }));
        window->Raise();
        window->WatchdogsList->SetFocus();
        PumpUntil([] { return false; }, std::chrono::milliseconds(100));
        press();
        EXPECT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; })) << "the Overview stayed";
    }
}

// The rows' menu (maintenance, sorting) opens from the keyboard too: the
// menu key and Shift+F10 on the table; its Sort by items sort as a click on
// the column heading does.
TEST_F(OverviewTest, TheRowsMenuOpensFromTheKeyboardAndSorts)
{
    OpenMain({{"beta", 9}, {"Alpha", 9}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return window->IsShownOnScreen(); }));
    window->Raise();
    window->WatchdogsList->SetFocus();
    window->WatchdogsList->Select(0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    std::vector<wxString> opened;
    window->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
        if (e.GetMenu() != nullptr && e.GetMenu()->GetMenuItemCount() > 0) {
            opened.push_back(e.GetMenu()->FindItemByPosition(0)->GetItemLabelText());
            ExpectDistinctMnemonics(e.GetMenu(), "the rows' menu");
        }
        e.Skip();
    });
    wxUIActionSimulator keys;
    // Inside the menu's own loop: down to "Sort by", into it, down to
    // "Address", chosen.
    wxTimer answer;
    int ticks = 0;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        ++ticks;
        if (opened.size() == 1 && ticks < 20) {
            for (int key : {WXK_DOWN, WXK_DOWN, WXK_DOWN, WXK_RIGHT})
                keys.Char(key);
        } else if (opened.size() >= 2 && ticks < 20) {
            keys.Char(WXK_DOWN);
            keys.Char(WXK_RETURN);
        } else if (ticks >= 20) {
            keys.Char(WXK_ESCAPE);  // never left waiting inside a menu
        }
    });
    answer.Start(250);
    keys.Char(WXK_F10, wxMOD_SHIFT);
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(opened[0], wxString::FromUTF8("Maintenance\u2026"));
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetSortIndicator() == ocAddress; },
                          std::chrono::seconds(5)))
        << "Sort by Address was not chosen";
    answer.Stop();
}

// The main window as the Overview sees it, with a list of one watchdog that
// counts as linked: the link's replies are what this host files into the
// entry's record when asked.
class FakeHost : public TOverviewHost {
public:
    explicit FakeHost(const std::string& dir)
    {
        Watchdogs = new TWatchdog;
        Config = new TConfig("Settings.ini", dir + "/none");  // no file: the defaults
        Config->PeriodicWDInfoRequestTimer = 1;
        Watchdogs->Add("rack C");
        Watchdogs->SetAddress(0, "127.0.0.1");
        Watchdogs->SetPort(0, 9);
        linked.serial = Watchdogs->GetSerial(0);
        reply.runTime = 90061;
        reply.resetsCount = 2;
        reply.triggerTime = 45000;
    }
    ~FakeHost() override
    {
        delete Watchdogs;
        Watchdogs = nullptr;
        delete Config;
        Config = nullptr;
    }

    TWatchdog* WatchdogList() const override { return Watchdogs; }
    TConfig* Settings() const override { return Config; }
    TLinkedWatchdog LinkedWatchdog() const override { return linked; }
    bool RequestLinkedStatus() override
    {
        ++requests;
        FileReply();
        return true;
    }
    void ShowWatchdog(uint32_t index) override { shown.push_back(index); }

    void FileReply()
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        Watchdogs->GetWDGData(0)->StoreStatus(reply);
    }

    TLinkedWatchdog linked;
    TWDGStatus reply;
    int requests = 0;
    std::vector<uint32_t> shown;
};

class OverviewHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("XDG_STATE_HOME", (dir.Path() + "/state").c_str(), 1);
        TOverviewDlg::Notify = [](const wxString&, const wxString&) {};
        host = std::make_unique<FakeHost>(dir.Path());
    }
    void TearDown() override
    {
        TOverviewDlg::CloseOverview();
        PumpUntil([] { return TOverviewDlg::Instance() == nullptr; });
        host.reset();
        TOverviewDlg::Notify = nullptr;
        unsetenv("XDG_STATE_HOME");
    }

    OverviewProbe* Open()
    {
        auto* window = new OverviewProbe(nullptr, *host);
        window->Show();
        return window;
    }

    static int TextWidth(wxListCtrl* list, const wxString& text) { return list->GetTextExtent(text).x; }
    static std::string Health(OverviewProbe* window) { return WatchHealthText(window->Rows().at(0).Health()); }

    TempDir dir;
    std::unique_ptr<FakeHost> host;
};

TEST_F(OverviewHostTest, TheLinkedRowShowsTheLinksReplyAndIsAskedThroughTheHost)
{
    host->FileReply();  // what the link filed before the window opened
    OverviewProbe* window = Open();
    // At once, from the record, with the run time as the main window words it.
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocState), "OK");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocResets), "2");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocRunTime), "0 y 0 m 1 d, 1 h 1 m 1 s");
    EXPECT_EQ(window->WatchdogsList->GetItemText(0, ocAddress), "127.0.0.1:9 (linked)");
    EXPECT_EQ(host->requests, 1);  // a new link is asked at once

    // Asked at the Overview's period while the host does not ask by itself...
    ASSERT_TRUE(PumpUntil([&] { return host->requests >= 3; }));
    EXPECT_EQ(Health(window), "OK");
    // ...and not at all while it does.
    host->linked.periodicRequests = true;
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    const int asked = host->requests;
    PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(host->requests, asked);

    // A reply the link files shows without a request of the Overview's.
    host->reply.resetsCount = 3;
    host->FileReply();
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetItemText(0, ocResets) == "3"; }));
    ASSERT_EQ(window->PaneEvents().front().kind, "resets_rose");

    // Double-click: the host shows that entry.
    Activate(window, 0);
    EXPECT_EQ(host->shown, std::vector<uint32_t>{0});
}

TEST_F(OverviewHostTest, ColumnsFitTheirTextAndThePaneLeavesNoEmptyColumn)
{
    host->FileReply();
    OverviewProbe* window = Open();
    host->reply.resetsCount = 3;
    host->FileReply();
    ASSERT_TRUE(PumpUntil([&] { return !window->PaneEvents().empty(); }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));

    wxListCtrl* table = window->WatchdogsList;
    for (int c = 0; c < ocCount; ++c) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_TEXT);
        table->GetColumn(c, heading);
        EXPECT_GT(table->GetColumnWidth(c), TextWidth(table, heading.GetText())) << heading.GetText();
        EXPECT_GT(table->GetColumnWidth(c), TextWidth(table, table->GetItemText(0, c))) << table->GetItemText(0, c);
    }
    // Neighbouring texts of a row keep apart, drawn as the toolkit draws
    // them: a left-aligned text from its column's start (after the state's
    // swatch), a right-aligned one ending 8 px before its column's end, a
    // centred one in the middle of the rest.
    int start = 0;
    int lastEnd = 0;
    for (int c = 0; c < ocCount; ++c) {
        wxListItem heading;
        heading.SetMask(wxLIST_MASK_FORMAT | wxLIST_MASK_TEXT);
        table->GetColumn(c, heading);
        const int width = table->GetColumnWidth(c);
        const int w = TextWidth(table, table->GetItemText(0, c));
        const int room = width - 8 - (c == ocState ? 12 + 5 : 0);
        const int left = start + width - 8 - room +
                         (heading.GetAlign() == wxLIST_FORMAT_RIGHT    ? room - w
                          : heading.GetAlign() == wxLIST_FORMAT_CENTER ? (room - w) / 2
                                                                       : 0);
        if (c > 0) {
            EXPECT_GE(left - lastEnd, 12) << "before " << heading.GetText() << ": \"" << table->GetItemText(0, c - 1)
                                          << "\" and \"" << table->GetItemText(0, c) << "\"";
        }
        lastEnd = left + w;
        start += width;
    }
    // Every fitted column is in sight in a window of the default size.
    EXPECT_LE(start, table->GetClientSize().x);

    wxListCtrl* pane = window->EventsList;
    int total = 0;
    for (int c = 0; c < oeCount; ++c) {
        EXPECT_GT(pane->GetColumnWidth(c), TextWidth(pane, pane->GetItemText(0, c))) << pane->GetItemText(0, c);
        total += pane->GetColumnWidth(c);
    }
    EXPECT_GE(total, pane->GetClientSize().x);
    // Also once the window is wider.
    window->SetSize(window->GetSize().x + 300, window->GetSize().y);
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    total = 0;
    for (int c = 0; c < oeCount; ++c)
        total += pane->GetColumnWidth(c);
    EXPECT_GE(total, pane->GetClientSize().x);

    // A column the operator sized keeps its width, in the window and in the file.
    table->SetColumnWidth(ocAddress, 61);
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(table->GetColumnWidth(ocAddress), 61);
    TOverviewDlg::CloseOverview();
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    const TOverviewGeometry g = LoadOverviewGeometry(*host->Settings());
    ASSERT_EQ(g.columnWidths.size(), static_cast<size_t>(ocCount));
    EXPECT_EQ(g.columnWidths[ocAddress], 61);
    EXPECT_EQ(g.columnWidths[ocName], 0);  // fitted, so not stored

    // A file that stored the layout's own widths (as every file did before
    // columns fitted their text) leaves those columns fitting.
    TOverviewGeometry old = g;
    old.columnWidths[ocName] = 140;  // the layout's width for it; "rack C" needs far less
    ASSERT_TRUE(SaveOverviewGeometry(*host->Settings(), old));
    window = Open();
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_LT(window->WatchdogsList->GetColumnWidth(ocName), 140);
    EXPECT_EQ(window->WatchdogsList->GetColumnWidth(ocAddress), 61);
}

// ---- Maintenances ---------------------------------------------------------------------------

int64_t NowUnixMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

uint8_t StopResetsOf(uint16_t port)
{
    TWdSession client("127.0.0.1", port, std::chrono::seconds(3));
    TWDGStatus s;
    EXPECT_TRUE(client.GetStatus(s)) << client.ErrorText();
    return s.stopResets;
}

void SetStopResets(uint16_t port, bool on)
{
    TWdSession client("127.0.0.1", port, std::chrono::seconds(3));
    TWDGStatus after;
    ASSERT_TRUE(client.SwitchStopResets(on, after)) << client.ErrorText();
}

// The settings requests in a --record file, as (mask, stop-resets byte).
std::vector<std::pair<uint32_t, uint8_t>> SettingsSent(const std::string& path)
{
    std::vector<std::pair<uint32_t, uint8_t>> sent;
    for (const auto& f : ReadRecordedFrames(path))
        if (f.size() == WDG_FRAME_SIZE && f[0] == cmdSetSettings) {
            TWDGProtocol p;
            std::copy(f.begin(), f.end(), p.bytes);
            sent.emplace_back(p.GetU32(WDGOfs::SetMask), p.bytes[WDGOfs::SetStopResets]);
        }
    return sent;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class OverviewMaintenanceTest : public OverviewTest {
protected:
    void TearDown() override
    {
        TOverviewDlg::AskOnClose = nullptr;
        OverviewTest::TearDown();
    }

    uint64_t SerialOf(OverviewProbe* window, const std::string& name)
    {
        const auto* row = RowNamed(window, name);
        return row != nullptr ? row->serial : 0;
    }

    std::string StateText(OverviewProbe* window, const std::string& name)
    {
        const auto* row = RowNamed(window, name);
        return row != nullptr ? std::string(window->WatchdogsList->GetItemText(
                                                static_cast<long>(row->index), ocState).utf8_str())
                              : std::string("(no row)");
    }

    size_t Records() const
    {
        TMaintenanceRegistry registry(stateHome + "/sentrova");
        return registry.Records().size();
    }

    std::string Actions() const { return ReadAll(stateHome + "/sentrova/actions.jsonl"); }
};

// A maintenance that sentrova-cli holds: the row reads when it ends, the
// tooltip says why and who; its lines reach the pane; and when it ends the
// row is OK again, without a word of stop resets.
TEST_F(OverviewMaintenanceTest, ARowInAMaintenanceOfTheCommandLineSaysUntilWhen)
{
    WdsimProcess a;
    WdsimProcess b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    OpenMain({{"rack A", a.Port()}, {"rack B", b.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK" && Health(window, "rack B") == "OK"; }));

    BackgroundProgram cli({SENTROVA_CLI_PATH, "--config", dir.Path() + "/sentrovaSettings.ini", "maintenance",
                           "rack A", "--for", "1h", "--reason", "kernel update"},
                          dir.Path() + "/cli.out", dir.Path() + "/cli.err");
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "Maintenance"; })) << ReadAll(dir.Path() + "/cli.err");
    const int64_t now = NowUnixMs();
    const std::string until = "Maintenance until " + LocalClockText(now + 3600 * 1000, now);
    // Its minute may turn between the two clocks.
    const std::string shown = StateText(window, "rack A");
    EXPECT_TRUE(shown == until ||
                shown == "Maintenance until " + LocalClockText(now + 3600 * 1000 - 60000, now) ||
                shown == "Maintenance until " + LocalClockText(now + 3600 * 1000 + 60000, now))
        << shown;
    EXPECT_EQ(StateText(window, "rack B"), "OK");
    const std::string tip(window->StateTip(*RowNamed(window, "rack A")).utf8_str());
    EXPECT_NE(tip.find("kernel update"), std::string::npos) << tip;
    EXPECT_NE(tip.find("(sentrova-cli)"), std::string::npos) << tip;
    EXPECT_TRUE(window->StateTip(*RowNamed(window, "rack B")).empty());
    // The mouse over the row shows it: rows are drawn by the list's inner window.
    wxWindow* inner = window->WatchdogsList->RowsWindow();
    wxMouseEvent over(wxEVT_MOTION);
    over.SetEventObject(inner);
    over.SetPosition(wxPoint(40, 4));  // on the first line
    inner->ProcessWindowEvent(over);
    EXPECT_EQ(inner->GetToolTipText(), window->StateTip(*RowNamed(window, "rack A")));
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "maintenance_started") == 1; }));

    std::chrono::milliseconds took{0};
    EXPECT_EQ(cli.Terminate(std::chrono::seconds(10), took), 128 + SIGTERM);
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }));
    ASSERT_TRUE(PumpUntil([&] { return PaneCount(window, "maintenance_ended") == 1; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(1500));  // another poll or two
    EXPECT_EQ(PaneCount(window, "stop_resets_on"), 0u);
    EXPECT_EQ(PaneCount(window, "stop_resets_off"), 0u);
    EXPECT_EQ(CountLines(JournalPath(), "maintenance_started"), 1u) << "the window does not journal it again";
}

// The window's own maintenance, with a short end: resets stopped alone, the
// row in maintenance, and at the end resets back, its lines everywhere.
TEST_F(OverviewMaintenanceTest, ItsOwnMaintenanceEndsAtItsTime)
{
    const std::string record = dir.Path() + "/frames.txt";
    WdsimProcess a({"--record", record});
    WdsimProcess b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    OpenMain({{"rack A", a.Port()}, {"rack B", b.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }));

    const int64_t end = NowUnixMs() + 3000;
    ASSERT_TRUE(window->StartMaintenance({SerialOf(window, "rack A")}, end, "kernel update"));
    ASSERT_EQ(window->Maintenances().size(), 1u);
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "Maintenance"; }));
    EXPECT_EQ(StateText(window, "rack A"), "Maintenance until " + LocalClockText(end, NowUnixMs()));
    EXPECT_EQ(StopResetsOf(a.Port()), 1);
    EXPECT_EQ(Records(), 1u);
    EXPECT_EQ(Health(window, "rack B"), "OK");
    EXPECT_NE(window->StateTip(*RowNamed(window, "rack A")).Find("(sentrova)"), wxNOT_FOUND);

    ASSERT_TRUE(PumpUntil([&] { return window->Maintenances().empty(); }, std::chrono::seconds(15)));
    EXPECT_GE(NowUnixMs(), end);
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }));
    EXPECT_EQ(StopResetsOf(a.Port()), 0);
    EXPECT_EQ(SettingsSent(record),
              (std::vector<std::pair<uint32_t, uint8_t>>{{sfStopResets, 1}, {sfStopResets, 0}}));
    EXPECT_EQ(Records(), 0u);
    EXPECT_EQ(PaneCount(window, "maintenance_started"), 1u);
    EXPECT_EQ(PaneCount(window, "maintenance_ended"), 1u);
    EXPECT_EQ(PaneCount(window, "stop_resets_on"), 0u);
    EXPECT_EQ(CountLines(JournalPath(), "maintenance_ended"), 1u);
    EXPECT_EQ(CountLines(JournalPath(), "\"ended_by\":\"duration\""), 1u);
    EXPECT_EQ(Count(Actions(), "\"action\":\"maintenance_start\""), 1u) << Actions();
    EXPECT_EQ(Count(Actions(), "\"action\":\"maintenance_end\""), 1u) << Actions();
    EXPECT_EQ(Count(Actions(), "\"program\":\"sentrova\""), 2u) << Actions();
    EXPECT_EQ(Count(Actions(), "\"reason\":\"kernel update\""), 2u) << Actions();
}

// A maintenance whose holder is gone, past its end, with resets still
// stopped: overdue, in the alarm colour, said once.
TEST_F(OverviewMaintenanceTest, AMaintenanceNobodyEndsIsOverdue)
{
    WdsimProcess a;
    ASSERT_TRUE(a.Ok());
    SetStopResets(a.Port(), true);
    TMaintenance m = NewMaintenance("sentrova-cli", NowUnixMs() - 60000);
    const pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    m.pid = gone;
    m.reason = "firmware";
    m.plannedEndUnixMs = NowUnixMs() - 5000;
    m.targets.push_back({"rack A", HostPortText("127.0.0.1", a.Port()), false});
    TMaintenanceRegistry registry(stateHome + "/sentrova");
    std::string error;
    ASSERT_TRUE(registry.Save(m, error)) << error;

    OpenMain({{"rack A", a.Port()}});
    OverviewProbe* window = OpenOverview();
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "Maintenance overdue"; }));
    EXPECT_EQ(StateText(window, "rack A"), "Maintenance overdue");
    EXPECT_EQ(window->WatchdogsList->ItemColumnImage(0, ocState),
              static_cast<int>(TWatchHealth::MaintenanceOverdue));
    const wxImage swatch = window->stateImages.GetBitmap(static_cast<int>(TWatchHealth::MaintenanceOverdue))
                               .ConvertToImage();
    const wxImage unreachable =
        window->stateImages.GetBitmap(static_cast<int>(TWatchHealth::Unreachable)).ConvertToImage();
    EXPECT_EQ(swatch.GetRed(6, 6), unreachable.GetRed(6, 6)) << "the alarm colour";
    EXPECT_EQ(swatch.GetGreen(6, 6), unreachable.GetGreen(6, 6));
    // The row's text too: the alarm's red, as readable as text must be on
    // the row's background (the list's, or the highlight of what is new).
    const wxItemAttr* look = window->WatchdogsList->ItemAttr(0);
    ASSERT_NE(look, nullptr);
    const wxColour under = look->HasBackgroundColour() ? look->GetBackgroundColour()
                                                        : wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOX);
    EXPECT_EQ(look->GetTextColour(), HealthColour(TWatchHealth::MaintenanceOverdue, under));
    EXPECT_GE(ContrastRatio(look->GetTextColour(), under), kTextContrast);
    EXPECT_EQ(PaneCount(window, "maintenance_overdue"), 1u);
    EXPECT_EQ(PaneCount(window, "stop_resets_on"), 0u);
    bool noted = false;
    for (const std::string& n : notes)
        noted |= n.find("Maintenance overdue") != std::string::npos && n.find("(firmware)") != std::string::npos;
    EXPECT_TRUE(noted);
    const std::string tip(window->StateTip(*RowNamed(window, "rack A")).utf8_str());
    EXPECT_NE(tip.find("holder is gone"), std::string::npos) << tip;
    PumpUntil([] { return false; }, std::chrono::milliseconds(2500));
    EXPECT_EQ(PaneCount(window, "maintenance_overdue"), 1u) << "once";

    // Someone turns resets back on: the row is OK, and stays so.
    SetStopResets(a.Port(), false);
    ASSERT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }));
}

// Closing while its maintenance runs: Cancel keeps the window; "Turn resets
// back on now" closes it once they are back; "Leave them stopped" closes it
// with resets stopped and the maintenance over. The program's close asks the same.
TEST_F(OverviewMaintenanceTest, ClosingWhileItsMaintenanceRunsAsks)
{
    WdsimProcess a;
    ASSERT_TRUE(a.Ok());
    OpenMain({{"rack A", a.Port()}});
    size_t asked = 0;
    TOverviewDlg::TCloseAnswer answer = TOverviewDlg::TCloseAnswer::Cancel;
    TOverviewDlg::AskOnClose = [&](size_t watchdogs) {
        ++asked;
        EXPECT_EQ(watchdogs, 1u);
        return answer;
    };
    auto startOne = [&]() -> OverviewProbe* {
        OverviewProbe* window = OpenOverview();
        EXPECT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "OK"; }));
        EXPECT_TRUE(window->StartMaintenance({SerialOf(window, "rack A")}, NowUnixMs() + 3600000, "migration"));
        EXPECT_TRUE(PumpUntil([&] { return Health(window, "rack A") == "Maintenance"; }));
        return window;
    };

    OverviewProbe* window = startOne();
    Click(window->OverviewCloseButton);
    EXPECT_EQ(asked, 1u);
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    ASSERT_EQ(TOverviewDlg::Instance(), window);
    EXPECT_EQ(window->Maintenances().size(), 1u);

    answer = TOverviewDlg::TCloseAnswer::Resume;
    window->Close();
    EXPECT_EQ(asked, 2u);
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    EXPECT_EQ(StopResetsOf(a.Port()), 0);
    EXPECT_EQ(CountLines(JournalPath(), "\"ended_by\":\"close\""), 1u);
    EXPECT_EQ(Records(), 0u);

    answer = TOverviewDlg::TCloseAnswer::Leave;
    window = startOne();
    Click(window->OverviewCloseButton);
    ASSERT_TRUE(PumpUntil([] { return TOverviewDlg::Instance() == nullptr; }));
    EXPECT_EQ(StopResetsOf(a.Port()), 1) << "left stopped, as chosen";
    EXPECT_EQ(Records(), 0u) << "the maintenance is over: a plain stop resets now";
    EXPECT_EQ(CountLines(JournalPath(), "\"result\":\"left_stopped\""), 1u);
    SetStopResets(a.Port(), false);

    // The program's close: Cancel keeps it; Resume closes it once resets are back.
    answer = TOverviewDlg::TCloseAnswer::Cancel;
    startOne();
    frame->Close();
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    ASSERT_EQ(MainFrame, frame);
    answer = TOverviewDlg::TCloseAnswer::Resume;
    frame->Close();
    ASSERT_TRUE(PumpUntil([] { return MainFrame == nullptr && TOverviewDlg::Instance() == nullptr; }));
    frame = nullptr;
    EXPECT_EQ(StopResetsOf(a.Port()), 0);
    EXPECT_EQ(asked, 5u);
}

TEST_F(OverviewMaintenanceTest, TheDialogGivesTheEndAndTheButtonFollowsTheSelection)
{
    WdsimProcess a;
    ASSERT_TRUE(a.Ok());
    OpenMain({{"rack A", a.Port()}});
    OverviewProbe* window = OpenOverview();
    window->Tick();
    EXPECT_FALSE(window->MaintenanceButton->IsEnabled());
    window->WatchdogsList->Select(0);
    window->Tick();
    PumpUntil([&] { return window->MaintenanceButton->IsEnabled(); }, std::chrono::seconds(3));
    EXPECT_TRUE(window->MaintenanceButton->IsEnabled());

    TMaintenanceDlg dialog(window, 1, "rack A");
    const int64_t now = NowUnixMs();
    EXPECT_EQ(dialog.EndUnixMs(now), now + 3600000) << "an hour unless chosen otherwise";
    for (int minutes : {30, 60, 120, 240}) {
        dialog.Choose(minutes);
        EXPECT_EQ(dialog.EndUnixMs(now), now + int64_t{minutes} * 60000) << minutes;
    }
    // A time of day: today while it is ahead, else tomorrow.
    const time_t secs = static_cast<time_t>(now / 1000);
    struct tm t;
    localtime_r(&secs, &t);
    const int minuteOfDay = t.tm_hour * 60 + t.tm_min;
    const int ahead = (minuteOfDay + 90) % 1440;
    const int behind = (minuteOfDay + 1440 - 1) % 1440;
    dialog.ChooseUntil(ahead / 60, ahead % 60);
    int64_t end = dialog.EndUnixMs(now);
    EXPECT_GT(end, now + 88 * 60000);
    EXPECT_LE(end, now + 90 * 60000);
    dialog.ChooseUntil(behind / 60, behind % 60);
    end = dialog.EndUnixMs(now);
    EXPECT_GT(end, now + 22 * 3600000);
    EXPECT_LE(end, now + 24 * 3600000);
    dialog.SetReason("  kernel update  ");
    EXPECT_EQ(dialog.Reason(), "kernel update");
}

}  // namespace
