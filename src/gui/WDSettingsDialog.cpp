// The watchdog list dialog's behaviour. Every change goes into the in-memory
// list at once (which flags it for the main window); only Save writes the file.
#include "WindowKeys.h"
#include "WDSettingsDialog.h"

#include <string>

#include <wx/msgdlg.h>

#include "Config.h"
#include "WatchdogClass.h"
#include "WdTarget.h"

namespace {

// A null text becomes an empty string; other text is decoded as UTF-8.
wxString FromListText(const char* text)
{
    return text ? wxString::FromUTF8(text) : wxString();
}

}  // namespace

WDSSetDlg::WDSSetDlg(wxWindow* parent) : WDSettingsDialog(parent), SelectedWD(0), EditMarks(0), ShownEntryGone(false)
{
    WDsListBox->SetColumnWidth(0, WDsListBox->GetClientSize().GetWidth());
    // Row i is entry i of the list, as it is when the row is drawn.
    WDsListBox->ItemText = [](long item, long) {
        return Watchdogs && item >= 0 ? FromListText(Watchdogs->GetName(static_cast<uint32_t>(item))) : wxString();
    };
    ShowRows();
    Bind(wxEVT_CLOSE_WINDOW, &WDSSetDlg::OnCloseWindow, this);
    CloseOnEscapeOrCtrlW(this);
}

void WDSSetDlg::ShowRows()
{
    // Without a list the control gets zero rows. The refresh runs even when the count is
    // unchanged, because a reload can bring different entries in the same number.
    const long count = Watchdogs ? static_cast<long>(Watchdogs->GetCount()) : 0;
    if (WDsListBox->GetItemCount() != count)
        WDsListBox->SetItemCount(count);
    WDsListBox->Refresh();
}

WDSSetDlg::~WDSSetDlg() = default;

long WDSSetDlg::FirstSelectedRow() const
{
    // Starting at -1 includes row 0 in the search; the result is -1 when nothing is selected,
    // which callers must check before casting to unsigned.
    return WDsListBox->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void WDSSetDlg::WDsListBoxOnSelected(wxListEvent& event)
{
    const long row = FirstSelectedRow();
    if (Watchdogs && row >= 0)
        ShowEntry(static_cast<uint32_t>(row));
    event.Skip();
}

void WDSSetDlg::ShowEntry(uint32_t index)
{
    const uint32_t count = Watchdogs->GetCount();
    SelectedWD = index;
    ShownEntryGone = false;
    CurrentWDIDTC->SetValue(
        wxString::Format("%lu/%lu", static_cast<unsigned long>(index), static_cast<unsigned long>(count)));
    // SetValue emits text events: the three marks are set by these.
    WDNameTC->SetValue(FromListText(Watchdogs->GetName(index)));
    WDServerAddressTC->SetValue(FromListText(Watchdogs->GetAddress(index)));
    WDServerPortTC->SetValue(wxString::Format("%lu", static_cast<unsigned long>(Watchdogs->GetPort(index))));
}

// A new (or copied) entry is the one selected and shown, with its name ready
// to be typed over: typing never edits the entry selected before.
void WDSSetDlg::SelectNewEntry(int index)
{
    ShowRows();
    for (long row = WDsListBox->GetFirstSelected(); row >= 0; row = WDsListBox->GetNextSelected(row))
        WDsListBox->Select(row, false);
    WDsListBox->Select(index, true);
    WDsListBox->Focus(index);  // also scrolls it into view
    if (SelectedWD != static_cast<uint32_t>(index) || ShownEntryGone)
        ShowEntry(static_cast<uint32_t>(index));  // where selecting raised no event
    WDNameTC->SetFocus();
    WDNameTC->SelectAll();
}

void WDSSetDlg::NewWDButtonOnClick(wxCommandEvent& event)
{
    if (Watchdogs) {
        const int index = Watchdogs->Add("New Watchdog");
        if (index != -1)
            SelectNewEntry(index);
    }
    event.Skip();
}

void WDSSetDlg::CopyWDButtonOnClick(wxCommandEvent& event)
{
    const long row = FirstSelectedRow();
    if (Watchdogs && row >= 0 && static_cast<uint32_t>(row) < Watchdogs->GetCount()) {
        const uint32_t source = static_cast<uint32_t>(row);
        const char* name = Watchdogs->GetName(source);
        const std::string nameCopy = name ? name : "";
        const char* address = Watchdogs->GetAddress(source);
        const std::string addressCopy = address ? address : "";
        const uint32_t port = Watchdogs->GetPort(source);
        const int index = Watchdogs->Add(nameCopy.c_str());
        if (index != -1) {
            Watchdogs->SetAddress(index, addressCopy.c_str());
            Watchdogs->SetPort(index, port);
            SelectNewEntry(index);
        }
    }
    event.Skip();
}

void WDSSetDlg::DeleteWDButtonOnClick(wxCommandEvent& event)
{
    const long row = FirstSelectedRow();
    if (Watchdogs && row >= 0) {
        const uint32_t index = static_cast<uint32_t>(row);
        Watchdogs->Delete(index);
        // The row goes with its entry: none stays selected, as none is shown.
        WDsListBox->SetItemState(row, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        // This follows the clearing of the row's state because the row number may no longer exist
        // afterwards: deleting row 2 of three leaves only rows 0 and 1.
        ShowRows();
        // The fields still show the deleted entry: they must never be written
        // over the entry that moved into its place.
        if (index == SelectedWD) {
            EditMarks = 0;
            ShownEntryGone = true;
        } else if (index < SelectedWD) {
            // Entries behind the deleted one move down by one, and the index follows the shown
            // entry: with entry 5 shown, deleting entry 2 makes it 4, while deleting entry 7
            // changes nothing.
            --SelectedWD;
        }
    }
    event.Skip();
}

void WDSSetDlg::WDNameTCOnText(wxCommandEvent& event)
{
    // Setting one bit leaves the other marks alone, so Update can apply each field by itself.
    EditMarks |= NameChanged;
    event.Skip();
}

void WDSSetDlg::WDServerAddressTCOnText(wxCommandEvent& event)
{
    EditMarks |= AddressChanged;
    event.Skip();
}

void WDSSetDlg::WDServerPortTCOnText(wxCommandEvent& event)
{
    EditMarks |= PortChanged;
    event.Skip();
}

void WDSSetDlg::UpdateWDButtonOnClick(wxCommandEvent& event)
{
    if (Watchdogs && !ShownEntryGone) {
        if (EditMarks & NameChanged) {
            Watchdogs->SetName(SelectedWD, WDNameTC->GetValue().utf8_str());
            if (SelectedWD < static_cast<uint32_t>(WDsListBox->GetItemCount())) {
                WDsListBox->RefreshItem(SelectedWD);
                EditMarks &= ~NameChanged;
            }
        }
        if (EditMarks & AddressChanged) {
            // Taken whole or not at all: a host name cut short names another
            // server. A refused one stays in the field, marked, to be mended.
            const std::string address = WDServerAddressTC->GetValue().utf8_string();
            const std::string problem = AddressLengthProblem(address);
            if (problem.empty()) {
                Watchdogs->SetAddress(SelectedWD, address.c_str());
                EditMarks &= ~AddressChanged;
            } else {
                ReportRefusedAddress(wxString::FromUTF8(problem));
            }
        }
        if (EditMarks & PortChanged) {
            int32_t port = 0;
            if (ParseSigned32(WDServerPortTC->GetValue(), port)) {
                Watchdogs->SetPort(SelectedWD, static_cast<uint32_t>(port));
                EditMarks &= ~PortChanged;
            }
        }
    }
    event.Skip();
}

void WDSSetDlg::WDSettingsSaveButtonOnClick(wxCommandEvent& event)
{
    if (Config) {
        const wxString path = Config->FilePath;
        // This saves the list as it stands in memory: text typed into the fields but not yet
        // applied with Update is not included. The question goes through the virtual member, so a
        // derived class can answer it without a message box.
        switch (SaveFromWindow(dtWatchdogs, [&] { return AskAboutChangedFile(path); })) {
        case TWindowSaveResult::Failed:
            ReportSaveFailure(path);
            break;
        case TWindowSaveResult::Reloaded:
            ShowListAfresh();
            break;
        case TWindowSaveResult::Saved:
        case TWindowSaveResult::Cancelled:
            break;
        }
    }
    event.Skip();
}

void WDSSetDlg::ShowListAfresh()
{
    // Selection belongs to row numbers, not entries, so a row left selected would now point at
    // whatever entry the reloaded list has there.
    for (long row = WDsListBox->GetFirstSelected(); row >= 0; row = WDsListBox->GetNextSelected(row))
        WDsListBox->Select(row, false);
    ShowRows();
    // The fields showed an entry of the list that was dropped: nothing of
    // them may be written until a row is selected again.
    for (wxTextCtrl* field : {CurrentWDIDTC, WDNameTC, WDServerAddressTC, WDServerPortTC})
        field->ChangeValue(wxString());
    SelectedWD = 0;
    EditMarks = 0;
    // SelectedWD is 0 here, which can be a real entry; this flag is what keeps Update from writing
    // to it.
    ShownEntryGone = true;
}

void WDSSetDlg::WDSettingsCloseButtonOnClick(wxCommandEvent& event)
{
    // Nothing is rolled back here: changes already made to the list stay in memory even when they
    // were not saved.
    Close(false);
    event.Skip();
}

// Close, the title bar's box and Escape all come here: changes of the list
// that are not saved, and field edits not applied, are asked about first.
void WDSSetDlg::OnCloseWindow(wxCloseEvent& event)
{
    if (event.CanVeto() && !MayDropUnsavedList(this, UnappliedEditsText())) {
        event.Veto();
        return;
    }
    event.Skip();
}

wxString WDSSetDlg::UnappliedEditsText() const
{
    if (!Watchdogs || ShownEntryGone || CurrentWDIDTC->GetValue().empty() || SelectedWD >= Watchdogs->GetCount())
        return wxString();
    const bool differ =
        WDNameTC->GetValue() != FromListText(Watchdogs->GetName(SelectedWD)) ||
        WDServerAddressTC->GetValue() != FromListText(Watchdogs->GetAddress(SelectedWD)) ||
        WDServerPortTC->GetValue() !=
            wxString::Format("%lu", static_cast<unsigned long>(Watchdogs->GetPort(SelectedWD)));
    return differ ? _("The fields hold edits of the selected entry that Update WD has not applied: they are "
                      "not part of the list and are lost on closing.")
                  : wxString();
}

void WDSSetDlg::ReportRefusedAddress(const wxString& why)
{
    wxMessageBox(wxString::Format(_("The server address was not taken: %s."), why), _("Sentrova"),
                 wxOK | wxICON_WARNING, this);
}

void WDSSetDlg::ReportSaveFailure(const wxString& path)
{
    wxMessageBox(SaveFailureText(path), _("Sentrova"), wxOK | wxICON_ERROR, this);
}

TChangedFileAnswer WDSSetDlg::AskAboutChangedFile(const wxString& path)
{
    // The leading :: is needed: without it the name would find this one-argument member and the
    // call would not compile.
    return ::AskAboutChangedFile(this, path);
}
