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
    using TOverviewFrame::WatchdogsList;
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
        std::ofstream ini(dir.Path() + "/sentrovaSettings.ini");
        ini << "[Options]\nConnectDelay=2\nPeriodicWDInfoRequestTimer=1\nPeriodicWDInfoRequest="
            << (periodicRequest ? 1 : 0) << "\n[Watchdogs]\nCount=" << list.size() << "\n";
        for (size_t i = 0; i < list.size(); ++i)
            ini << "[Watchdog" << i << "]\nName=" << list[i].name << "\nAddress=" << list[i].address
                << "\nPort=" << list[i].port << "\n";
        ini.close();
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
    Activate(window, line1);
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
    Click(frame->ConnectWDButton);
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
    const uint64_t replies = RowNamed(window, "linked")->state.Replies();
    ASSERT_TRUE(PumpUntil([&] { return RowNamed(window, "linked")->state.Replies() >= replies + 3; }));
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
    static std::string Health(OverviewProbe* window) { return WatchHealthText(window->Rows().at(0).health); }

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
    const TOverviewGeometry g = host->Settings()->LoadOverviewGeometry();
    ASSERT_EQ(g.columnWidths.size(), static_cast<size_t>(ocCount));
    EXPECT_EQ(g.columnWidths[ocAddress], 61);
    EXPECT_EQ(g.columnWidths[ocName], 0);  // fitted, so not stored

    // A file that stored the layout's own widths (as every file did before
    // columns fitted their text) leaves those columns fitting.
    TOverviewGeometry old = g;
    old.columnWidths[ocName] = 140;  // the layout's width for it; "rack C" needs far less
    ASSERT_TRUE(host->Settings()->SaveOverviewGeometry(old));
    window = Open();
    PumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_LT(window->WatchdogsList->GetColumnWidth(ocName), 140);
    EXPECT_EQ(window->WatchdogsList->GetColumnWidth(ocAddress), 61);
}

}  // namespace
