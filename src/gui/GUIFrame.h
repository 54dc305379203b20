// Layout of the windows: the main window, the Options window, the watchdog
// list dialog and the Overview. Controls, sizers and event connections only; every
// handler here just lets its event go on, the derived classes give behaviour.
#ifndef SENTROVA_GUIFRAME_H
#define SENTROVA_GUIFRAME_H

#include <functional>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/dateevt.h>
#include <wx/timectrl.h>
#include <wx/toolbar.h>

#include "WatchdogChoice.h"

// Fixed identifiers of menu items, windows and controls.
enum {
    // Each value is written out, so adding or moving an entry leaves the others as they are. 1000
    // to 1020 are taken; a new entry needs a number outside that range, as wxWidgets matches an
    // event to its handler by this id.
    idMenuQuit = 1000,
    idWatchdogsSettingsMI = 1001,
    idOptionsMI = 1002,
    idMenuAbout = 1003,
    idWDAddressText = 1004,
    idGetLogButton = 1005,
    idClearLogButton = 1006,
    idOptionsFrame = 1007,
    idCommonPanel = 1008,
    idInfoMsgsCB = 1009,
    idDebuggingPanel = 1010,
    idSimDevCB = 1011,
    idBootloaderPanel = 1012,
    idTmpReqDelaySpin = 1013,
    idWDSettingsDialog = 1014,
    idWDsListBox = 1015,
    idCurrentWDIDTC = 1016,
    idWDSettingsSaveButton = 1017,
    idWDSettingsCloseButton = 1018,
    idOverviewMI = 1019,
    idOverviewFrame = 1020
};

// The controls are protected so that a derived frame can read and fill them directly. Child
// windows belong to their parent in wxWidgets and go with it, so a derived class must not delete
// these pointers, nor use them once the frame is destroyed.
class TMainFrame : public wxFrame {
protected:
    wxMenuBar* MainMenuBar;
    wxMenu* FileMenu;
    wxMenu* SettingsMenu;
    wxMenu* ViewMenu;
    wxMenu* HelpMenu;
    wxStatusBar* MainStatusBar;
    wxToolBar* MainToolBar;
    wxPanel* MainPanel;
    wxStaticText* WatchdogLabel;
    TWatchdogChoice* WatchDogCB;
    wxStaticText* WDAddressText;
    wxButton* ConnectWDButton;
    wxButton* DisconnectButton;
    wxButton* GetWDInfo;
    wxStaticText* GetInfoStatusText;
    wxStaticText* CommPortLabel;
    wxTextCtrl* CommPortTC;
    wxStaticText* TriggerTimeLabel;
    wxSpinCtrl* TriggerTimeSpin;
    wxStaticText* RunTimeLabel;
    wxStaticText* RunTimeText;
    wxStaticText* TriggersCountLabel;
    wxStaticText* TriggersCountText;
    wxStaticText* LastTriggerTimeLabel;
    wxStaticText* LastTriggerTimeText;
    wxStaticText* ResetsCountLabel;
    wxStaticText* ResetsCountText;
    wxStaticText* ResetLogLabel;
    wxStaticText* LogEntriesText;
    wxButton* GetLogButton;
    wxStaticText* StartEntryLabel;
    wxSpinCtrl* StartEntrySpin;
    wxButton* ClearLogButton;
    wxListBox* LogListBox;
    wxStaticLine* SettingsLine;
    wxStaticText* ResetTimeLabel;
    wxSpinCtrl* ResetTimeSpin;
    wxCheckBox* BeepingCB;
    wxCheckBox* ResetNowCB;
    wxCheckBox* StopResetsCB;
    wxCheckBox* ClearCountersCB;
    wxButton* SetSettingsButton;
    wxStaticText* SetSettingsStatusText;

    // Skip() hands the event on to the frame's default handling, which destroys the window. An
    // override that does not call Skip() takes over that decision: it has to destroy or hide the
    // frame itself, or veto the close.
    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    // An override needs the same signature to replace the default. While the base constructor
    // runs, a virtual call still reaches these versions, so an event raised during layout is
    // passed on and not seen by the derived class.
    virtual void OnQuit(wxCommandEvent& event) { event.Skip(); }
    virtual void WatchdogsSettingsMIOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void miOptionsMIOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OverviewMIOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OnAbout(wxCommandEvent& event) { event.Skip(); }
    virtual void WatchDogCBOnCombobox(wxCommandEvent& event) { event.Skip(); }
    virtual void ConnectWDButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void DisconnectButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void GetWDInfoOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void GetLogButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void ClearLogButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void SetSettingsButtonOnClick(wxCommandEvent& event) { event.Skip(); }

public:
    // Default arguments are evaluated at each call, so _() looks the title up in the translation
    // loaded at that moment. A frame built before the catalogue is loaded keeps the untranslated
    // title.
    TMainFrame(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = _("Sentrova"),
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(834, 452),
               long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~TMainFrame() override;
};

class TOptionsFrame : public wxFrame {
protected:
    wxPanel* OptionsPanel;
    wxNotebook* OptionsNotebook;
    wxPanel* CommonPanel;
    wxCheckBox* InfoMsgsCB;
    wxCheckBox* RecBytesOnTerminalCB;
    wxCheckBox* SndBytesOnTerminalCB;
    wxCheckBox* RecTextOnTermianlCB;
    wxPanel* DebuggingPanel;
    wxCheckBox* SimDevCB;
    wxCheckBox* WriteBinFileCB;
    wxPanel* BootloaderPanel;
    wxStaticText* BldrPageSizeLabel;
    wxTextCtrl* BldrPageSizeTextCtrl;
    wxStaticText* BldrPageSizeUnitLabel;
    wxPanel* TimersPanel;
    wxCheckBox* PeriodicWDInfoRequestCB;
    wxSpinCtrl* TmpReqDelaySpin;
    wxStaticText* TmpReqDelayUnitLabel;
    wxStaticText* ConnectionDelayLabel;
    wxSpinCtrl* ConnectionDelaySpin;
    wxStaticText* ConnectionDelayUnitLabel;
    wxCheckBox* ReconnectCB;
    wxStaticText* LostAfterLabel;
    wxSpinCtrl* LostAfterSpin;
    wxStaticText* LostAfterUnitLabel;
    wxCheckBox* NotificationsCB;
    wxButton* SaveButton;
    wxButton* CloseButton;

    virtual void InfoMsgsCBOnCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void RecBytesOnTerminalCBOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void SndBytesOnTerminalCBOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void RecTextOnTermianlCBOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void SimDevCBOnCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void WriteBinFileCBOnCheck(wxCommandEvent& event) { event.Skip(); }
    virtual void BldrPageSizeTextCtrlOnChange(wxCommandEvent& event) { event.Skip(); }
    virtual void PeriodicWDInfoRequestCBOnClick(wxCommandEvent& event) { event.Skip(); }
    // An override has to take wxSpinEvent& too. With wxCommandEvent& it would merely hide this
    // method, and the default that skips the event would still run; writing override lets the
    // compiler refuse such a mismatch.
    virtual void TmpReqDelaySpinOnChange(wxSpinEvent& event) { event.Skip(); }
    virtual void ConnectionDelaySpinOnSpin(wxSpinEvent& event) { event.Skip(); }
    virtual void ReconnectCBOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void LostAfterSpinOnSpin(wxSpinEvent& event) { event.Skip(); }
    virtual void NotificationsCBOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void SaveButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void CloseButtonOnClick(wxCommandEvent& event) { event.Skip(); }

public:
    TOptionsFrame(wxWindow* parent, wxWindowID id = idOptionsFrame, const wxString& title = _("Options"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 300),
                  long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~TOptionsFrame() override;
};

class TVirtualListCtrl;

class WDSettingsDialog : public wxDialog {
protected:
    TVirtualListCtrl* WDsListBox;
    wxButton* NewWDButton;
    wxButton* CopyWDButton;
    wxButton* DeleteWDButton;
    wxStaticText* CurrentWDIDLabel;
    wxTextCtrl* CurrentWDIDTC;
    wxStaticText* WDNameLabel;
    wxTextCtrl* WDNameTC;
    wxStaticText* WDServerAddressLabel;
    wxTextCtrl* WDServerAddressTC;
    wxStaticText* WDServerPortLabel;
    wxTextCtrl* WDServerPortTC;
    wxButton* UpdateWDButton;
    wxButton* WDSettingsSaveButton;
    wxButton* WDSettingsCloseButton;

    // WDsListBox is a list control in spite of its name, so the selection arrives as a wxListEvent
    // whose GetIndex() gives the row, and not as the wxCommandEvent of a wxListBox.
    virtual void WDsListBoxOnSelected(wxListEvent& event) { event.Skip(); }
    virtual void NewWDButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void CopyWDButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void DeleteWDButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    // A wxTextCtrl reports a text set with SetValue() just as it does typing. A derived class that
    // fills the three fields from the selected row thereby calls its own handlers; ChangeValue()
    // fills them without an event.
    virtual void WDNameTCOnText(wxCommandEvent& event) { event.Skip(); }
    virtual void WDServerAddressTCOnText(wxCommandEvent& event) { event.Skip(); }
    virtual void WDServerPortTCOnText(wxCommandEvent& event) { event.Skip(); }
    virtual void UpdateWDButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void WDSettingsSaveButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void WDSettingsCloseButtonOnClick(wxCommandEvent& event) { event.Skip(); }

public:
    // The default style has no resizable border, so the user cannot enlarge the dialog when a
    // translated label turns out longer than its place.
    WDSettingsDialog(wxWindow* parent, wxWindowID id = idWDSettingsDialog,
                     const wxString& title = _("Watchdogs settings"), const wxPoint& pos = wxDefaultPosition,
                     const wxSize& size = wxSize(487, 393), long style = wxDEFAULT_DIALOG_STYLE);
    ~WDSettingsDialog() override;
};

// A report list that asks its owner for what it shows (wxLC_VIRTUAL): a
// thousand rows cost no more than the ones on screen.
class TVirtualListCtrl : public wxListView {
public:
    TVirtualListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    // These functions are asked while rows are being drawn, so they should answer from data
    // already at hand. Whatever they capture has to outlive the list's last paint.
    std::function<wxString(long item, long column)> ItemText;
    std::function<int(long item, long column)> ItemColumnImage;  // -1: none
    // The list does not take over the returned object, so it must stay alive after the call: a
    // member or a static will do, a fresh allocation would leak.
    std::function<wxItemAttr*(long item)> ItemAttr;              // null: default look

    // The inner window that draws the rows and sees the mouse over them (the
    // toolkit's generic list, as on GTK); the list itself where there is none.
    wxWindow* RowsWindow() const;

protected:
    // The toolkit asks for rows 0 to GetItemCount() - 1. When the data shrinks, the count has to
    // be lowered before the next paint, or a row that no longer exists is asked for.
    wxString OnGetItemText(long item, long column) const override;
    int OnGetItemImage(long item) const override;
    int OnGetItemColumnImage(long item, long column) const override;
    wxItemAttr* OnGetItemAttr(long item) const override;
};

// Columns of the Overview's watchdog table, in display order.
enum TOverviewColumn {
    // The enumerators count from 0 and serve as column indexes, so ocCount is the number of
    // columns, here 12. A new column goes before ocCount, and a change of order also changes what
    // a stored or compared index means.
    ocName,
    ocAddress,
    ocState,
    ocResets,
    ocTriggers,
    ocLastTrigger,
    ocRunTime,
    ocTriggerTime,
    ocResetTime,
    ocStopResets,
    ocBeeping,
    ocLastReply,
    ocCount
};

// Columns of the Overview's event pane.
enum TOverviewEventColumn { oeTime, oeWatchdog, oeText, oeCount };

// Both tables are virtual lists that hold no rows of their own. The derived frame has to give them
// their functions and row counts, and refresh them when the data behind them changes.
class TOverviewFrame : public wxFrame {
protected:
    wxPanel* OverviewPanel;
    wxSplitterWindow* OverviewSplitter;
    wxPanel* WatchdogsPanel;
    TVirtualListCtrl* WatchdogsList;
    wxNotebook* OverviewNotebook;
    wxPanel* EventsPanel;
    wxStaticText* EventsLabel;
    TVirtualListCtrl* EventsList;
    wxStaticText* SummaryText;
    wxButton* RefreshButton;
    wxButton* MaintenanceButton;
    wxButton* AcknowledgeButton;
    wxButton* OverviewCloseButton;

    virtual void OnClose(wxCloseEvent& event) { event.Skip(); }
    // The column in the event can be -1 when the click lands in the header beyond the last column,
    // so an override has to test it before using it as a TOverviewColumn.
    virtual void WatchdogsListOnColClick(wxListEvent& event) { event.Skip(); }
    virtual void WatchdogsListOnActivated(wxListEvent& event) { event.Skip(); }
    virtual void RefreshButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void WatchdogsListOnRightClick(wxListEvent& event) { event.Skip(); }
    virtual void MaintenanceButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void AcknowledgeButtonOnClick(wxCommandEvent& event) { event.Skip(); }
    virtual void OverviewCloseButtonOnClick(wxCommandEvent& event) { event.Skip(); }

public:
    TOverviewFrame(wxWindow* parent, wxWindowID id = idOverviewFrame, const wxString& title = _("Sentrova Overview"),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(1360, 560),
                   long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~TOverviewFrame() override;
};

// The Overview's Maintenance dialog: how long resets stay stopped on the
// selected watchdogs, and why.
class TMaintenanceDialog : public wxDialog {
protected:
    wxStaticText* MaintenanceWhatText;
    wxRadioButton* For30mRB;
    wxRadioButton* For1hRB;
    wxRadioButton* For2hRB;
    wxRadioButton* For4hRB;
    wxRadioButton* UntilRB;
    // Holds a time of day without a date, so the code that reads it has to settle the day: 01:30
    // picked at 23:00 lies on the next day if it is to be in the future.
    wxTimePickerCtrl* UntilPicker;
    wxStaticText* ReasonLabel;
    wxTextCtrl* ReasonTC;
    // No click handlers are declared for these buttons: wxDialog itself ends a modal run when one
    // with wxID_OK or wxID_CANCEL is pressed, and ShowModal() returns that id.
    wxStdDialogButtonSizer* MaintenanceButtons;

    virtual void UntilPickerOnChanged(wxDateEvent& event) { event.Skip(); }

public:
    TMaintenanceDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = _("Maintenance"),
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxDEFAULT_DIALOG_STYLE);
    ~TMaintenanceDialog() override;
};

#endif
