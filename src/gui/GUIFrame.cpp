// Layout of the windows: create each control, add it to its sizer, go on.
// No logic lives here; the derived window classes override the handlers.
#include "GUIFrame.h"

#include "Accessible.h"

#include <wx/font.h>
#include <wx/settings.h>
#include <wx/sizer.h>

#include <algorithm>

namespace {
// The fixed widths of the tables fit the fonts and controls they were drawn
// for. GTK's labels, check boxes and spin buttons can need more: there a width
// acts as a minimum, so that no caption is cut off and no spin button clipped.
void WidenToNaturalSize(wxWindow* parent)
{
    // Looks at direct children only, so the caller passes the window that is the immediate parent
    // of the controls.
    for (wxWindow* child : parent->GetChildren()) {
        if (!wxDynamicCast(child, wxStaticText) && !wxDynamicCast(child, wxCheckBox) &&
            !wxDynamicCast(child, wxSpinCtrl) && !wxDynamicCast(child, wxButton))
            continue;  // lists and text fields keep their tabled width
        // A control created with wxDefaultSize has a minimum of -1 and is left alone, since its
        // sizer uses the natural size already. A label tabled at 60 with a natural width of 78
        // goes to 78; one that needs 45 stays at 60. The height passes through as it was.
        const wxSize min = child->GetMinSize();
        const wxSize best = child->GetBestSize();
        if (min.x > 0 && best.x > min.x)
            child->SetMinSize(wxSize(best.x, min.y));
    }
}

// The window keeps the size it was given unless its content needs more, so
// that every control can be reached without resizing.
void GrowToContent(wxWindow* window, wxSizer* sizer)
{
    // The sizer measures the client area, while SetSize() takes the whole window with its borders
    // and bars, hence the conversion. Each direction grows by itself: a need of 700 by 560 in a
    // window of 800 by 500 gives 800 by 560.
    const wxSize need = window->ClientToWindowSize(sizer->GetMinSize());
    const wxSize have = window->GetSize();
    if (need.x > have.x || need.y > have.y)
        window->SetSize(std::max(need.x, have.x), std::max(need.y, have.y));
}
}  // namespace

// Builds the main window: menus and status bar, then a vertical sizer with the tool bar and
// MainPanel, whose rows are the watchdog choice, the information line, the status columns with the
// log, a separator and the settings. Handlers are connected last, so that an event raised while
// the controls are being built reaches no half-built window. The members keep the pointers for the
// derived window and the destructor; the windows themselves belong to their parents.
TMainFrame::TMainFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // Default sizes on both sides set neither a minimum nor a maximum, so the user may shrink the
    // window below what its content needs.
    this->SetSizeHints(wxDefaultSize, wxDefaultSize);

    MainMenuBar = new wxMenuBar(0);
    FileMenu = new wxMenu();
    // The accelerator follows a tab in the menu text. It is joined on outside _(), so that a
    // translation covers "&Quit" alone and cannot alter the key. The id ties the item to its
    // handler, connected at the end of the constructor.
    wxMenuItem* QuitMI = new wxMenuItem(FileMenu, idMenuQuit, wxString(_("&Quit")) + wxT('\t') + wxT("Alt+F4"),
                                        _("Quit the application"), wxITEM_NORMAL);
    FileMenu->Append(QuitMI);
    // Ownership goes upwards: the menu takes its items, the bar takes the menu, and SetMenuBar()
    // hands the bar to the frame. This class must therefore delete none of them.
    MainMenuBar->Append(FileMenu, _("&File"));

    SettingsMenu = new wxMenu();
    // This item and the options item pass no help text, so the status bar has no hint for them,
    // unlike Quit, Overview and About.
    wxMenuItem* WatchdogsSettingsMI =
        new wxMenuItem(SettingsMenu, idWatchdogsSettingsMI, _("&Watchdogs..."), wxEmptyString, wxITEM_NORMAL);
    SettingsMenu->Append(WatchdogsSettingsMI);
    wxMenuItem* miOptionsMI = new wxMenuItem(SettingsMenu, idOptionsMI, _("&Options.."), wxEmptyString, wxITEM_NORMAL);
    SettingsMenu->Append(miOptionsMI);
    MainMenuBar->Append(SettingsMenu, _("&Settings"));

    ViewMenu = new wxMenu();
    wxMenuItem* OverviewMI = new wxMenuItem(ViewMenu, idOverviewMI, wxString(_("&Overview")) + wxT('\t') + wxT("Ctrl+O"),
                                            _("Every watchdog at a glance"), wxITEM_NORMAL);
    ViewMenu->Append(OverviewMI);
    MainMenuBar->Append(ViewMenu, _("&View"));

    HelpMenu = new wxMenu();
    wxMenuItem* AboutMI = new wxMenuItem(HelpMenu, idMenuAbout, wxString(_("&About")) + wxT('\t') + wxT("F1"),
                                         _("Show info about this application"), wxITEM_NORMAL);
    HelpMenu->Append(AboutMI);
    MainMenuBar->Append(HelpMenu, _("&Help"));

    this->SetMenuBar(MainMenuBar);

    // Three fields without widths of their own share the bar equally. The help text of a menu item
    // appears in the first.
    MainStatusBar = this->CreateStatusBar(3, wxST_SIZEGRIP, wxID_ANY);

    wxBoxSizer* TopSizer = new wxBoxSizer(wxVERTICAL);

    // The bar has no tools at this point. Tools added later show up after another call to
    // Realize().
    MainToolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTB_HORIZONTAL);
    MainToolBar->Realize();
    // Add() takes the item, its share of the spare room in the sizer's direction, flags and a
    // border. The border counts only on sides named by wxALL, wxLEFT and the like: the 5 here has
    // no effect, and the bar spans the full width.
    TopSizer->Add(MainToolBar, 0, wxEXPAND, 5);

    wxBoxSizer* PanelHolderSizer = new wxBoxSizer(wxHORIZONTAL);

    // The controls sit on a panel and not on the frame, since the panel brings movement with the
    // Tab key and the usual dialog background.
    MainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* PanelSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* SelectionSizer = new wxBoxSizer(wxHORIZONTAL);

    WatchdogLabel = new wxStaticText(MainPanel, wxID_ANY, _("Watchdog:"), wxDefaultPosition, wxDefaultSize, 0);
    // A negative width turns wrapping off, so the label breaks only where its text has a line
    // feed.
    WatchdogLabel->Wrap(-1);
    // No vertical alignment is asked for in this row, so the items hang from its top edge and the
    // border alone sets how low each one sits: 9 for this label against 4 to 6 for the items
    // beside it.
    SelectionSizer->Add(WatchdogLabel, 0, wxALL, 9);

    // The native combo box, whose text can be typed into to find a watchdog;
    // a long list is held as the matches of what is typed (WatchdogChoice.h).
    WatchDogCB = new TWatchdogChoice(MainPanel, wxID_ANY);
    // The only item of the row with a share of 1: it takes the width that the texts and buttons
    // leave over.
    SelectionSizer->Add(WatchDogCB, 1, wxALL, 6);
    // The bus names the choice, and reads its caption as its label.
    WatchDogCB->SetAccessibleName(_("Watchdog"));
    SetLabelFor(WatchdogLabel, WatchDogCB);

    // The width is tabled at 150, while the height of -1 is worked out from the text. That text
    // has two lines, so the row is high enough for two from the start.
    WDAddressText = new wxStaticText(MainPanel, idWDAddressText, _("Selected a watchdog \nfrom the list above"),
                                     wxDefaultPosition, wxSize(150, -1), 0);
    WDAddressText->Wrap(-1);
    SelectionSizer->Add(WDAddressText, 0, wxALL, 5);

    // The underlined letters of the buttons and check boxes on this panel are C, D, G, L, E, B, R,
    // O, A and T; the menu bar has F, S, V and H. A new caption needs a letter outside these, or
    // Alt with the letter no longer leads to one control.
    ConnectWDButton = new wxButton(MainPanel, wxID_ANY, _("&Connect"), wxDefaultPosition, wxDefaultSize, 0);
    SelectionSizer->Add(ConnectWDButton, 0, wxALL, 4);

    DisconnectButton = new wxButton(MainPanel, wxID_ANY, _("&Disconnect"), wxDefaultPosition, wxDefaultSize, 0);
    SelectionSizer->Add(DisconnectButton, 0, wxALL, 5);

    PanelSizer->Add(SelectionSizer, 0, wxEXPAND, 5);

    wxBoxSizer* InfoSizer = new wxBoxSizer(wxHORIZONTAL);

    GetWDInfo = new wxButton(MainPanel, wxID_ANY, _("&Get information"), wxDefaultPosition, wxDefaultSize, 0);
    InfoSizer->Add(GetWDInfo, 0, wxALL, 5);

    // Starts empty but has a share of 1 in its row, so a message set later finds the rest of the
    // width free.
    GetInfoStatusText = new wxStaticText(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    GetInfoStatusText->Wrap(-1);
    InfoSizer->Add(GetInfoStatusText, 1, wxALL, 8);

    PanelSizer->Add(InfoSizer, 0, wxEXPAND, 5);

    wxBoxSizer* StatusSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* DeviceSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* CommPortSizer = new wxBoxSizer(wxHORIZONTAL);

    // Each row of this column is a sizer of its own, so nothing but the equal label width lines up
    // what follows the labels. Comm. port, Trigger time and Runtime all use 60; a further row
    // needs the same.
    CommPortLabel = new wxStaticText(MainPanel, wxID_ANY, _("Comm. port:"), wxDefaultPosition, wxSize(60, -1), 0);
    CommPortLabel->Wrap(-1);
    CommPortSizer->Add(CommPortLabel, 0, wxALL, 8);

    CommPortTC = new wxTextCtrl(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    CommPortSizer->Add(CommPortTC, 0, wxALL, 5);

    DeviceSizer->Add(CommPortSizer, 0, wxEXPAND, 5);

    wxBoxSizer* TriggerTimeSizer = new wxBoxSizer(wxHORIZONTAL);

    TriggerTimeLabel = new wxStaticText(MainPanel, wxID_ANY, _("Trigger time:"), wxDefaultPosition, wxSize(60, -1), 0);
    TriggerTimeLabel->Wrap(-1);
    TriggerTimeSizer->Add(TriggerTimeLabel, 0, wxALL, 8);

    // The empty text leaves the last number, 600000, as the starting value. The range runs from 10
    // to 2147483647, the largest 32-bit signed int, which is the type the control works with.
    TriggerTimeSpin = new wxSpinCtrl(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxSP_ARROW_KEYS, 10, 2147483647, 600000);
    TriggerTimeSizer->Add(TriggerTimeSpin, 0, wxALL, 5);

    DeviceSizer->Add(TriggerTimeSizer, 0, wxEXPAND, 5);

    wxBoxSizer* RunTimeSizer = new wxBoxSizer(wxHORIZONTAL);

    RunTimeLabel = new wxStaticText(MainPanel, wxID_ANY, _("Runtime:"), wxDefaultPosition, wxSize(60, -1), 0);
    RunTimeLabel->Wrap(-1);
    RunTimeSizer->Add(RunTimeLabel, 0, wxALL, 8);

    // Shown until another text is set: like the zeros in the counters column it is a fixed text,
    // and nothing in this constructor asks a device for values.
    RunTimeText = new wxStaticText(MainPanel, wxID_ANY, _("0 s"), wxDefaultPosition, wxDefaultSize, 0);
    RunTimeText->Wrap(-1);
    RunTimeSizer->Add(RunTimeText, 0, wxLEFT | wxTOP, 8);

    DeviceSizer->Add(RunTimeSizer, 0, wxEXPAND, 5);

    StatusSizer->Add(DeviceSizer, 0, wxEXPAND, 5);

    wxBoxSizer* CountersSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* TriggersCountSizer = new wxBoxSizer(wxHORIZONTAL);

    // The second column repeats the pattern with captions 100 wide and values 50 wide, so that the
    // three values start at the same place under one another.
    TriggersCountLabel =
        new wxStaticText(MainPanel, wxID_ANY, _("Triggers count:"), wxDefaultPosition, wxSize(100, -1), 0);
    TriggersCountLabel->Wrap(-1);
    TriggersCountSizer->Add(TriggersCountLabel, 0, wxALL, 5);

    TriggersCountText = new wxStaticText(MainPanel, wxID_ANY, _("0"), wxDefaultPosition, wxSize(50, -1), 0);
    TriggersCountText->Wrap(-1);
    TriggersCountSizer->Add(TriggersCountText, 0, wxALL, 5);

    CountersSizer->Add(TriggersCountSizer, 0, 0, 5);

    wxBoxSizer* LastTriggerSizer = new wxBoxSizer(wxHORIZONTAL);

    LastTriggerTimeLabel =
        new wxStaticText(MainPanel, wxID_ANY, _("Last trigger time:"), wxDefaultPosition, wxSize(100, -1), 0);
    LastTriggerTimeLabel->Wrap(-1);
    LastTriggerSizer->Add(LastTriggerTimeLabel, 0, wxALL, 5);

    LastTriggerTimeText = new wxStaticText(MainPanel, wxID_ANY, _("0 ms"), wxDefaultPosition, wxSize(50, -1), 0);
    LastTriggerTimeText->Wrap(-1);
    LastTriggerSizer->Add(LastTriggerTimeText, 0, wxALL, 5);

    CountersSizer->Add(LastTriggerSizer, 0, 0, 5);

    wxBoxSizer* ResetsCountSizer = new wxBoxSizer(wxHORIZONTAL);

    ResetsCountLabel = new wxStaticText(MainPanel, wxID_ANY, _("Resets count:"), wxDefaultPosition, wxSize(100, -1), 0);
    ResetsCountLabel->Wrap(-1);
    ResetsCountSizer->Add(ResetsCountLabel, 0, wxALL, 5);

    ResetsCountText = new wxStaticText(MainPanel, wxID_ANY, _("0"), wxDefaultPosition, wxSize(50, -1), 0);
    ResetsCountText->Wrap(-1);
    ResetsCountSizer->Add(ResetsCountText, 0, wxALL, 5);

    CountersSizer->Add(ResetsCountSizer, 0, 0, 5);

    StatusSizer->Add(CountersSizer, 0, wxEXPAND, 5);

    wxBoxSizer* LogSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* LogControlsSizer = new wxBoxSizer(wxHORIZONTAL);

    ResetLogLabel = new wxStaticText(MainPanel, wxID_ANY, _("Reset log:"), wxDefaultPosition, wxDefaultSize, 0);
    ResetLogLabel->Wrap(-1);
    LogControlsSizer->Add(ResetLogLabel, 0, wxALL, 8);

    // No left border: the count stands right after the caption, whose own border of 8 already
    // parts them. The width of 115 leaves room for a longer text than "0 entries".
    LogEntriesText = new wxStaticText(MainPanel, wxID_ANY, _("0 entries"), wxDefaultPosition, wxSize(115, -1), 0);
    LogEntriesText->Wrap(-1);
    LogControlsSizer->Add(LogEntriesText, 0, wxRIGHT | wxTOP, 8);

    GetLogButton = new wxButton(MainPanel, idGetLogButton, _("Get &Log"), wxDefaultPosition, wxSize(60, -1), 0);
    LogControlsSizer->Add(GetLogButton, 0, wxALL, 5);

    StartEntryLabel = new wxStaticText(MainPanel, wxID_ANY, _("Start entry"), wxDefaultPosition, wxDefaultSize, 0);
    StartEntryLabel->Wrap(-1);
    LogControlsSizer->Add(StartEntryLabel, 0, wxTOP, 8);

    // Entries count from 1 here; the control itself keeps the number between 1 and 300.
    StartEntrySpin = new wxSpinCtrl(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(70, -1),
                                    wxSP_ARROW_KEYS, 1, 300, 1);
    LogControlsSizer->Add(StartEntrySpin, 0, wxALL, 5);

    LogControlsSizer->Add(0, 0, 1, wxEXPAND, 5);

    ClearLogButton = new wxButton(MainPanel, idClearLogButton, _("Cl&ear"), wxDefaultPosition, wxSize(50, -1), 0);
    LogControlsSizer->Add(ClearLogButton, 0, wxALL, 5);

    LogSizer->Add(LogControlsSizer, 0, 0, 5);

    // 450 by 100 is the least size of the list, not its final one: its sizers stretch it in both
    // directions. The scroll bars serve lines wider and logs longer than the box.
    LogListBox = new wxListBox(MainPanel, wxID_ANY, wxDefaultPosition, wxSize(450, 100), 0, nullptr,
                               wxHSCROLL | wxVSCROLL);
    // The face is fixed, but the point size follows the normal font of the system. Each character
    // of this face has the same width, so equal positions in successive lines stand under one
    // another.
    LogListBox->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                               wxFONTWEIGHT_NORMAL, false, wxT("Courier New")));
    LogSizer->Add(LogListBox, 1, wxEXPAND | wxALL, 5);

    // Of the three columns the log alone has a share, so a wider window widens the log and leaves
    // the device fields and counters as they are.
    StatusSizer->Add(LogSizer, 1, wxEXPAND, 5);

    // The only row of the panel with a share of 1: it takes all additional height, and the rows
    // above and below keep theirs.
    PanelSizer->Add(StatusSizer, 1, wxEXPAND, 5);

    wxBoxSizer* SeparatorSizer = new wxBoxSizer(wxVERTICAL);

    SettingsLine = new wxStaticLine(MainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    SeparatorSizer->Add(SettingsLine, 0, wxEXPAND | wxALL, 5);

    PanelSizer->Add(SeparatorSizer, 0, wxEXPAND, 5);

    wxBoxSizer* SettingsSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* ResetTimeColumnSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* ResetTimeSizer = new wxBoxSizer(wxHORIZONTAL);

    ResetTimeLabel = new wxStaticText(MainPanel, wxID_ANY, _("Reset Time:"), wxDefaultPosition, wxSize(100, -1), 0);
    ResetTimeLabel->Wrap(-1);
    ResetTimeSizer->Add(ResetTimeLabel, 0, wxALL, 8);

    // Unlike the trigger time above, this range starts at 0. The starting value of 900000 lies
    // 300000 above that of TriggerTimeSpin; nothing here checks one against the other when either
    // changes.
    ResetTimeSpin = new wxSpinCtrl(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxSP_ARROW_KEYS, 0, 2147483647, 900000);
    ResetTimeSizer->Add(ResetTimeSpin, 0, wxALL, 5);

    ResetTimeColumnSizer->Add(ResetTimeSizer, 0, wxEXPAND, 5);

    // Both columns of this row have a share of 1, so spare width is split evenly between the reset
    // time and the check boxes.
    SettingsSizer->Add(ResetTimeColumnSizer, 1, wxEXPAND, 5);

    wxBoxSizer* FlagsColumnSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* FirstFlagsSizer = new wxBoxSizer(wxHORIZONTAL);

    // Beeping and Stop Resets have the same width of 97, which puts the second check box of both
    // rows at the same offset. If the caption of one needs more, WidenToNaturalSize() widens that
    // one alone.
    BeepingCB = new wxCheckBox(MainPanel, wxID_ANY, _("&Beeping"), wxDefaultPosition, wxSize(97, -1), 0);
    FirstFlagsSizer->Add(BeepingCB, 0, wxALL, 8);

    ResetNowCB = new wxCheckBox(MainPanel, wxID_ANY, _("&Reset It now"), wxDefaultPosition, wxDefaultSize, 0);
    FirstFlagsSizer->Add(ResetNowCB, 0, wxALL, 8);

    FlagsColumnSizer->Add(FirstFlagsSizer, 0, wxEXPAND, 5);

    wxBoxSizer* SecondFlagsSizer = new wxBoxSizer(wxHORIZONTAL);

    StopResetsCB = new wxCheckBox(MainPanel, wxID_ANY, _("St&op Resets"), wxDefaultPosition, wxSize(97, -1), 0);
    SecondFlagsSizer->Add(StopResetsCB, 0, wxALL, 8);

    ClearCountersCB = new wxCheckBox(MainPanel, wxID_ANY, _("Cle&ar Counters"), wxDefaultPosition, wxDefaultSize, 0);
    SecondFlagsSizer->Add(ClearCountersCB, 0, wxALL, 8);

    FlagsColumnSizer->Add(SecondFlagsSizer, 0, wxEXPAND, 5);

    SettingsSizer->Add(FlagsColumnSizer, 1, wxEXPAND, 5);

    PanelSizer->Add(SettingsSizer, 0, wxEXPAND, 5);

    wxBoxSizer* SetSettingsSizer = new wxBoxSizer(wxHORIZONTAL);

    // The check boxes and the reset time have no handler connected in this class, so changing them
    // calls nothing here. In the settings area this button alone does.
    SetSettingsButton = new wxButton(MainPanel, wxID_ANY, _("Se&t settings"), wxDefaultPosition, wxDefaultSize, 0);
    SetSettingsSizer->Add(SetSettingsButton, 0, wxALL, 5);

    SetSettingsStatusText = new wxStaticText(MainPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(100, -1), 0);
    SetSettingsStatusText->Wrap(-1);
    SetSettingsSizer->Add(SetSettingsStatusText, 0, wxALL, 8);

    PanelSizer->Add(SetSettingsSizer, 0, wxEXPAND, 5);

    // Runs before the sizer is attached and measured, so that the widened minimums count in
    // Layout(), Fit() and GrowToContent(). It goes by the captions of this moment; a longer text
    // set later is not measured again by this constructor.
    WidenToNaturalSize(MainPanel);
    // The panel takes over the sizer and, through it, all sizers nested inside, so none of them is
    // deleted here.
    MainPanel->SetSizer(PanelSizer);
    MainPanel->Layout();
    // Sets the panel to the size its content asks for. The frame's layout further down then
    // stretches it, as it is added with a share of 1 and wxEXPAND.
    PanelSizer->Fit(MainPanel);
    PanelHolderSizer->Add(MainPanel, 1, wxEXPAND | wxALL, 0);

    TopSizer->Add(PanelHolderSizer, 1, wxEXPAND, 0);

    this->SetSizer(TopSizer);
    this->Layout();
    // Comes once the menu bar, the status bar and the sizer are in place, since the step from
    // client size to window size has to count the bars.
    GrowToContent(this, TopSizer);

    // Frame events are connected on the frame with no sink: the object that connects is also the
    // one whose method is called. Menu commands arrive here as well and are told apart by id, so
    // each id has to match the one given to its item above.
    this->Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(TMainFrame::OnClose));
    this->Connect(idMenuQuit, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OnQuit));
    this->Connect(idWatchdogsSettingsMI, wxEVT_COMMAND_MENU_SELECTED,
                  wxCommandEventHandler(TMainFrame::WatchdogsSettingsMIOnClick));
    this->Connect(idOptionsMI, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::miOptionsMIOnClick));
    this->Connect(idOverviewMI, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OverviewMIOnClick));
    this->Connect(idMenuAbout, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OnAbout));
    // Control events are connected on the control, with the frame passed as the sink. Without it
    // the method would be called with the control as its this pointer. The nullptr before it is
    // the user data, which is not used.
    WatchDogCB->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED, wxCommandEventHandler(TMainFrame::WatchDogCBOnCombobox),
                        nullptr, this);
    ConnectWDButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::ConnectWDButtonOnClick),
                             nullptr, this);
    DisconnectButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                              wxCommandEventHandler(TMainFrame::DisconnectButtonOnClick), nullptr, this);
    GetWDInfo->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::GetWDInfoOnClick), nullptr,
                       this);
    GetLogButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::GetLogButtonOnClick),
                          nullptr, this);
    ClearLogButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::ClearLogButtonOnClick),
                            nullptr, this);
    SetSettingsButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(TMainFrame::SetSettingsButtonOnClick), nullptr, this);
}

// Undoes the constructor's 13 connections with the same event, id, method and sink; a call that
// differs in one of them finds nothing to remove. The controls are still alive, as the base class
// destroys child windows later. The derived part of the window is gone by now, so an event during
// the rest of the teardown could reach only the base versions of the handlers. A connection added
// above needs its counterpart here.
TMainFrame::~TMainFrame()
{
    this->Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(TMainFrame::OnClose));
    this->Disconnect(idMenuQuit, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OnQuit));
    this->Disconnect(idWatchdogsSettingsMI, wxEVT_COMMAND_MENU_SELECTED,
                     wxCommandEventHandler(TMainFrame::WatchdogsSettingsMIOnClick));
    this->Disconnect(idOptionsMI, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::miOptionsMIOnClick));
    this->Disconnect(idOverviewMI, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OverviewMIOnClick));
    this->Disconnect(idMenuAbout, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(TMainFrame::OnAbout));
    WatchDogCB->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED, wxCommandEventHandler(TMainFrame::WatchDogCBOnCombobox),
                           nullptr, this);
    ConnectWDButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                wxCommandEventHandler(TMainFrame::ConnectWDButtonOnClick), nullptr, this);
    DisconnectButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                 wxCommandEventHandler(TMainFrame::DisconnectButtonOnClick), nullptr, this);
    GetWDInfo->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::GetWDInfoOnClick), nullptr,
                          this);
    GetLogButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TMainFrame::GetLogButtonOnClick),
                             nullptr, this);
    ClearLogButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(TMainFrame::ClearLogButtonOnClick), nullptr, this);
    SetSettingsButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                  wxCommandEventHandler(TMainFrame::SetSettingsButtonOnClick), nullptr, this);
}

// Builds the options window: a notebook with four pages over a row with Save and Close. Common,
// Debugging and Bootloader are disabled as whole pages, so only Timers takes input, and it is the
// page shown first. Each page goes through the same steps: create the panel, fill it, set its
// sizer, fit it, add it with a title. Controls on disabled pages are created and connected all the
// same, so their pointers are valid for the derived window and the destructor.
TOptionsFrame::TOptionsFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    this->SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* TopSizer = new wxBoxSizer(wxVERTICAL);

    OptionsPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* OptionsPanelSizer = new wxBoxSizer(wxVERTICAL);

    OptionsNotebook = new wxNotebook(OptionsPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    // The parent is the notebook and not OptionsPanel, since AddPage() expects its pages to be
    // children of the notebook.
    CommonPanel = new wxPanel(OptionsNotebook, idCommonPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Disabled for good, but not hidden: on GTK a hidden page loses its tab.
    CommonPanel->Enable(false);

    wxBoxSizer* CommonSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* CommonChecksSizer = new wxBoxSizer(wxVERTICAL);

    // The controls are children of the page, so disabling the page blocks them too and none has to
    // be disabled singly. Code can still set their ticks.
    InfoMsgsCB = new wxCheckBox(CommonPanel, idInfoMsgsCB, _("Pr&int info messages "), wxDefaultPosition,
                                wxDefaultSize, 0);
    CommonChecksSizer->Add(InfoMsgsCB, 0, wxALL, 5);

    RecBytesOnTerminalCB = new wxCheckBox(CommonPanel, wxID_ANY, _("Show Received &Bytes on Terminal"),
                                          wxDefaultPosition, wxDefaultSize, 0);
    CommonChecksSizer->Add(RecBytesOnTerminalCB, 0, wxALL, 5);

    SndBytesOnTerminalCB = new wxCheckBox(CommonPanel, wxID_ANY, _("Show Se&nded Bytes on Terminal"),
                                          wxDefaultPosition, wxDefaultSize, 0);
    CommonChecksSizer->Add(SndBytesOnTerminalCB, 0, wxALL, 5);

    RecTextOnTermianlCB = new wxCheckBox(CommonPanel, wxID_ANY, _("Show Received &Text on Terminal"),
                                         wxDefaultPosition, wxDefaultSize, 0);
    CommonChecksSizer->Add(RecTextOnTermianlCB, 0, wxALL, 5);

    CommonSizer->Add(CommonChecksSizer, 1, wxEXPAND, 5);

    wxBoxSizer* CommonEmptySizer = new wxBoxSizer(wxVERTICAL);
    CommonSizer->Add(CommonEmptySizer, 1, wxEXPAND, 5);

    CommonPanel->SetSizer(CommonSizer);
    CommonPanel->Layout();
    CommonSizer->Fit(CommonPanel);
    // The last argument tells whether the page becomes the selected one; only Timers passes true.
    OptionsNotebook->AddPage(CommonPanel, _("Common"), false);

    DebuggingPanel = new wxPanel(OptionsNotebook, idDebuggingPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    DebuggingPanel->Enable(false);

    wxBoxSizer* DebuggingSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* DebuggingChecksSizer = new wxBoxSizer(wxVERTICAL);

    SimDevCB = new wxCheckBox(DebuggingPanel, idSimDevCB, _("Si&mulate device presence"), wxDefaultPosition,
                              wxDefaultSize, 0);
    DebuggingChecksSizer->Add(SimDevCB, 0, wxEXPAND | wxALL, 5);

    WriteBinFileCB = new wxCheckBox(DebuggingPanel, wxID_ANY, _("&Write Bin file on flashing"), wxDefaultPosition,
                                    wxDefaultSize, 0);
    DebuggingChecksSizer->Add(WriteBinFileCB, 0, wxEXPAND | wxALL, 5);

    DebuggingSizer->Add(DebuggingChecksSizer, 1, wxEXPAND, 10);

    wxBoxSizer* DebuggingEmptySizer = new wxBoxSizer(wxVERTICAL);
    DebuggingSizer->Add(DebuggingEmptySizer, 1, wxEXPAND, 5);

    DebuggingPanel->SetSizer(DebuggingSizer);
    DebuggingPanel->Layout();
    DebuggingSizer->Fit(DebuggingPanel);
    OptionsNotebook->AddPage(DebuggingPanel, _("Debugging"), false);

    BootloaderPanel =
        new wxPanel(OptionsNotebook, idBootloaderPanel, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    BootloaderPanel->Enable(false);

    wxBoxSizer* BootloaderSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* BootloaderColumnSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* PageSizeSizer = new wxBoxSizer(wxHORIZONTAL);

    BldrPageSizeLabel =
        new wxStaticText(BootloaderPanel, wxID_ANY, _("PageSize:"), wxDefaultPosition, wxDefaultSize, 0);
    BldrPageSizeLabel->Wrap(-1);
    // Centring lines up caption, field and unit by their middles, so one border of 5 does for all
    // three, unlike the rows of the main window, where borders set the height.
    PageSizeSizer->Add(BldrPageSizeLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    BldrPageSizeTextCtrl =
        new wxTextCtrl(BootloaderPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    // Equal minimum and maximum hold the field at 50 by 20 whatever room its sizer offers.
    BldrPageSizeTextCtrl->SetMinSize(wxSize(50, 20));
    BldrPageSizeTextCtrl->SetMaxSize(wxSize(50, 20));
    PageSizeSizer->Add(BldrPageSizeTextCtrl, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    BldrPageSizeUnitLabel =
        new wxStaticText(BootloaderPanel, wxID_ANY, _("Bytes"), wxDefaultPosition, wxDefaultSize, 0);
    BldrPageSizeUnitLabel->Wrap(-1);
    PageSizeSizer->Add(BldrPageSizeUnitLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    BootloaderColumnSizer->Add(PageSizeSizer, 0, wxEXPAND, 5);

    BootloaderSizer->Add(BootloaderColumnSizer, 1, wxEXPAND, 5);

    wxBoxSizer* BootloaderEmptySizer = new wxBoxSizer(wxVERTICAL);
    BootloaderSizer->Add(BootloaderEmptySizer, 1, wxEXPAND, 5);

    BootloaderPanel->SetSizer(BootloaderSizer);
    BootloaderPanel->Layout();
    BootloaderSizer->Fit(BootloaderPanel);
    OptionsNotebook->AddPage(BootloaderPanel, _("Bootloader"), false);

    TimersPanel = new wxPanel(OptionsNotebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);

    wxBoxSizer* TimersSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* TimersColumnSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* PeriodSizer = new wxBoxSizer(wxHORIZONTAL);

    // The first item in each of the three rows with a number is 180 wide, check box or label, and
    // has the same border, so the number fields stand under one another. The caption ends in
    // "every" because the field and its unit complete the sentence.
    PeriodicWDInfoRequestCB = new wxCheckBox(TimersPanel, wxID_ANY, _("&Periodic WD Info Request every"),
                                             wxDefaultPosition, wxSize(180, -1), 0);
    PeriodSizer->Add(PeriodicWDInfoRequestCB, 0, wxALL, 8);

    TmpReqDelaySpin = new wxSpinCtrl(TimersPanel, idTmpReqDelaySpin, wxT("5"), wxDefaultPosition, wxSize(80, -1),
                                     wxSP_ARROW_KEYS, 1, 600, 0);
    PeriodSizer->Add(TmpReqDelaySpin, 0, wxALL, 5);

    TmpReqDelayUnitLabel = new wxStaticText(TimersPanel, wxID_ANY, _("s"), wxDefaultPosition, wxDefaultSize, 0);
    TmpReqDelayUnitLabel->Wrap(-1);
    PeriodSizer->Add(TmpReqDelayUnitLabel, 0, wxALL | wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, 5);

    TimersColumnSizer->Add(PeriodSizer, 0, wxEXPAND, 5);

    wxBoxSizer* ConnectionDelaySizer = new wxBoxSizer(wxHORIZONTAL);

    ConnectionDelayLabel = new wxStaticText(TimersPanel, wxID_ANY, _("Wait for connection delay"), wxDefaultPosition,
                                            wxSize(180, -1), 0);
    ConnectionDelayLabel->Wrap(-1);
    ConnectionDelaySizer->Add(ConnectionDelayLabel, 0, wxALL, 8);

    // Counted in ticks, as the unit label says, while the request period above is in seconds. 0 is
    // allowed, and the field starts at 100.
    ConnectionDelaySpin = new wxSpinCtrl(TimersPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(80, -1),
                                         wxSP_ARROW_KEYS, 0, 65535, 100);
    ConnectionDelaySizer->Add(ConnectionDelaySpin, 0, wxALL, 5);

    ConnectionDelayUnitLabel =
        new wxStaticText(TimersPanel, wxID_ANY, _("ticks"), wxDefaultPosition, wxDefaultSize, 0);
    ConnectionDelayUnitLabel->Wrap(-1);
    ConnectionDelaySizer->Add(ConnectionDelayUnitLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    TimersColumnSizer->Add(ConnectionDelaySizer, 0, wxEXPAND, 5);

    ReconnectCB = new wxCheckBox(TimersPanel, wxID_ANY, _("&Reconnect automatically"), wxDefaultPosition,
                                 wxDefaultSize, 0);
    TimersColumnSizer->Add(ReconnectCB, 0, wxALL, 8);

    wxBoxSizer* LostAfterSizer = new wxBoxSizer(wxHORIZONTAL);

    LostAfterLabel = new wxStaticText(TimersPanel, wxID_ANY, _("Overview: contact lost after"), wxDefaultPosition,
                                      wxSize(180, -1), 0);
    LostAfterLabel->Wrap(-1);
    LostAfterSizer->Add(LostAfterLabel, 0, wxALL, 8);

    // With the captions around it the row reads "contact lost after 2 failed polls in a row". The
    // minimum of 1 rules out 0, which would mean contact lost without a failed poll.
    LostAfterSpin = new wxSpinCtrl(TimersPanel, wxID_ANY, wxT("2"), wxDefaultPosition, wxSize(80, -1),
                                   wxSP_ARROW_KEYS, 1, 100, 2);
    LostAfterSizer->Add(LostAfterSpin, 0, wxALL, 5);

    LostAfterUnitLabel =
        new wxStaticText(TimersPanel, wxID_ANY, _("failed polls in a row"), wxDefaultPosition, wxDefaultSize, 0);
    LostAfterUnitLabel->Wrap(-1);
    LostAfterSizer->Add(LostAfterUnitLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);

    TimersColumnSizer->Add(LostAfterSizer, 0, wxEXPAND, 5);

    NotificationsCB = new wxCheckBox(TimersPanel, wxID_ANY, _("&Desktop notifications from the Overview"),
                                     wxDefaultPosition, wxDefaultSize, 0);
    // Ticked from the start, unlike the other check boxes of this window. SetValue() on a check
    // box sends no click event, so the order of this line and the connection below does not
    // matter.
    NotificationsCB->SetValue(true);
    TimersColumnSizer->Add(NotificationsCB, 0, wxALL, 8);

    TimersSizer->Add(TimersColumnSizer, 0, wxEXPAND, 5);

    // The only page whose labels, check boxes and number fields were given widths, and so the only
    // one that needs the call. On the other pages such controls have their natural size already.
    WidenToNaturalSize(TimersPanel);
    TimersPanel->SetSizer(TimersSizer);
    TimersPanel->Layout();
    TimersSizer->Fit(TimersPanel);
    OptionsNotebook->AddPage(TimersPanel, _("Timers"), true);

    OptionsPanelSizer->Add(OptionsNotebook, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* ButtonsSizer = new wxBoxSizer(wxHORIZONTAL);

    // Equal stretches on both sides of the buttons keep the pair centred as the window widens.
    // This works because the row itself is added with wxEXPAND and so gets the full width.
    ButtonsSizer->Add(0, 0, 1, wxEXPAND, 5);

    SaveButton = new wxButton(OptionsPanel, wxID_ANY, _("&Save"), wxDefaultPosition, wxDefaultSize, 0);
    ButtonsSizer->Add(SaveButton, 0, wxALL, 5);

    CloseButton = new wxButton(OptionsPanel, wxID_CANCEL, _("&Close"), wxDefaultPosition, wxDefaultSize, 0);
    // Enter then presses Close, not Save.
    CloseButton->SetDefault();
    ButtonsSizer->Add(CloseButton, 0, wxALL, 5);

    ButtonsSizer->Add(0, 0, 1, wxEXPAND, 5);

    OptionsPanelSizer->Add(ButtonsSizer, 0, wxEXPAND, 5);

    // Sizes settle from the inside out: the pages were fitted before they went into the notebook,
    // the panel around it is fitted here, and the frame comes last, since each step takes its
    // minimum from the one inside.
    OptionsPanel->SetSizer(OptionsPanelSizer);
    OptionsPanel->Layout();
    OptionsPanelSizer->Fit(OptionsPanel);
    TopSizer->Add(OptionsPanel, 1, wxEXPAND | wxALL, 0);

    this->SetSizer(TopSizer);
    this->Layout();
    GrowToContent(this, TopSizer);

    InfoMsgsCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::InfoMsgsCBOnCheck),
                        nullptr, this);
    RecBytesOnTerminalCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                  wxCommandEventHandler(TOptionsFrame::RecBytesOnTerminalCBOnClick), nullptr, this);
    SndBytesOnTerminalCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                  wxCommandEventHandler(TOptionsFrame::SndBytesOnTerminalCBOnClick), nullptr, this);
    RecTextOnTermianlCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                 wxCommandEventHandler(TOptionsFrame::RecTextOnTermianlCBOnClick), nullptr, this);
    SimDevCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::SimDevCBOnCheck), nullptr,
                      this);
    WriteBinFileCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::WriteBinFileCBOnCheck),
                            nullptr, this);
    // A text field sends this event for SetValue() as well as for typing, whereas ChangeValue()
    // stays silent. Code that fills the field with SetValue() therefore calls the handler, even
    // though the page is disabled for the user.
    BldrPageSizeTextCtrl->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                                  wxCommandEventHandler(TOptionsFrame::BldrPageSizeTextCtrlOnChange), nullptr, this);
    PeriodicWDInfoRequestCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                     wxCommandEventHandler(TOptionsFrame::PeriodicWDInfoRequestCBOnClick), nullptr,
                                     this);
    // Number fields send a wxSpinEvent, so the three connections to them use wxSpinEventHandler.
    // The macro checks the parameter of the method, but nothing ties it to the event type named
    // beside it: a wrong pair would compile.
    TmpReqDelaySpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(TOptionsFrame::TmpReqDelaySpinOnChange),
                             nullptr, this);
    ConnectionDelaySpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                 wxSpinEventHandler(TOptionsFrame::ConnectionDelaySpinOnSpin), nullptr, this);
    ReconnectCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::ReconnectCBOnClick),
                         nullptr, this);
    LostAfterSpin->Connect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(TOptionsFrame::LostAfterSpinOnSpin),
                           nullptr, this);
    NotificationsCB->Connect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::NotificationsCBOnClick),
                             nullptr, this);
    SaveButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TOptionsFrame::SaveButtonOnClick), nullptr,
                        this);
    // In a frame, wxID_CANCEL closes nothing by itself as it does in a dialog, so closing is up to
    // this handler.
    CloseButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TOptionsFrame::CloseButtonOnClick),
                         nullptr, this);
}

// Takes back the 15 connections, all made on controls with this frame as the sink. Nothing is
// connected on the frame itself, neither its close event nor a menu, so no call goes to this
// alone. The lines keep the order of the constructor, which makes a missing counterpart easy to
// spot.
TOptionsFrame::~TOptionsFrame()
{
    InfoMsgsCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::InfoMsgsCBOnCheck),
                           nullptr, this);
    RecBytesOnTerminalCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                     wxCommandEventHandler(TOptionsFrame::RecBytesOnTerminalCBOnClick), nullptr, this);
    SndBytesOnTerminalCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                     wxCommandEventHandler(TOptionsFrame::SndBytesOnTerminalCBOnClick), nullptr, this);
    RecTextOnTermianlCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                    wxCommandEventHandler(TOptionsFrame::RecTextOnTermianlCBOnClick), nullptr, this);
    SimDevCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::SimDevCBOnCheck),
                         nullptr, this);
    WriteBinFileCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                               wxCommandEventHandler(TOptionsFrame::WriteBinFileCBOnCheck), nullptr, this);
    BldrPageSizeTextCtrl->Disconnect(wxEVT_COMMAND_TEXT_UPDATED,
                                     wxCommandEventHandler(TOptionsFrame::BldrPageSizeTextCtrlOnChange), nullptr, this);
    PeriodicWDInfoRequestCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                        wxCommandEventHandler(TOptionsFrame::PeriodicWDInfoRequestCBOnClick), nullptr,
                                        this);
    TmpReqDelaySpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                wxSpinEventHandler(TOptionsFrame::TmpReqDelaySpinOnChange), nullptr, this);
    ConnectionDelaySpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED,
                                    wxSpinEventHandler(TOptionsFrame::ConnectionDelaySpinOnSpin), nullptr, this);
    ReconnectCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED, wxCommandEventHandler(TOptionsFrame::ReconnectCBOnClick),
                            nullptr, this);
    LostAfterSpin->Disconnect(wxEVT_COMMAND_SPINCTRL_UPDATED, wxSpinEventHandler(TOptionsFrame::LostAfterSpinOnSpin),
                              nullptr, this);
    NotificationsCB->Disconnect(wxEVT_COMMAND_CHECKBOX_CLICKED,
                                wxCommandEventHandler(TOptionsFrame::NotificationsCBOnClick), nullptr, this);
    SaveButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TOptionsFrame::SaveButtonOnClick),
                           nullptr, this);
    CloseButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TOptionsFrame::CloseButtonOnClick),
                            nullptr, this);
}

// Builds the editor for the watchdogs: the list on the left; on the right the buttons for entries,
// the fields of the selected one, and Update, Save and Close. The controls are children of the
// dialog itself, with no panel between, so WidenToNaturalSize() and GrowToContent() both get the
// dialog. Selecting a row, changing a field and pressing a button each call a handler; the
// constructor moves no data between list and fields.
WDSettingsDialog::WDSettingsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    this->SetSizeHints(wxDefaultSize, wxDefaultSize);

    wxBoxSizer* TopSizer = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* ListSizer = new wxBoxSizer(wxVERTICAL);

    // One header-less report column instead of list mode: on GTK list mode
    // takes no column width, and each name must fill a full-width row. The
    // rows are asked of the list as they are drawn (virtual), so that ten
    // thousand watchdogs open and scroll like ten.
    WDsListBox = new TVirtualListCtrl(this, idWDsListBox, wxDefaultPosition, wxSize(200, -1),
                                      wxLC_REPORT | wxLC_NO_HEADER | wxLC_SINGLE_SEL | wxLC_HRULES | wxLC_VRULES);
    // A report list draws its rows by column, so one is needed even with the header off. The list
    // stays empty until it is given an item count, and its cells blank until ItemText is set.
    WDsListBox->InsertColumn(0, wxEmptyString);
    // The share of 1 lets the list grow in height. wxEXPAND is left out, so it stays 200 wide and
    // further width goes to the fields on the right.
    ListSizer->Add(WDsListBox, 1, wxALL, 5);

    TopSizer->Add(ListSizer, 0, wxEXPAND, 5);

    wxBoxSizer* EditSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* ListButtonsSizer = new wxBoxSizer(wxHORIZONTAL);

    NewWDButton = new wxButton(this, wxID_ANY, _("&New"), wxDefaultPosition, wxDefaultSize, 0);
    ListButtonsSizer->Add(NewWDButton, 0, wxALL, 5);

    // This stretch and the next one divide the spare width evenly, which puts New at the left,
    // Delete at the right and Copy between them.
    ListButtonsSizer->Add(0, 0, 1, wxEXPAND, 5);

    CopyWDButton = new wxButton(this, wxID_ANY, _("&Copy"), wxDefaultPosition, wxDefaultSize, 0);
    ListButtonsSizer->Add(CopyWDButton, 0, wxALL, 5);

    ListButtonsSizer->Add(0, 0, 1, wxEXPAND, 5);

    DeleteWDButton = new wxButton(this, wxID_ANY, _("&Delete"), wxDefaultPosition, wxDefaultSize, 0);
    ListButtonsSizer->Add(DeleteWDButton, 0, wxALL, 5);

    EditSizer->Add(ListButtonsSizer, 0, wxEXPAND, 5);

    wxBoxSizer* CurrentIDSizer = new wxBoxSizer(wxHORIZONTAL);

    CurrentWDIDLabel =
        new wxStaticText(this, wxID_ANY, _("Current selected WD ID"), wxDefaultPosition, wxDefaultSize, 0);
    CurrentWDIDLabel->Wrap(-1);
    CurrentWDIDLabel->SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));
    CurrentIDSizer->Add(CurrentWDIDLabel, 0, wxALL, 8);

    // The ID can be selected and copied but not typed over, and no text handler is connected to
    // it, unlike the three fields below.
    CurrentWDIDTC = new wxTextCtrl(this, idCurrentWDIDTC, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxTE_READONLY);
    CurrentIDSizer->Add(CurrentWDIDTC, 1, wxALL, 5);

    EditSizer->Add(CurrentIDSizer, 0, wxEXPAND, 5);

    wxBoxSizer* NameSizer = new wxBoxSizer(wxHORIZONTAL);

    // The captions Name, Server IP and Port are 50 wide each to line up their fields, which have a
    // share of 1 and fill the rest of the row.
    WDNameLabel = new wxStaticText(this, wxID_ANY, _("Name:"), wxDefaultPosition, wxSize(50, -1), 0);
    WDNameLabel->Wrap(-1);
    NameSizer->Add(WDNameLabel, 0, wxALL, 8);

    WDNameTC = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    NameSizer->Add(WDNameTC, 1, wxALL, 5);

    EditSizer->Add(NameSizer, 0, wxEXPAND, 5);

    wxBoxSizer* AddressSizer = new wxBoxSizer(wxHORIZONTAL);

    WDServerAddressLabel = new wxStaticText(this, wxID_ANY, _("Server IP:"), wxDefaultPosition, wxSize(50, -1), 0);
    WDServerAddressLabel->Wrap(-1);
    AddressSizer->Add(WDServerAddressLabel, 0, wxALL, 8);

    WDServerAddressTC = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    AddressSizer->Add(WDServerAddressTC, 1, wxALL, 5);

    EditSizer->Add(AddressSizer, 0, wxEXPAND, 5);

    wxBoxSizer* PortSizer = new wxBoxSizer(wxHORIZONTAL);

    WDServerPortLabel = new wxStaticText(this, wxID_ANY, _("Port:"), wxDefaultPosition, wxSize(50, -1), 0);
    WDServerPortLabel->Wrap(-1);
    PortSizer->Add(WDServerPortLabel, 0, wxALL, 8);

    // A text field, not a number field: no range or character check is attached here, so the text
    // may be empty or no number when a handler reads it.
    WDServerPortTC = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    PortSizer->Add(WDServerPortTC, 1, wxALL, 5);

    EditSizer->Add(PortSizer, 0, wxEXPAND, 5);

    wxBoxSizer* UpdateSaveSizer = new wxBoxSizer(wxHORIZONTAL);

    UpdateWDButton = new wxButton(this, wxID_ANY, _("&Update WD"), wxDefaultPosition, wxDefaultSize, 0);
    UpdateSaveSizer->Add(UpdateWDButton, 0, wxALL, 5);

    UpdateSaveSizer->Add(0, 0, 1, wxEXPAND, 5);

    WDSettingsSaveButton =
        new wxButton(this, idWDSettingsSaveButton, _("&Save"), wxDefaultPosition, wxDefaultSize, 0);
    UpdateSaveSizer->Add(WDSettingsSaveButton, 0, wxALL, 5);

    EditSizer->Add(UpdateSaveSizer, 0, wxEXPAND, 5);

    wxBoxSizer* CloseSizer = new wxBoxSizer(wxVERTICAL);

    // CloseSizer has a share of 1 in the column and so gets the height left under the other rows.
    // This stretch uses it up and holds Close at the bottom edge.
    CloseSizer->Add(0, 0, 1, 0, 5);

    // Has an id of its own and not wxID_CANCEL, so the dialog does not end by itself on this
    // button; that is left to the handler connected below. Its underlined letter is L, as C is
    // Copy's.
    WDSettingsCloseButton =
        new wxButton(this, idWDSettingsCloseButton, _("C&lose"), wxDefaultPosition, wxDefaultSize, 0);
    CloseSizer->Add(WDSettingsCloseButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);

    EditSizer->Add(CloseSizer, 1, wxEXPAND, 5);

    TopSizer->Add(EditSizer, 1, wxEXPAND, 5);

    WidenToNaturalSize(this);
    this->SetSizer(TopSizer);
    this->Layout();
    GrowToContent(this, TopSizer);

    // Lists send a wxListEvent, which carries the row. Only selection is connected; a row that
    // loses its selection or is double-clicked calls nothing here.
    WDsListBox->Connect(wxEVT_COMMAND_LIST_ITEM_SELECTED, wxListEventHandler(WDSettingsDialog::WDsListBoxOnSelected),
                        nullptr, this);
    NewWDButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(WDSettingsDialog::NewWDButtonOnClick),
                         nullptr, this);
    CopyWDButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(WDSettingsDialog::CopyWDButtonOnClick),
                          nullptr, this);
    DeleteWDButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                            wxCommandEventHandler(WDSettingsDialog::DeleteWDButtonOnClick), nullptr, this);
    // The events of these three fields come from SetValue() as well as from typing. Code that
    // fills the fields for a selected row thus calls the handlers too, as if the user had edited
    // the entry, unless it uses ChangeValue().
    WDNameTC->Connect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(WDSettingsDialog::WDNameTCOnText), nullptr,
                      this);
    WDServerAddressTC->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                               wxCommandEventHandler(WDSettingsDialog::WDServerAddressTCOnText), nullptr, this);
    WDServerPortTC->Connect(wxEVT_COMMAND_TEXT_UPDATED,
                            wxCommandEventHandler(WDSettingsDialog::WDServerPortTCOnText), nullptr, this);
    UpdateWDButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                            wxCommandEventHandler(WDSettingsDialog::UpdateWDButtonOnClick), nullptr, this);
    WDSettingsSaveButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                                  wxCommandEventHandler(WDSettingsDialog::WDSettingsSaveButtonOnClick), nullptr, this);
    WDSettingsCloseButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                                   wxCommandEventHandler(WDSettingsDialog::WDSettingsCloseButtonOnClick), nullptr,
                                   this);
}

// Reverses 10 connections: the selection in the list, three text fields and six buttons. It has to
// happen here, while the controls still exist: the base destructor destroys them, and after that
// their pointers must not be used.
WDSettingsDialog::~WDSettingsDialog()
{
    WDsListBox->Disconnect(wxEVT_COMMAND_LIST_ITEM_SELECTED,
                           wxListEventHandler(WDSettingsDialog::WDsListBoxOnSelected), nullptr, this);
    NewWDButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(WDSettingsDialog::NewWDButtonOnClick),
                            nullptr, this);
    CopyWDButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                             wxCommandEventHandler(WDSettingsDialog::CopyWDButtonOnClick), nullptr, this);
    DeleteWDButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(WDSettingsDialog::DeleteWDButtonOnClick), nullptr, this);
    WDNameTC->Disconnect(wxEVT_COMMAND_TEXT_UPDATED, wxCommandEventHandler(WDSettingsDialog::WDNameTCOnText), nullptr,
                         this);
    WDServerAddressTC->Disconnect(wxEVT_COMMAND_TEXT_UPDATED,
                                  wxCommandEventHandler(WDSettingsDialog::WDServerAddressTCOnText), nullptr, this);
    WDServerPortTC->Disconnect(wxEVT_COMMAND_TEXT_UPDATED,
                               wxCommandEventHandler(WDSettingsDialog::WDServerPortTCOnText), nullptr, this);
    UpdateWDButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(WDSettingsDialog::UpdateWDButtonOnClick), nullptr, this);
    WDSettingsSaveButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                     wxCommandEventHandler(WDSettingsDialog::WDSettingsSaveButtonOnClick), nullptr,
                                     this);
    WDSettingsCloseButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                      wxCommandEventHandler(WDSettingsDialog::WDSettingsCloseButtonOnClick), nullptr,
                                      this);
}

// A list that holds no rows of its own. The constructor adds wxLC_VIRTUAL to the caller's style,
// so no caller can forget it; without it the list would not ask the OnGetItem methods below. The
// owner gives the number of rows with SetItemCount() and sets the callbacks ItemText,
// ItemColumnImage and ItemAttr, which supply what is drawn.
TVirtualListCtrl::TVirtualListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxListView(parent, id, pos, size, style | wxLC_VIRTUAL)
{
}

// Returns the window in which the rows are drawn: the control itself on Windows, elsewhere the
// child that the generic list keeps for them. If no child matches, the control is returned, so the
// result is not null. The method is const, yet the caller gets a window it may change, hence the
// const_cast.
wxWindow* TVirtualListCtrl::RowsWindow() const
{
#ifndef __WXMSW__
    // Known to the generic list by a type it does not publish: found among
    // the children by its address, so that no cast can go wrong.
    for (wxWindow* child : GetChildren())
        if (static_cast<const void*>(child) == static_cast<const void*>(m_mainWin))
            return child;
#endif
    // The native list of Windows draws its rows in its own window.
    return const_cast<TVirtualListCtrl*>(this);
}

// Called by the control while it paints, so the callback has to be quick and must not change the
// list. The test lets the list be drawn before the owner has set the callback: its cells are then
// blank.
wxString TVirtualListCtrl::OnGetItemText(long item, long column) const
{
    return ItemText ? ItemText(item, column) : wxString();
}

// The control may ask here for the image of the first column instead of calling the method below.
// Both go to the same callback, here with column 0, so the two answers agree. -1 stands for no
// image.
int TVirtualListCtrl::OnGetItemImage(long item) const
{
    return ItemColumnImage ? ItemColumnImage(item, 0) : -1;
}

// The number returned is an index into the image list set on the control; without a callback no
// column has an image.
int TVirtualListCtrl::OnGetItemColumnImage(long item, long column) const
{
    return ItemColumnImage ? ItemColumnImage(item, column) : -1;
}

// nullptr draws the row in the default colours and font. The list does not delete an attribute it
// is given, so the owner has to keep it alive after the callback returns; a pointer to a local
// variable would dangle.
wxItemAttr* TVirtualListCtrl::OnGetItemAttr(long item) const
{
    return ItemAttr ? ItemAttr(item) : nullptr;
}

// Builds the overview window: a splitter with the table of watchdogs above and a notebook with the
// events below, then a row with a summary and four buttons. Both lists are virtual, so the
// constructor only sets up columns, and rows come through callbacks set elsewhere. Unlike the main
// and options windows it does not grow to its content, but has a fixed minimum size. The close
// event, the table and the buttons report to handlers of this class.
TOverviewFrame::TOverviewFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                               const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // No smaller than 480 by 300, with no upper limit. Both panes at their minimum of 60 and the
    // row of buttons fit into that height.
    this->SetSizeHints(wxSize(480, 300), wxDefaultSize);

    wxBoxSizer* TopSizer = new wxBoxSizer(wxVERTICAL);

    OverviewPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* OverviewPanelSizer = new wxBoxSizer(wxVERTICAL);

    OverviewSplitter =
        new wxSplitterWindow(OverviewPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    // With a minimum of 0 a pane could be dragged shut, and the splitter would then drop it. 60
    // keeps both in view.
    OverviewSplitter->SetMinimumPaneSize(60);
    OverviewSplitter->SetSashGravity(1.0);  // a taller window gives its height to the table

    WatchdogsPanel = new wxPanel(OverviewSplitter, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* WatchdogsSizer = new wxBoxSizer(wxVERTICAL);

    // Without wxLC_SINGLE_SEL several watchdogs can be selected at once, so handlers must expect
    // more than one; the events list below allows a single row.
    WatchdogsList = new TVirtualListCtrl(WatchdogsPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT);
    // One entry for each column, in the order of the column numbers that ItemText and the header
    // click receive: Name is 0, Address 1, Last reply 11. ocCount has to equal the 12 entries. If
    // it were larger, the last columns would have a null title and width 0; if smaller, the table
    // would not compile.
    const struct {
        const char* title;
        int width;
        wxListColumnFormat align;
    } columns[ocCount] = {
        {"Name", 140, wxLIST_FORMAT_LEFT},         {"Address", 150, wxLIST_FORMAT_LEFT},
        {"State", 110, wxLIST_FORMAT_LEFT},        {"Resets", 60, wxLIST_FORMAT_RIGHT},
        {"Triggers", 70, wxLIST_FORMAT_RIGHT},     {"Last trigger", 90, wxLIST_FORMAT_RIGHT},
        {"Run time", 140, wxLIST_FORMAT_RIGHT},    {"Trigger time", 95, wxLIST_FORMAT_RIGHT},
        {"Reset time", 90, wxLIST_FORMAT_RIGHT},   {"Stop resets", 85, wxLIST_FORMAT_CENTER},
        {"Beeping", 65, wxLIST_FORMAT_CENTER},     {"Last reply", 80, wxLIST_FORMAT_LEFT},
    };
    // The titles in the table are plain literals and are translated here, as each column is added.
    // A title missing from the catalogue shows as written. Appending in order is what makes the
    // index of an entry the number of its column.
    for (int c = 0; c < ocCount; ++c)
        WatchdogsList->AppendColumn(wxGetTranslation(columns[c].title), columns[c].align, columns[c].width);
    WatchdogsSizer->Add(WatchdogsList, 1, wxEXPAND | wxALL, 0);

    WatchdogsPanel->SetSizer(WatchdogsSizer);
    WatchdogsPanel->Layout();
    WatchdogsSizer->Fit(WatchdogsPanel);

    // Below the table: the events, and the History view the window adds as a second page.
    OverviewNotebook = new wxNotebook(OverviewSplitter, wxID_ANY);
    EventsPanel = new wxPanel(OverviewNotebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxBoxSizer* EventsSizer = new wxBoxSizer(wxVERTICAL);

    EventsLabel = new wxStaticText(EventsPanel, wxID_ANY, _("Events (newest first)"), wxDefaultPosition,
                                   wxDefaultSize, 0);
    EventsLabel->Wrap(-1);
    EventsSizer->Add(EventsLabel, 0, wxLEFT | wxTOP | wxRIGHT, 5);

    EventsList = new TVirtualListCtrl(EventsPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxLC_REPORT | wxLC_SINGLE_SEL);
    // The columns are numbered in the order of these calls: Time is 0, Watchdog 1, Event 2. A
    // callback that supplies the text has to use the same numbers.
    EventsList->AppendColumn(_("Time"), wxLIST_FORMAT_LEFT, 150);
    EventsList->AppendColumn(_("Watchdog"), wxLIST_FORMAT_LEFT, 150);
    EventsList->AppendColumn(_("Event"), wxLIST_FORMAT_LEFT, 600);
    EventsSizer->Add(EventsList, 1, wxEXPAND | wxALL, 0);

    EventsPanel->SetSizer(EventsSizer);
    EventsPanel->Layout();
    EventsSizer->Fit(EventsPanel);

    // Becomes page 0 and is selected at once; a page added later comes after it.
    OverviewNotebook->AddPage(EventsPanel, _("Events"), true);

    // A negative position is measured from the bottom, so the lower pane starts about 200 high.
    // With the gravity of 1.0 it keeps that: a window made 100 taller gives the table 100 and the
    // notebook nothing.
    OverviewSplitter->SplitHorizontally(WatchdogsPanel, OverviewNotebook, -200);
    OverviewPanelSizer->Add(OverviewSplitter, 1, wxEXPAND | wxALL, 5);

    wxBoxSizer* ButtonsSizer = new wxBoxSizer(wxHORIZONTAL);

    // Takes the spare width of the row; a summary too long for it ends in an ellipsis instead of
    // running into the buttons.
    SummaryText = new wxStaticText(OverviewPanel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                   wxST_ELLIPSIZE_END);
    ButtonsSizer->Add(SummaryText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 8);

    RefreshButton = new wxButton(OverviewPanel, wxID_ANY, _("&Refresh"), wxDefaultPosition, wxDefaultSize, 0);
    ButtonsSizer->Add(RefreshButton, 0, wxALL, 5);

    // The caption ends in the single character U+2026, which is outside ASCII, so it goes through
    // FromUTF8(). That relies on the compiler storing narrow literals as UTF-8. A catalogue has to
    // hold the text with this character and not with three dots, or the lookup misses it.
    MaintenanceButton =
        new wxButton(OverviewPanel, wxID_ANY, wxGetTranslation(wxString::FromUTF8("&Maintenance\u2026")), wxDefaultPosition, wxDefaultSize, 0);
    ButtonsSizer->Add(MaintenanceButton, 0, wxALL, 5);

    AcknowledgeButton = new wxButton(OverviewPanel, wxID_ANY, _("&Acknowledge"), wxDefaultPosition, wxDefaultSize, 0);
    ButtonsSizer->Add(AcknowledgeButton, 0, wxALL, 5);

    OverviewCloseButton = new wxButton(OverviewPanel, wxID_CLOSE, _("&Close"), wxDefaultPosition, wxDefaultSize, 0);
    ButtonsSizer->Add(OverviewCloseButton, 0, wxALL, 5);

    OverviewPanelSizer->Add(ButtonsSizer, 0, wxEXPAND, 5);

    OverviewPanel->SetSizer(OverviewPanelSizer);
    OverviewPanel->Layout();
    TopSizer->Add(OverviewPanel, 1, wxEXPAND | wxALL, 0);

    this->SetSizer(TopSizer);
    this->Layout();

    // Sent when the window is asked to close, by its title bar or by Close(). Once a handler takes
    // the event, the frame is destroyed only if the handler does so or skips the event on. The
    // Close button has a handler of its own further down.
    this->Connect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(TOverviewFrame::OnClose));
    // Sent for a click on a header, with the number of the column. The list sorts nothing by
    // itself, as it holds no rows: a new order has to come from the data behind the callbacks.
    WatchdogsList->Connect(wxEVT_COMMAND_LIST_COL_CLICK, wxListEventHandler(TOverviewFrame::WatchdogsListOnColClick),
                           nullptr, this);
    // A row is activated by a double click or by Enter.
    WatchdogsList->Connect(wxEVT_COMMAND_LIST_ITEM_ACTIVATED,
                           wxListEventHandler(TOverviewFrame::WatchdogsListOnActivated), nullptr, this);
    RefreshButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED, wxCommandEventHandler(TOverviewFrame::RefreshButtonOnClick),
                           nullptr, this);
    // Comes for a right click on a row; a right click on a header is another event, which is not
    // connected here.
    WatchdogsList->Connect(wxEVT_COMMAND_LIST_ITEM_RIGHT_CLICK,
                           wxListEventHandler(TOverviewFrame::WatchdogsListOnRightClick), nullptr, this);
    MaintenanceButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(TOverviewFrame::MaintenanceButtonOnClick), nullptr, this);
    AcknowledgeButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(TOverviewFrame::AcknowledgeButtonOnClick), nullptr, this);
    OverviewCloseButton->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                                 wxCommandEventHandler(TOverviewFrame::OverviewCloseButtonOnClick), nullptr, this);
}

// Removes 8 connections: the close event of the frame, three on the table and one on each of the
// four buttons. Each call takes back a single one, so the three on WatchdogsList need a line each.
// The events list has none, as nothing was connected to it.
TOverviewFrame::~TOverviewFrame()
{
    this->Disconnect(wxEVT_CLOSE_WINDOW, wxCloseEventHandler(TOverviewFrame::OnClose));
    WatchdogsList->Disconnect(wxEVT_COMMAND_LIST_COL_CLICK,
                              wxListEventHandler(TOverviewFrame::WatchdogsListOnColClick), nullptr, this);
    WatchdogsList->Disconnect(wxEVT_COMMAND_LIST_ITEM_ACTIVATED,
                              wxListEventHandler(TOverviewFrame::WatchdogsListOnActivated), nullptr, this);
    RefreshButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                              wxCommandEventHandler(TOverviewFrame::RefreshButtonOnClick), nullptr, this);
    WatchdogsList->Disconnect(wxEVT_COMMAND_LIST_ITEM_RIGHT_CLICK,
                              wxListEventHandler(TOverviewFrame::WatchdogsListOnRightClick), nullptr, this);
    MaintenanceButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                  wxCommandEventHandler(TOverviewFrame::MaintenanceButtonOnClick), nullptr, this);
    AcknowledgeButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                  wxCommandEventHandler(TOverviewFrame::AcknowledgeButtonOnClick), nullptr, this);
    OverviewCloseButton->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                                    wxCommandEventHandler(TOverviewFrame::OverviewCloseButtonOnClick), nullptr, this);
}

// Builds the dialog that asks how long resets are to be stopped and why: five radio buttons, a
// time picker beside the last, a reason and two standard buttons. OK and Cancel need no handler
// here, because wxDialog ends by itself on wxID_OK and wxID_CANCEL. The answer stays in the
// controls, to be read from there.
TMaintenanceDialog::TMaintenanceDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    wxBoxSizer* TopSizer = new wxBoxSizer(wxVERTICAL);

    MaintenanceWhatText = new wxStaticText(this, wxID_ANY, _("Stop resets for:"), wxDefaultPosition, wxDefaultSize, 0);
    TopSizer->Add(MaintenanceWhatText, 0, wxALL, 8);

    // As many rows as needed, two columns, gaps of 4 down and 8 across. The cells fill from left
    // to right, then down.
    wxFlexGridSizer* DurationSizer = new wxFlexGridSizer(0, 2, 4, 8);
    // wxRB_GROUP opens the group, and the radio buttons created after it without the flag join it,
    // so one of the five is chosen at a time. A further duration has to be created after this one
    // and without the flag.
    For30mRB = new wxRadioButton(this, wxID_ANY, _("&30 min"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    DurationSizer->Add(For30mRB, 0, wxALIGN_CENTER_VERTICAL, 0);
    // An empty cell for the second column; without it the next radio button would land beside this
    // one. Five radio buttons, four spacers and the picker make ten cells, that is five rows.
    DurationSizer->AddSpacer(0);
    For1hRB = new wxRadioButton(this, wxID_ANY, _("&1 h"), wxDefaultPosition, wxDefaultSize, 0);
    // Set by hand, since a group otherwise starts with its first button, 30 min.
    For1hRB->SetValue(true);
    DurationSizer->Add(For1hRB, 0, wxALIGN_CENTER_VERTICAL, 0);
    DurationSizer->AddSpacer(0);
    For2hRB = new wxRadioButton(this, wxID_ANY, _("&2 h"), wxDefaultPosition, wxDefaultSize, 0);
    DurationSizer->Add(For2hRB, 0, wxALIGN_CENTER_VERTICAL, 0);
    DurationSizer->AddSpacer(0);
    For4hRB = new wxRadioButton(this, wxID_ANY, _("&4 h"), wxDefaultPosition, wxDefaultSize, 0);
    DurationSizer->Add(For4hRB, 0, wxALIGN_CENTER_VERTICAL, 0);
    DurationSizer->AddSpacer(0);
    UntilRB = new wxRadioButton(this, wxID_ANY, _("&Until"), wxDefaultPosition, wxDefaultSize, 0);
    DurationSizer->Add(UntilRB, 0, wxALIGN_CENTER_VERTICAL, 0);
    // Given no valid time, the picker starts at the current one. It shows a time of day alone, so
    // the day it is meant for is up to the code that reads it.
    UntilPicker = new wxTimePickerCtrl(this, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                       wxTP_DEFAULT);
    DurationSizer->Add(UntilPicker, 0, wxALIGN_CENTER_VERTICAL, 0);
    TopSizer->Add(DurationSizer, 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);

    ReasonLabel = new wxStaticText(this, wxID_ANY, _("Reason (optional):"), wxDefaultPosition, wxDefaultSize, 0);
    TopSizer->Add(ReasonLabel, 0, wxLEFT | wxRIGHT, 8);
    ReasonTC = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(320, -1), 0);
    TopSizer->Add(ReasonTC, 0, wxEXPAND | wxALL, 8);

    // The sizer puts the buttons into the order usual on the platform, which happens in Realize(),
    // so both have to be added before that call. It knows them by their standard ids, and the
    // order of the two lines does not matter.
    MaintenanceButtons = new wxStdDialogButtonSizer();
    // The caption is changed but the id stays wxID_OK, so the dialog still validates and ends with
    // wxID_OK. Cancel is given no text and gets the standard one.
    MaintenanceButtons->AddButton(new wxButton(this, wxID_OK, _("&Stop resets")));
    MaintenanceButtons->AddButton(new wxButton(this, wxID_CANCEL));
    MaintenanceButtons->Realize();
    TopSizer->Add(MaintenanceButtons, 0, wxEXPAND | wxALL, 8);

    this->SetSizer(TopSizer);
    // Fits the dialog to its content and makes that its minimum, so the size passed in does not
    // last. Centring comes afterwards, as it works out the position from the final size.
    TopSizer->SetSizeHints(this);
    this->Layout();
    this->Centre(wxBOTH);

    // The picker sends a wxDateEvent, the type it shares with the date picker, hence
    // wxDateEventHandler for a time. The radio buttons and the reason are not connected: changing
    // them calls nothing here.
    UntilPicker->Connect(wxEVT_TIME_CHANGED, wxDateEventHandler(TMaintenanceDialog::UntilPickerOnChanged), nullptr,
                         this);
}

// Takes back the single connection while the picker still exists; the controls themselves are
// destroyed by the base class.
TMaintenanceDialog::~TMaintenanceDialog()
{
    UntilPicker->Disconnect(wxEVT_TIME_CHANGED, wxDateEventHandler(TMaintenanceDialog::UntilPickerOnChanged),
                            nullptr, this);
}
