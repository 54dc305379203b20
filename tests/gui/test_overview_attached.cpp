// The Overview attached to a real sentrova-server on loopback (View >
// Server…): its rows are the server's fleet, it polls no device itself, its
// events are the server's, its maintenances are the server's, a viewer is
// offered no action, and a server that goes away is shown as lost. Its
// History page reads the server's journal.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <wx/dcscreen.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/button.h>
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <nlohmann/json.hpp>

#include "BackgroundProgram.h"
#include "Clock.h"
#include "History.h"
#include "HistoryView.h"
#include "Journal.h"
#include "MainFrameProbe.h"
#include "MaintenanceDialog.h"
#include "Overview.h"
#include "ScopedEnv.h"
#include "ServerClient.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WaitUntil.h"
#include "WdFrame.h"
#include "WdSession.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

// Every connection this test program opens, by port: the window must reach
// the server's devices only through the server, and the devices' own
// connection logs cannot tell the window's from the server's.
namespace {
std::mutex connectsLock;
std::vector<uint16_t> connectsMade;
}  // namespace

extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length)
{
    using TConnect = int (*)(int, const struct sockaddr*, socklen_t);
    static const auto next = reinterpret_cast<TConnect>(dlsym(RTLD_NEXT, "connect"));
    if (address != nullptr && address->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const std::lock_guard<std::mutex> hold(connectsLock);
        connectsMade.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
    } else if (address != nullptr && address->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const std::lock_guard<std::mutex> hold(connectsLock);
        connectsMade.push_back(ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port));
    }
    return next(fd, address, length);
}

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
    using TOverviewDlg::SelectedServerRows;
    using TOverviewDlg::ServerEndMaintenance;
    using TOverviewFrame::MaintenanceButton;
    using TOverviewFrame::OverviewNotebook;
    using TOverviewFrame::SummaryText;
    using TOverviewFrame::WatchdogsList;
    // As a window that has not learnt the role yet, or was told wrong.
    void TakeRole(const std::string& role) { serverRole = role; }
    std::string Summary() const { return std::string(SummaryText->GetLabel().utf8_str()); }
};

size_t ConnectsTo(uint16_t port)
{
    const std::lock_guard<std::mutex> hold(connectsLock);
    return static_cast<size_t>(std::count(connectsMade.begin(), connectsMade.end(), port));
}

// The settings frames a --record file holds: (mask, stop-resets byte).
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

uint8_t StopResetsOf(uint16_t port)
{
    TWdSession device("127.0.0.1", port, seconds(3));
    TWDGStatus s;
    EXPECT_TRUE(device.GetStatus(s)) << device.ErrorText();
    return s.stopResets;
}

// The operator's press of a button: only one on screen and enabled.
void Press(wxButton* button)
{
    ASSERT_TRUE(PumpUntil([&] { return button->IsShownOnScreen() && button->IsEnabled(); }, seconds(3)))
        << "not offered: " << button->GetLabel();
    Click(button);
}

// Answers the Maintenance dialog the window opens as an operator does,
// inside its modal run: once `ready` holds, a duration and a reason are
// chosen and the dialog's own OK button pressed. Cancelled after 10 s so
// that a test never hangs in it.
class MaintenanceAnswer : public wxModalDialogHook {
public:
    explicit MaintenanceAnswer(int minutes, const wxString& reason, std::function<bool()> ready = [] { return true; })
        : minutes(minutes), reason(reason), ready(std::move(ready))
    {
        timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { Answer(); });
        Register();
    }
    ~MaintenanceAnswer() override { Unregister(); }

    int shown = 0;
    std::string what;  // the dialog's question
    bool cancelled = false;

protected:
    int Enter(wxDialog* d) override
    {
        dialog = dynamic_cast<TMaintenanceDlg*>(d);
        if (dialog == nullptr)
            return wxID_NONE;
        ++shown;
        for (wxWindow* w : dialog->GetChildren())
            if (auto* t = dynamic_cast<wxStaticText*>(w); t != nullptr && t->GetLabel().StartsWith("Stop the resets"))
                what = std::string(t->GetLabel().utf8_str());
        ticks = 0;
        timer.Start(50);
        return wxID_NONE;  // shown, and answered from inside its run
    }
    void Exit(wxDialog*) override
    {
        timer.Stop();
        dialog = nullptr;
    }

private:
    void Answer()
    {
        if (dialog == nullptr || !dialog->IsModal())
            return;
        if (++ticks > 200) {
            cancelled = true;
            dialog->EndModal(wxID_CANCEL);
            return;
        }
        if (!ready())
            return;
        timer.Stop();
        dialog->Choose(minutes);
        dialog->SetReason(reason);
        Click(dialog->FindWindow(wxID_OK));
    }

    int minutes;
    wxString reason;
    std::function<bool()> ready;
    wxTimer timer;
    TMaintenanceDlg* dialog = nullptr;
    int ticks = 0;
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
        {
            const std::lock_guard<std::mutex> hold(connectsLock);
            connectsMade.clear();  // a port may be another test's device's again
        }
        // The server's two devices, and the window's own list of two others
        // that record every connection they accept.
        for (int i = 0; i < 2; ++i) {
            serverRecords.push_back(dir.Path() + "/server" + std::to_string(i) + ".rec");
            serverDevices.push_back(std::make_unique<WdsimProcess>(std::vector<std::string>{"--record", serverRecords[i]}));
        }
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

    // Asks the server directly, as `user`.
    TServerReply Ask(const std::string& user, const std::string& method, const std::string& path,
                     const std::string& body = "")
    {
        TServerClientOptions o;
        o.base = url;
        o.user = user;
        o.password = user + "-pw";
        o.timeoutMs = 10000;
        TServerClient client(o);
        TServerReply r;
        client.Call(method, path, body, r);
        return r;
    }

    // The server's maintenances that are not merely scheduled.
    std::vector<nlohmann::json> Running()
    {
        const TServerReply r = Ask("viewer", "GET", "/api/v1/maintenances");
        EXPECT_EQ(r.status, 200) << r.error << r.body;
        std::vector<nlohmann::json> running;
        const nlohmann::json all = nlohmann::json::parse(r.body, nullptr, false);
        if (all.is_object() && all.contains("maintenances") && all["maintenances"].is_array())
            for (const nlohmann::json& m : all["maintenances"])
                if (m.value("state", "") != "scheduled")
                    running.push_back(m);
        return running;
    }

    void AttachAndWait(const std::string& user)
    {
        Attach(user);
        ASSERT_TRUE(PumpUntil([&] {
            return window->ServerRole() == user && window->WatchdogsList->GetItemCount() == 2 &&
                   Cell(0, ocState) == "OK" && Cell(1, ocState) == "OK";
        }));
    }

    bool SummaryHas(const std::string& text) const { return window->Summary().find(text) != std::string::npos; }

    TempDir dir;
    std::unique_ptr<ScopedEnv> stateEnv;
    std::vector<std::unique_ptr<WdsimProcess>> serverDevices;
    std::vector<std::string> serverRecords;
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
    // An answer past the client's bound is refused, not taken in.
    {
        TServerClientOptions o;
        o.base = url;
        o.user = "viewer";
        o.password = "viewer-pw";
        o.maxReplyBytes = 64;
        TServerClient client(o);
        TServerReply r;
        EXPECT_FALSE(client.Call("GET", "/api/v1/fleet", "", r));
        EXPECT_NE(r.error.find("larger than 64 bytes"), std::string::npos) << r.error;
    }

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

// The rows' menu opened beside the selected row, the items of `path` chosen
// with the keys (into each submenu on the way), inside the menu's own run
// (Escape after 5 s).
void ChooseFromRowsMenu(AttachedProbe* window, std::vector<wxString> path)
{
    window->Raise();
    window->WatchdogsList->SetFocus();
    wxString highlighted;
    const auto onHighlight = [&](wxMenuEvent& e) {
        if (e.GetMenu() != nullptr)
            if (const wxMenuItem* item = e.GetMenu()->FindItem(e.GetMenuId()))
                highlighted = item->GetItemLabelText();
        e.Skip();
    };
    window->Bind(wxEVT_MENU_HIGHLIGHT, onHighlight);
    wxUIActionSimulator keys;
    wxTimer answer;
    int ticks = 0;
    size_t step = 0;
    answer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (++ticks >= 50) {
            keys.Char(WXK_ESCAPE);  // never left waiting inside a menu
        } else if (step < path.size() && highlighted == path[step]) {
            keys.Char(++step < path.size() ? WXK_RIGHT : WXK_RETURN);
        } else if (ticks % 2 == 0) {
            keys.Char(WXK_DOWN);
        }
    });
    answer.Start(100);
    wxListEvent open(wxEVT_LIST_ITEM_RIGHT_CLICK, window->WatchdogsList->GetId());
    wxRect r;
    window->WatchdogsList->GetItemRect(window->WatchdogsList->GetFirstSelected(), r);
    open.m_pointDrag = wxPoint(r.x + 20, r.y + r.height);
    window->WatchdogsListOnRightClick(open);
    answer.Stop();
    window->Unbind(wxEVT_MENU_HIGHLIGHT, onHighlight);
}

// Sorted as when detached, by the same choice: from the rows' menu or a
// heading, the arrow on the column, the selection on the same watchdog
// through a re-sort and the readings after it, and kept once detached.
TEST_F(AttachedOverviewTest, TheServersRowsSortAsTheListsAndTheSelectionFollows)
{
    AttachAndWait("operator");
    window->WatchdogsList->Select(1);
    ASSERT_EQ(Cell(1, ocName), "Server rack 2");
    ChooseFromRowsMenu(window, {"Sort by", "Name"});
    ASSERT_EQ(window->WatchdogsList->GetSortIndicator(), ocName) << "Sort by Name was not chosen";
    EXPECT_TRUE(window->WatchdogsList->IsAscendingSortIndicator());
    wxListEvent heading(wxEVT_LIST_COL_CLICK, window->WatchdogsList->GetId());
    heading.m_col = ocName;
    window->WatchdogsListOnColClick(heading);  // again: descending
    EXPECT_EQ(window->WatchdogsList->GetSortIndicator(), ocName);
    EXPECT_FALSE(window->WatchdogsList->IsAscendingSortIndicator());
    // The server keeps its own order; its next readings are shown sorted.
    const uint64_t readings = window->ServerReadings();
    for (const bool read : {false, true}) {
        if (read) {
            ASSERT_TRUE(PumpUntil([&] { return window->ServerReadings() >= readings + 2; }));
        }
        SCOPED_TRACE(read ? "after two readings" : "after the sort");
        EXPECT_EQ(window->ServerRows()[0].name, "Server rack 1");
        EXPECT_EQ(Cell(0, ocName), "Server rack 2");
        EXPECT_EQ(Cell(1, ocName), "Server rack 1");
        EXPECT_EQ(Cell(1, ocAddress), "127.0.0.1:" + std::to_string(serverDevices[0]->Port()));
        EXPECT_EQ(window->WatchdogsList->GetSelectedItemCount(), 1);
        EXPECT_EQ(window->WatchdogsList->GetFirstSelected(), 0);
        const std::vector<TServerRow> chosen = window->SelectedServerRows();
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0].address, "127.0.0.1:" + std::to_string(serverDevices[1]->Port()));
    }
    // Detached, the window's own list comes in the same order.
    window->DetachServer();
    ASSERT_TRUE(PumpUntil([&] { return window->WatchdogsList->GetItemCount() == 2; }));
    EXPECT_EQ(Cell(0, ocName), "local B");
    EXPECT_EQ(Cell(1, ocName), "local A");
    EXPECT_EQ(window->WatchdogsList->GetSortIndicator(), ocName);
    EXPECT_FALSE(window->WatchdogsList->IsAscendingSortIndicator());
}

// Started from the Maintenance… button and ended from the rows' menu, as an
// operator does: the server holds it and switches its device, the window
// connects to no device, and the rows and the status line follow.
TEST_F(AttachedOverviewTest, AMaintenanceStartedAndEndedHereIsTheServers)
{
    AttachAndWait("operator");
    const size_t a = Accepts(localLogs[0]);
    const size_t b = Accepts(localLogs[1]);
    window->WatchdogsList->Select(1);
    // While the dialog is open the server reads its list again, in which
    // the other watchdog now comes first, onto the selected line.
    bool swapped = false;
    MaintenanceAnswer answer(120, "disk swap", [&] {
        if (!swapped) {
            swapped = true;
            SettingsText list;
            list.Watchdog("Server rack 2", "127.0.0.1", serverDevices[1]->Port());
            list.Watchdog("Server rack 1", "127.0.0.1", serverDevices[0]->Port());
            WriteAll(dir.Path() + "/wd.ini.new", list.Text());
            EXPECT_EQ(std::rename((dir.Path() + "/wd.ini.new").c_str(), (dir.Path() + "/wd.ini").c_str()), 0);
        }
        return window->ServerRows().size() == 2 && window->ServerRows()[1].name == "Server rack 1";
    });
    const int64_t asked = UnixMs();
    Press(window->MaintenanceButton);
    ASSERT_EQ(answer.shown, 1);
    ASSERT_FALSE(answer.cancelled);
    EXPECT_EQ(answer.what, "Stop the resets of Server rack 2 for:");
    // The selection went with the watchdog.
    EXPECT_EQ(window->WatchdogsList->GetSelectedItemCount(), 1);
    EXPECT_EQ(Cell(window->WatchdogsList->GetFirstSelected(), ocName), "Server rack 2");
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("The server stopped the resets of Server rack 2 until "); }))
        << window->Summary();
    ASSERT_TRUE(PumpUntil([&] { return Cell(0, ocState).rfind("Maintenance until ", 0) == 0; })) << Cell(0, ocState);
    EXPECT_EQ(Cell(0, ocName), "Server rack 2");
    EXPECT_EQ(Cell(1, ocState), "OK");
    // Neither the server's devices nor the window's own were reached from here.
    EXPECT_EQ(ConnectsTo(serverDevices[0]->Port()), 0u);
    EXPECT_EQ(ConnectsTo(serverDevices[1]->Port()), 0u);
    EXPECT_EQ(Accepts(localLogs[0]), a);
    EXPECT_EQ(Accepts(localLogs[1]), b);

    // The server sent it, to the chosen device alone.
    EXPECT_EQ(StopResetsOf(serverDevices[1]->Port()), 1);
    EXPECT_EQ(StopResetsOf(serverDevices[0]->Port()), 0);
    EXPECT_EQ(SettingsSent(serverRecords[1]), (std::vector<std::pair<uint32_t, uint8_t>>{{sfStopResets, 1}}));
    EXPECT_TRUE(SettingsSent(serverRecords[0]).empty());
    std::vector<nlohmann::json> running = Running();
    ASSERT_EQ(running.size(), 1u);
    const std::string id = running[0].value("id", "");
    EXPECT_EQ(running[0].value("user", ""), "operator");
    EXPECT_EQ(running[0].value("reason", ""), "disk swap");
    ASSERT_EQ(running[0]["watchdogs"].size(), 1u);
    EXPECT_EQ(running[0]["watchdogs"][0].value("name", ""), "Server rack 2");
    const int64_t end = running[0].value("planned_end_unix_ms", int64_t{0});
    EXPECT_GE(end, asked + 120 * 60000);
    EXPECT_LE(end, UnixMs() + 120 * 60000 + 1000);

    // Ended from the rows' menu.
    ASSERT_TRUE(PumpUntil([&] {
        const auto& rows = window->ServerRows();
        return rows.size() == 2 && rows[0].maintenanceId == id;
    }));
    ChooseFromRowsMenu(window, {"End maintenance now"});
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("The server ended the maintenance of Server rack 2"); }))
        << window->Summary();
    ASSERT_TRUE(PumpUntil([&] { return Cell(0, ocState) == "OK"; })) << Cell(0, ocState);
    EXPECT_EQ(ConnectsTo(serverDevices[1]->Port()), 1u);  // the check above, no other
    EXPECT_EQ(StopResetsOf(serverDevices[1]->Port()), 0);
    EXPECT_EQ(SettingsSent(serverRecords[1]),
              (std::vector<std::pair<uint32_t, uint8_t>>{{sfStopResets, 1}, {sfStopResets, 0}}));
    EXPECT_TRUE(Running().empty());
    const TServerReply gone = Ask("viewer", "GET", "/api/v1/maintenances/" + UrlEscape(id));
    EXPECT_EQ(gone.status, 404) << gone.body;
    // The server's journal says who ended it.
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& e : window->PaneEvents())
            if (e.kind == "maintenance_ended" && e.watchdog == "Server rack 2")
                return true;
        return false;
    }));
}

// A viewer is offered neither action (the rows' menu holds sorting alone);
// forced through, both are refused by the server, shown so, and nothing
// reaches a device.
TEST_F(AttachedOverviewTest, AViewersMaintenanceIsRefusedAndShown)
{
    AttachAndWait("viewer");
    const std::string title(window->GetTitle().utf8_str());
    EXPECT_NE(title.find("as viewer (viewer)"), std::string::npos) << title;
    EXPECT_FALSE(window->ServerActions());
    EXPECT_FALSE(window->MaintenanceButton->IsShown());
    window->WatchdogsList->Select(0);
    std::vector<std::string> offered;
    const auto onOpen = [&](wxMenuEvent& e) {
        if (offered.empty() && e.GetMenu() != nullptr)
            for (const wxMenuItem* item : e.GetMenu()->GetMenuItems())
                offered.push_back(item->GetItemLabelText().utf8_string());
        e.Skip();
    };
    window->Bind(wxEVT_MENU_OPEN, onOpen);
    wxTimer escape;  // the menu is closed once seen
    escape.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxUIActionSimulator().Char(WXK_ESCAPE); });
    escape.Start(500);
    window->Raise();
    window->WatchdogsList->SetFocus();
    wxListEvent open(wxEVT_LIST_ITEM_RIGHT_CLICK, window->WatchdogsList->GetId());
    window->WatchdogsListOnRightClick(open);
    escape.Stop();
    window->Unbind(wxEVT_MENU_OPEN, onOpen);
    EXPECT_EQ(offered, std::vector<std::string>{"Sort by"});

    // Forced: a start.
    window->TakeRole("operator");
    {
        MaintenanceAnswer answer(30, "");
        wxCommandEvent click;
        window->MaintenanceButtonOnClick(click);
        ASSERT_EQ(answer.shown, 1);
    }
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("The server refused the maintenance of Server rack 1: 403"); }))
        << window->Summary();
    EXPECT_EQ(window->ServerRole(), "viewer");
    EXPECT_FALSE(window->MaintenanceButton->IsShown());
    EXPECT_TRUE(Running().empty());

    // Forced: an end of the operator's maintenance.
    const TServerReply started =
        Ask("operator", "POST", "/api/v1/maintenances", R"({"watchdogs":["Server rack 1"],"for":"1h"})");
    ASSERT_EQ(started.status, 201) << started.body;
    ASSERT_TRUE(PumpUntil([&] { return !window->ServerRows().empty() && !window->ServerRows()[0].maintenanceId.empty(); }));
    window->TakeRole("operator");
    window->ServerEndMaintenance(window->SelectedServerRows());
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("The server did not end the maintenance of Server rack 1: 403"); }))
        << window->Summary();
    EXPECT_EQ(window->ServerRole(), "viewer");
    EXPECT_EQ(Running().size(), 1u);
    EXPECT_EQ(StopResetsOf(serverDevices[0]->Port()), 1);
    EXPECT_EQ(SettingsSent(serverRecords[0]), (std::vector<std::pair<uint32_t, uint8_t>>{{sfStopResets, 1}}));
    EXPECT_TRUE(SettingsSent(serverRecords[1]).empty());
    EXPECT_EQ(ConnectsTo(serverDevices[0]->Port()), 1u);  // the check above, no other
}

// The server hangs while a start waits for it, then goes: the window goes
// on meanwhile, shows the server lost, and says the outcome is not known.
TEST_F(AttachedOverviewTest, AServerLostUnderAStartIsShownAndNoSuccessClaimed)
{
    AttachAndWait("operator");
    window->WatchdogsList->Select(0);
    server->Signal(SIGSTOP);
    {
        MaintenanceAnswer answer(60, "");
        Press(window->MaintenanceButton);
        ASSERT_EQ(answer.shown, 1);
    }
    // Back at once, the request waiting on its own thread.
    EXPECT_TRUE(SummaryHas("Asking the server to stop the resets of Server rack 1")) << window->Summary();
    ASSERT_TRUE(PumpUntil([&] { return window->ServerLost(); }, seconds(10)));
    EXPECT_TRUE(SummaryHas("SERVER LOST")) << window->Summary();
    EXPECT_TRUE(SummaryHas("Asking the server to stop the resets of Server rack 1")) << window->Summary();
    server->Signal(SIGKILL);
    server->Wait(seconds(5));
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("No answer from the server"); }, seconds(10))) << window->Summary();
    EXPECT_TRUE(SummaryHas("whether the resets of Server rack 1 were stopped is not known")) << window->Summary();
    EXPECT_FALSE(SummaryHas("The server stopped")) << window->Summary();
    EXPECT_EQ(StopResetsOf(serverDevices[0]->Port()), 0);
    EXPECT_TRUE(SettingsSent(serverRecords[0]).empty());

    // Asked again with the server gone: the same, at once.
    {
        MaintenanceAnswer answer(60, "");
        Press(window->MaintenanceButton);
        ASSERT_EQ(answer.shown, 1);
    }
    ASSERT_TRUE(PumpUntil([&] { return SummaryHas("No answer from the server"); }, seconds(10))) << window->Summary();
    EXPECT_EQ(window->WatchdogsList->GetItemCount(), 2);
    EXPECT_TRUE(window->IsShown());
}

}  // namespace
