// The main window's layout as freshly built: controls, menus, status bar, and
// the routing of every event to its virtual handler, whose default lets the
// event go on.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/sizer.h>

#include "GUIFrame.h"

namespace {

// Exposes the layout's members and records each handler call, passing it to
// the layout's own handler so its default behaviour is observed.
class LayoutProbe : public TMainFrame {
public:
    // The null parent makes the frame a top-level window, which FrameHasTitleStyleAndSize checks
    // through GetParent().
    LayoutProbe() : TMainFrame(nullptr) {}

    // One handler run: the method's name as the macro spells it, and the event's skip flag as the
    // layout's own handler left it.
    struct Call {
        std::string handler;
        bool skipped;
    };
    // Grows in call order and is never emptied by the probe itself. A test that sends several
    // events clears it before each one, so that a size of 1 proves exactly one handler ran.
    std::vector<Call> calls;

    // One control as the design wants it. The window pointer is borrowed from the frame, so a row
    // is valid only as long as the frame lives.
    struct Expected {
        const char* member;
        wxWindow* window;
        const char* label;  // nullptr: the control has no label to compare
        int id;             // wxID_ANY: an automatically assigned identifier
        int width;          // fixed width, or -1 when left to the control
        int proportion;
        int flags;
        int border;
    };

    // Builds the table anew on each call from the frame's current member pointers.
    // ControlsMatchTheirTableRows walks these rows and nothing else, so a control added to the
    // layout is checked only once it has a row here.
    std::vector<Expected> Controls() const
    {
        // A nullptr label and an empty one differ: nullptr skips the comparison, while "" demands
        // that the label is empty, as for the two status texts.
        return {
            {"WatchdogLabel", WatchdogLabel, "Watchdog:", wxID_ANY, -1, 0, wxALL, 9},
            {"WatchDogCB", WatchDogCB, nullptr, wxID_ANY, -1, 1, wxALL, 6},
            {"WDAddressText", WDAddressText, "Selected a watchdog \nfrom the list above", 1004, 150, 0, wxALL, 5},
            {"ConnectWDButton", ConnectWDButton, "Connect", wxID_ANY, -1, 0, wxALL, 4},
            {"DisconnectButton", DisconnectButton, "Disconnect", wxID_ANY, -1, 0, wxALL, 5},
            {"GetWDInfo", GetWDInfo, "Get information", wxID_ANY, -1, 0, wxALL, 5},
            {"GetInfoStatusText", GetInfoStatusText, "", wxID_ANY, -1, 1, wxALL, 8},
            {"CommPortLabel", CommPortLabel, "Comm. port:", wxID_ANY, 60, 0, wxALL, 8},
            {"CommPortTC", CommPortTC, nullptr, wxID_ANY, -1, 0, wxALL, 5},
            {"TriggerTimeLabel", TriggerTimeLabel, "Trigger time:", wxID_ANY, 60, 0, wxALL, 8},
            {"TriggerTimeSpin", TriggerTimeSpin, nullptr, wxID_ANY, -1, 0, wxALL, 5},
            {"RunTimeLabel", RunTimeLabel, "Runtime:", wxID_ANY, 60, 0, wxALL, 8},
            {"RunTimeText", RunTimeText, "0 s", wxID_ANY, -1, 0, wxLEFT | wxTOP, 8},
            {"TriggersCountLabel", TriggersCountLabel, "Triggers count:", wxID_ANY, 100, 0, wxALL, 5},
            {"TriggersCountText", TriggersCountText, "0", wxID_ANY, 50, 0, wxALL, 5},
            {"LastTriggerTimeLabel", LastTriggerTimeLabel, "Last trigger time:", wxID_ANY, 100, 0, wxALL, 5},
            {"LastTriggerTimeText", LastTriggerTimeText, "0 ms", wxID_ANY, 50, 0, wxALL, 5},
            {"ResetsCountLabel", ResetsCountLabel, "Resets count:", wxID_ANY, 100, 0, wxALL, 5},
            {"ResetsCountText", ResetsCountText, "0", wxID_ANY, 50, 0, wxALL, 5},
            {"ResetLogLabel", ResetLogLabel, "Reset log:", wxID_ANY, -1, 0, wxALL, 8},
            {"LogEntriesText", LogEntriesText, "0 entries", wxID_ANY, 115, 0, wxRIGHT | wxTOP, 8},
            {"GetLogButton", GetLogButton, "Get Log", 1005, 60, 0, wxALL, 5},
            {"StartEntryLabel", StartEntryLabel, "Start entry", wxID_ANY, -1, 0, wxTOP, 8},
            {"StartEntrySpin", StartEntrySpin, nullptr, wxID_ANY, 70, 0, wxALL, 5},
            {"ClearLogButton", ClearLogButton, "Clear", 1006, 50, 0, wxALL, 5},
            {"LogListBox", LogListBox, nullptr, wxID_ANY, 450, 1, wxEXPAND | wxALL, 5},
            {"SettingsLine", SettingsLine, nullptr, wxID_ANY, -1, 0, wxEXPAND | wxALL, 5},
            {"ResetTimeLabel", ResetTimeLabel, "Reset Time:", wxID_ANY, 100, 0, wxALL, 8},
            {"ResetTimeSpin", ResetTimeSpin, nullptr, wxID_ANY, -1, 0, wxALL, 5},
            {"BeepingCB", BeepingCB, "Beeping", wxID_ANY, 97, 0, wxALL, 8},
            {"ResetNowCB", ResetNowCB, "Reset It now", wxID_ANY, -1, 0, wxALL, 8},
            {"StopResetsCB", StopResetsCB, "Stop Resets", wxID_ANY, 97, 0, wxALL, 8},
            {"ClearCountersCB", ClearCountersCB, "Clear Counters", wxID_ANY, -1, 0, wxALL, 8},
            {"SetSettingsButton", SetSettingsButton, "Set settings", wxID_ANY, -1, 0, wxALL, 5},
            {"SetSettingsStatusText", SetSettingsStatusText, "", wxID_ANY, 100, 0, wxALL, 8},
        };
    }

    using TMainFrame::BeepingCB;
    using TMainFrame::ClearCountersCB;
    using TMainFrame::ClearLogButton;
    using TMainFrame::CommPortTC;
    using TMainFrame::ConnectWDButton;
    using TMainFrame::DisconnectButton;
    using TMainFrame::GetLogButton;
    using TMainFrame::GetWDInfo;
    using TMainFrame::LogListBox;
    using TMainFrame::MainMenuBar;
    using TMainFrame::MainPanel;
    using TMainFrame::MainStatusBar;
    using TMainFrame::MainToolBar;
    using TMainFrame::ResetNowCB;
    using TMainFrame::ResetTimeSpin;
    using TMainFrame::SetSettingsButton;
    using TMainFrame::StartEntrySpin;
    using TMainFrame::StopResetsCB;
    using TMainFrame::TriggerTimeSpin;
    using TMainFrame::WatchDogCB;

protected:
// The layout's handler must run before the push_back, because GetSkipped() is read there to see
// what that handler decided; recorded first, the flag would show only how the event arrived.
// #Handler turns the method's name into the string the tests compare with, and override makes the
// compiler reject a name or event type the base class does not have.
#define SENTROVA_PROBE(Handler, EventType)              \
    void Handler(EventType& event) override            \
    {                                                  \
        TMainFrame::Handler(event);                    \
        calls.push_back({#Handler, event.GetSkipped()}); \
    }
    // The one handler that takes a wxCloseEvent, which is why the macro has the event type as a
    // parameter.
    SENTROVA_PROBE(OnClose, wxCloseEvent)
    SENTROVA_PROBE(OnQuit, wxCommandEvent)
    SENTROVA_PROBE(WatchdogsSettingsMIOnClick, wxCommandEvent)
    SENTROVA_PROBE(miOptionsMIOnClick, wxCommandEvent)
    SENTROVA_PROBE(OverviewMIOnClick, wxCommandEvent)
    SENTROVA_PROBE(OnAbout, wxCommandEvent)
    SENTROVA_PROBE(WatchDogCBOnCombobox, wxCommandEvent)
    SENTROVA_PROBE(ConnectWDButtonOnClick, wxCommandEvent)
    SENTROVA_PROBE(DisconnectButtonOnClick, wxCommandEvent)
    SENTROVA_PROBE(GetWDInfoOnClick, wxCommandEvent)
    SENTROVA_PROBE(GetLogButtonOnClick, wxCommandEvent)
    SENTROVA_PROBE(ClearLogButtonOnClick, wxCommandEvent)
    SENTROVA_PROBE(SetSettingsButtonOnClick, wxCommandEvent)
#undef SENTROVA_PROBE
};

// Gives each test a frame of its own, so an event sent or a window closed in one test cannot
// affect the next.
class MainLayoutTest : public testing::Test {
protected:
    // The frame has to come from new, because Destroy() ends in the toolkit deleting it. It is
    // never shown; the tests read its state and send events to it directly.
    void SetUp() override { frame = new LayoutProbe; }
    void TearDown() override
    {
        // For a top-level window Destroy() only puts it on the pending-delete list. After the
        // close test the frame is already on that list, and a second Destroy() does not add it
        // again.
        frame->Destroy();
        // Idle processing deletes the pending windows. Without it the frame would outlive its
        // test, as no event loop runs here to do it.
        wxTheApp->ProcessIdle();
    }
    LayoutProbe* frame = nullptr;
};

TEST_F(MainLayoutTest, FrameHasTitleStyleAndSize)
{
    EXPECT_EQ(frame->GetTitle(), "Sentrova");
    // Masking with the wanted bits checks that each of them is set and ignores other style bits
    // the frame may carry.
    EXPECT_EQ(frame->GetWindowStyleFlag() & (wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL),
              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    // 834 x 452, grown only where the toolkit's controls need more room.
    EXPECT_GE(frame->GetSize().x, 834);
    EXPECT_GE(frame->GetSize().y, 452);
    // The client area must be at least as wide as the sizer's minimum, or controls would be cut
    // off at the right even with the frame at its designed width.
    EXPECT_GE(frame->GetClientSize().x, frame->GetSizer()->GetMinSize().x);
    EXPECT_EQ(frame->GetParent(), nullptr);
}

TEST_F(MainLayoutTest, ControlsMatchTheirTableRows)
{
    for (const auto& row : frame->Controls()) {
        SCOPED_TRACE(row.member);
        // The null checks are ASSERTs because the lines after them dereference the pointer. A
        // failing one ends the whole test, so later rows go unchecked, whereas a failing EXPECT
        // lets the loop continue.
        ASSERT_NE(row.window, nullptr);
        // Sizers are not windows: however deeply they are nested, the controls in them are direct
        // children of the panel.
        EXPECT_EQ(row.window->GetParent(), frame->MainPanel);
        if (row.label) {
            // The design's text; the mnemonic added to it shows only as an underline.
            EXPECT_EQ(wxControl::RemoveMnemonics(row.window->GetLabel()), wxString::FromUTF8(row.label));
        }
        // wxID_ANY is a request, not the resulting identifier: the toolkit assigns a negative one
        // of its own. So the sign is tested, not equality with -1.
        if (row.id == wxID_ANY) {
            EXPECT_LT(row.window->GetId(), 0);
        } else {
            EXPECT_EQ(row.window->GetId(), row.id);
        }
        // With a tabled width of 60, a control whose text needs 75 must have a minimum of 75, and
        // one that needs 40 must have 60. Rows with -1 set no width and are skipped.
        if (row.width != -1) {
            // The tabled width, or the control's natural width where that is wider.
            EXPECT_EQ(row.window->GetMinSize().GetWidth(), std::max(row.width, row.window->GetBestSize().GetWidth()));
        }
        // GetItem() looks only at a sizer's own items unless told to recurse, so the search starts
        // from the sizer that holds the control, not from the panel's outermost one.
        wxSizer* sizer = row.window->GetContainingSizer();
        ASSERT_NE(sizer, nullptr);
        wxSizerItem* item = sizer->GetItem(row.window);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetProportion(), row.proportion);
        // The whole flag value is compared, so an extra alignment or expand flag fails as well as
        // a missing one.
        EXPECT_EQ(item->GetFlag(), row.flags);
        EXPECT_EQ(item->GetBorder(), row.border);
    }
}

TEST_F(MainLayoutTest, ValuesAndRangesAreTheInitialOnes)
{
    struct SpinRow {
        const char* member;
        wxSpinCtrl* spin;
        int value, min, max;
    } spins[] = {
        {"TriggerTimeSpin", frame->TriggerTimeSpin, 600000, 10, 2147483647},
        {"StartEntrySpin", frame->StartEntrySpin, 1, 1, 300},
        {"ResetTimeSpin", frame->ResetTimeSpin, 900000, 0, 2147483647},
    };
    // The range is checked along with the value, since it limits what can be entered:
    // StartEntrySpin starts at 1 and accepts 1 to 300.
    for (const auto& row : spins) {
        SCOPED_TRACE(row.member);
        EXPECT_EQ(row.spin->GetValue(), row.value);
        EXPECT_EQ(row.spin->GetMin(), row.min);
        EXPECT_EQ(row.spin->GetMax(), row.max);
    }
    // Being two-state matters too: a third state would be one that GetValue() cannot express.
    for (wxCheckBox* box : {frame->BeepingCB, frame->ResetNowCB, frame->StopResetsCB, frame->ClearCountersCB}) {
        SCOPED_TRACE(box->GetLabel().utf8_str());
        EXPECT_FALSE(box->GetValue());
        EXPECT_FALSE(box->Is3State());
    }
    EXPECT_EQ(frame->WatchDogCB->GetCount(), 0u);
    EXPECT_TRUE(frame->WatchDogCB->GetValue().empty());
    // Its text can be typed into (style 0): Enter picks the watchdog whose name
    // starts with the letters typed.
    EXPECT_FALSE(frame->WatchDogCB->HasFlag(wxCB_READONLY));
    EXPECT_TRUE(frame->CommPortTC->GetValue().empty());
    EXPECT_TRUE(frame->CommPortTC->IsEditable());
    EXPECT_TRUE(frame->LogListBox->IsEmpty());
    // The table row for this list would accept more than 450 if its natural width were larger.
    // Here the minimum size must be exact, height included.
    EXPECT_EQ(frame->LogListBox->GetMinSize(), wxSize(450, 100));
    const wxFont font = frame->LogListBox->GetFont();
    EXPECT_EQ(font.GetFaceName(), "Courier New");
    // The size follows the platform's normal font, so it is compared with that font and not with a
    // fixed number.
    EXPECT_EQ(font.GetPointSize(), wxNORMAL_FONT->GetPointSize());
    EXPECT_EQ(font.GetWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(font.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(font.GetUnderlined());
}

TEST_F(MainLayoutTest, MenusCarryLabelsAcceleratorsAndHelp)
{
    wxMenuBar* bar = frame->MainMenuBar;
    ASSERT_EQ(frame->GetMenuBar(), bar);
    // Must hold before the menus are fetched by index 0 to 3 below.
    ASSERT_EQ(bar->GetMenuCount(), 4u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    // GetMenuLabelText() drops the mnemonic that GetMenuLabel() keeps, so this menu may have any
    // mnemonic or none, while the other three must match theirs exactly.
    EXPECT_EQ(bar->GetMenuLabelText(1), "Settings");
    EXPECT_EQ(bar->GetMenuLabel(2), "&View");
    EXPECT_EQ(bar->GetMenuLabel(3), "&Help");

    struct ItemRow {
        size_t menu;
        int id;
        const char* label;
        const char* help;
        int accelFlags;
        int accelKey;  // 0: no accelerator
    } items[] = {
        {0, 1000, "&Quit\tAlt+F4", "Quit the application", wxACCEL_ALT, WXK_F4},
        {1, 1001, "Watchdogs...", "", 0, 0},
        {1, 1002, "Options..", "", 0, 0},
        {2, 1019, "Overview\tCtrl+O", "Every watchdog at a glance", wxACCEL_CTRL, 'O'},
        {3, 1003, "&About\tF1", "Show info about this application", wxACCEL_NORMAL, WXK_F1},
    };
    // The counts add up to the five rows above. They catch an extra item, which looking up the
    // rows by identifier would miss.
    const size_t perMenu[] = {1, 2, 1, 1};
    for (size_t m = 0; m < 4; ++m)
        EXPECT_EQ(bar->GetMenu(m)->GetMenuItemCount(), perMenu[m]);
    for (const auto& row : items) {
        SCOPED_TRACE(row.label);
        wxMenuItem* item = bar->GetMenu(row.menu)->FindItem(row.id);
        ASSERT_NE(item, nullptr);
        // Stripping mnemonics removes the ampersand but keeps the tab and the shortcut text:
        // "&Quit\tAlt+F4" is compared as "Quit\tAlt+F4".
        EXPECT_EQ(wxStripMenuCodes(item->GetItemLabel(), wxStrip_Mnemonics),
                  wxStripMenuCodes(row.label, wxStrip_Mnemonics));
        EXPECT_EQ(item->GetHelp(), row.help);
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
        // GetAccel() parses the label's text after the tab into a new object that the caller owns,
        // or returns null when there is none. "Overview\tCtrl+O" gives the key 'O' with
        // wxACCEL_CTRL.
        wxAcceleratorEntry* accel = item->GetAccel();
        if (row.accelKey == 0) {
            EXPECT_EQ(accel, nullptr);
        } else {
            ASSERT_NE(accel, nullptr);
            EXPECT_EQ(accel->GetKeyCode(), row.accelKey);
            EXPECT_EQ(accel->GetFlags(), row.accelFlags);
        }
        // Deleting null is harmless, so rows without an accelerator need no branch.
        delete accel;
    }
}

TEST_F(MainLayoutTest, StatusBarHasThreeEmptyEqualFieldsAndToolbarIsEmpty)
{
    wxStatusBar* bar = frame->MainStatusBar;
    ASSERT_EQ(frame->GetStatusBar(), bar);
    ASSERT_EQ(bar->GetFieldsCount(), 3);
    EXPECT_TRUE(bar->HasFlag(wxSTB_SIZEGRIP));
    wxRect first;
    ASSERT_TRUE(bar->GetFieldRect(0, first));
    // Without this, three fields of zero width would pass as equal.
    EXPECT_GT(first.width, 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(bar->GetStatusText(i).empty());
        wxRect field;
        ASSERT_TRUE(bar->GetFieldRect(i, field));
        // A width that does not divide by three leaves a pixel or so over, as 400 does with 133,
        // 133 and 134, hence the tolerance of 2.
        EXPECT_NEAR(field.width, first.width, 2) << "field " << i;
    }

    EXPECT_EQ(frame->MainToolBar->GetToolsCount(), 0u);
    // The toolbar is an ordinary item of the frame's sizer, not the one the frame manages itself,
    // so GetToolBar() must not return it.
    EXPECT_NE(frame->GetToolBar(), frame->MainToolBar);
    wxSizerItem* toolItem = frame->GetSizer()->GetItem(frame->MainToolBar);
    ASSERT_NE(toolItem, nullptr);
    EXPECT_EQ(toolItem->GetFlag(), wxEXPAND);
    EXPECT_EQ(toolItem->GetBorder(), 5);
}

TEST_F(MainLayoutTest, EachEventReachesItsHandlerWhichLetsItGoOn)
{
    struct Source {
        const char* handler;
        wxEventType type;
        wxWindow* control;  // nullptr: a menu item of the frame
        int menuId;
    };
    const Source sources[] = {
        {"OnQuit", wxEVT_MENU, nullptr, 1000},
        {"WatchdogsSettingsMIOnClick", wxEVT_MENU, nullptr, 1001},
        {"miOptionsMIOnClick", wxEVT_MENU, nullptr, 1002},
        {"OverviewMIOnClick", wxEVT_MENU, nullptr, 1019},
        {"OnAbout", wxEVT_MENU, nullptr, 1003},
        {"WatchDogCBOnCombobox", wxEVT_COMBOBOX, frame->WatchDogCB, 0},
        {"ConnectWDButtonOnClick", wxEVT_BUTTON, frame->ConnectWDButton, 0},
        {"DisconnectButtonOnClick", wxEVT_BUTTON, frame->DisconnectButton, 0},
        {"GetWDInfoOnClick", wxEVT_BUTTON, frame->GetWDInfo, 0},
        {"GetLogButtonOnClick", wxEVT_BUTTON, frame->GetLogButton, 0},
        {"ClearLogButtonOnClick", wxEVT_BUTTON, frame->ClearLogButton, 0},
        {"SetSettingsButtonOnClick", wxEVT_BUTTON, frame->SetSettingsButton, 0},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.handler);
        frame->calls.clear();
        // A menu item is not a window, so its event goes to the frame and is told apart by its
        // identifier. A control's event starts at the control, as a real click would.
        wxWindow* target = source.control ? source.control : frame;
        wxCommandEvent event(source.type, source.control ? source.control->GetId() : source.menuId);
        event.SetEventObject(target);
        // Nothing else handles these, so an event let through is reported unhandled.
        EXPECT_FALSE(target->ProcessWindowEvent(event));
        // An ASSERT, because calls[0] is read next. Two entries would mean that a second handler
        // also ran for the same event.
        ASSERT_EQ(frame->calls.size(), 1u);
        EXPECT_EQ(frame->calls[0].handler, source.handler);
        EXPECT_TRUE(frame->calls[0].skipped);
    }
}

TEST_F(MainLayoutTest, CloseEventReachesOnCloseAndTheWindowCloses)
{
    // Sent by hand to the frame, so the path is the one a close request takes: OnClose first, then
    // the toolkit's default if the event was skipped.
    wxCloseEvent event(wxEVT_CLOSE_WINDOW, frame->GetId());
    event.SetEventObject(frame);
    event.SetCanVeto(true);
    frame->ProcessWindowEvent(event);
    // The frame can still be read here because closing only schedules its deletion, which happens
    // in TearDown's idle processing.
    ASSERT_EQ(frame->calls.size(), 1u);
    EXPECT_EQ(frame->calls[0].handler, "OnClose");
    EXPECT_TRUE(frame->calls[0].skipped);
    // The toolkit's default close handling ran after the skip.
    EXPECT_TRUE(wxPendingDelete.Member(frame));
}

}  // namespace
