// The main window driven for real against the simulator: the timer's redraws,
// the link's texts, and the frames each command puts on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <nlohmann/json.hpp>

#include "Config.h"
#include "Journal.h"
#include "LoopbackPorts.h"
#include "MainFrameProbe.h"
#include "Mnemonics.h"
#include "ScopedEnv.h"
#include "SentrovaMain.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WdSession.h"
#include "WdTarget.h"
#include "WdsimProcess.h"
#include "WindowTestSupport.h"

namespace {

using Frames = std::vector<std::vector<uint8_t>>;


uint32_t U32(const std::vector<uint8_t>& f, size_t at)
{
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

class MainWindowTest : public ::testing::Test {
protected:
    // Two watchdogs; the first is the simulator.
    void Open(const std::vector<std::string>& simArgs = {})
    {
        record = dir.Path() + "/frames.txt";
        std::vector<std::string> args = simArgs;
        args.insert(args.end(), {"--record", record, "--comm-port", "COM3"});
        sim = std::make_unique<WdsimProcess>(args);
        ASSERT_TRUE(sim->Ok());
        const std::string settings = SettingsText()
                                         .Option("ConnectDelay=20")
                                         .Watchdog("Demo", "127.0.0.1", sim->Port())
                                         .Watchdog("Serverraum S\xC3\xBC" "d", "127.0.0.1", 9)
                                         .Text();
        WriteAll(dir.Path() + "/sentrovaSettings.ini", settings);
        OpenFrame();
    }

    // The window on the settings file already in `dir`.
    void OpenFrame()
    {
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->GetMainTimer()->Stop();  // ticks are driven by the test
        frame->Show();
        Tick();
    }

    void TearDown() override
    {
        if (frame != nullptr) {
            frame->Destroy();
            PumpUntil([] { return MainFrame == nullptr; });
        }
        SentrovaFrame::ShowMessage = nullptr;
    }

    void Tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            wxTimerEvent event(*frame->GetMainTimer());
            frame->ProcessWindowEvent(event);
        }
    }

    std::string StatusField(int n) { return std::string(frame->MainStatusBar->GetStatusText(n).utf8_str()); }

    void ConnectRowZero()
    {
        Click(frame->ConnectWDButton);
        ASSERT_TRUE(PumpUntil([this] { return StatusField(2) == "Connected"; }));
    }

    // Waits for the reply the link thread files, then lets one timer tick draw it.
    void WaitDataThenTick()
    {
        ASSERT_TRUE(PumpUntil([] { return Watchdogs->DataUpdated.load(); }));
        Tick();
    }

    void GetInfo()
    {
        Click(frame->GetWDInfo);
        WaitDataThenTick();
    }

    // Ticks while pumping, as the running timer would.
    bool TickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        return PumpUntil([&] {
            Tick();
            return condition();
        }, limit);
    }

    // The operator changes a settings control (the control's own event follows).
    void EditSpin(wxSpinCtrl* spin, int value) { SetSpin(spin, value); }
    void Toggle(wxCheckBox* box) { SetCheck(box, !box->GetValue()); }
    void Select(int row)
    {
        frame->WatchDogCB->SetSelection(row);
        wxCommandEvent event(wxEVT_COMBOBOX, frame->WatchDogCB->GetId());
        event.SetEventObject(frame->WatchDogCB);
        event.SetInt(row);
        frame->WatchDogCB->ProcessWindowEvent(event);
    }

    uint64_t StatusReplies()
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        return Watchdogs->GetWDGData(0)->statusReplies;
    }
    size_t LogItems()
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        return Watchdogs->GetWDGData(0)->GetLogItemsCount();
    }

    Frames Recorded(uint8_t command)
    {
        Frames out;
        for (const auto& f : ReadRecordedFrames(record))
            if (!f.empty() && f[0] == command)
                out.push_back(f);
        return out;
    }

    TempDir dir;
    std::string record;
    std::unique_ptr<WdsimProcess> sim;
    TestFrame* frame = nullptr;
};

TEST_F(MainWindowTest, FirstTickFillsTheComboBoxAndDrawsRowZero)
{
    Open();
    ASSERT_EQ(frame->WatchDogCB->GetCount(), 2u);
    EXPECT_EQ(frame->WatchDogCB->GetString(0), "Demo");
    EXPECT_EQ(frame->WatchDogCB->GetString(1), wxString::FromUTF8("Serverraum S\xC3\xBC" "d"));
    EXPECT_EQ(frame->WatchDogCB->GetSelection(), 0);
    EXPECT_EQ(Label(frame->WDAddressText), "Address: 127.0.0.1 \nPort:    " + std::to_string(sim->Port()));
    EXPECT_EQ(Label(frame->RunTimeText), "0 s: 0 y 0 m 0 d, 0 h 0 m 0 s");
    EXPECT_EQ(Label(frame->LogEntriesText), "0 entries");
    // With an empty log the start entry still offers 1, never 0.
    EXPECT_EQ(frame->StartEntrySpin->GetMin(), 1);
    EXPECT_EQ(frame->StartEntrySpin->GetMax(), 1);
    EXPECT_EQ(frame->StartEntrySpin->GetValue(), 1);
    EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");
    EXPECT_EQ(StatusField(1), std::string(wxbuildinfo(short_f).utf8_str()));
    EXPECT_EQ(StatusField(2), "");
}

// A settings file listing more watchdogs than the loader reads: the window
// says so at start and keeps saying it in the status bar.
TEST_F(MainWindowTest, AListBeyondTheLimitIsSaidAtStart)
{
    std::vector<std::string> messages;
    SentrovaFrame::ShowMessage = [&](const wxString& m, const wxString&, long) {
        messages.push_back(std::string(m.utf8_str()));
        return wxOK;
    };
    const std::string path = dir.Path() + "/sentrovaSettings.ini";
    const std::string beyond = std::to_string(WATCHDOGS_MAX + 1);
    WriteAll(path, "[Watchdogs]\nCount=" + beyond + "\n[Watchdog0]\nName=First\nAddress=127.0.0.1\nPort=9\n");
    frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
    MainFrame = frame;
    frame->GetMainTimer()->Stop();
    frame->Show();
    ASSERT_TRUE(PumpUntil([&] { return !messages.empty(); }));
    Tick();
    const std::string said = path + " lists " + beyond + " watchdogs, more than the " +
                             std::to_string(WATCHDOGS_MAX) + " this program reads; only the first " +
                             std::to_string(WATCHDOGS_MAX) + " are shown, and the list cannot be saved";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], said);
    EXPECT_EQ(StatusField(0), said);
    EXPECT_EQ(frame->WatchDogCB->NameCount(), static_cast<size_t>(WATCHDOGS_MAX));
    EXPECT_EQ(frame->WatchDogCB->NameAt(0), "First");
    EXPECT_EQ(frame->WatchDogCB->ChosenIndex(), 0);
    // So long a list is held as the matches of what is typed, and says so.
    EXPECT_EQ(frame->WatchDogCB->GetCount(), static_cast<unsigned>(TWatchdogChoice::kMatchRowsMax));
    EXPECT_NE(frame->WatchDogCB->GetToolTipText().Find(wxString::Format("of %ld watchdogs", WATCHDOGS_MAX)),
              wxNOT_FOUND)
        << frame->WatchDogCB->GetToolTipText();
}

// The watchdog choice finds an entry by the first letters of its name, typed
// into it and ended with Enter, as picking it would; while typing, the one
// chosen before stays chosen.
TEST_F(MainWindowTest, TypingTheStartOfANamePicksThatWatchdog)
{
    Open();
    frame->WatchDogCB->SetFocus();
    wxUIActionSimulator typist;
    typist.Text("sE");
    ASSERT_TRUE(PumpUntil([this] { return frame->WatchDogCB->GetValue() == "sE"; }));
    EXPECT_EQ(frame->WatchDogCB->ChosenIndex(), 0);
    typist.Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntil([this] { return frame->WatchDogCB->ChosenIndex() == 1; }));
    ASSERT_TRUE(PumpUntil([this] { return Label(frame->WDAddressText) == "Address: 127.0.0.1 \nPort:    9"; }));
    EXPECT_EQ(frame->WatchDogCB->GetValue(), wxString::FromUTF8("Serverraum S\xC3\xBC" "d"));
}

// Beyond the rows the native box opens fast with, it holds the closest
// matches of what is typed: every watchdog can still be found and chosen.
TEST_F(MainWindowTest, ALongListIsChosenFromTheMatchesOfWhatIsTyped)
{
    SettingsText list;
    const size_t count = TWatchdogChoice::kAllRowsMax * 3;
    for (size_t i = 0; i < count; ++i)
        list.Watchdog("Rack " + std::to_string(10000 + i), "127.0.0.1", 10000 + i);
    WriteAll(dir.Path() + "/sentrovaSettings.ini", list);
    OpenFrame();
    TWatchdogChoice* choice = frame->WatchDogCB;
    ASSERT_EQ(choice->NameCount(), count);
    EXPECT_EQ(choice->GetCount(), static_cast<unsigned>(TWatchdogChoice::kMatchRowsMax));
    EXPECT_EQ(choice->ChosenIndex(), 0);

    choice->SetValue("rack 1123");  // as typed: a text event
    ASSERT_EQ(choice->GetCount(), 10u);  // 11230 to 11239
    for (unsigned row = 0; row < choice->GetCount(); ++row)
        EXPECT_EQ(choice->GetString(row), wxString::Format("Rack %u", 11230 + row));
    EXPECT_EQ(choice->ChosenIndex(), 0);
    EXPECT_NE(choice->GetToolTipText().Find("10 of 2400 watchdogs match"), wxNOT_FOUND) << choice->GetToolTipText();

    // Picking a row chooses its watchdog, not the row's position.
    choice->SetSelection(4);
    wxCommandEvent pick(wxEVT_COMBOBOX, choice->GetId());
    pick.SetEventObject(choice);
    pick.SetInt(4);
    choice->ProcessWindowEvent(pick);
    EXPECT_EQ(choice->ChosenIndex(), 1234);
    EXPECT_EQ(Label(frame->WDAddressText), "Address: 127.0.0.1 \nPort:    11234");
    frame->ShowWatchdog(2399);
    EXPECT_EQ(choice->ChosenIndex(), 2399);
    EXPECT_EQ(choice->GetValue(), "Rack 12399");
}

TEST_F(MainWindowTest, BuildInfoAndAboutBox)
{
    Open();
    EXPECT_EQ(wxbuildinfo(short_f), wxVERSION_STRING);
    EXPECT_EQ(wxbuildinfo(long_f), wxString(wxVERSION_STRING) + "-Linux-Unicode build");
    wxString message, caption;
    SentrovaFrame::ShowMessage = [&](const wxString& m, const wxString& c, long) {
        message = m;
        caption = c;
        return wxOK;
    };
    wxCommandEvent about(wxEVT_MENU, 1003);
    frame->ProcessWindowEvent(about);
    EXPECT_EQ(message, wxbuildinfo(long_f));
    EXPECT_EQ(caption, "Welcome to...");
}

TEST_F(MainWindowTest, GetInformationDrawsTheRecordWithinOneTick)
{
    Open({"--log-entries", "5"});
    ConnectRowZero();
    EXPECT_EQ(frame->ConnectionTexts(), (std::vector<std::string>{"Connecting...", "Connected"}));
    Click(frame->GetWDInfo);
    EXPECT_EQ(Label(frame->GetInfoStatusText), "Requesting info");
    WaitDataThenTick();
    EXPECT_TRUE(PumpUntil([this] { return Label(frame->GetInfoStatusText) == "Info received"; }));

    const TWDGData* d = Watchdogs->GetWDGData(0);
    const uint32_t rt = d->runTime;
    char expected[128];
    const uint32_t afterYears = rt % 31536000, afterMonths = afterYears % 2592000;
    std::snprintf(expected, sizeof expected, "%u s: %u y %u m %u d, %u h %u m %u s", rt, rt / 31536000,
                  afterYears / 2592000, afterMonths / 86400, afterMonths % 86400 / 3600, rt % 3600 / 60, rt % 60);
    EXPECT_EQ(Label(frame->RunTimeText), expected);
    EXPECT_EQ(frame->CommPortTC->GetValue(), "COM3");
    EXPECT_EQ(Label(frame->TriggersCountText), std::to_string(d->triggersCount));
    EXPECT_EQ(Label(frame->LastTriggerTimeText), std::to_string(d->lastTriggerTime) + " ms");
    EXPECT_EQ(Label(frame->ResetsCountText), std::to_string(d->resetsCount));
    EXPECT_EQ(Label(frame->LogEntriesText), "5 entries");
    EXPECT_EQ(frame->StartEntrySpin->GetMax(), 5);
    EXPECT_EQ(static_cast<uint32_t>(frame->TriggerTimeSpin->GetValue()), d->triggerTime);
    EXPECT_EQ(static_cast<uint32_t>(frame->ResetTimeSpin->GetValue()), d->resetTime);
    EXPECT_EQ(frame->BeepingCB->GetValue(), d->beeping == 1);

    // The once-a-second redraw leaves what the operator is editing alone.
    frame->TriggerTimeSpin->SetValue(12345);
    frame->StopResetsCB->SetValue(d->stopResets != 1);
    frame->CommPortTC->ChangeValue("edited");
    Tick(20);
    EXPECT_EQ(frame->TriggerTimeSpin->GetValue(), 12345);
    EXPECT_EQ(frame->StopResetsCB->GetValue(), d->stopResets != 1);
    EXPECT_EQ(frame->CommPortTC->GetValue(), "edited");
    // A full redraw after a reply overwrites them again.
    GetInfo();
    EXPECT_EQ(static_cast<uint32_t>(frame->TriggerTimeSpin->GetValue()), Watchdogs->GetWDGData(0)->triggerTime);
    EXPECT_EQ(frame->CommPortTC->GetValue(), "COM3");
}

TEST_F(MainWindowTest, SetSettingsPutsTheExactFrameOnTheWire)
{
    Open();
    ConnectRowZero();
    GetInfo();
    frame->ResetTimeSpin->SetValue(900000);
    frame->TriggerTimeSpin->SetValue(600000);
    frame->BeepingCB->SetValue(false);  // all four check boxes unchecked
    frame->SetSettingsStatusText->SetLabel("old");
    Click(frame->SetSettingsButton);
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "");
    ASSERT_TRUE(PumpUntil([this] { return Label(frame->SetSettingsStatusText) == "Setings are set"; }));

    std::vector<uint8_t> expected(53, 0);
    const uint8_t head[] = {0x01, 0x01, 0x27, 0x00, 0x00, 0x00, 0xA0, 0xBB, 0x0D, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0xC0, 0x27, 0x09, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    expected[51] = 0x84;
    expected[52] = 0x91;
    ASSERT_TRUE(PumpUntil([this] { return Recorded(cmdSetSettings).size() == 1; }));
    EXPECT_EQ(Recorded(cmdSetSettings)[0], expected);

    frame->ResetNowCB->SetValue(true);
    Click(frame->SetSettingsButton);
    ASSERT_TRUE(PumpUntil([this] { return Recorded(cmdSetSettings).size() == 2; }));
    const std::vector<uint8_t> second = Recorded(cmdSetSettings)[1];
    EXPECT_EQ(U32(second, 2), 0x2Fu);
    EXPECT_EQ(second[12], 1);
    EXPECT_TRUE(frame->ResetNowCB->GetValue());  // stays checked
}

TEST_F(MainWindowTest, GetLogFetchesListsAndStops)
{
    Open({"--log-entries", "3"});
    ConnectRowZero();
    GetInfo();
    Click(frame->GetLogButton);
    EXPECT_EQ(Label(frame->GetLogButton), "Stop it");
    ExpectDistinctMnemonics(frame);  // its other label has a key of its own too
    EXPECT_EQ(Label(frame->LogEntriesText), "getting  1/ 3 entry...");
    ASSERT_TRUE(PumpUntil([] { return !Watchdogs->GettingLog; }));
    WaitDataThenTick();
    EXPECT_EQ(Label(frame->GetLogButton), "Get Log");
    EXPECT_EQ(Label(frame->LogEntriesText), "3 entries");
    ASSERT_EQ(frame->LogListBox->GetCount(), 3u);
    const TWDGData* d = Watchdogs->GetWDGData(0);
    for (unsigned p = 0; p < 3; ++p) {
        const TWDLogItemClient* e = d->GetLogItem(p);
        char line[128];
        std::snprintf(line, sizeof line, "%04u: Cntr %04u, Run Time %9u s at %02u/%02u/%4u %02u:%02u:%02u",
                      e->entryNumber, e->counter, e->runTime, e->day + 1u, e->month + 1u, e->year + 2000u,
                      unsigned{e->hour}, unsigned{e->minute}, unsigned{e->second});
        EXPECT_EQ(frame->LogListBox->GetString(p), line);
    }

    // "Clear" sends the request; the list empties when the acknowledgement arrives.
    Click(frame->ClearLogButton);
    WaitDataThenTick();
    EXPECT_EQ(frame->LogListBox->GetCount(), 0u);
    EXPECT_EQ(Recorded(cmdClearLog).size(), 1u);
}

// A fetched log joins the history: each entry one device_reset line of the
// journal, written once however often the log is fetched.
TEST_F(MainWindowTest, AFetchedLogJoinsTheHistoryOnce)
{
    const ScopedEnv state("XDG_STATE_HOME", dir.Path() + "/state");
    Open({"--log-entries", "3"});
    ConnectRowZero();
    GetInfo();
    for (int fetch = 0; fetch < 2; ++fetch) {
        Click(frame->GetLogButton);
        ASSERT_TRUE(PumpUntil([] { return !Watchdogs->GettingLog; }));
        WaitDataThenTick();
        ASSERT_EQ(frame->LogListBox->GetCount(), 3u);
        ASSERT_TRUE(frame->ResetRecorder().WaitIdle(std::chrono::seconds(10)));
    }
    const std::string address = "127.0.0.1:" + std::to_string(sim->Port());
    EXPECT_TRUE(PumpUntil([&] { return StatusField(0) == "History: 3 resets from the log of " + address; }))
        << StatusField(0);
    std::ifstream journal(dir.Path() + "/state/sentrova/overview-events.jsonl");
    size_t lines = 0;
    for (std::string line; std::getline(journal, line); ++lines) {
        TJournalEntry e;
        ASSERT_TRUE(TJournal::FromLine(line, e)) << line;
        EXPECT_EQ(e.kind, "device_reset");
        EXPECT_EQ(e.watchdog, "Demo");
        EXPECT_EQ(e.address, address);
        EXPECT_EQ(e.newValue, lines + 1);
    }
    EXPECT_EQ(lines, 3u);
}

TEST_F(MainWindowTest, StopItMidFetchAndClearWhileFetching)
{
    Open({"--log-entries", "3", "--fault", "delay", "--delay-ms", "300"});
    ConnectRowZero();
    GetInfo();
    Watchdogs->DataUpdated = false;
    Click(frame->GetLogButton);
    Click(frame->ClearLogButton);  // fetching: sends nothing
    Click(frame->GetLogButton);    // "Stop it"
    EXPECT_FALSE(Watchdogs->GettingLog);
    WaitDataThenTick();
    EXPECT_EQ(Label(frame->GetLogButton), "Get Log");
    EXPECT_EQ(frame->LogListBox->GetCount(), 1u);
    EXPECT_TRUE(Recorded(cmdClearLog).empty());
    EXPECT_EQ(Recorded(cmdGetLogEntry).size(), 1u);
}

// A fetch ends with the link that runs it, however the link ends: the button
// and the entry count come back, and "Clear" works on the next link.
TEST_F(MainWindowTest, FetchEndsWithItsLink)
{
    enum class End { Disconnect, ConnectAgain, Lost };
    const struct {
        const char* name;
        End end;
    } cases[] = {{"Disconnect", End::Disconnect}, {"Connect again", End::ConnectAgain}, {"lost", End::Lost}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{"--log-entries", "300", "--delay-ms", "20"};
        if (c.end == End::Lost)
            args.insert(args.end(), {"--close-after", "10"});
        Open(args);
        ConnectRowZero();
        GetInfo();
        Click(frame->GetLogButton);
        ASSERT_TRUE(PumpUntil([this] { return LogItems() >= 3; }));
        ASSERT_EQ(Label(frame->GetLogButton), "Stop it");
        if (c.end == End::Disconnect)
            Click(frame->DisconnectButton);
        else if (c.end == End::ConnectAgain)
            Click(frame->ConnectWDButton);
        EXPECT_TRUE(TickUntil([this] { return Label(frame->GetLogButton) == "Get Log"; }));
        EXPECT_FALSE(Watchdogs->GettingLog);
        EXPECT_EQ(Label(frame->LogEntriesText), "300 entries");
        EXPECT_LT(LogItems(), 300u);

        if (c.end != End::ConnectAgain)
            ConnectRowZero();
        else
            ASSERT_TRUE(PumpUntil([this] { return StatusField(2) == "Connected"; }));
        Click(frame->ClearLogButton);
        EXPECT_TRUE(PumpUntil([this] { return Recorded(cmdClearLog).size() == 1; }));
        TearDown();
        frame = nullptr;
    }
}

// A first log request that write refuses (the transmit slot still holds a
// status request no connection has taken) starts no fetch.
TEST_F(MainWindowTest, RefusedFirstLogRequestStartsNoFetch)
{
    Open();
    UnansweredListener unanswered;
    Watchdogs->SetPort(0, unanswered.Port());
    Click(frame->ConnectWDButton);
    Click(frame->GetWDInfo);
    Click(frame->GetLogButton);
    EXPECT_FALSE(Watchdogs->GettingLog);
    EXPECT_EQ(Label(frame->GetLogButton), "Get Log");
    EXPECT_EQ(Label(frame->LogEntriesText), "0 entries");
}

// "Set settings" sends only values this link read from the linked watchdog.
TEST_F(MainWindowTest, SetSettingsSendsOnlyValuesReadOnThisLink)
{
    Open();
    Click(frame->SetSettingsButton);  // no link: the text is only cleared
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "");
    ConnectRowZero();
    Click(frame->SetSettingsButton);  // nothing read yet: the controls hold no device values
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "Get information first");

    Select(1);  // another watchdog's record in the controls
    GetInfo();
    Click(frame->SetSettingsButton);
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "Select the connected watchdog first");

    Select(0);
    Click(frame->SetSettingsButton);
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "");
    ASSERT_TRUE(PumpUntil([this] { return Recorded(cmdSetSettings).size() == 1; }));
    EXPECT_EQ(U32(Recorded(cmdSetSettings)[0], 14), 600000u);  // the device's own trigger time

    // A new link has read nothing yet, whatever the old one read.
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([this] { return StatusField(2) == "Connected"; }));
    Tick();
    Click(frame->SetSettingsButton);
    EXPECT_EQ(Label(frame->SetSettingsStatusText), "Get information first");
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Recorded(cmdSetSettings).size(), 1u);
}

// What the operator changed stays while replies come in, and is what is sent.
TEST_F(MainWindowTest, OperatorEditsSurviveRepliesUntilSent)
{
    Open();
    ConnectRowZero();
    GetInfo();
    Config->PeriodicWDInfoRequestTimer = 1;
    Config->PeriodicWDInfoRequest = true;
    EditSpin(frame->TriggerTimeSpin, 45000);
    Toggle(frame->StopResetsCB);  // the simulator holds 0
    const uint64_t replies = StatusReplies();
    ASSERT_TRUE(TickUntil([&] { return StatusReplies() >= replies + 2; }));
    Tick();
    EXPECT_EQ(frame->TriggerTimeSpin->GetValue(), 45000);
    EXPECT_TRUE(frame->StopResetsCB->GetValue());
    EXPECT_EQ(frame->ResetTimeSpin->GetValue(), 900000);  // untouched controls follow the device

    Click(frame->SetSettingsButton);
    ASSERT_TRUE(PumpUntil([this] { return Recorded(cmdSetSettings).size() == 1; }));
    const std::vector<uint8_t> sent = Recorded(cmdSetSettings)[0];
    EXPECT_EQ(U32(sent, 14), 45000u);
    EXPECT_EQ(sent[11], 1);

    // Sent: the controls follow the device again; another row drops an edit.
    EditSpin(frame->ResetTimeSpin, 1234);
    Select(1);
    Select(0);
    EXPECT_EQ(frame->ResetTimeSpin->GetValue(), 900000);
    EXPECT_TRUE(TickUntil([this] { return frame->TriggerTimeSpin->GetValue() == 45000 && StatusReplies() > 0; }));
    Config->PeriodicWDInfoRequest = false;
}

// After "Setings are set" the status is read back once and compared; the
// audit trail gets one line with what was sent and how it ended.
TEST_F(MainWindowTest, SettingsReadBack)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* text;
        const char* result;
    } cases[] = {
        {"applied", {}, "Setings are set", "ok"},
        {"ignored", {"--fault", "ignore-settings"}, "Not applied: Trigger time 600000 (sent 654321)", "not_applied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir state;
        const ScopedEnv home("XDG_STATE_HOME", state.Path());
        Open(c.args);
        ConnectRowZero();
        GetInfo();
        EditSpin(frame->TriggerTimeSpin, 654321);
        Click(frame->SetSettingsButton);
        ASSERT_TRUE(PumpUntil([this] { return Recorded(cmdGetInfo).size() == 2; }));  // the read-back
        ASSERT_TRUE(PumpUntil([&] { return Label(frame->SetSettingsStatusText) == c.text; }));
        PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(Label(frame->SetSettingsStatusText), c.text);
        EXPECT_EQ(Recorded(cmdGetInfo).size(), 2u);

        const std::string trail = ReadAll(state.Path() + "/sentrova/actions.jsonl");
        ASSERT_EQ(std::count(trail.begin(), trail.end(), '\n'), 1) << trail;
        const auto line = nlohmann::json::parse(trail);
        EXPECT_EQ(line["program"], "sentrova");
        EXPECT_EQ(line["watchdog"], "Demo");
        EXPECT_EQ(line["address"], "127.0.0.1:" + std::to_string(sim->Port()));
        EXPECT_EQ(line["action"], "set");
        EXPECT_EQ(line["sent"], nlohmann::json::parse(
                                    R"({"trigger_time":654321,"reset_time":900000,"beeping":1,"stop_resets":0})"));
        EXPECT_EQ(line["result"], c.result);
        if (std::string(c.result) == "not_applied")
            EXPECT_EQ(line["differences"], nlohmann::json::parse(R"({"trigger_time":{"sent":654321,"device":600000}})"));
        else
            EXPECT_FALSE(line.contains("differences"));
        EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");  // written: nothing to report
        TearDown();
        frame = nullptr;
    }
}

// Clearing the log goes on when the audit trail cannot be written; the
// status bar says it went unrecorded.
TEST_F(MainWindowTest, AuditTrailThatCannotBeWrittenIsSaidInTheStatusBar)
{
    WriteAll(dir.Path() + "/file", "");
    const ScopedEnv state("XDG_STATE_HOME", dir.Path() + "/file");  // a file, not a directory
    Open({"--log-entries", "2"});
    ConnectRowZero();
    GetInfo();
    Click(frame->ClearLogButton);
    ASSERT_TRUE(PumpUntil([this] { return StatusField(0).rfind("Audit trail not written: ", 0) == 0; }))
        << StatusField(0);
    EXPECT_EQ(Recorded(cmdClearLog).size(), 1u);
    TWdSession device("127.0.0.1", sim->Port(), std::chrono::milliseconds(3000));
    TWDGStatus status;
    ASSERT_TRUE(device.GetStatus(status)) << device.ErrorText();
    EXPECT_EQ(status.logEntries, 0u);
}

// The log list is refilled only when the log changed: a status reply leaves
// the operator's selected line alone.
TEST_F(MainWindowTest, LogListRefilledOnlyWhenTheLogChanged)
{
    Open({"--log-entries", "5"});
    ConnectRowZero();
    GetInfo();
    Click(frame->GetLogButton);
    ASSERT_TRUE(PumpUntil([] { return !Watchdogs->GettingLog; }));
    WaitDataThenTick();
    ASSERT_EQ(frame->LogListBox->GetCount(), 5u);
    frame->LogListBox->SetSelection(3);
    GetInfo();
    Tick(20);
    EXPECT_EQ(frame->LogListBox->GetSelection(), 3);
    EXPECT_EQ(frame->LogListBox->GetCount(), 5u);
    Click(frame->ClearLogButton);
    WaitDataThenTick();
    EXPECT_EQ(frame->LogListBox->GetCount(), 0u);
}

TEST_F(MainWindowTest, PeriodicRequestEveryTwentyTicksUntilSwitchedOff)
{
    Open();
    ConnectRowZero();
    Config->PeriodicWDInfoRequestTimer = 1;
    Config->PeriodicWDInfoRequest = true;
    const uint32_t before = SentrovaFrame::TimerCount();
    for (int i = 0; i < 60; ++i) {
        Tick();
        PumpUntil([] { return false; }, std::chrono::milliseconds(3));
    }
    const uint32_t after = SentrovaFrame::TimerCount();
    const size_t due = after / 20 - before / 20;
    ASSERT_TRUE(PumpUntil([&] { return Recorded(cmdGetInfo).size() == due; }));
    EXPECT_GE(due, 3u);

    Config->PeriodicWDInfoRequest = false;
    Tick(60);
    PumpUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(Recorded(cmdGetInfo).size(), due);
}

TEST_F(MainWindowTest, ConnectTwiceAndDisconnect)
{
    Open();
    Click(frame->DisconnectButton);  // no link: nothing happens
    EXPECT_EQ(StatusField(2), "");
    ConnectRowZero();
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([this] { return frame->ConnectionTexts().size() == 5 && StatusField(2) == "Connected"; }));
    EXPECT_EQ(frame->ConnectionTexts(),
              (std::vector<std::string>{"Connecting...", "Connected", "Disconnected", "Connecting...", "Connected"}));
    Click(frame->DisconnectButton);
    EXPECT_EQ(Sentrova, nullptr);
    EXPECT_TRUE(PumpUntil([this] { return StatusField(2) == "Disconnected"; }));
}

// Connect asks the target rule first: an entry no watchdog can have opens no
// connection, even with a server on this machine at its port, and the status
// bar says why in the rule's words. An IPv6 entry connects like any other.
TEST_F(MainWindowTest, ConnectAsksTheTargetRuleFirst)
{
    const std::string accepted = dir.Path() + "/accepted.txt";
    WdsimProcess local({"--connections", accepted});
    WdsimProcess six({"--bind", "::1", "--comm-port", "COM6"});
    ASSERT_TRUE(local.Ok() && six.Ok());
    WriteAll(dir.Path() + "/sentrovaSettings.ini", SettingsText()
                                                       .Option("ConnectDelay=20")
                                                       .Watchdog("Zero", "0.0.0.0", local.Port())
                                                       .Watchdog("Any", "[::]", local.Port())
                                                       .Watchdog("Six", "::1", six.Port()));
    OpenFrame();

    const struct {
        int row;
        const char* name;
        const char* address;
    } refused[] = {{0, "Zero", "0.0.0.0"}, {1, "Any", "[::]"}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        Select(r.row);
        Click(frame->ConnectWDButton);
        EXPECT_EQ(Sentrova, nullptr);
        EXPECT_EQ(StatusField(2), "Disconnected");
        EXPECT_EQ(StatusField(0), std::string("Not connected to \"") + r.name +
                                      "\": " + EndpointProblem(r.address, local.Port()));
        // The field is narrower than the reason: the bar's tooltip holds it whole.
        EXPECT_EQ(frame->MainStatusBar->GetToolTipText().utf8_string(), StatusField(0));
        PumpUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_TRUE(frame->ConnectionTexts().empty());  // no link thread ran
    }
    EXPECT_EQ(ReadAll(accepted), "");

    Select(2);
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([this] { return StatusField(2) == "Connected"; }));
    EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");  // the note was about another entry
    EXPECT_TRUE(frame->MainStatusBar->GetToolTipText().empty());
    GetInfo();
    EXPECT_EQ(frame->CommPortTC->GetValue(), "COM6");
    Click(frame->DisconnectButton);
    EXPECT_TRUE(PumpUntil([this] { return StatusField(2) == "Disconnected"; }));
}

TEST_F(MainWindowTest, DeletingTheConnectedWatchdogShowsNoForeignValues)
{
    Open();
    ConnectRowZero();
    Watchdogs->Delete(0);  // what the list dialog does
    Tick();
    ASSERT_EQ(frame->WatchDogCB->GetCount(), 1u);
    EXPECT_EQ(frame->WatchDogCB->GetSelection(), 0);
    Click(frame->GetWDInfo);
    EXPECT_TRUE(PumpUntil([this] { return Label(frame->GetInfoStatusText) == "Info received"; }));
    Tick();
    EXPECT_EQ(frame->CommPortTC->GetValue(), "");
    EXPECT_STREQ(Watchdogs->GetWDGData(0)->CommPort(), "");
}

TEST_F(MainWindowTest, ClosingWhileALinkRuns)
{
    Open();
    ConnectRowZero();
    frame->Destroy();
    ASSERT_TRUE(PumpUntil([] { return MainFrame == nullptr; }));
    frame = nullptr;
    EXPECT_EQ(Sentrova, nullptr);
    EXPECT_EQ(Watchdogs, nullptr);
    EXPECT_EQ(Config, nullptr);
}

// Texts set from another thread while the GUI thread waits for that thread:
// no hang, and they arrive afterwards in the order they were handed over.
TEST_F(MainWindowTest, TextsFromAWorkerWhileTheGuiThreadWaits)
{
    Open();
    std::thread worker([this] {
        frame->SetConnectionStatus("Connecting...");
        frame->SetGetInfoStatus("Info received");
        frame->SetSetSettingsStatus("Setings are set");
        frame->SetConnectionStatus("Connected");
        frame->SetConnectionStatus("Disconnected");
    });
    worker.join();
    EXPECT_EQ(StatusField(2), "");  // nothing is written from the worker itself
    ASSERT_TRUE(PumpUntil([this] { return Label(frame->SetSettingsStatusText) == "Setings are set"; }));
    EXPECT_EQ(StatusField(2), "Disconnected");
    EXPECT_EQ(Label(frame->GetInfoStatusText), "Info received");
    EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");
}

TEST_F(MainWindowTest, TextArrivingWhileTheWindowIsDestroyedIsDropped)
{
    Open();
    std::thread worker([this] { frame->SetConnectionStatus("late"); });
    worker.join();
    frame->Destroy();
    wxTheApp->ProcessPendingEvents();  // the queued text meets a window being deleted
    EXPECT_EQ(StatusField(2), "");
    ASSERT_TRUE(PumpUntil([] { return MainFrame == nullptr; }));
    frame = nullptr;
}

}  // namespace

// A link that ends by itself says why in field 0 and its tooltip, in the
// words the command line uses for the same server; one the operator ends
// does not, and the next Connect that works clears the note.
TEST_F(MainWindowTest, ALinkThatFailsSaysWhy)
{
    WdsimProcess refusing({"--fault", "refuse"});
    WdsimProcess closing({"--fault", "close-after", "--close-after", "1"});
    WdsimProcess fine;
    ASSERT_TRUE(refusing.Ok() && closing.Ok() && fine.Ok());
    WriteAll(dir.Path() + "/sentrovaSettings.ini", SettingsText()
                                                       .Option("ConnectDelay=20")
                                                       .Watchdog("Gone", "127.0.0.1", refusing.Port())
                                                       .Watchdog("Closing", "127.0.0.1", closing.Port())
                                                       .Watchdog("Fine", "127.0.0.1", fine.Port()));
    OpenFrame();

    Select(0);
    Click(frame->ConnectWDButton);
    ASSERT_TRUE(PumpUntil([this] { return Sentrova != nullptr && Sentrova->finished && StatusField(2) == "Disconnected"; }));
    TWdSession cli("127.0.0.1", refusing.Port(), std::chrono::seconds(2));
    TWDGStatus unused;
    ASSERT_FALSE(cli.GetStatus(unused));
    EXPECT_EQ(StatusField(0), "Disconnected from \"Gone\": " + cli.ErrorText());
    EXPECT_NE(StatusField(0).find("connection refused"), std::string::npos) << StatusField(0);
    EXPECT_EQ(frame->MainStatusBar->GetToolTipText().utf8_string(), StatusField(0));

    Select(1);
    ConnectRowZero();
    Click(frame->GetWDInfo);  // the server closes after its reply
    ASSERT_TRUE(PumpUntil([this] {
        Tick();
        return StatusField(2) == "Disconnected";
    }));
    EXPECT_EQ(StatusField(0), "Disconnected from \"Closing\": the server closed the connection");

    Select(2);
    ConnectRowZero();
    EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");
    Click(frame->DisconnectButton);
    ASSERT_TRUE(PumpUntil([this] { return StatusField(2) == "Disconnected"; }));
    PumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(StatusField(0), "Hello Code::Blocks user!");  // the operator ended it: nothing to explain
}
