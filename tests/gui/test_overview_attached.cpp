// The Overview attached to a real sentrova-server on loopback (View >
// Server…): its rows are the server's fleet, it polls no device itself, its
// events are the server's, a viewer is offered no action, and a server that
// goes away is shown as lost. Its History page reads the server's journal.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imagpng.h>

#include "BackgroundProgram.h"
#include "Clock.h"
#include "History.h"
#include "HistoryView.h"
#include "Journal.h"
#include "MainFrameProbe.h"
#include "Overview.h"
#include "ScopedEnv.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdSession.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// bcrypt hashes (cost 4, to keep the test quick) of "<user>-pw".
const char* const kWebConfig =
    "basic_auth_users:\n"
    "  viewer: $2y$04$zo93BLth3fRk/KowkdNedONyQhI3V8QawUNfj3JhWCokyzxxsb06q\n"
    "  operator: $2y$04$AkR0lYqbYpjNtX6v/iJI/.zHgRO2DbBIA.amMqg1U2w3aWMoIqebC\n"
    "roles:\n"
    "  viewer: viewer\n"
    "  operator: operator\n";

class AttachedProbe : public TOverviewDlg {
public:
    using TOverviewDlg::TOverviewDlg;
    using TOverviewFrame::MaintenanceButton;
    using TOverviewFrame::OverviewNotebook;
    using TOverviewFrame::SummaryText;
    using TOverviewFrame::WatchdogsList;
};

// The watchdog of that name in what the History page shows; null for none.
const THistoryWatchdog* Shown(const THistoryView& view, const std::string& name)
{
    if (view.Shown() == nullptr)
        return nullptr;
    for (const THistoryWatchdog& w : view.Shown()->watchdogs)
        if (w.name == name)
            return &w;
    return nullptr;
}

size_t Accepts(const std::string& path)
{
    std::ifstream in(path);
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        n += line.find("accept") != std::string::npos;
    return n;
}

class AttachedOverviewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        stateEnv = std::make_unique<ScopedEnv>("XDG_STATE_HOME", dir.Path() + "/state");
        TOverviewDlg::Notify = [](const wxString&, const wxString&) {};
        // The server's two devices, and the window's own list of two others
        // that record every connection they accept.
        for (int i = 0; i < 2; ++i)
            serverDevices.push_back(std::make_unique<WdsimProcess>());
        for (int i = 0; i < 2; ++i) {
            localLogs.push_back(dir.Path() + "/local" + std::to_string(i) + ".txt");
            localDevices.push_back(std::make_unique<WdsimProcess>(std::vector<std::string>{"--connections", localLogs[i]}));
        }
        SettingsText list;
        list.Watchdog("Server rack 1", "127.0.0.1", serverDevices[0]->Port());
        list.Watchdog("Server rack 2", "127.0.0.1", serverDevices[1]->Port());
        WriteAll(dir.Path() + "/wd.ini", list.Text());
        WriteAll(dir.Path() + "/web.yml", kWebConfig);
        WriteAll(dir.Path() + "/server.yml",
                 "settings: wd.ini\nstate_dir: srvstate\nlisten: 127.0.0.1:0\nperiod: 1\ntimeout: 1\nweb_config: web.yml\n");
        server = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{SENTROVA_SERVER_PATH, "--config", dir.Path() + "/server.yml"},
            dir.Path() + "/server.out", dir.Path() + "/server.err");
        const std::regex listening("listening on ([0-9.]+):([0-9]+)\n");
        WaitUntil(
            [&] {
                std::smatch m;
                const std::string out = server->Out();
                if (!std::regex_search(out, m, listening))
                    return server->Wait(milliseconds(0)) != -1;
                url = "http://" + m[1].str() + ":" + m[2].str();
                return true;
            },
            seconds(15));
        ASSERT_FALSE(url.empty()) << server->Err();

        SettingsText settings;
        settings.Option("ConnectDelay=2").Option("PeriodicWDInfoRequestTimer=1").Option("PeriodicWDInfoRequest=0");
        settings.Watchdog("local A", "127.0.0.1", localDevices[0]->Port());
        settings.Watchdog("local B", "127.0.0.1", localDevices[1]->Port());
        WriteAll(dir.Path() + "/sentrovaSettings.ini", settings.Text());
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == 2; }));
        window = new AttachedProbe(frame, *frame);
        window->Show();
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

    void Attach(const std::string& user)
    {
        TServerAttachOptions o;
        o.url = url;
        o.user = user;
        o.password = user + "-pw";
        wxString why;
        ASSERT_TRUE(window->AttachServer(o, why)) << why;
    }

    std::string Cell(long line, long column) const
    {
        return std::string(window->WatchdogsList->GetItemText(line, column).utf8_str());
    }

    TempDir dir;
    std::unique_ptr<ScopedEnv> stateEnv;
    std::vector<std::unique_ptr<WdsimProcess>> serverDevices;
    std::vector<std::unique_ptr<WdsimProcess>> localDevices;
    std::vector<std::string> localLogs;
    std::unique_ptr<BackgroundProgram> server;
    std::string url;
    TestFrame* frame = nullptr;
    AttachedProbe* window = nullptr;
};

TEST_F(AttachedOverviewTest, RowsAreTheServersFleetAndNoDeviceIsPolledFromHere)
{
    // Polling its own list first, as ever.
    ASSERT_TRUE(PumpUntil([&] { return Accepts(localLogs[0]) >= 1 && Accepts(localLogs[1]) >= 1; }));
    Attach("operator");
    ASSERT_TRUE(PumpUntil([&] {
        return window->WatchdogsList->GetItemCount() == 2 && Cell(0, ocState) == "OK" && Cell(1, ocState) == "OK";
    }));
    EXPECT_EQ(Cell(0, ocName), "Server rack 1");
    EXPECT_EQ(Cell(1, ocName), "Server rack 2");
    EXPECT_EQ(Cell(0, ocAddress), "127.0.0.1:" + std::to_string(serverDevices[0]->Port()));
    EXPECT_TRUE(window->Fleet().Rows().empty());
    EXPECT_EQ(window->ServerRole(), "operator");
    EXPECT_TRUE(window->MaintenanceButton->IsShown());
    const std::string title(window->GetTitle().utf8_str());
    EXPECT_NE(title.find("attached to " + url + " as operator (operator)"), std::string::npos) << title;

    // Three more of the server's one-second readings: the local devices
    // were asked nothing more.
    const size_t a = Accepts(localLogs[0]);
    const size_t b = Accepts(localLogs[1]);
    const uint64_t readings = window->ServerReadings();
    ASSERT_TRUE(PumpUntil([&] { return window->ServerReadings() >= readings + 3; }));
    EXPECT_EQ(Accepts(localLogs[0]), a);
    EXPECT_EQ(Accepts(localLogs[1]), b);

    // A reset on a server's device reaches the pane, from the server's journal.
    {
        TWdSession device("127.0.0.1", serverDevices[1]->Port(), seconds(2));
        ASSERT_TRUE(device.SetSettings(sfResetNow, TWDGStatus(), true, false)) << device.ErrorText();
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& e : window->PaneEvents())
            if (e.kind == "resets_rose" && e.watchdog == "Server rack 2")
                return true;
        return false;
    }));

    if (const char* picture = std::getenv("SENTROVA_ATTACHED_PICTURE")) {
        PumpUntil([] { return false; }, milliseconds(500));
        if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr)
            wxImage::AddHandler(new wxPNGHandler);
        // From the screen: the menu bar too.
        wxScreenDC from;
        const wxRect rect = window->GetScreenRect();
        wxBitmap bitmap(rect.GetSize());
        wxMemoryDC to(bitmap);
        to.Blit(0, 0, rect.width, rect.height, &from, rect.x, rect.y);
        to.SelectObject(wxNullBitmap);
        EXPECT_TRUE(bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(picture), wxBITMAP_TYPE_PNG));
    }

    // The server goes: shown plainly, the last rows kept.
    server->Signal(SIGKILL);
    server->Wait(seconds(5));
    wxCommandEvent refresh;
    window->RefreshButtonOnClick(refresh);
    ASSERT_TRUE(PumpUntil([&] { return window->ServerLost(); }, seconds(10)));
    EXPECT_NE(std::string(window->GetTitle().utf8_str()).find("SERVER LOST"), std::string::npos);
    EXPECT_EQ(window->WatchdogsList->GetItemCount(), 2);

    // Detached: the window's own list, polled by itself again.
    window->DetachServer();
    EXPECT_FALSE(window->Attached());
    ASSERT_TRUE(PumpUntil([&] { return Accepts(localLogs[0]) > a && window->Rows().size() == 2; }));
}

TEST_F(AttachedOverviewTest, AViewerIsOfferedNoAction)
{
    Attach("viewer");
    ASSERT_TRUE(PumpUntil([&] { return window->ServerRole() == "viewer" && window->WatchdogsList->GetItemCount() == 2; }));
    EXPECT_FALSE(window->MaintenanceButton->IsShown());
    EXPECT_FALSE(window->ServerActions());
    const std::string title(window->GetTitle().utf8_str());
    EXPECT_NE(title.find("as viewer (viewer)"), std::string::npos) << title;
}

TEST_F(AttachedOverviewTest, AWrongPasswordIsShownAndNothingListed)
{
    TServerAttachOptions o;
    o.url = url;
    o.user = "viewer";
    o.password = "wrong";
    wxString why;
    ASSERT_TRUE(window->AttachServer(o, why)) << why;
    ASSERT_TRUE(PumpUntil([&] { return window->ServerLost(); }));
    EXPECT_EQ(window->WatchdogsList->GetItemCount(), 0);
    EXPECT_NE(std::string(window->SummaryText->GetLabel().utf8_str()).find("401"), std::string::npos);
}

TEST_F(AttachedOverviewTest, HistoryPageIsTheServersWhileAttached)
{
    // The window's own journal knows a reset of one of its own watchdogs.
    const std::string journal = window->Fleet().Journal().Path();
    {
        TJournalEntry e;
        e.unixMs = UnixMs() - 60000;
        e.watchdog = "local A";
        e.address = "127.0.0.1:" + std::to_string(localDevices[0]->Port());
        e.kind = "resets_rose";
        e.text = "Resets rose from 1 to 2";
        e.hasCounts = true;
        e.oldValue = 1;
        e.newValue = 2;
        TJournal local(journal.substr(0, journal.find_last_of('/')));
        ASSERT_TRUE(local.Append(e)) << local.ErrorText();
    }
    THistoryView& view = *window->History();
    window->OverviewNotebook->SetSelection(1);
    ASSERT_TRUE(PumpUntil([&] { return Shown(view, "local A") != nullptr; }));

    Attach("viewer");
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetItemCount() == 2 && Cell(1, ocState) == "OK"; }));
    // Read again once the server's rows came: they are the page's list.
    ASSERT_TRUE(PumpUntil([&] {
        return !view.Reading() && view.Shown() != nullptr &&
               view.NoteText().Find("2 watchdogs in the list") != wxNOT_FOUND;
    })) << view.NoteText();
    EXPECT_EQ(Shown(view, "local A"), nullptr);
    {
        TWdSession device("127.0.0.1", serverDevices[1]->Port(), seconds(2));
        ASSERT_TRUE(device.SetSettings(sfResetNow, TWDGStatus(), true, false)) << device.ErrorText();
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& e : window->PaneEvents())
            if (e.kind == "resets_rose" && e.watchdog == "Server rack 2")
                return true;
        return false;
    }));
    view.Reload();
    ASSERT_TRUE(PumpUntil([&] {
        const THistoryWatchdog* w = Shown(view, "Server rack 2");
        return !view.Reading() && w != nullptr && w->totalResets >= 1;
    })) << view.Failure();
    const THistoryWatchdog rack = *Shown(view, "Server rack 2");
    EXPECT_EQ(rack.address, "127.0.0.1:" + std::to_string(serverDevices[1]->Port()));
    ASSERT_FALSE(rack.resets.empty());
    EXPECT_FALSE(rack.resets.back().fromDevice);
    EXPECT_EQ(Shown(view, "local A"), nullptr);
    // Its short ranges and every watchdog of the journal come from the server too.
    view.SetRangeHours(1);
    view.SetAllWatchdogs(true);
    ASSERT_TRUE(PumpUntil([&] {
        const THistoryWatchdog* w = Shown(view, "Server rack 2");
        return !view.Reading() && view.Shown() != nullptr && view.Shown()->Periods() == 12 && w != nullptr &&
               w->totalResets >= 1;
    })) << view.Failure();
    EXPECT_EQ(Shown(view, "local A"), nullptr);
    // The page's time lines follow the server's rows selected in the table.
    window->WatchdogsList->Select(1);
    EXPECT_EQ(window->HistorySelection(), std::vector<std::string>{rack.address});

    // The server gone: the page says so, rather than show no resets.
    server->Signal(SIGKILL);
    server->Wait(seconds(5));
    view.Reload();
    ASSERT_TRUE(PumpUntil([&] { return !view.Reading() && !view.Failure().empty(); }));
    EXPECT_EQ(view.Shown(), nullptr);

    // Detached: the window's own journal again.
    window->DetachServer();
    ASSERT_TRUE(PumpUntil([&] { return Shown(view, "local A") != nullptr; }));
    EXPECT_EQ(Shown(view, "Server rack 2"), nullptr);
    EXPECT_TRUE(view.Failure().empty());
}

}  // namespace
