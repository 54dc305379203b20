// Main window behaviour.
#include "SentrovaMain.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <mutex>
#include <vector>

#include <wx/event.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "Clock.h"
#include "Config.h"
#include "Options.h"
#include "Overview.h"
#include "SettingsSave.h"
#include "StatusFormat.h"
#include "WDSettingsDialog.h"
#include "WatchdogClass.h"
#include "WdTarget.h"

SentrovaFrame* MainFrame = nullptr;
TMessageBoxFn SentrovaFrame::ShowMessage;

namespace {
constexpr int kMainTimerId = 10000;
constexpr int kTimerPeriodMs = 50;
constexpr uint32_t kTicksPerSecond = 20;

// Ticks since the program started; never reset, wraps after about 6.8 years.
uint32_t dwTimerCntr = 0;

// Spin controls hold signed 32-bit values: larger device values show as the
// largest value the control can hold.
int ToSpinValue(uint32_t value)
{
    return value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

// Retries after a link that ended by itself wait 1, 2, 4 ... seconds, at most this.
constexpr unsigned kReconnectMaxDelayS = 60;

wxString FromUtf8OrEmpty(const char* text)
{
    return text != nullptr ? wxString::FromUTF8(text) : wxString();
}

// A label or value written again unchanged still makes the toolkit measure and
// lay out the window anew; with a long log list that is costly, so the redraw
// writes only what changed.
void SetLabelIfChanged(wxWindow* control, const wxString& text)
{
    if (control->GetLabel() != text)
        control->SetLabel(text);
}
}  // namespace

wxString wxbuildinfo(wxbuildinfoformat format)
{
    wxString wxbuild(wxVERSION_STRING);
    if (format == long_f) {
#if defined(__WXMSW__)
        wxbuild << "-Windows";
#elif defined(__WXMAC__)
        wxbuild << "-Mac";
#elif defined(__LINUX__)
        wxbuild << "-Linux";
#elif defined(__UNIX__)
        wxbuild << "-Unix";
#endif
#if wxUSE_UNICODE
        wxbuild << "-Unicode build";
#else
        wxbuild << "-ANSI build";
#endif
    }
    return wxbuild;
}

SentrovaFrame::SentrovaFrame(wxFrame* frame, const wxString& executablePath)
    : TMainFrame(frame, wxID_ANY, "Sentrova", wxDefaultPosition, wxSize(834, 452),
                 wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
      MainTimer(nullptr),
      startEntry(1)
{
    // Field 0 carries the notes (why a link ended, what joined the history):
    // it gets half the bar, the build information and the link state a quarter each.
    const int widths[] = {-2, -1, -1};
    MainStatusBar->SetStatusWidths(3, widths);
    MainStatusBar->SetStatusText(_("Hello Code::Blocks user!"), 0);
    MainStatusBar->SetStatusText(wxbuildinfo(short_f), 1);

    // Every tick of the 50 ms timer wakes the toolkit's idle processing, which by
    // default sends an idle event and an update-UI event to every control of
    // every window (and one per tool to the toolbar's parent chain). The program
    // handles neither, so only windows that ask for them (wxWS_EX_PROCESS_IDLE,
    // wxWS_EX_PROCESS_UI_UPDATES) get them.
    wxIdleEvent::SetMode(wxIDLE_PROCESS_SPECIFIED);
    wxUpdateUIEvent::SetMode(wxUPDATE_UI_PROCESS_SPECIFIED);

    Watchdogs = new TWatchdog();
    Config = executablePath.empty() ? new TConfig("Settings.ini") : new TConfig("Settings.ini", executablePath);
    NoteListAsSaved();  // what closing compares the list with
    // A list longer than this program reads is never shown cut short unsaid.
    if (!Config->ListedBeyondLimit.empty()) {
        const wxString text = ListCutShortText();
        CallAfter([text] { Message(text, _("Sentrova"), wxOK | wxICON_WARNING); });
    }

    Bind(wxEVT_THREAD, &SentrovaFrame::OnTextHandOver, this);
    resetRecorder = std::make_unique<TDeviceResetRecorder>(
        StateDirectory(), [this](const std::string& address, const TDeviceResetsResult& r) {
            if (!r.ok)
                HandOver(ttAudit, _("Reset log not added to the history: ") + wxString::FromUTF8(r.error));
            else if (r.added > 0)
                HandOver(ttAudit, wxString::Format(_("History: %zu resets from the log of %s"), r.added,
                                                   wxString::FromUTF8(address)));
        });

    MainTimer = new wxTimer(this, kMainTimerId);
    MainTimer->Start(kTimerPeriodMs, wxTIMER_CONTINUOUS);
    Connect(kMainTimerId, wxEVT_TIMER, wxTimerEventHandler(SentrovaFrame::OnMainTimer));

    // The link thread's copy of the start entry follows the control: typed or
    // spun here, set by the program through RefreshStartEntry.
    StartEntrySpin->Bind(wxEVT_SPINCTRL, [this](wxSpinEvent& e) { RefreshStartEntry(); e.Skip(); });
    StartEntrySpin->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { RefreshStartEntry(); e.Skip(); });
    RefreshStartEntry();

    // The operator's own changes of the settings controls; the program's
    // redraws set `drawing` around theirs.
    auto edited = [this](bool& flag) {
        return [this, &flag](wxEvent& e) {
            if (!drawing)
                flag = true;
            e.Skip();
        };
    };
    TriggerTimeSpin->Bind(wxEVT_SPINCTRL, edited(editedTriggerTime));
    TriggerTimeSpin->Bind(wxEVT_TEXT, edited(editedTriggerTime));
    ResetTimeSpin->Bind(wxEVT_SPINCTRL, edited(editedResetTime));
    ResetTimeSpin->Bind(wxEVT_TEXT, edited(editedResetTime));
    BeepingCB->Bind(wxEVT_CHECKBOX, edited(editedBeeping));
    StopResetsCB->Bind(wxEVT_CHECKBOX, edited(editedStopResets));
}

SentrovaFrame::~SentrovaFrame()
{
    StopLink(true);

    Disconnect(kMainTimerId, wxEVT_TIMER, wxTimerEventHandler(SentrovaFrame::OnMainTimer));
    delete MainTimer;
    MainTimer = nullptr;

    delete Watchdogs;
    Watchdogs = nullptr;
    delete Config;
    Config = nullptr;
    if (MainFrame == this)
        MainFrame = nullptr;
}

wxString SentrovaFrame::ListCutShortText()
{
    return wxString::FromUTF8(Config->ListLimitText()) +
           wxString::Format(_("; only the first %ld are shown, and the list cannot be saved"), WATCHDOGS_MAX);
}

uint32_t SentrovaFrame::TimerCount()
{
    return dwTimerCntr;
}

int SentrovaFrame::Message(const wxString& message, const wxString& caption, long style)
{
    if (ShowMessage)
        return ShowMessage(message, caption, style);
    return wxMessageBox(message, caption, style, nullptr);
}

// ---- Texts from any thread ---------------------------------------------

void SentrovaFrame::ApplyText(TextTarget target, const wxString& text)
{
    switch (target) {
    case ttConnection:
        MainStatusBar->SetStatusText(text, 2);
        break;
    case ttGetInfo:
        GetInfoStatusText->SetLabel(text);
        break;
    case ttSetSettings:
        SetSettingsStatusText->SetLabel(text);
        break;
    case ttLogEntries:
        LogEntriesText->SetLabel(text);
        break;
    case ttAudit:
        ShowNote(text);
        refusalShown = false;
        break;
    case ttLinkEnd:
        // The same words as a Connect the target rule refuses, with the
        // reason the connection gave (the command line's).
        ShowNote(linkName.empty() ? wxString::Format(_("Disconnected: %s"), text)
                                  : wxString::Format(_("Disconnected from \"%s\": %s"), linkName, text));
        refusalShown = true;
        break;
    }
}

// A note for the operator in field 0. The three fields share the bar's width,
// so a long note is cut there; the bar's tooltip holds it whole.
void SentrovaFrame::ShowNote(const wxString& text)
{
    MainStatusBar->SetStatusText(text, 0);
    MainStatusBar->SetToolTip(text);
}

// The link thread never waits for the GUI thread (which may itself be waiting
// for the link thread to end): its texts are queued, in order, as events.
void SentrovaFrame::HandOver(TextTarget target, const wxString& text)
{
    if (wxThread::IsMain()) {
        ApplyText(target, text);
        return;
    }
    if (target == ttLogEntries) {
        std::lock_guard<std::mutex> g(logTextLock);
        logTextWaiting = text.Clone();
        if (logTextQueued)
            return;  // the event already on its way shows this newer text
        logTextQueued = true;
    }
    auto* event = new wxThreadEvent(wxEVT_THREAD);
    event->SetInt(target);
    event->SetString(text.Clone());
    wxQueueEvent(this, event);
}

void SentrovaFrame::OnTextHandOver(wxThreadEvent& event)
{
    const TextTarget target = static_cast<TextTarget>(event.GetInt());
    wxString text = event.GetString();
    if (target == ttLogEntries) {
        std::lock_guard<std::mutex> g(logTextLock);
        text = logTextWaiting;
        logTextQueued = false;
    }
    if (closing || IsBeingDeleted())
        return;  // the window is going: late texts are dropped
    if (target == ttLogEntries && (Watchdogs == nullptr || !Watchdogs->GettingLog))
        return;  // the fetch is over: its progress no longer belongs on screen
    if (target == ttConnection && reconnectWaiting) {
        // The ended link's last text arrives late: the countdown stays.
        reconnectShown = -1;
        ShowReconnectCountdown(SteadyMs());
        return;
    }
    ApplyText(target, text);
}

void SentrovaFrame::SetConnectionStatus(const wxString& text)
{
    HandOver(ttConnection, text);
}

void SentrovaFrame::SetGetInfoStatus(const wxString& text)
{
    HandOver(ttGetInfo, text);
}

void SentrovaFrame::SetSetSettingsStatus(const wxString& text)
{
    HandOver(ttSetSettings, text);
}

void SentrovaFrame::SetLogEntriesText(const wxString& text)
{
    HandOver(ttLogEntries, text);
}

void SentrovaFrame::SetLinkEndReason(const wxString& reason)
{
    HandOver(ttLinkEnd, reason);
}

unsigned long SentrovaFrame::GetStartEntry() const
{
    return startEntry.load();
}

// ---- The audit trail ----------------------------------------------------

namespace {

// The actions one "Set settings" request carries: the settings, and clear
// counters and reset now when ticked (the device runs them in that order).
std::vector<TActionRecord> SettingsActions(const TWDGProtocol& request)
{
    std::vector<TActionRecord> actions(1);
    actions[0].action = "set";
    actions[0].sent = SentSettings(request);
    const uint32_t mask = request.GetU32(WDGOfs::SetMask);
    if ((mask & sfClearCounters) && request.bytes[WDGOfs::SetClearCounters] != 0) {
        actions.emplace_back();
        actions.back().action = "clear_counters";
        actions.back().sent.emplace_back("clear_counters", 1);
    }
    if ((mask & sfResetNow) && request.bytes[WDGOfs::SetResetNow] != 0) {
        actions.emplace_back();
        actions.back().action = "reset";
        actions.back().sent.emplace_back("reset_now", 1);
    }
    return actions;
}

}  // namespace

SentrovaFrame::TPendingAction SentrovaFrame::StartAction()
{
    TPendingAction where;
    where.active = true;
    // The linked entry, wherever the combo box points now.
    if (Sentrova != nullptr && Watchdogs != nullptr) {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        for (uint32_t i = 0; i < Watchdogs->GetCount(); ++i)
            if (Watchdogs->GetSerial(i) == Sentrova->EntrySerial() && Watchdogs->GetName(i) != nullptr)
                where.watchdog = Watchdogs->GetName(i);
    }
    if (Sentrova != nullptr)
        where.address = HostPortText(Sentrova->address.utf8_string(), static_cast<uint32_t>(Sentrova->port));
    return where;
}

void SentrovaFrame::Audit(const TPendingAction& where, TActionRecord record)
{
    record.program = "sentrova";
    record.watchdog = where.watchdog;
    record.address = where.address;
    // The action has happened either way; the operator learns that it went unrecorded.
    if (!actionLog.Append(std::move(record)))
        HandOver(ttAudit, _("Audit trail not written: ") + wxString::FromUTF8(actionLog.ErrorText()));
}

void SentrovaFrame::SettingsReadBack(const TWDGProtocol& sent, const TWDGStatus& held)
{
    TPendingAction where;
    {
        std::lock_guard<std::mutex> g(actionLock);
        where = pendingSettings;
        pendingSettings.active = false;
    }
    if (!where.active)
        return;
    const bool resetToo = (sent.GetU32(WDGOfs::SetMask) & sfResetNow) && sent.bytes[WDGOfs::SetResetNow] != 0;
    for (TActionRecord& r : SettingsActions(sent)) {
        r.result = "ok";
        if (r.action == "set")
            r.differences = SettingsDifferences(sent, held);
        else if (r.action == "clear_counters" && !resetToo && held.resetsCount != 0)
            r.differences.push_back({"resets_count", 0, held.resetsCount});
        if (!r.differences.empty())
            r.result = "not_applied";
        Audit(where, std::move(r));
    }
}

void SentrovaFrame::LogCleared()
{
    TPendingAction where;
    {
        std::lock_guard<std::mutex> g(actionLock);
        where = pendingClearLog;
        pendingClearLog.active = false;
    }
    if (!where.active)
        return;
    TActionRecord r;
    r.action = "clear_log";
    r.result = "ok";
    Audit(where, std::move(r));
}

void SentrovaFrame::RefreshStartEntry()
{
    const int value = StartEntrySpin->GetValue();
    startEntry = value > 0 ? static_cast<unsigned long>(value) : 0;
}

// ---- Menu and window commands -------------------------------------------

bool SentrovaFrame::Destroy()
{
    closing = true;
    TOverviewDlg::CloseOverview();  // it polls and saves its geometry while the settings still exist
    return TMainFrame::Destroy();
}

void SentrovaFrame::OnClose(wxCloseEvent& event)
{
    // Maintenances started in the Overview are asked about first; the
    // Overview closes the program itself once they have ended, if so answered.
    if (event.CanVeto() && (!MayDropUnsavedList(this) || !TOverviewDlg::MayCloseProgram())) {
        event.Veto();
        return;
    }
    Destroy();
}

void SentrovaFrame::OnQuit(wxCommandEvent&)
{
    Close();
}

void SentrovaFrame::OnAbout(wxCommandEvent&)
{
    Message(wxbuildinfo(long_f), _("Welcome to..."), wxOK | wxCENTRE);
}

void SentrovaFrame::WatchdogsSettingsMIOnClick(wxCommandEvent& event)
{
    WDSSetDlg dialog(this);
    dialog.ShowModal();
    event.Skip();
}

void SentrovaFrame::miOptionsMIOnClick(wxCommandEvent& event)
{
    auto* options = new TOptionsDlg(this);
    options->Show();
    event.Skip();
}

void SentrovaFrame::OverviewMIOnClick(wxCommandEvent& event)
{
    TOverviewDlg::ShowOverview(this, *this);
    event.Skip();
}

// ---- What the Overview asks ------------------------------------------------

TWatchdog* SentrovaFrame::WatchdogList() const
{
    return Watchdogs;
}

TConfig* SentrovaFrame::Settings() const
{
    return Config;
}

TLinkedWatchdog SentrovaFrame::LinkedWatchdog() const
{
    TLinkedWatchdog linked;
    if (Sentrova != nullptr && Sentrova->connected)
        linked.serial = Sentrova->EntrySerial();
    linked.periodicRequests = Config != nullptr && Config->PeriodicWDInfoRequest;
    linked.overdue = linked.serial != 0 && replyWait.OverdueSeconds(SteadyMs(), PeriodMs()) >= 0;
    return linked;
}

bool SentrovaFrame::RequestLinkedStatus()
{
    return Sentrova != nullptr && Sentrova->connected && SendCmdGetInfo();
}

void SentrovaFrame::ShowWatchdog(uint32_t index)
{
    if (index >= WatchDogCB->NameCount())
        return;
    WatchDogCB->Choose(static_cast<int>(index));
    ShowWDInfo(true);
}

void SentrovaFrame::WatchDogCBOnCombobox(wxCommandEvent& event)
{
    // Choosing another watchdog while the link is being retried gives up the
    // retries: the operator has moved on.
    if (retriesAllowed && (reconnectWaiting || infoAfterReconnect) && Watchdogs != nullptr &&
        Watchdogs->GetSerial(static_cast<uint32_t>(WatchDogCB->ChosenIndex())) != reconnectSerial) {
        const bool wasWaiting = reconnectWaiting;
        CancelReconnect();
        if (wasWaiting)
            MainStatusBar->SetStatusText(_("Disconnected"), 2);
    }
    ForgetEdits();
    ShowWDInfo(true);
    event.Skip();
}

// ---- The link -------------------------------------------------------------

// Ends the link thread and releases its object. `destroying` ends it through
// the toolkit's Delete (the window is going), otherwise through Wait.
void SentrovaFrame::StopLink(bool destroying)
{
    if (Sentrova == nullptr)
        return;
    Sentrova->RequestStop();
    if (Sentrova->Started) {
        if (destroying)
            Sentrova->Delete();
        else
            Sentrova->Wait();
        delete Sentrova;
    } else if (!Sentrova->Created) {
        delete Sentrova;
    }
    // A thread that was created but never ran is parked inside the toolkit;
    // freeing its object could pull memory from under it, so it is left.
    Sentrova = nullptr;
    LinkEnded(!destroying);
}

// What belonged to the link ends with it: a running fetch (the button and the
// entry count come back), the operator's pending edits and the right to send
// settings drawn from its replies.
void SentrovaFrame::LinkEnded(bool redraw)
{
    TPendingAction settings;
    TPendingAction clearLog;
    {
        std::lock_guard<std::mutex> g(actionLock);
        std::swap(settings, pendingSettings);
        std::swap(clearLog, pendingClearLog);
    }
    const char* unknown = "the link ended before the device answered; it may or may not have been done";
    if (settings.active)
        for (TActionRecord& r : SettingsActions(settings.request)) {
            r.result = "failed";
            r.reason = unknown;
            Audit(settings, std::move(r));
        }
    if (clearLog.active) {
        TActionRecord r;
        r.action = "clear_log";
        r.result = "failed";
        r.reason = unknown;
        Audit(clearLog, std::move(r));
    }
    linkWasUp = false;
    replyWait.Reset();
    overdueShown = -1;  // the last note stays as it was, no longer counting
    settingsFromLink = false;
    ForgetEdits();
    if (Watchdogs != nullptr)
        Watchdogs->GettingLog = false;
    if (redraw)
        ShowWDInfo(true);
}

void SentrovaFrame::ForgetEdits()
{
    editedTriggerTime = editedResetTime = editedBeeping = editedStopResets = false;
}

void SentrovaFrame::ConnectWDButtonOnClick(wxCommandEvent& event)
{
    CancelReconnect();
    reconnectAttempt = 0;
    retriesAllowed = true;
    StartLink(WatchDogCB->ChosenIndex());
    event.Skip();
}

// Ends any link and starts one to list entry `selection` (-1: none selected).
// An entry the target rule refuses (no address, this machine's unspecified
// address, a port outside 1-65535) is not connected: field 2 says
// "Disconnected" and field 0 the reason. False when no link was started.
bool SentrovaFrame::StartLink(int selection)
{
    StopLink(false);
    if (Watchdogs == nullptr)
        return false;
    const uint32_t index = static_cast<uint32_t>(selection);  // -1 stays out of range
    const char* address = Watchdogs->GetAddress(index);
    const uint32_t port = Watchdogs->GetPort(index);
    const std::string problem = EndpointProblem(address != nullptr ? address : "", port);
    if (!problem.empty()) {
        const char* name = Watchdogs->GetName(index);
        const wxString why = name != nullptr
                                 ? wxString::Format(_("Not connected to \"%s\": %s"), wxString::FromUTF8(name),
                                                    wxString::FromUTF8(problem))
                                 : wxString::Format(_("Not connected: %s"), wxString::FromUTF8(problem));
        ShowNote(why);
        MainStatusBar->SetStatusText(_("Disconnected"), 2);
        refusalShown = true;
        return false;
    }
    if (refusalShown) {
        // The note was about the entry tried before; this one is usable.
        refusalShown = false;
        // Field 0 carries the notes (why a link ended, what joined the history):
    // it gets half the bar, the build information and the link state a quarter each.
    const int widths[] = {-2, -1, -1};
    MainStatusBar->SetStatusWidths(3, widths);
    MainStatusBar->SetStatusText(_("Hello Code::Blocks user!"), 0);
        MainStatusBar->UnsetToolTip();
    }
    linkName = FromUtf8OrEmpty(Watchdogs->GetName(index));
    TSentrovaParams params;
    params.wdIndex = static_cast<unsigned long>(selection);
    params.address = FromUtf8OrEmpty(address);
    params.port = port;
    params.view = this;
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        const TWDGData* d = Watchdogs->GetWDGData(index);
        linkRepliesAtStart = d != nullptr ? d->statusReplies : 0;
    }
    linkEndSeen = false;
    repliesSeen = 0;
    Sentrova = new TSentrova(&params);
    if (Sentrova->Create() == wxTHREAD_NO_ERROR) {
        Sentrova->Created = true;
        if (Sentrova->Run() == wxTHREAD_NO_ERROR)
            Sentrova->Started = true;
    } else {
        Message(_("Error on Creation of Sentrova Thread"), _("Thread Error"), wxOK | wxICON_ERROR);
    }
    return true;
}

void SentrovaFrame::CancelReconnect()
{
    reconnectWaiting = false;
    infoAfterReconnect = false;
    retriesAllowed = false;
    reconnectShown = -1;
}

void SentrovaFrame::DisconnectButtonOnClick(wxCommandEvent& event)
{
    const bool wasWaiting = reconnectWaiting;
    CancelReconnect();
    StopLink(false);
    if (wasWaiting)
        MainStatusBar->SetStatusText(_("Disconnected"), 2);  // the countdown is over
    event.Skip();
}

// ---- Timer -----------------------------------------------------------------

void SentrovaFrame::OnMainTimer(wxTimerEvent&)
{
    ++dwTimerCntr;

    // A link that lost its connection ends by itself; what belonged to it ends now.
    const bool linkUp = Sentrova != nullptr && Sentrova->connected;
    if (linkWasUp && !linkUp)
        LinkEnded(true);
    linkWasUp = linkUp;
    const int64_t nowMs = SteadyMs();
    WatchReplies(nowMs);
    WatchLinkEnd(nowMs);

    if (Watchdogs != nullptr) {
        const bool listChanged = Watchdogs->ListChanged;
        if (listChanged) {
            // Also after a dialog took the file afresh.
            if (Config != nullptr && !Config->ListedBeyondLimit.empty())
                MainStatusBar->SetStatusText(ListCutShortText(), 0);
            ForgetEdits();  // row 0 is selected anew
            const uint32_t count = Watchdogs->GetCount();
            // All names in one call, not one append (and one layout) per watchdog.
            wxArrayString names;
            names.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                names.push_back(FromUtf8OrEmpty(Watchdogs->GetName(i)));
            WatchDogCB->SetNames(names);
            if (count > 0)
                WatchDogCB->Choose(0);
        }
        if (listChanged || Watchdogs->DataUpdated) {
            Watchdogs->ListChanged = false;
            Watchdogs->DataUpdated = false;
            ShowWDInfo(true);
        } else if (dwTimerCntr % kTicksPerSecond == 0) {
            ShowWDInfo(false);
        }
    }

    if (Config != nullptr && Config->PeriodicWDInfoRequest) {
        // 64-bit: a large period must not wrap to a small tick count, and a
        // period of 0 never reaches the division.
        const uint64_t ticks = static_cast<uint64_t>(kTicksPerSecond) * Config->PeriodicWDInfoRequestTimer;
        if (ticks != 0 && dwTimerCntr % ticks == 0)
            SendCmdGetInfo();
    }
}

// The period of the status requests the window sends by itself, 0 while off.
int64_t SentrovaFrame::PeriodMs() const
{
    return Config != nullptr && Config->PeriodicWDInfoRequest
               ? static_cast<int64_t>(Config->PeriodicWDInfoRequestTimer) * 1000
               : 0;
}

// The note under "Get information" while a status request goes unanswered.
void SentrovaFrame::WatchReplies(int64_t nowMs)
{
    if (Sentrova == nullptr)
        return;
    const uint64_t replies = Sentrova->statusReplies;
    if (replies != repliesSeen) {
        // The reply's own text ("Info received") takes the note's place.
        repliesSeen = replies;
        replyWait.Replied();
        overdueShown = -1;
    }
    const int64_t overdue = replyWait.OverdueSeconds(nowMs, PeriodMs());
    if (overdue >= 0 && overdue != overdueShown) {
        overdueShown = overdue;
        GetInfoStatusText->SetLabel(wxString::Format(_("No reply for %lld s"), static_cast<long long>(overdue)));
    }
}

// A link that ended by itself is tried again, with the option on, after 1,
// 2, 4 ... 60 s; a link that had connected starts the backoff afresh.
void SentrovaFrame::WatchLinkEnd(int64_t nowMs)
{
    if (Sentrova != nullptr && Sentrova->finished && !linkEndSeen) {
        linkEndSeen = true;
        const uint64_t serial = Sentrova->EntrySerial();
        if (Config != nullptr && Config->ReconnectAutomatically && retriesAllowed && serial != 0) {
            if (Sentrova->everConnected)
                reconnectAttempt = 0;
            const unsigned delayS = std::min(kReconnectMaxDelayS, 1u << std::min(reconnectAttempt, 6u));
            ++reconnectAttempt;
            reconnectSerial = serial;
            reconnectDueMs = nowMs + static_cast<int64_t>(delayS) * 1000;
            reconnectWaiting = true;
            reconnectShown = -1;
        }
    }
    if (infoAfterReconnect && Sentrova != nullptr && Sentrova->connected) {
        infoAfterReconnect = false;
        SendCmdGetInfo();
    }
    if (!reconnectWaiting)
        return;
    if (nowMs < reconnectDueMs) {
        ShowReconnectCountdown(nowMs);
        return;
    }
    reconnectWaiting = false;
    int index = -1;
    if (Watchdogs != nullptr) {
        const uint32_t count = Watchdogs->GetCount();
        for (uint32_t i = 0; i < count && index < 0; ++i)
            if (Watchdogs->GetSerial(i) == reconnectSerial)
                index = static_cast<int>(i);
    }
    if (index < 0) {
        // The entry was deleted meanwhile: nothing left to reconnect to.
        CancelReconnect();
        MainStatusBar->SetStatusText(_("Disconnected"), 2);
        return;
    }
    infoAfterReconnect = true;
    if (!StartLink(index))
        CancelReconnect();  // the entry was changed to one that cannot be connected
}

void SentrovaFrame::ShowReconnectCountdown(int64_t nowMs)
{
    const int64_t left = std::max<int64_t>(1, (reconnectDueMs - nowMs + 999) / 1000);
    if (left == reconnectShown)
        return;
    reconnectShown = left;
    MainStatusBar->SetStatusText(wxString::Format(_("Reconnecting in %lld s"), static_cast<long long>(left)), 2);
}

// ---- Status display --------------------------------------------------------

void SentrovaFrame::ShowWDInfo(bool full)
{
    if (Watchdogs == nullptr)
        return;
    const uint32_t index = static_cast<uint32_t>(WatchDogCB->ChosenIndex());

    SetLabelIfChanged(WDAddressText,
                      wxString::Format("Address: %s \nPort:    %lu", FromUtf8OrEmpty(Watchdogs->GetAddress(index)),
                                       static_cast<unsigned long>(Watchdogs->GetPort(index))));

    TShownStatus shown;
    if (!CopyShownStatus(index, full, shown))
        return;
    drawing = true;
    ShowStatusValues(shown, full);
    drawing = false;
    if (shown.gettingLog)
        return;  // while a fetch runs the log area belongs to it
    ShowLogArea(index, shown);
}

// Copy what is shown under the lock, so a reply being filed by the link
// thread is never seen half-written. The lock is held only for copies: the
// log is taken in one walk, and only when it differs from what the list holds.
bool SentrovaFrame::CopyShownStatus(uint32_t index, bool full, TShownStatus& shown)
{
    shown.gettingLog = Watchdogs->GettingLog;
    std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
    const TWDGData* d = Watchdogs->GetWDGData(index);
    if (d == nullptr)
        return false;
    // The comm port comes from the network and may hold any bytes.
    shown.commPort = wxString::FromUTF8(DeviceText(d->CommPort(), sizeof d->commPort));
    shown.runTime = d->runTime;
    shown.triggersCount = d->triggersCount;
    shown.lastTriggerTime = d->lastTriggerTime;
    shown.resetsCount = d->resetsCount;
    shown.triggerTime = d->triggerTime;
    shown.resetTime = d->resetTime;
    shown.beepingOn = d->BeepingOn();
    shown.stopResetsOn = d->StopResetsOn();
    shown.logEntries = d->logEntries;
    shown.serial = Watchdogs->GetSerial(index);
    shown.statusReplies = d->statusReplies;
    shown.logChanges = d->logChanges;
    shown.refillLog = full && !shown.gettingLog &&
                      !(logListDrawn && logListSerial == shown.serial && logListChanges == shown.logChanges);
    if (shown.refillLog)
        d->CopyLog(shown.log);
    return true;
}

void SentrovaFrame::ShowStatusValues(const TShownStatus& shown, bool full)
{
    if (full) {
        // Drawn from a reply of the running link only when the row is the
        // linked watchdog and the record was filed since that link started.
        settingsFromLink = Sentrova != nullptr && shown.serial != 0 && shown.serial == Sentrova->EntrySerial() &&
                           shown.statusReplies > linkRepliesAtStart;
        if (CommPortTC->GetValue() != shown.commPort)
            CommPortTC->SetValue(shown.commPort);
        if (!editedTriggerTime && TriggerTimeSpin->GetValue() != ToSpinValue(shown.triggerTime))
            TriggerTimeSpin->SetValue(ToSpinValue(shown.triggerTime));
    }
    // The texts are the command line's too: one formatting for both.
    SetLabelIfChanged(RunTimeText, wxString::FromUTF8(::RunTimeText(shown.runTime)));
    SetLabelIfChanged(TriggersCountText, wxString::Format("%lu", static_cast<unsigned long>(shown.triggersCount)));
    SetLabelIfChanged(LastTriggerTimeText,
                      wxString::Format("%lu ms", static_cast<unsigned long>(shown.lastTriggerTime)));
    SetLabelIfChanged(ResetsCountText, wxString::Format("%lu", static_cast<unsigned long>(shown.resetsCount)));
    if (full) {
        if (!editedResetTime && ResetTimeSpin->GetValue() != ToSpinValue(shown.resetTime))
            ResetTimeSpin->SetValue(ToSpinValue(shown.resetTime));
        if (!editedBeeping)
            BeepingCB->SetValue(shown.beepingOn);
        if (!editedStopResets)
            StopResetsCB->SetValue(shown.stopResetsOn);
    }
}

void SentrovaFrame::ShowLogArea(uint32_t index, TShownStatus& shown)
{
    SetLabelIfChanged(LogEntriesText, wxString::FromUTF8(::LogEntriesText(shown.logEntries)));
    // With an empty device log the control still offers entry 1: a range of
    // 1 to 0 would leave it at 0 and a fetch would ask for entry 4294967295.
    const int lastEntry = std::max(1, ToSpinValue(shown.logEntries));
    if (StartEntrySpin->GetMin() != 1 || StartEntrySpin->GetMax() != lastEntry) {
        StartEntrySpin->SetRange(1, lastEntry);
        // A wider range needs a wider control than its 70 pixels; squeezed, the
        // toolkit lays the window out again and again.
        StartEntrySpin->InvalidateBestSize();
        const int width = std::max(70, StartEntrySpin->GetBestSize().x);
        if (StartEntrySpin->GetMinSize().x != width) {
            StartEntrySpin->SetMinSize(wxSize(width, -1));
            MainPanel->Layout();
        }
    }
    RefreshStartEntry();
    SetLabelIfChanged(GetLogButton, _("Get &Log"));
    if (!shown.refillLog)
        return;
    wxArrayString lines;
    lines.reserve(shown.log.size());
    for (const TWDLogItemClient& e : shown.log) {
        lines.push_back(wxString::FromUTF8(LogLineText(e)));
    }
    LogListBox->Freeze();
    LogListBox->Set(lines);  // one replacement instead of a call per line
    LogListBox->Thaw();
    logListDrawn = true;
    logListSerial = shown.serial;
    logListChanges = shown.logChanges;
    if (!shown.log.empty()) {
        const char* name = Watchdogs->GetName(index);
        const char* address = Watchdogs->GetAddress(index);
        resetRecorder->Add(name != nullptr ? name : "",
                           HostPortText(address != nullptr ? address : "", Watchdogs->GetPort(index)),
                           std::move(shown.log));
    }
}

// ---- Device commands -------------------------------------------------------

bool SentrovaFrame::SendCmdGetInfo()
{
    if (Sentrova == nullptr)
        return false;
    // While replies are overdue the note keeps counting instead.
    if (overdueShown < 0)
        GetInfoStatusText->SetLabel(_("Requesting info"));
    const TWDGProtocol request = TWDGProtocol::GetInfoRequest();
    const bool sent = Sentrova->write(&request) == static_cast<int>(WDG_FRAME_SIZE);
    if (sent && Sentrova->connected)
        replyWait.Requested(SteadyMs());
    return sent;
}

void SentrovaFrame::GetWDInfoOnClick(wxCommandEvent& event)
{
    SendCmdGetInfo();
    event.Skip();
}

void SentrovaFrame::SetSettingsButtonOnClick(wxCommandEvent& event)
{
    SetSetSettingsStatus(wxEmptyString);
    if (Sentrova != nullptr && Watchdogs != nullptr) {
        // Only values the device reported on this link, or that the operator
        // set, ever reach it: the controls start out empty, and another row's
        // record may be drawn in them.
        const uint32_t selected = static_cast<uint32_t>(WatchDogCB->ChosenIndex());
        if (!Sentrova->connected) {
            SetSetSettingsStatus(_("Connect first"));
        } else if (Watchdogs->GetSerial(selected) != Sentrova->EntrySerial() || Sentrova->EntrySerial() == 0) {
            SetSetSettingsStatus(_("Select the connected watchdog first"));
        } else if (!settingsFromLink) {
            SetSetSettingsStatus(_("Get information first"));
        } else {
            const TWDGProtocol request = TWDGProtocol::SetSettingsRequest(
                static_cast<uint32_t>(ResetTimeSpin->GetValue()), BeepingCB->IsChecked(),
                static_cast<uint32_t>(TriggerTimeSpin->GetValue()), ResetNowCB->IsChecked(),
                StopResetsCB->IsChecked(), ClearCountersCB->IsChecked());
            // Noted before it goes: the read-back may come before write() returns.
            TPendingAction where = StartAction();
            where.request = request;
            {
                std::lock_guard<std::mutex> g(actionLock);
                pendingSettings = where;
            }
            if (Sentrova->write(&request) == static_cast<int>(WDG_FRAME_SIZE)) {
                ForgetEdits();  // sent: the controls follow the device again (its read-back reply)
            } else {
                {
                    std::lock_guard<std::mutex> g(actionLock);
                    pendingSettings.active = false;
                }
                // Refused for the moment a previous request takes to leave: say
                // so, or the press looks taken.
                SetSetSettingsStatus(_("Not sent: the link was busy, press again"));
                for (TActionRecord& r : SettingsActions(request)) {
                    r.result = "failed";
                    r.reason = "not sent: the link was still sending another request";
                    Audit(where, std::move(r));
                }
            }
        }
    }
    event.Skip();
}

void SentrovaFrame::GetLogButtonOnClick(wxCommandEvent& event)
{
    if (Sentrova == nullptr || Watchdogs == nullptr) {
        event.Skip();
        return;
    }
    if (Watchdogs->GettingLog) {
        // Stop: the link thread requests no further entry; the next redraw
        // relabels the button.
        Watchdogs->GettingLog = false;
        event.Skip();
        return;
    }
    RefreshStartEntry();
    const unsigned long first = startEntry.load();
    const TWDGProtocol request = TWDGProtocol::GetLogEntryRequest(static_cast<uint32_t>(first - 1));
    Watchdogs->GettingLog = true;
    {
        std::lock_guard<std::recursive_mutex> g(Watchdogs->DataLock());
        const TWDGData* d = Watchdogs->GetWDGData(static_cast<uint32_t>(WatchDogCB->ChosenIndex()));
        if (d != nullptr)
            LogEntriesText->SetLabel(wxString::Format(_("getting %2u/%2u entry..."), static_cast<unsigned>(first),
                                                      static_cast<unsigned>(d->logEntries)));
    }
    // A first request that is refused, or that meets a link without a
    // connection (it would never go out), starts no fetch. The flag is raised
    // before and the connection read after, so a loss in between is seen here
    // or ends the fetch on the link thread.
    if (Sentrova->write(&request) != static_cast<int>(WDG_FRAME_SIZE) || !Sentrova->connected) {
        Watchdogs->GettingLog = false;
        ShowWDInfo(false);
        event.Skip();
        return;
    }
    GetLogButton->SetLabel(_("Stop &it"));
    event.Skip();
}

void SentrovaFrame::ClearLogButtonOnClick(wxCommandEvent& event)
{
    if (Sentrova != nullptr && Watchdogs != nullptr && !Watchdogs->GettingLog) {
        const TWDGProtocol request = TWDGProtocol::ClearLogRequest();
        TPendingAction where = StartAction();
        where.request = request;
        {
            std::lock_guard<std::mutex> g(actionLock);
            pendingClearLog = where;
        }
        if (Sentrova->write(&request) != static_cast<int>(WDG_FRAME_SIZE)) {
            {
                std::lock_guard<std::mutex> g(actionLock);
                pendingClearLog.active = false;
            }
            TActionRecord r;
            r.action = "clear_log";
            r.result = "failed";
            r.reason = "not sent: the link was still sending another request";
            Audit(where, std::move(r));
        }
    }
    event.Skip();
}
