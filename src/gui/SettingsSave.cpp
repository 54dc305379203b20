/*
 * Saves settings on behalf of a window and asks the operator before changes are lost, whether in
 * the file or in the watchdog list. SaveFromWindow tries a checked save and asks only if another
 * program changed the file. savedList is a snapshot of the list as last saved or reloaded;
 * ListUnsaved compares the live list with it, and MayDropUnsavedList uses both to tell its caller
 * whether to go on. The snapshot starts empty, so NoteListAsSaved has to run once a list was
 * loaded by other means.
 */
#include "SettingsSave.h"

#include <string>
#include <vector>

#include <wx/msgdlg.h>

#include "WatchdogClass.h"

TChangedFileAnswer AskAboutChangedFile(wxWindow* parent, const wxString& path)
{
    wxMessageDialog question(
        parent,
        wxString::Format(_("Another program changed the settings file since this window read it:\n%s"), path),
        _("Sentrova"), wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING);
    question.SetExtendedMessage(
        _("Reload: take the file as it is now. The changes made here since the last Save are dropped.\n"
          "Overwrite: replace the file with the settings of this window. The other program's change is lost.\n"
          "Cancel: write nothing and keep the changes made here."));
    question.SetYesNoCancelLabels(_("&Reload"), _("&Overwrite"), _("Cancel"));
    // Yes and No carry the relabelled Reload and Overwrite. Closing the box lands in the default
    // case and so writes nothing.
    switch (question.ShowModal()) {
    case wxID_YES:
        return TChangedFileAnswer::Reload;
    case wxID_NO:
        return TChangedFileAnswer::Overwrite;
    default:
        return TChangedFileAnswer::Cancel;
    }
}

namespace {

// The first save passes false and stops at a changed file; only after Overwrite does a second one
// pass true. Anything but Saved from that second save counts as Failed, so the question is put at
// most once.
TWindowSaveResult SaveOrAsk(TDataTypes what, const std::function<TChangedFileAnswer()>& ask)
{
    if (Config == nullptr)
        return TWindowSaveResult::Failed;
    switch (Config->SaveChecked(what, false)) {
    case TSaveResult::Saved:
        return TWindowSaveResult::Saved;
    case TSaveResult::Failed:
        return TWindowSaveResult::Failed;
    case TSaveResult::FileChanged:
        break;
    }
    switch (ask()) {
    case TChangedFileAnswer::Reload:
        return Config->Reload() ? TWindowSaveResult::Reloaded : TWindowSaveResult::Failed;
    case TChangedFileAnswer::Overwrite:
        return Config->SaveChecked(what, true) == TSaveResult::Saved ? TWindowSaveResult::Saved
                                                                     : TWindowSaveResult::Failed;
    case TChangedFileAnswer::Cancel:
        break;
    }
    return TWindowSaveResult::Cancelled;
}

// What counts as a change of the list: name, address and port. Other data of a watchdog does not
// make the list unsaved.
struct TSavedEntry {
    std::string name;
    std::string address;
    uint32_t port;
    bool operator==(const TSavedEntry& o) const { return name == o.name && address == o.address && port == o.port; }
};
std::vector<TSavedEntry> savedList;

// Copies the texts, so later edits of the live list leave a snapshot alone. Null texts become "",
// as a std::string must not be built from null.
std::vector<TSavedEntry> ListNow()
{
    std::vector<TSavedEntry> list;
    if (Watchdogs == nullptr)
        return list;
    const uint32_t count = Watchdogs->GetCount();
    list.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = Watchdogs->GetName(i);
        const char* address = Watchdogs->GetAddress(i);
        list.push_back({name != nullptr ? name : "", address != nullptr ? address : "", Watchdogs->GetPort(i)});
    }
    return list;
}

}  // namespace

// Saving other data types leaves the snapshot alone, so list changes still count as unsaved
// afterwards.
TWindowSaveResult SaveFromWindow(TDataTypes what, const std::function<TChangedFileAnswer()>& ask)
{
    const TWindowSaveResult result = SaveOrAsk(what, ask);
    // A reload takes the whole file; a save of the list writes it as it is.
    if (result == TWindowSaveResult::Reloaded ||
        (result == TWindowSaveResult::Saved && (what & dtWatchdogs) != 0))
        NoteListAsSaved();
    return result;
}

void NoteListAsSaved()
{
    savedList = ListNow();
}

// Order matters: swapping two entries makes the list unsaved, while an edit that is undone again
// does not.
bool ListUnsaved()
{
    return !(ListNow() == savedList);
}

TUnsavedAnswer AskAboutUnsavedList(wxWindow* parent, const wxString& path, const wxString& extra)
{
    wxMessageDialog question(parent,
                             wxString::Format(_("The watchdog list has changes that are not saved in\n%s"), path),
                             _("Sentrova"), wxYES_NO | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING);
    wxString more = _("Save: write the list to the settings file now.\n"
                      "Discard: keep the file as it is; the changes are lost when the program ends.\n"
                      "Cancel: go back.");
    // The caller's text goes first, above the explanation of the buttons.
    if (!extra.empty())
        more = extra + "\n\n" + more;
    question.SetExtendedMessage(more);
    question.SetYesNoCancelLabels(_("&Save"), _("&Discard"), _("Cancel"));
    switch (question.ShowModal()) {
    case wxID_YES:
        return TUnsavedAnswer::Save;
    case wxID_NO:
        return TUnsavedAnswer::Discard;
    default:
        return TUnsavedAnswer::Cancel;
    }
}

// When set, it answers in place of the dialog; while empty, the dialog is shown.
TUnsavedQuestionFn AskUnsavedList;

// True means the caller may go on. A non-empty extra forces the question even when the list is
// saved. Choosing Save gives true only if the file was really written; after a reload or a
// cancelled save the caller has to stay.
bool MayDropUnsavedList(wxWindow* parent, const wxString& extra)
{
    if (Config == nullptr || (!ListUnsaved() && extra.empty()))
        return true;
    const wxString path = Config->FilePath;
    const TUnsavedAnswer answer =
        AskUnsavedList ? AskUnsavedList(path, extra) : AskAboutUnsavedList(parent, path, extra);
    switch (answer) {
    case TUnsavedAnswer::Discard:
        return true;
    case TUnsavedAnswer::Cancel:
        return false;
    case TUnsavedAnswer::Save:
        break;
    }
    switch (SaveFromWindow(dtWatchdogs, [&] { return AskAboutChangedFile(parent, path); })) {
    case TWindowSaveResult::Saved:
        return true;
    case TWindowSaveResult::Failed:
        wxMessageBox(SaveFailureText(path), _("Sentrova"), wxOK | wxICON_ERROR, parent);
        return false;
    case TWindowSaveResult::Reloaded:
    case TWindowSaveResult::Cancelled:
        break;
    }
    return false;
}

// Adds the reason held in Config->LastError, read as UTF-8, when there is one.
wxString SaveFailureText(const wxString& path)
{
    wxString text = wxString::Format(_("The settings file could not be written:\n%s"), path);
    if (Config != nullptr && !Config->LastError.empty())
        text << "\n\n" << wxString::FromUTF8(Config->LastError);
    return text;
}
