// The main window's behaviour: the shared objects it owns, the 50 ms timer,
// starting and stopping the link thread, the status display, the device
// commands, and the texts the link thread hands over.
#ifndef SENTROVA_SENTROVAMAIN_H
#define SENTROVA_SENTROVAMAIN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/string.h>
#include <wx/timer.h>

#include "ActionLog.h"
#include "DeviceResets.h"
#include "GUIFrame.h"
#include "OverviewHost.h"
#include "Sentrova.h"
#include "WatchState.h"

enum wxbuildinfoformat { short_f, long_f };

wxString wxbuildinfo(wxbuildinfoformat format);

// Message boxes go through this, so that tests can answer them.
using TMessageBoxFn = std::function<int(const wxString& message, const wxString& caption, long style)>;

class SentrovaFrame : public TMainFrame, public TLinkView, public TOverviewHost {
public:
    // An empty executablePath means the running executable's path; the
    // settings file lies at that path with "Settings.ini" appended.
    explicit SentrovaFrame(wxFrame* frame, const wxString& executablePath = wxString());
    ~SentrovaFrame() override;

    void SetConnectionStatus(const wxString& text) override;
    void SetGetInfoStatus(const wxString& text) override;
    void SetSetSettingsStatus(const wxString& text) override;
    void SetLogEntriesText(const wxString& text) override;
    unsigned long GetStartEntry() const override;
    void SettingsReadBack(const TWDGProtocol& sent, const TWDGStatus& held) override;
    void LogCleared() override;
    void SetLinkEndReason(const wxString& reason) override;

    TWatchdog* WatchdogList() const override;
    TConfig* Settings() const override;
    TLinkedWatchdog LinkedWatchdog() const override;
    bool RequestLinkedStatus() override;
    // Selects list entry `index` in the watchdog combo box and shows it.
    void ShowWatchdog(uint32_t index) override;

    bool Destroy() override;

    void ShowWDInfo(bool full);
    // Asks the linked watchdog for its status; false when nothing was sent.
    bool SendCmdGetInfo();

    wxTimer* GetMainTimer() const { return MainTimer; }
    // Where fetched reset logs go into the history.
    TDeviceResetRecorder& ResetRecorder() { return *resetRecorder; }
    static uint32_t TimerCount();

    static TMessageBoxFn ShowMessage;

protected:
    void OnClose(wxCloseEvent& event) override;
    void OnQuit(wxCommandEvent& event) override;
    void WatchdogsSettingsMIOnClick(wxCommandEvent& event) override;
    void miOptionsMIOnClick(wxCommandEvent& event) override;
    void OverviewMIOnClick(wxCommandEvent& event) override;
    void OnAbout(wxCommandEvent& event) override;
    void WatchDogCBOnCombobox(wxCommandEvent& event) override;
    void ConnectWDButtonOnClick(wxCommandEvent& event) override;
    void DisconnectButtonOnClick(wxCommandEvent& event) override;
    void GetWDInfoOnClick(wxCommandEvent& event) override;
    void GetLogButtonOnClick(wxCommandEvent& event) override;
    void ClearLogButtonOnClick(wxCommandEvent& event) override;
    void SetSettingsButtonOnClick(wxCommandEvent& event) override;

    void OnMainTimer(wxTimerEvent& event);

private:
    enum TextTarget { ttConnection, ttGetInfo, ttSetSettings, ttLogEntries, ttAudit, ttLinkEnd };

    // A device-changing request on its way: which watchdog it went to, so
    // that its audit line names it when the link reports how it ended.
    struct TPendingAction {
        bool active = false;
        std::string watchdog;
        std::string address;
        TWDGProtocol request;
    };
    TPendingAction StartAction();  // for the connected watchdog; GUI thread
    // Appends to the audit trail (any thread); a failure goes to the status bar.
    void Audit(const TPendingAction& where, TActionRecord record);

    void HandOver(TextTarget target, const wxString& text);
    void ApplyText(TextTarget target, const wxString& text);
    void ShowNote(const wxString& text);
    void OnTextHandOver(wxThreadEvent& event);
    bool StartLink(int selection);
    void StopLink(bool destroying);
    int64_t PeriodMs() const;
    void WatchReplies(int64_t nowMs);
    void WatchLinkEnd(int64_t nowMs);
    void ShowReconnectCountdown(int64_t nowMs);
    void CancelReconnect();
    void LinkEnded(bool redraw);
    void ForgetEdits();
    void RefreshStartEntry();
    static int Message(const wxString& message, const wxString& caption, long style);
    // What the window says of a settings file that lists more watchdogs than it reads.
    static wxString ListCutShortText();

    wxTimer* MainTimer;
    bool closing = false;  // Destroy() was called: texts still queued are dropped
    // A fetch hands over one progress text per entry; only the newest waiting
    // one is shown, so thousands of entries never queue thousands of redraws.
    std::mutex logTextLock;  // guards the two below
    wxString logTextWaiting;
    bool logTextQueued = false;
    // Copy of StartEntrySpin's value for the link thread; the GUI thread
    // refreshes it whenever the control's value or range changes.
    std::atomic<unsigned long> startEntry;

    // What LogListBox holds: the log of the entry with this serial as it was
    // after this many changes. The list is refilled only when that differs.
    bool logListDrawn = false;
    uint64_t logListSerial = 0;
    uint64_t logListChanges = 0;

    // "Set settings" sends only values read from the linked device: the
    // linked record's reply count when the link started, whether the settings
    // controls were last drawn from a reply of this link, and whether the
    // link was seen up (its loss is noticed by the timer).
    uint64_t linkRepliesAtStart = 0;
    bool settingsFromLink = false;
    bool linkWasUp = false;
    bool refusalShown = false;  // field 0 says why the last Connect started no link, or why it ended
    wxString linkName;          // the entry the running link was started for, as its texts name it

    // Settings controls the operator changed: a redraw leaves them alone until
    // "Set settings" sends them, another watchdog is selected or the link ends.
    bool editedTriggerTime = false;
    bool editedResetTime = false;
    bool editedBeeping = false;
    bool editedStopResets = false;
    bool drawing = false;  // ShowWDInfo is setting controls: their events are not the operator's

    TActionLog actionLog;
    // Fetched reset logs join the history, each entry once, on its own thread.
    std::unique_ptr<TDeviceResetRecorder> resetRecorder;
    std::mutex actionLock;  // guards the two below: the link thread reports how they ended
    TPendingAction pendingSettings;
    TPendingAction pendingClearLog;

    // The status request waiting for its reply: past the limit the note
    // under "Get information" reads "No reply for N s" and counts up.
    TReplyWait replyWait;
    uint64_t repliesSeen = 0;   // the link's status-reply count last looked at
    int64_t overdueShown = -1;  // N of the note on screen, -1 while none

    // Reconnecting after a link that ended by itself (the option on): the
    // entry it served, by serial; the attempt number for the backoff; when
    // the next attempt is due, and the seconds shown for it.
    bool linkEndSeen = false;     // the current link's end was dealt with
    bool retriesAllowed = false;  // the operator's Connect started this chain and nothing stopped it
    bool reconnectWaiting = false;
    bool infoAfterReconnect = false;  // ask for the status once the new link is up
    uint64_t reconnectSerial = 0;
    unsigned reconnectAttempt = 0;
    int64_t reconnectDueMs = 0;
    int64_t reconnectShown = -1;
};

// The main window while it exists, set by the application and cleared by the
// window's destructor. Nothing in the program reads it: the link reaches the
// window through TLinkView, the Overview through TOverviewHost. It tells the
// tests that drive the window whether it is gone.
extern SentrovaFrame* MainFrame;

#endif
