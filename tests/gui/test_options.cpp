// The Options window against a settings file in a temporary directory: filled
// from the settings object, changes taken over at once, written only by Save.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include "Config.h"
#include "Options.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WatchdogClass.h"
#include "WindowTestSupport.h"

namespace {

// Opens up the dialog's controls for the tests and replaces its report of a failed save with an
// entry in a list. It has no parent window, so nothing else destroys it along with itself: the
// fixture has to.
class OptionsProbe : public TOptionsDlg {
public:
    OptionsProbe() : TOptionsDlg(nullptr) {}

    using TOptionsDlg::BootloaderPanel;
    using TOptionsDlg::CloseButton;
    using TOptionsDlg::CommonPanel;
    using TOptionsDlg::ConnectionDelaySpin;
    using TOptionsDlg::DebuggingPanel;
    using TOptionsDlg::InfoMsgsCB;
    using TOptionsDlg::LostAfterSpin;
    using TOptionsDlg::OptionsNotebook;
    using TOptionsDlg::PeriodicWDInfoRequestCB;
    using TOptionsDlg::ReconnectCB;
    using TOptionsDlg::SaveButton;
    using TOptionsDlg::TimersPanel;
    using TOptionsDlg::TmpReqDelaySpin;

    // Paths in the order they were reported; empty as long as no save has reported a failure.
    std::vector<wxString> failures;


protected:
    void ReportSaveFailure(const wxString& path) override { failures.push_back(path); }
};

// Sets up the two globals the window works with. Watchdogs exists for every test, while Config is
// left to the test, which picks the file text through LoadConfig or runs without settings.
class OptionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        Watchdogs = new TWatchdog;
    }

    void TearDown() override
    {
        // The windows go before Config, since their controls write straight into it. Destroy()
        // only queues them; the idle call below carries out the deletion.
        for (OptionsProbe* window : windows)
            window->Destroy();
        wxTheApp->ProcessIdle();
        // Config may still be null here, which delete accepts. Resetting both pointers keeps the
        // next test from seeing freed objects.
        delete Config;
        Config = nullptr;
        delete Watchdogs;
        Watchdogs = nullptr;
    }

    wxString FilePath() const { return dir + "/sentrovaSettings.ini"; }

    // Empty text means that no file is written at all, not an empty one. The old Config is
    // overwritten without being deleted, so a test that loads twice must delete it first.
    void LoadConfig(const std::string& fileText)
    {
        if (!fileText.empty()) {
            // The stream lives only in this block, so the text is flushed and the file closed
            // before TConfig is built.
            std::ofstream out(FilePath().utf8_str().data());
            out << fileText;
        }
        Config = new TConfig("Settings.ini", dir + "/sentrova");
    }

    // Call it after LoadConfig, as the controls are filled when the window is built. Each window
    // is remembered for TearDown; a test whose window destroys itself must take it off the list.
    OptionsProbe* Open()
    {
        windows.push_back(new OptionsProbe);
        return windows.back();
    }

    TempDir scratch;
    wxString dir;
    std::vector<OptionsProbe*> windows;
};

// The option values differ from those used without a file (42 against 10, 250 against 100, 5
// against 2), so a value that was not read shows up.
const std::string storedFile = SettingsText()
                                   .Option("PeriodicWDInfoRequest=1")
                                   .Option("PeriodicWDInfoRequestTimer=42")
                                   .Option("ConnectDelay=250")
                                   .Option("ReconnectAutomatically=1")
                                   .Option("LostAfter=5")
                                   .Watchdog("Gateway", "10.0.0.2", 502)
                                   .Text();

TEST_F(OptionsTest, OpensOnTheTimersPageFilledFromTheSettings)
{
    // The last two cases lie just outside the range 1 to 100. Both fall back to the default 2 and
    // are not moved to the nearest bound: 101 gives 2, not 100.
    struct Case {
        const char* what;
        std::string file;
        bool periodic;
        int period, delay;
        bool reconnect;
        int lostAfter;
    } cases[] = {
        {"no settings file", "", false, 10, 100, false, 2},
        {"stored options", storedFile, true, 42, 250, true, 5},
        {"lost after out of range", SettingsText().Option("LostAfter=0").Text(), false, 10, 100, false, 2},
        {"lost after past its bound", SettingsText().Option("LostAfter=101").Text(), false, 10, 100, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Frees the settings of the previous round; in the first round the pointer is null.
        delete Config;
        // LoadConfig writes nothing for an empty text, so a file left by an earlier round would
        // otherwise be read in such a case.
        if (wxFileName::FileExists(FilePath()))
            wxRemoveFile(FilePath());
        LoadConfig(c.file);
        OptionsProbe* window = Open();
        EXPECT_EQ(window->PeriodicWDInfoRequestCB->GetValue(), c.periodic);
        EXPECT_EQ(window->TmpReqDelaySpin->GetValue(), c.period);
        EXPECT_EQ(window->ConnectionDelaySpin->GetValue(), c.delay);
        EXPECT_EQ(window->ReconnectCB->GetValue(), c.reconnect);
        EXPECT_EQ(window->LostAfterSpin->GetValue(), c.lostAfter);
        ASSERT_EQ(window->OptionsNotebook->GetPageCount(), 4u);
        // Pages count from 0, so 3 is the last of the four.
        EXPECT_EQ(window->OptionsNotebook->GetSelection(), 3);
        EXPECT_EQ(window->OptionsNotebook->GetPage(3), window->TimersPanel);
    }
}

// LoadConfig is not called, so Config stays null and the controls show what they were created
// with. The period is 5 here, whereas settings without a file give 10.
TEST_F(OptionsTest, WithoutSettingsTheControlsKeepTheirCreationValues)
{
    OptionsProbe* window = Open();
    EXPECT_FALSE(window->PeriodicWDInfoRequestCB->GetValue());
    EXPECT_EQ(window->TmpReqDelaySpin->GetValue(), 5);
    EXPECT_EQ(window->TmpReqDelaySpin->GetMin(), 1);
    EXPECT_EQ(window->TmpReqDelaySpin->GetMax(), 600);
    EXPECT_EQ(window->ConnectionDelaySpin->GetValue(), 100);
    EXPECT_EQ(window->ConnectionDelaySpin->GetMin(), 0);
    EXPECT_EQ(window->ConnectionDelaySpin->GetMax(), 65535);
    EXPECT_EQ(window->LostAfterSpin->GetValue(), 2);
    EXPECT_EQ(window->LostAfterSpin->GetMin(), 1);
    EXPECT_EQ(window->LostAfterSpin->GetMax(), 100);
    EXPECT_FALSE(window->ReconnectCB->GetValue());
    EXPECT_EQ(window->ReconnectCB->GetLabelText(), "Reconnect automatically");
    EXPECT_EQ(window->ReconnectCB->GetParent(), window->TimersPanel);
    // Sizers assign positions only during layout; without this call the two controls could not be
    // compared by height.
    window->Layout();
    EXPECT_GT(window->ReconnectCB->GetPosition().y, window->ConnectionDelaySpin->GetPosition().y)
        << "below the connection delay";
    // Nothing to save to: no report either.
    Click(window->SaveButton);
    EXPECT_TRUE(window->failures.empty());
}

TEST_F(OptionsTest, EachChangeGoesIntoTheSettingsAtOnceButNotIntoTheFile)
{
    LoadConfig(storedFile);
    OptionsProbe* window = Open();
    // The stored value is 1, so clearing the box first is a real change, and setting it again
    // checks the other direction.
    SetCheck(window->PeriodicWDInfoRequestCB, false);
    EXPECT_FALSE(Config->PeriodicWDInfoRequest);
    SetCheck(window->PeriodicWDInfoRequestCB, true);
    EXPECT_TRUE(Config->PeriodicWDInfoRequest);
    SetSpin(window->TmpReqDelaySpin, 3);
    EXPECT_EQ(Config->PeriodicWDInfoRequestTimer, 3u);
    SetSpin(window->ConnectionDelaySpin, 777);
    EXPECT_EQ(Config->ConnectDelay.load(), 777u);
    SetCheck(window->ReconnectCB, false);
    EXPECT_FALSE(Config->ReconnectAutomatically);
    SetCheck(window->ReconnectCB, true);
    EXPECT_TRUE(Config->ReconnectAutomatically);
    SetSpin(window->LostAfterSpin, 3);
    EXPECT_EQ(Config->LostAfter, 3u);

    // A second reader takes the values from disk, independent of Config. Memory now holds 3 and
    // 777 while the file must still hold 42 and 250; the default -1 keeps a missing key from
    // passing.
    wxFileConfig file(wxEmptyString, wxEmptyString, FilePath(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(file.Read("Options/PeriodicWDInfoRequestTimer", -1L), 42);
    EXPECT_EQ(file.Read("Options/ConnectDelay", -1L), 250);
}

TEST_F(OptionsTest, SaveWritesTheOptionsAndLeavesTheWatchdogGroups)
{
    LoadConfig(storedFile);
    // A save that also wrote the watchdog groups would put this name into the file, where
    // "Gateway" is expected below.
    Watchdogs->SetName(0, "Renamed in memory");
    OptionsProbe* window = Open();
    SetCheck(window->PeriodicWDInfoRequestCB, false);
    SetSpin(window->TmpReqDelaySpin, 7);
    SetSpin(window->ConnectionDelaySpin, 30);
    SetCheck(window->ReconnectCB, false);
    SetSpin(window->LostAfterSpin, 4);
    Click(window->SaveButton);
    EXPECT_TRUE(window->failures.empty());
    // Saving leaves the window open: it is not queued for deletion.
    EXPECT_FALSE(wxPendingDelete.Member(window));

    wxFileConfig file(wxEmptyString, wxEmptyString, FilePath(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(file.Read("Options/PeriodicWDInfoRequest", -1L), 0);
    EXPECT_EQ(file.Read("Options/PeriodicWDInfoRequestTimer", -1L), 7);
    EXPECT_EQ(file.Read("Options/ConnectDelay", -1L), 30);
    EXPECT_EQ(file.Read("Options/ReconnectAutomatically", -1L), 0);
    EXPECT_EQ(file.Read("Options/LostAfter", -1L), 4);
    EXPECT_EQ(file.Read("Watchdogs/Count", -1L), 1);
    EXPECT_EQ(file.Read("Watchdog0/Name", wxString()), "Gateway");
    EXPECT_EQ(file.Read("Watchdog0/Port", -1L), 502);
}

TEST_F(OptionsTest, SaveThatCannotWriteTheFileIsReportedWithItsPath)
{
    // The directory "missing" is never created, so the file cannot be written. LoadConfig has a
    // fixed prefix, hence the direct construction.
    Config = new TConfig("Settings.ini", dir + "/missing/sentrova");
    OptionsProbe* window = Open();
    Click(window->SaveButton);
    // Stops the test on an empty list, before the first element is read.
    ASSERT_EQ(window->failures.size(), 1u);
    EXPECT_EQ(window->failures[0], dir + "/missing/sentrovaSettings.ini");
}

TEST_F(OptionsTest, TheThreeFurtherPagesStayDisabledWhenSelected)
{
    LoadConfig(storedFile);
    OptionsProbe* window = Open();
    window->Show();
    const char* const titles[] = {"Common", "Debugging", "Bootloader", "Timers"};
    wxWindow* const pages[] = {window->CommonPanel, window->DebuggingPanel, window->BootloaderPanel,
                               window->TimersPanel};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_EQ(window->OptionsNotebook->GetPageText(i), titles[i]);
        EXPECT_EQ(window->OptionsNotebook->GetPage(i), pages[i]);
        window->OptionsNotebook->SetSelection(i);
        EXPECT_TRUE(pages[i]->IsShown());
        // Only the Timers page, index 3, is enabled. IsEnabled() also takes the parents into
        // account, so the controls on a disabled page report false too.
        EXPECT_EQ(pages[i]->IsEnabled(), i == 3);
        for (wxWindow* child : pages[i]->GetChildren())
            EXPECT_EQ(child->IsEnabled(), i == 3);
    }
    // A click on an inert box changes no option.
    SetCheck(window->InfoMsgsCB, true);
    EXPECT_TRUE(Config->PeriodicWDInfoRequest);
    EXPECT_EQ(Config->PeriodicWDInfoRequestTimer, 42u);
    EXPECT_EQ(Config->ConnectDelay.load(), 250u);
}

TEST_F(OptionsTest, SaveInOneWindowWritesWhatAnotherChanged)
{
    LoadConfig(storedFile);
    OptionsProbe* first = Open();
    OptionsProbe* second = Open();
    SetSpin(second->ConnectionDelaySpin, 500);
    Click(first->SaveButton);
    // The first window still shows 250, yet the file gets 500: Save writes what Config holds, not
    // what the controls of its own window show.
    EXPECT_EQ(first->ConnectionDelaySpin->GetValue(), 250);

    wxFileConfig file(wxEmptyString, wxEmptyString, FilePath(), wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    EXPECT_EQ(file.Read("Options/ConnectDelay", -1L), 500);
}

TEST_F(OptionsTest, CloseDestroysTheWindowAndKeepsTheChanges)
{
    LoadConfig(storedFile);
    OptionsProbe* window = Open();
    SetSpin(window->TmpReqDelaySpin, 3);
    Click(window->CloseButton);
    // Close only queues the window, so the pointer is still valid at this point.
    EXPECT_TRUE(wxPendingDelete.Member(window));
    // The idle call below frees the window; left in the list, it would be destroyed again by
    // TearDown.
    windows.clear();
    wxTheApp->ProcessIdle();
    // Find compares addresses only and does not touch the freed window.
    EXPECT_EQ(wxTopLevelWindows.Find(window), nullptr);
    EXPECT_EQ(Config->PeriodicWDInfoRequestTimer, 3u);
}

}  // namespace
