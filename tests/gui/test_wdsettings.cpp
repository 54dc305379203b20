// The watchdog list dialog against a real list and a settings file in a
// temporary directory, driven by the events its controls send.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/fileconf.h>
#include <wx/filename.h>

#include "Config.h"
#include "SettingsSave.h"
#include "TempFiles.h"
#include "WDSettingsDialog.h"
#include "WatchdogClass.h"
#include "WindowTestSupport.h"

namespace {

// The probe drives the real dialog: the using-declarations make its inherited members public to
// the tests, and the two overridden hooks record what would be reported, so a test can count the
// reports and compare their text. No parent window is needed.
class DialogProbe : public WDSSetDlg {
public:
    DialogProbe() : WDSSetDlg(nullptr) {}

    using WDSSetDlg::AddressChanged;
    using WDSSetDlg::CopyWDButton;
    using WDSSetDlg::CurrentWDIDTC;
    using WDSSetDlg::DeleteWDButton;
    using WDSSetDlg::EditMarks;
    using WDSSetDlg::FirstSelectedRow;
    using WDSSetDlg::NameChanged;
    using WDSSetDlg::NewWDButton;
    using WDSSetDlg::PortChanged;
    using WDSSetDlg::SelectedWD;
    using WDSSetDlg::UpdateWDButton;
    using WDSSetDlg::WDNameTC;
    using WDSSetDlg::WDServerAddressTC;
    using WDSSetDlg::WDServerPortTC;
    using WDSSetDlg::WDSettingsCloseButton;
    using WDSSetDlg::WDSettingsSaveButton;
    using WDSSetDlg::WDsListBox;

    std::vector<wxString> failures;
    std::vector<wxString> refusedAddresses;

    // Clears every row before selecting one, so exactly one row ends up selected, and choosing the
    // row that is already selected is still a change from unselected to selected.
    void Select(long row)
    {
        for (long i = 0; i < WDsListBox->GetItemCount(); ++i)
            WDsListBox->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        WDsListBox->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    std::vector<wxString> Rows() const
    {
        std::vector<wxString> rows;
        for (long i = 0; i < WDsListBox->GetItemCount(); ++i)
            rows.push_back(WDsListBox->GetItemText(i));
        return rows;
    }

protected:
    void ReportSaveFailure(const wxString& path) override { failures.push_back(path); }
    void ReportRefusedAddress(const wxString& why) override { refusedAddresses.push_back(why); }
};

// One watchdog as the tests write it down, used both to fill the list and as the expected value. A
// port of WD_PORT_UNSET stands for an entry whose port was never set.
struct Entry {
    std::string name, address;
    uint32_t port;
};

// The dialog is given neither list nor settings; it works on the globals Watchdogs and Config. The
// fixture therefore builds fresh ones for each test before the dialog, and tears them down in the
// opposite order.
class WDSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        dir = scratch.Path();
        // The list has to exist before the settings object, because constructing TConfig fills
        // Watchdogs from the file when there is one.
        Watchdogs = new TWatchdog;
        // The second argument is a prefix, not a directory: the file becomes
        // dir/sentrovaSettings.ini.
        Config = new TConfig("Settings.ini", dir + "/sentrova");
        for (const Entry& e : initial) {
            const int index = Watchdogs->Add(e.name.c_str());
            ASSERT_GE(index, 0);
            Watchdogs->SetAddress(index, e.address.c_str());
            // An unset port is left alone rather than written, so the entry keeps the state Add
            // gave it.
            if (e.port != WD_PORT_UNSET)
                Watchdogs->SetPort(index, e.port);
        }
        // Without this the entries added above would count as unsaved changes, and the closing
        // test expects no question before its first edit.
        NoteListAsSaved();  // as the main window does once the file is read
        dialog = std::make_unique<DialogProbe>();
    }

    void TearDown() override
    {
        // The dialog goes first, while the list and settings it works on still exist.
        dialog.reset();
        delete Config;
        Config = nullptr;
        delete Watchdogs;
        Watchdogs = nullptr;
    }

    static Entry At(uint32_t index)
    {
        return {Watchdogs->GetName(index) ? Watchdogs->GetName(index) : "<none>",
                Watchdogs->GetAddress(index) ? Watchdogs->GetAddress(index) : "<none>", Watchdogs->GetPort(index)};
    }

    static void ExpectEntry(uint32_t index, const Entry& expected)
    {
        const Entry actual = At(index);
        EXPECT_EQ(actual.name, expected.name) << "entry " << index;
        EXPECT_EQ(actual.address, expected.address) << "entry " << index;
        EXPECT_EQ(actual.port, expected.port) << "entry " << index;
    }

    // The literal is split before the "d" because a hex escape takes every hex digit that follows,
    // and "d" is one. The two bytes are a UTF-8 u-umlaut, which makes the tests cover conversion
    // to and from wxString. The third entry covers an empty address and an unset port.
    const std::vector<Entry> initial = {
        {"Pumpe S\xC3\xBC" "d", "192.168.1.10", 8080},
        {"Gateway", "10.0.0.2", 502},
        {"Spare", "", WD_PORT_UNSET},
    };
    // As a member it outlives TearDown, so the directory is still there while the dialog and
    // settings are destroyed.
    TempDir scratch;
    wxString dir;
    std::unique_ptr<DialogProbe> dialog;
};

TEST_F(WDSettingsTest, OpensWithOneFullWidthRowPerEntryAndEmptyFields)
{
    const std::vector<wxString> expected = {wxString::FromUTF8(initial[0].name), "Gateway", "Spare"};
    EXPECT_EQ(dialog->Rows(), expected);
    EXPECT_EQ(dialog->WDsListBox->GetColumnWidth(0), dialog->WDsListBox->GetClientSize().GetWidth());
    EXPECT_EQ(dialog->WDsListBox->GetSelectedItemCount(), 0);
    // Index 0 with no row selected: SelectedWD alone does not tell whether anything is selected.
    EXPECT_EQ(dialog->SelectedWD, 0u);
    EXPECT_EQ(dialog->EditMarks, 0);
    for (wxTextCtrl* field : {dialog->CurrentWDIDTC, dialog->WDNameTC, dialog->WDServerAddressTC,
                              dialog->WDServerPortTC})
        EXPECT_TRUE(field->GetValue().empty());
}

TEST_F(WDSettingsTest, SelectingARowShowsItsIndexAndValues)
{
    struct Case {
        long row;
        const char* id;
        // Row 2 comes first because SelectedWD starts at 0, so row 0 alone could pass without the
        // selection being handled. The identifier is the zero-based index over the count, and an
        // unset port appears as the largest 32-bit unsigned number.
        const char* port;
    } cases[] = {{2, "2/3", "4294967295"}, {0, "0/3", "8080"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        dialog->Select(c.row);
        EXPECT_EQ(dialog->SelectedWD, static_cast<uint32_t>(c.row));
        EXPECT_EQ(dialog->CurrentWDIDTC->GetValue(), c.id);
        EXPECT_EQ(dialog->WDNameTC->GetValue(), wxString::FromUTF8(initial[c.row].name));
        EXPECT_EQ(dialog->WDServerAddressTC->GetValue(), wxString::FromUTF8(initial[c.row].address));
        EXPECT_EQ(dialog->WDServerPortTC->GetValue(), c.port);
        // Filling the fields marks all three as changed, just as typing does, so an Update
        // straight after a selection writes all of them back.
        EXPECT_EQ(dialog->EditMarks, DialogProbe::NameChanged | DialogProbe::AddressChanged | DialogProbe::PortChanged);
    }
}

TEST_F(WDSettingsTest, UpdateAfterSelectionWritesTheShownValuesBack)
{
    dialog->Select(0);
    // Cleared here so that the check below sees only what Update does; writing back equal values
    // still flags the list as changed.
    Watchdogs->ListChanged = false;
    Click(dialog->UpdateWDButton);
    EXPECT_TRUE(Watchdogs->ListChanged);
    ExpectEntry(0, initial[0]);
    EXPECT_EQ(dialog->EditMarks, 0);

    // A port never set shows a number outside the signed range: it stays marked.
    dialog->Select(2);
    dialog->WDNameTC->SetValue("Reserve");
    Click(dialog->UpdateWDButton);
    ExpectEntry(2, {"Reserve", "", WD_PORT_UNSET});
    EXPECT_EQ(dialog->WDsListBox->GetItemText(2), "Reserve");
    // Only the port mark is left: 4294967295 is above 2147483647 and does not parse, while name
    // and address were applied and their marks cleared.
    EXPECT_EQ(dialog->EditMarks, DialogProbe::PortChanged);
}

TEST_F(WDSettingsTest, PortTextIsAppliedOnlyWhenItParses)
{
    struct Case {
        const char* text;
        bool applies;
        // The port is read as a signed 32-bit number with no cap at 65535. So 70000 is stored as
        // it is, -1 wraps to the unset value, and 2147483648, one past the signed maximum, is
        // refused. A leading blank or plus sign is accepted, a trailing blank is not. Refused text
        // leaves the stored 8080.
        uint32_t stored;
    } cases[] = {
        {"70000", true, 70000},    {"-1", true, WD_PORT_UNSET}, {" +81", true, 81}, {"80 ", false, 8080},
        {"port", false, 8080},     {"", false, 8080},           {"2147483648", false, 8080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("port text '") + c.text + "'");
        Watchdogs->SetPort(0, 8080);
        // Going by way of row 1 reloads the fields of row 0 from the port just reset, so no case
        // inherits text or marks from the one before.
        dialog->Select(1);
        dialog->Select(0);
        dialog->WDServerPortTC->SetValue(c.text);
        Click(dialog->UpdateWDButton);
        EXPECT_EQ(Watchdogs->GetPort(0), c.stored);
        EXPECT_EQ((dialog->EditMarks & DialogProbe::PortChanged) != 0, !c.applies);
        // Name and address are applied whatever the port does.
        EXPECT_EQ(dialog->EditMarks & (DialogProbe::NameChanged | DialogProbe::AddressChanged), 0);
    }
    ExpectEntry(1, initial[1]);
}

// An address is taken whole, an IPv6 address in its long form and a host
// name of 253 characters included; a longer one is refused with its reason,
// and neither the entry nor the field is cut.
TEST_F(WDSettingsTest, AddressesAreTakenWholeOrRefused)
{
    // Three labels of 63 characters, one of 61 and three dots: 63 + 63 + 63 + 61 + 3 = 253. Each
    // label stays within the 63 a DNS label may have.
    const std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
                                "." + std::string(61, 'd');
    for (const std::string& address : {std::string("0000:0000:0000:0000:0000:0000:0000:0001"),
                                       std::string("wd-rack12.dc1.example.net"), name253}) {
        dialog->Select(1);
        dialog->WDServerAddressTC->SetValue(wxString::FromUTF8(address));
        Click(dialog->UpdateWDButton);
        EXPECT_EQ(At(1).address, address);
        EXPECT_FALSE(dialog->EditMarks & DialogProbe::AddressChanged) << address;
    }
    EXPECT_TRUE(dialog->refusedAddresses.empty());

    // The extra letter makes the last label 62 long, which is still valid, so only the total of
    // 254 can be the reason for the refusal.
    const wxString tooLong = wxString::FromUTF8(name253 + "e");
    dialog->WDServerAddressTC->SetValue(tooLong);
    Click(dialog->UpdateWDButton);
    EXPECT_EQ(At(1).address, name253);  // as it was
    // The mark stays set, so the refused text remains pending in the field for the user to
    // shorten.
    EXPECT_TRUE(dialog->EditMarks & DialogProbe::AddressChanged);
    EXPECT_EQ(dialog->WDServerAddressTC->GetValue(), tooLong);
    ASSERT_EQ(dialog->refusedAddresses.size(), 1u);
    EXPECT_EQ(dialog->refusedAddresses[0], "address of 254 characters is longer than the 253 a host name can have");
}

TEST_F(WDSettingsTest, UpdateBeforeAnySelectionRenamesTheFirstEntry)
{
    // With nothing selected SelectedWD is 0, so Update goes to the first entry. Only the name is
    // marked; the address and port fields are empty but unmarked, and their stored values survive.
    dialog->WDNameTC->SetValue("First");
    Click(dialog->UpdateWDButton);
    ExpectEntry(0, {"First", initial[0].address, initial[0].port});
    EXPECT_EQ(dialog->WDsListBox->GetItemText(0), "First");
}

TEST_F(WDSettingsTest, NewTwiceAppendsTwoEntriesAndSelectsTheLast)
{
    dialog->Select(1);
    Click(dialog->NewWDButton);
    Click(dialog->NewWDButton);
    ASSERT_EQ(Watchdogs->GetCount(), 5u);
    for (uint32_t i = 3; i < 5; ++i)
        ExpectEntry(i, {"New Watchdog", "", WD_PORT_UNSET});
    const std::vector<wxString> rows = dialog->Rows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[3], "New Watchdog");
    EXPECT_EQ(rows[4], "New Watchdog");
    // The first selected row is 4 and only one row is selected, so the second New also took the
    // selection away from row 3.
    EXPECT_EQ(dialog->WDsListBox->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 4);
    EXPECT_EQ(dialog->WDsListBox->GetSelectedItemCount(), 1);
    EXPECT_EQ(dialog->SelectedWD, 4u);
    EXPECT_EQ(dialog->WDNameTC->GetValue(), "New Watchdog");
}

TEST_F(WDSettingsTest, CopyAppendsTheSelectedEntryAndNeedsASelection)
{
    // Copy does nothing here although SelectedWD is 0: it depends on a row being selected in the
    // list, unlike Update.
    Click(dialog->CopyWDButton);
    EXPECT_EQ(Watchdogs->GetCount(), 3u);
    EXPECT_EQ(dialog->WDsListBox->GetItemCount(), 3);

    dialog->Select(0);
    Click(dialog->CopyWDButton);
    ASSERT_EQ(Watchdogs->GetCount(), 4u);
    ExpectEntry(3, initial[0]);
    ASSERT_EQ(dialog->WDsListBox->GetItemCount(), 4);
    EXPECT_EQ(dialog->WDsListBox->GetItemText(3), wxString::FromUTF8(initial[0].name));
    EXPECT_EQ(dialog->WDsListBox->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 3);
    EXPECT_EQ(dialog->SelectedWD, 3u);
}

TEST_F(WDSettingsTest, DeleteRemovesTheSelectedRowOnly)
{
    // Like Copy, Delete needs a selected row; otherwise this click would remove entry 0.
    Click(dialog->DeleteWDButton);
    EXPECT_EQ(Watchdogs->GetCount(), 3u);
    EXPECT_EQ(dialog->WDsListBox->GetItemCount(), 3);

    dialog->Select(1);
    Click(dialog->DeleteWDButton);
    ASSERT_EQ(Watchdogs->GetCount(), 2u);
    ExpectEntry(0, initial[0]);
    // "Spare" moved from index 2 to 1, so an index held from before a deletion now means another
    // entry.
    ExpectEntry(1, initial[2]);
    const std::vector<wxString> expected = {wxString::FromUTF8(initial[0].name), "Spare"};
    EXPECT_EQ(dialog->Rows(), expected);
}

TEST_F(WDSettingsTest, UpdateAfterDeletingTheShownEntryWritesNothingUntilTheNextSelection)
{
    dialog->Select(1);
    Click(dialog->DeleteWDButton);
    // Deleting drops the marks that the selection had set, so the leftover text is no longer
    // pending.
    EXPECT_EQ(dialog->EditMarks, 0);
    // The fields still show the deleted entry; neither they nor new typing may
    // land on the entry that moved into its place.
    dialog->WDNameTC->SetValue("Typed");
    Click(dialog->UpdateWDButton);
    ExpectEntry(0, initial[0]);
    ExpectEntry(1, initial[2]);

    // A new selection ties the fields to an entry again, and from here Update writes as usual.
    dialog->Select(1);
    dialog->WDNameTC->SetValue("Typed");
    Click(dialog->UpdateWDButton);
    ExpectEntry(1, {"Typed", initial[2].address, initial[2].port});
}

TEST_F(WDSettingsTest, SaveWritesTheListWithoutUnappliedTyping)
{
    dialog->Select(1);
    dialog->WDNameTC->SetValue("Not applied");
    Click(dialog->WDSettingsSaveButton);
    EXPECT_TRUE(dialog->failures.empty());

    // A separate reader opens the file, so the checks see what reached the disk and not what
    // Config holds in memory.
    wxFileConfig file(wxEmptyString, wxEmptyString, Config->FilePath, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
    // The default of -1 tells a missing key from any real count.
    EXPECT_EQ(file.Read("Watchdogs/Count", -1L), 3);
    EXPECT_EQ(file.Read("Watchdog0/Name", wxString()), wxString::FromUTF8(initial[0].name));
    EXPECT_EQ(file.Read("Watchdog1/Name", wxString()), "Gateway");
    EXPECT_EQ(file.Read("Watchdog1/Address", wxString()), "10.0.0.2");
    EXPECT_EQ(file.Read("Watchdog1/Port", wxString()), "502");
    // Read as text, because an unset port does not fit a signed 32-bit long.
    EXPECT_EQ(file.Read("Watchdog2/Port", wxString()), "4294967295");
}

TEST_F(WDSettingsTest, SaveThatCannotWriteTheFileIsReportedWithItsPath)
{
    delete Config;
    // The prefix now lies in a directory that does not exist. The dialog is already open, so this
    // also relies on Save using the Config of the moment. Save must report the failure and not
    // create the directory.
    Config = new TConfig("Settings.ini", dir + "/missing/sentrova");
    Click(dialog->WDSettingsSaveButton);
    ASSERT_EQ(dialog->failures.size(), 1u);
    EXPECT_EQ(dialog->failures[0], dir + "/missing/sentrovaSettings.ini");
    EXPECT_FALSE(wxFileName::Exists(dir + "/missing"));
}

// The window's Save over a file that lists more watchdogs than the loader
// reads refuses with the words the command line uses, and the file stays as
// it was to the byte.
TEST_F(WDSettingsTest, SaveRefusesAListBeyondTheLimitAndLeavesTheFile)
{
    // Everything is rebuilt in the fixture's order, because the file must be on disk before
    // TConfig is constructed and reads it.
    dialog.reset();
    delete Config;
    delete Watchdogs;
    Watchdogs = new TWatchdog;
    const std::string path = (dir + "/sentrovaSettings.ini").utf8_string();
    const std::string beyond = std::to_string(WATCHDOGS_MAX + 1);
    // Only the first entry has a section, but the stated count decides: the loader stops at
    // WATCHDOGS_MAX entries, one fewer than the file claims.
    const std::string text = "[Watchdogs]\nCount=" + beyond + "\n[Watchdog0]\nName=First\nAddress=10.0.0.1\nPort=80\n";
    WriteAll(path, text);
    Config = new TConfig("Settings.ini", dir + "/sentrova");
    ASSERT_EQ(Watchdogs->GetCount(), static_cast<uint32_t>(WATCHDOGS_MAX));
    dialog = std::make_unique<DialogProbe>();
    EXPECT_EQ(dialog->WDsListBox->GetItemCount(), WATCHDOGS_MAX);

    // The rename gives Save a real difference to write, so an unchanged file shows that it
    // refused.
    dialog->Select(0);
    dialog->WDNameTC->SetValue("Renamed");
    Click(dialog->UpdateWDButton);
    Click(dialog->WDSettingsSaveButton);
    ASSERT_EQ(dialog->failures.size(), 1u);
    const wxString shown = SaveFailureText(dialog->failures[0]);
    EXPECT_NE(shown.Find(wxString::FromUTF8(path + " lists " + beyond + " watchdogs, more than the " +
                                            std::to_string(WATCHDOGS_MAX) + " this program reads; nothing was written")),
              wxNOT_FOUND)
        << shown;
    EXPECT_EQ(ReadAll(path), text);
    // No backup either: the refusal comes before any file is made.
    EXPECT_FALSE(wxFileName::Exists(dir + "/sentrovaSettings.ini.bak"));
}

TEST_F(WDSettingsTest, CloseEndsTheModalRunWithCancel)
{
    DialogProbe* probe = dialog.get();
    // Queued before ShowModal, which blocks until the run ends; the modal loop then carries out
    // the click. The fallback uses wxID_OK so that its result differs from the wxID_CANCEL
    // expected of the button.
    probe->CallAfter([probe] {
        Click(probe->WDSettingsCloseButton);
        // If the close button failed, end the run anyway so the check fails
        // instead of the test hanging.
        if (probe->IsModal())
            probe->EndModal(wxID_OK);
    });
    EXPECT_EQ(probe->ShowModal(), wxID_CANCEL);
}

// New and Copy select what they add and show it, its name ready to type
// over: typing goes to the new entry, never to the one selected before.
TEST_F(WDSettingsTest, NewAndCopySelectWhatTheyAdd)
{
    dialog->Select(1);
    ASSERT_EQ(dialog->SelectedWD, 1u);
    Click(dialog->NewWDButton);
    ASSERT_EQ(Watchdogs->GetCount(), 4u);
    EXPECT_EQ(dialog->SelectedWD, 3u);
    EXPECT_EQ(dialog->FirstSelectedRow(), 3);
    EXPECT_EQ(dialog->WDNameTC->GetValue(), "New Watchdog");
    // Index 3 of 4 entries: the count shown already includes the new one.
    EXPECT_EQ(dialog->CurrentWDIDTC->GetValue(), "3/4");
    dialog->WDNameTC->SetValue("Rack 9");
    dialog->WDServerAddressTC->SetValue("10.0.0.9");
    dialog->WDServerPortTC->SetValue("4009");
    Click(dialog->UpdateWDButton);
    ExpectEntry(1, {"Gateway", "10.0.0.2", 502});
    ExpectEntry(3, {"Rack 9", "10.0.0.9", 4009});

    dialog->Select(1);
    Click(dialog->CopyWDButton);
    ASSERT_EQ(Watchdogs->GetCount(), 5u);
    EXPECT_EQ(dialog->FirstSelectedRow(), 4);
    EXPECT_EQ(dialog->SelectedWD, 4u);
    dialog->WDNameTC->SetValue("Gateway 2");
    Click(dialog->UpdateWDButton);
    ExpectEntry(1, {"Gateway", "10.0.0.2", 502});
    // Only the name was typed over, so the address and port show what Copy took from entry 1.
    ExpectEntry(4, {"Gateway 2", "10.0.0.2", 502});
}

// Closing with list changes not saved, or field edits not applied, asks:
// Cancel keeps the dialog, Save writes the file, Discard closes as it is.
TEST_F(WDSettingsTest, ClosingWithUnsavedChangesAsks)
{
    std::vector<wxString> extras;
    // The question below reads this by reference, so assigning a new value between two closes
    // changes the next reply.
    TUnsavedAnswer answer = TUnsavedAnswer::Cancel;
    AskUnsavedList = [&](const wxString&, const wxString& extra) {
        extras.push_back(extra);
        return answer;
    };
    struct Restore {
        TUnsavedQuestionFn saved = AskUnsavedList;
        ~Restore() { AskUnsavedList = saved; }
    };
    DialogProbe* probe = dialog.get();

    // Nothing changed: no question.
    EXPECT_TRUE(probe->Close(false));
    EXPECT_TRUE(extras.empty());

    Click(probe->NewWDButton);
    // Close(false) lets the dialog veto, and the false result is that veto after a Cancel.
    EXPECT_FALSE(probe->Close(false));
    ASSERT_EQ(extras.size(), 1u);
    // New filled the fields itself and nobody typed into them, so the question has nothing to add
    // about them.
    EXPECT_TRUE(extras[0].empty());
    EXPECT_FALSE(wxFileName::Exists(dir + "/sentrovaSettings.ini"));

    // A field typed into but not applied is said too.
    probe->WDNameTC->SetValue("Typed, not applied");
    EXPECT_FALSE(probe->Close(false));
    ASSERT_EQ(extras.size(), 2u);
    EXPECT_NE(extras[1].Find("Update WD has not applied"), wxNOT_FOUND);

    answer = TUnsavedAnswer::Save;
    EXPECT_TRUE(probe->Close(false));
    ASSERT_TRUE(wxFileName::Exists(dir + "/sentrovaSettings.ini"));
    // The saved name is the one in the list; the text typed but not applied is not written, even
    // when the answer is Save.
    EXPECT_NE(ReadAll(std::string((dir + "/sentrovaSettings.ini").utf8_str())).find("Name=New Watchdog"),
              std::string::npos);
    EXPECT_FALSE(ListUnsaved());

    Click(probe->DeleteWDButton);  // the new entry is still selected
    ASSERT_TRUE(ListUnsaved());
    answer = TUnsavedAnswer::Discard;
    EXPECT_TRUE(probe->Close(false));
    // Five closes but four questions: the first had nothing to ask about, then came two Cancels,
    // one Save and one Discard.
    EXPECT_EQ(extras.size(), 4u);
}

}  // namespace
