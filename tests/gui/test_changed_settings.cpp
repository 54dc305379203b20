// The windows and the command line on one settings file: the window loads
// what `sentrova-cli add` wrote, and its Save after an outside change asks
// (reload, overwrite, cancel) and does what the answer says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>

#include "Config.h"
#include "MainFrameProbe.h"
#include "Options.h"
#include "ProgramRun.h"
#include "SettingsText.h"
#include "TempFiles.h"
#include "WDSettingsDialog.h"
#include "WatchdogClass.h"
#include "WindowTestSupport.h"

namespace {

// The operator, as the test plays it: gives `answer` and counts the questions.
struct Operator {
    TChangedFileAnswer answer = TChangedFileAnswer::Cancel;
    int questions = 0;
    std::vector<wxString> failures;
};

class DialogProbe : public WDSSetDlg {
public:
    explicit DialogProbe(Operator& op) : WDSSetDlg(nullptr), op(op) {}
    using WDSSetDlg::EditMarks;
    using WDSSetDlg::NewWDButton;
    using WDSSetDlg::UpdateWDButton;
    using WDSSetDlg::WDNameTC;
    using WDSSetDlg::WDSettingsSaveButton;
    using WDSSetDlg::WDsListBox;

    std::vector<std::string> Rows() const
    {
        std::vector<std::string> rows;
        for (long i = 0; i < WDsListBox->GetItemCount(); ++i)
            rows.push_back(std::string(WDsListBox->GetItemText(i).utf8_str()));
        return rows;
    }

protected:
    TChangedFileAnswer AskAboutChangedFile(const wxString&) override
    {
        ++op.questions;
        return op.answer;
    }
    void ReportSaveFailure(const wxString& path) override { op.failures.push_back(path); }

private:
    Operator& op;
};

class OptionsProbe : public TOptionsDlg {
public:
    explicit OptionsProbe(Operator& op) : TOptionsDlg(nullptr), op(op) {}
    using TOptionsDlg::ConnectionDelaySpin;
    using TOptionsDlg::SaveButton;

    void SpinDelay(int value) { SetSpin(ConnectionDelaySpin, value); }

protected:
    TChangedFileAnswer AskAboutChangedFile(const wxString&) override
    {
        ++op.questions;
        return op.answer;
    }
    void ReportSaveFailure(const wxString& path) override { op.failures.push_back(path); }

private:
    Operator& op;
};

std::vector<std::string> ListNames()
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < Watchdogs->GetCount(); ++i)
        names.push_back(Watchdogs->GetName(i));
    return names;
}

class ChangedFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = dir.Path() + "/sentrovaSettings.ini";
        Cli({"add", "Lab A", "127.0.0.1:4000"});
        Cli({"add", "Lab B", "127.0.0.1:4001"});
        Watchdogs = new TWatchdog;
        Config = new TConfig("", wxString::FromUTF8(settings));
    }

    void TearDown() override
    {
        if (dialog != nullptr)
            dialog->Destroy();
        if (options != nullptr)
            options->Destroy();
        wxTheApp->ProcessIdle();
        delete Config;
        Config = nullptr;
        delete Watchdogs;
        Watchdogs = nullptr;
    }

    void Cli(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--config", settings});
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // The window adds an entry it has not saved yet; meanwhile the command
    // line adds one to the file.
    void ChangeBothSides()
    {
        dialog = new DialogProbe(op);
        Click(dialog->NewWDButton);
        Cli({"add", "Outside", "10.0.0.9:4009"});
        outsideBytes = ReadAll(settings);
    }

    TempDir dir;
    std::string settings;
    std::string outsideBytes;
    Operator op;
    DialogProbe* dialog = nullptr;
    OptionsProbe* options = nullptr;
};

const std::string kTwoEntries = SettingsText{{"Lab A", "127.0.0.1", 4000}, {"Lab B", "127.0.0.1", 4001}}.Text();
// The two and the window's new entry, never saved with an address or port.
const std::string kWithNewEntry =
    SettingsText{{"Lab A", "127.0.0.1", 4000}, {"Lab B", "127.0.0.1", 4001}, {"New Watchdog", "", "4294967295"}}
        .Text();

TEST_F(ChangedFileTest, AnUnchangedFileIsSavedWithoutAQuestion)
{
    dialog = new DialogProbe(op);
    Click(dialog->NewWDButton);
    // Rewritten with the same bytes and a new time: not a change.
    WriteAll(settings, ReadAll(settings));
    const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, settings.c_str(), later, 0), 0);
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 0);
    EXPECT_TRUE(op.failures.empty());
    EXPECT_EQ(ReadAll(settings), kWithNewEntry);
    EXPECT_EQ(ReadAll(settings + ".bak"), kTwoEntries);
}

TEST_F(ChangedFileTest, CancelWritesNothingAndKeepsTheWindowsChanges)
{
    ChangeBothSides();
    op.answer = TChangedFileAnswer::Cancel;
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_EQ(ReadAll(settings), outsideBytes);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Lab A", "Lab B", "New Watchdog"}));
    EXPECT_EQ(dialog->Rows(), ListNames());
    // Still changed: the next Save asks again.
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 2);
    EXPECT_EQ(ReadAll(settings), outsideBytes);
    EXPECT_TRUE(op.failures.empty());
}

TEST_F(ChangedFileTest, OverwriteWritesTheWindowsListAndKeepsTheOtherAsBak)
{
    ChangeBothSides();
    op.answer = TChangedFileAnswer::Overwrite;
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_TRUE(op.failures.empty());
    EXPECT_EQ(ReadAll(settings), kWithNewEntry);
    EXPECT_EQ(ReadAll(settings + ".bak"), outsideBytes);
    // What it wrote is what it knows: the next Save does not ask.
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 1);
}

TEST_F(ChangedFileTest, ReloadTakesTheFileAndDropsTheWindowsChanges)
{
    ChangeBothSides();
    TWDGData* const first = Watchdogs->GetWDGData(0);
    // A field typed into but not applied is dropped with the rest.
    dialog->WDNameTC->SetValue("typed");
    op.answer = TChangedFileAnswer::Reload;
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_TRUE(op.failures.empty());
    EXPECT_EQ(ReadAll(settings), outsideBytes);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Lab A", "Lab B", "Outside"}));
    EXPECT_EQ(dialog->Rows(), ListNames());
    EXPECT_STREQ(Watchdogs->GetAddress(2), "10.0.0.9");
    EXPECT_EQ(Watchdogs->GetPort(2), 4009u);
    // An entry the reload did not change keeps its status record.
    EXPECT_EQ(Watchdogs->GetWDGData(0), first);
    EXPECT_EQ(dialog->EditMarks, 0);
    EXPECT_TRUE(dialog->WDNameTC->GetValue().empty());
    // Update writes nothing until a row is selected again.
    Click(dialog->UpdateWDButton);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Lab A", "Lab B", "Outside"}));
    // The file is now the one seen: the next Save writes without asking.
    Click(dialog->WDSettingsSaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_EQ(ReadAll(settings), outsideBytes);
}

TEST_F(ChangedFileTest, OptionsSaveAsksTooAndReloadShowsTheFilesValues)
{
    Cli({"add", "Outside", "10.0.0.1:80"});
    options = new OptionsProbe(op);
    options->SpinDelay(250);
    EXPECT_EQ(Config->ConnectDelay.load(), 250u);
    op.answer = TChangedFileAnswer::Reload;
    Click(options->SaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_EQ(Config->ConnectDelay.load(), 100u);
    EXPECT_EQ(options->ConnectionDelaySpin->GetValue(), 100);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Lab A", "Lab B", "Outside"}));
    EXPECT_EQ(ReadAll(settings).find("ConnectDelay"), std::string::npos);

    options->SpinDelay(300);
    Click(options->SaveButton);
    EXPECT_EQ(op.questions, 1);
    EXPECT_TRUE(op.failures.empty());
    const std::string text = ReadAll(settings);
    EXPECT_NE(text.find("ConnectDelay=300\n"), std::string::npos);
    EXPECT_NE(text.find("Name=Outside\n"), std::string::npos);
}

// The main window started on a file the command line wrote lists its entries.
TEST(ChangedFileWindow, TheWindowLoadsAFileWrittenByAdd)
{
    TempDir dir;
    const std::string settings = dir.Path() + "/sentrovaSettings.ini";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"add", "Pumpe S\xC3\xBC" "d", "192.168.1.10:8080"},
          std::vector<std::string>{"add", "Rack $HOME", "[fd00::1]:502"}}) {
        std::vector<std::string> full = {"--config", settings};
        full.insert(full.end(), args.begin(), args.end());
        const ProgramResult r = RunProgram(SENTROVA_CLI_PATH, full);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    TestFrame* frame = new TestFrame(nullptr, dir.Path() + "/sentrova");
    MainFrame = frame;
    frame->GetMainTimer()->Stop();
    wxTimerEvent tick(*frame->GetMainTimer());
    frame->ProcessWindowEvent(tick);

    ASSERT_EQ(std::string(Config->FilePath.utf8_str()), settings);
    ASSERT_EQ(frame->WatchDogCB->GetCount(), 2u);
    EXPECT_EQ(std::string(frame->WatchDogCB->GetString(0).utf8_str()), "Pumpe S\xC3\xBC" "d");
    EXPECT_EQ(std::string(frame->WatchDogCB->GetString(1).utf8_str()), "Rack $HOME");
    EXPECT_STREQ(Watchdogs->GetAddress(0), "192.168.1.10");
    EXPECT_EQ(Watchdogs->GetPort(0), 8080u);
    EXPECT_STREQ(Watchdogs->GetAddress(1), "fd00::1");
    EXPECT_EQ(Watchdogs->GetPort(1), 502u);

    frame->Destroy();
    EXPECT_TRUE(PumpUntil([] { return MainFrame == nullptr; }));
}

}  // namespace
