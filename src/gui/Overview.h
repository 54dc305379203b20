// The Overview window's behaviour: every watchdog of the list at a glance,
// watched through the fleet unit (TFleet: polls, judgement, journal,
// maintenances followed), with an event pane backed by the journal file and
// desktop notifications. One window at a time. It reaches the window that
// opens it only through TOverviewHost.
#ifndef SENTROVA_OVERVIEW_H
#define SENTROVA_OVERVIEW_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/notifmsg.h>
#include <wx/timer.h>

#include "ActionLog.h"
#include "Fleet.h"
#include "GUIFrame.h"
#include "HistoryView.h"
#include "Journal.h"
#include "MaintenanceHolder.h"
#include "OverviewHost.h"
#include "ServerAttach.h"
#include "WatchState.h"

class TWatchdog;

class TOverviewDlg : public TOverviewFrame, public THistoryHost {
public:
    // Opens the window over `host`, or raises it when it is open already.
    // The host outlives the window (it closes it before it goes).
    static TOverviewDlg* ShowOverview(wxWindow* parent, TOverviewHost& host);
    // Closes the open window, if any (its geometry is saved).
    static void CloseOverview();
    static TOverviewDlg* Instance() { return instance; }

    // Desktop notifications go through this; null means the toolkit's
    // wxNotificationMessage. Tests put a recorder here.
    using TNotifyFn = std::function<void(const wxString& title, const wxString& message)>;
    static TNotifyFn Notify;

    // Most events the pane keeps (older ones stay in the journal file).
    static constexpr size_t PANE_EVENTS_MAX = 1000;
    // Events read back from the journal when the window opens.
    static constexpr size_t PANE_EVENTS_ON_START = 200;

    // Use ShowOverview; public for test windows derived from this one.
    TOverviewDlg(wxWindow* parent, TOverviewHost& host);
    ~TOverviewDlg() override;

    bool Destroy() override;

    void OnClose(wxCloseEvent& event) override;
    void WatchdogsListOnColClick(wxListEvent& event) override;
    void WatchdogsListOnActivated(wxListEvent& event) override;
    void RefreshButtonOnClick(wxCommandEvent& event) override;
    void AcknowledgeButtonOnClick(wxCommandEvent& event) override;
    void OverviewCloseButtonOnClick(wxCommandEvent& event) override;
    void WatchdogsListOnRightClick(wxListEvent& event) override;
    void MaintenanceButtonOnClick(wxCommandEvent& event) override;

    // Closing while maintenances started here run asks: resets back on now,
    // left stopped, or not closing. Null: a question on screen; tests put an
    // answer here.
    enum class TCloseAnswer { Resume, Leave, Cancel };
    using TAskCloseFn = std::function<TCloseAnswer(size_t watchdogs)>;
    static TAskCloseFn AskOnClose;
    // Asked by the main window before it closes: true when nothing holds it
    // back. Otherwise the Overview asks, and closes the program itself once
    // its maintenances have ended, if so answered.
    static bool MayCloseProgram();

    // The Maintenance… action: the rows with these serials (those that can
    // be polled and are in no maintenance already) get their resets stopped
    // until `endUnixMs`. False when none could be.
    bool StartMaintenance(const std::vector<uint64_t>& serials, int64_t endUnixMs, const std::string& reason);
    // Ends the window's own maintenances of these rows now.
    void EndMaintenance(const std::vector<uint64_t>& serials);
    const std::vector<std::unique_ptr<TMaintenanceHolder>>& Maintenances() const { return maintenances; }

    // View > Server…: the window shows a sentrova-server's fleet and events
    // instead of polling the devices, and acts through it with the user's
    // role. False with the reason when it cannot attach (this window's own
    // maintenances run; no HTTP client in this build).
    bool AttachServer(const TServerAttachOptions& options, wxString& why);
    // Back to polling the devices.
    void DetachServer();
    bool Attached() const { return server != nullptr; }
    const std::vector<TServerRow>& ServerRows() const { return serverRows; }
    const std::string& ServerRole() const { return serverRole; }
    bool ServerLost() const { return serverLost; }
    // Readings taken from the server so far.
    uint64_t ServerReadings() const { return serverReadings; }
    // True when the user may start and end maintenances (shown as such).
    bool ServerActions() const { return serverRole == "operator" || serverRole == "admin" || serverRole.empty(); }

public:
    // One round of the window's work; the timer calls it every 250 ms.
    void Tick();

    // A line of the table: what the list says and how it is shown; what is
    // known of the watchdog is the fleet's row of the same place.
    struct Row {
        uint64_t serial = 0;
        uint32_t index = 0;  // position in the watchdog list
        wxString name;
        std::string listName;  // as the journal names it
        std::string host;
        uint32_t port = 0;
        wxString address;     // "host:port" as shown
        bool pollable = false;
        std::string problem;  // why it cannot be polled
        const TFleetRow* watched = nullptr;
        const TWatchState& State() const { return watched->state; }
        TWatchHealth Health() const { return watched->health; }
        uint64_t linkReplies = 0;  // the link's replies already taken (linked row)
        uint32_t nameRank = 0;     // place among the rows by name, ignoring case
        uint32_t addressRank = 0;  // place by host, then port
    };
    const std::vector<Row>& Rows() const { return rows; }
    // A row's tooltip: the reason, the end and the holder of its maintenance.
    wxString StateTip(const Row& row) const;
    // The row shown on display line `line`.
    const Row* RowAtLine(long line) const;
    const std::deque<TJournalEntry>& PaneEvents() const { return paneEvents; }
    TFleet& Fleet() { return fleet; }
    // The longest round the window's timer has run so far, in wall time.
    std::chrono::microseconds LongestTick() const { return longestTick; }
    THistoryView* History() const { return historyView; }

    std::vector<std::string> HistorySelection() const override;
    std::vector<TListed> HistoryList() const override;
    void SelectForHistory(const std::vector<std::string>& addresses) override;
    TConfig* HistorySettings() const override;

protected:
    void OnTimer(wxTimerEvent& event);
    void ServerMIOnClick(wxCommandEvent& event);
    void TakeServerReading(uint64_t generation, TServerReading reading);
    void ShowServerState();
    wxString ServerCellText(long line, long column) const;
    const TServerRow* ServerRowAtLine(long line) const;
    // What keeps a server's row selected while the rows move: its address,
    // as an action names it.
    static std::string ServerRowKey(const TServerRow& row);
    std::unordered_set<std::string> SelectedServerKeys() const;
    // The server's rows in the display order, the selection kept on the
    // same watchdogs when they moved.
    void ShowServerRows(const std::unordered_set<std::string>& selected);
    // The watchdog at a line of the table as the History page names it
    // (AddressKey), attached or not; empty for none.
    std::string HistoryAddressAt(long line) const;
    // Copies: a reading may replace the rows while a dialog or menu is open.
    std::vector<TServerRow> SelectedServerRows() const;
    void ServerMaintenance(const std::vector<TServerRow>& chosen);
    void ServerEndMaintenance(const std::vector<TServerRow>& chosen);
    // An action through the server; `outcome` words its answer, which is
    // then shown in the status line and the pane.
    void ServerAct(const std::string& method, const std::string& path, const std::string& body,
                   std::function<wxString(long status, const std::string& text)> outcome);
    void ServerNote(const wxString& text);
    void Shutdown();
    void SaveGeometry();
    void ApplyGeometry();
    bool SyncRows(int64_t nowMs);
    bool SyncLink();
    void AskLinked(int64_t nowMs, int64_t periodMs);
    void UpdateTargets();
    bool TakeLinkReplies();
    // The fleet's round: its events into the pane and the notifications.
    bool TakeRound(const TFleetRound& round);
    void DriveMaintenances();
    void Write(const TMaintenanceHolder::TLines& lines);
    bool MayClose(bool program);
    std::vector<uint64_t> SelectedSerials() const;
    void OnListMotion(wxMouseEvent& event);
    void OnMenuKey(wxKeyEvent& event);
    void SetUpLists();
    void FillPaneFromJournal();
    void AddHistoryPage();
    TCloseAnswer AskAboutRunningMaintenances(size_t watchdogs);
    void AddToPane(TJournalEntry entry);
    void FlushNotifications();
    // Display order: a key per row, compared whole (first part ascending,
    // second in the chosen direction).
    using TSortKey = std::pair<int, int64_t>;
    void Sort();
    std::vector<TSortKey> SortKeys() const;
    std::vector<TSortKey> ServerSortKeys() const;
    void Redraw();
    void RedrawPane();
    wxString CellText(const Row& row, long column) const;
    // `healthLength`: the length of each health's text, by TWatchHealth.
    size_t TextSize(const Row& row, long column, int64_t nowMs, const size_t* healthLength) const;
    void FitColumns();  // the table's and the pane's
    void FitPaneColumns();
    void GrowPaneColumns();
    void RankRows();
    void SetPaneWidths(std::vector<int> widths);
    int64_t PeriodMs() const;

    static TOverviewDlg* instance;

    TOverviewHost& host;
    wxTimer timer;
    TFleet fleet;
    bool journalFailureShown = false;
    std::vector<Row> rows;  // in list order
    // The list the rows were last made from, and its Changes() then.
    bool synced = false;
    const TWatchdog* syncedList = nullptr;
    uint64_t syncedChanges = 0;
    std::unordered_map<uint64_t, size_t> rowBySerial;
    std::vector<size_t> order;  // display line -> row (or server's row, attached)
    std::vector<uint64_t> shownSerials;  // display line -> serial, as last drawn
    int sortColumn = -1;        // -1: list order
    bool sortAscending = true;
    uint64_t linkedSerial = 0;  // 0: no link up
    bool linkAsksItself = false;  // the host requests the linked status periodically
    bool linkOverdue = false;     // the host's request to it is unanswered past the limit
    int64_t linkAskedMs = 0;      // when the Overview last asked through the link; 0: due
    std::deque<TJournalEntry> paneEvents;  // newest first
    std::vector<wxString> pendingNotes;
    // Shown notifications live as long as the window (or until eight newer
    // ones came): the toolkit may withdraw one whose object is gone.
    std::deque<std::unique_ptr<wxNotificationMessage>> shownNotes;
    int64_t lastRedrawMs = 0;
    bool dirty = true;
    bool fitDue = true;  // rows, their texts' kind or the linked row changed
    // Watchdog-table column widths as last fitted to their content; a column
    // whose width differs was sized by the operator and keeps that width.
    std::vector<int> fittedWidths;
    std::vector<bool> operatorWidths;
    int64_t lastFitMs = 0;
    size_t paneUnmeasured = 0;  // newest pane events whose texts no column was sized for
    bool paneChanged = true;    // events came since the pane was last drawn
    wxImageList stateImages;
    wxItemAttr highlight;
    wxItemAttr overdueLook;       // a row whose maintenance is overdue
    wxItemAttr overdueHighlight;  // the same, highlighted
    wxItemAttr oldLook;           // a row whose values are from a reply long ago
    bool shutDown = false;
    std::chrono::microseconds longestTick{0};

    // The maintenances started here (the fleet follows every program's).
    std::vector<std::unique_ptr<TMaintenanceHolder>> maintenances;
    TActionLog actionLog;
    bool auditFailureShown = false;
    enum class CloseAfter { None, Window, Program } closeAfter = CloseAfter::None;
    wxString shownTip;
    THistoryView* historyView = nullptr;  // the notebook's second page
    bool selectingForHistory = false;     // SelectForHistory runs: the view is told once, at the end

    // Attached to a server (View > Server…).
    std::unique_ptr<TServerAttach> server;
    std::vector<TServerRow> serverRows;  // in the server's order
    std::vector<std::string> shownServerKeys;  // display line -> ServerRowKey, as last shown
    std::string serverRole;
    bool serverLost = false;
    wxString serverError;
    wxString serverNotice;  // the last action's state or outcome
    uint64_t serverReadings = 0;
    uint64_t serverGeneration = 0;  // readings of an earlier attachment are dropped
    wxMenuItem* detachItem = nullptr;
};

#endif
