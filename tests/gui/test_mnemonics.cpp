// The keyboard's way into every window: each button, check box, radio button,
// menu title and menu item underlines a key of its own, and the texts shown
// stay the design's, word for word.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/window.h>

#include "MainFrameProbe.h"
#include "MaintenanceDialog.h"
#include "Mnemonics.h"
#include "Options.h"
#include "Overview.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WDSettingsDialog.h"
#include "WatchdogClass.h"
#include "WindowTestSupport.h"

namespace {

// A doubled ampersand stands for a literal one and gives no key, and neither does an ampersand
// with nothing after it. Keys come back in lower case and in label order, so "&Fish && &Chips"
// gives f, then c.
TEST(MnemonicKeysTest, TheKeyIsTheOneAfterASingleAmpersand)
{
    const struct {
        const char* label;
        std::vector<wxUniChar> keys;
    } cases[] = {
        {"Connect", {}},
        {"&Connect", {'c'}},
        {"Se&t settings", {'t'}},
        {"Fish && chips", {}},
        {"&Fish && &Chips", {'f', 'c'}},
        {"trailing&", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MnemonicKeys(c.label), c.keys);
    }
}

// Every window test runs on a shown main frame whose settings file holds one watchdog. The frame
// is also the parent of the windows the tests open.
class MnemonicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsText settings;
        settings.Option("PeriodicWDInfoRequest=0").Watchdog("one", "127.0.0.1", 9);
        // The file has to be on disk before the frame is built, because the frame receives only
        // the path prefix that this name begins with.
        WriteAll(dir.Path() + "/sentrovaSettings.ini", settings.Text());
        frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
        MainFrame = frame;
        frame->Show();
        // The list fills while events are pumped. A failed assertion here also keeps the test body
        // from running on a half-ready frame.
        ASSERT_TRUE(PumpUntil([&] { return frame->WatchDogCB->GetCount() == 1; }));
    }
    void TearDown() override
    {
        TOverviewDlg::CloseOverview();
        frame->Destroy();
        // Destroy() only queues a top-level window for deletion, so events are pumped until both
        // global pointers are null and the next test starts without leftovers.
        PumpUntil([] { return MainFrame == nullptr && TOverviewDlg::Instance() == nullptr; });
    }

    TempDir dir;
    // wxWidgets frees the frame after Destroy(); it must not be deleted here.
    TestFrame* frame = nullptr;
};

TEST_F(MnemonicsTest, TheMainWindowKeepsItsLabelsAndUnderlinesADistinctKeyInEach)
{
    // The vectors are compared whole, so a changed order or an extra label fails as well as a
    // changed text.
    EXPECT_EQ(ShownLabels(frame),
              (std::vector<std::string>{"Connect", "Disconnect", "Get information", "Get Log", "Clear", "Beeping",
                                        "Reset It now", "Stop Resets", "Clear Counters", "Set settings"}));
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    std::vector<std::string> menus;
    for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
        menus.push_back(LabelUtf8(bar->GetMenuLabelText(m)));
        // Items are indented by two blanks, which keeps them apart from the menu titles in one
        // flat list.
        for (const wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
            menus.push_back("  " + LabelUtf8(item->GetItemLabelText()));
    }
    EXPECT_EQ(menus, (std::vector<std::string>{"File", "  Quit", "Settings", "  Watchdogs...", "  Options..", "View",
                                               "  Overview", "Help", "  About"}));
    ExpectDistinctMnemonics(frame);
}

TEST_F(MnemonicsTest, TheOptionsWindowKeepsItsLabelsAndUnderlinesADistinctKeyInEach)
{
    auto* options = new TOptionsDlg(frame);
    // The disabled pages' boxes too: the pages may be enabled one day.
    EXPECT_EQ(ShownLabels(options),
              (std::vector<std::string>{"Print info messages ", "Show Received Bytes on Terminal",
                                        "Show Sended Bytes on Terminal", "Show Received Text on Terminal",
                                        "Simulate device presence", "Write Bin file on flashing",
                                        "Periodic WD Info Request every", "Reconnect automatically",
                                        "Desktop notifications from the Overview", "Save", "Close"}));
    ExpectDistinctMnemonics(options);
    options->Destroy();
}

TEST_F(MnemonicsTest, TheWatchdogsDialogKeepsItsLabelsAndUnderlinesADistinctKeyInEach)
{
    // Owned by the test, so it is gone before TearDown destroys its parent, which would otherwise
    // delete it a second time.
    auto dialog = std::make_unique<WDSSetDlg>(frame);
    EXPECT_EQ(ShownLabels(dialog.get()),
              (std::vector<std::string>{"New", "Copy", "Delete", "Update WD", "Save", "Close"}));
    ExpectDistinctMnemonics(dialog.get());
}

TEST_F(MnemonicsTest, TheOverviewAndItsMaintenanceDialogUnderlineADistinctKeyInEachLabel)
{
    auto* window = new TOverviewDlg(frame, *frame);
    window->Show();
    const std::vector<std::string> shown = ShownLabels(window);
    // Only the presence of these four is checked; further labels in the window do not fail the
    // test.
    for (const char* label : {"Refresh", "Maintenance\u2026", "Acknowledge", "Close"})
        EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
    ExpectDistinctMnemonics(window);

    // Being on the stack, the dialog is destroyed when the test returns, ahead of its parent
    // window, which is left to TearDown.
    TMaintenanceDlg maintenance(window, 2, "one");
    EXPECT_EQ(ShownLabels(&maintenance),
              (std::vector<std::string>{"30 min", "1 h", "2 h", "4 h", "Until", "Cancel", "Stop resets"}));
    ExpectDistinctMnemonics(&maintenance);
}

}  // namespace
