/*
 * Saves settings through the global Config and settles the case where the file changed underneath.
 * SaveFromWindow first tries a save that does not force; only a FileChanged result calls the ask
 * callback, whose answer leads to a reload, a forced save or nothing. AskAboutChangedFile is the
 * modal question that can serve as that callback, and SaveFailureText words a failure from
 * Config->LastError.
 */
#include "SettingsSave.h"

#include <wx/msgdlg.h>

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
    // Only the labels change: Reload still returns wxID_YES and Overwrite wxID_NO. Anything else,
    // such as Escape, falls to Cancel, so nothing is written.
    question.SetYesNoCancelLabels(_("&Reload"), _("&Overwrite"), _("Cancel"));
    switch (question.ShowModal()) {
    case wxID_YES:
        return TChangedFileAnswer::Reload;
    case wxID_NO:
        return TChangedFileAnswer::Overwrite;
    default:
        return TChangedFileAnswer::Cancel;
    }
}

TWindowSaveResult SaveFromWindow(TDataTypes what, const std::function<TChangedFileAnswer()>& ask)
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
        // The forced save is not followed by a second question: any result but Saved counts as
        // Failed.
        return Config->SaveChecked(what, true) == TSaveResult::Saved ? TWindowSaveResult::Saved
                                                                     : TWindowSaveResult::Failed;
    case TChangedFileAnswer::Cancel:
        break;
    }
    return TWindowSaveResult::Cancelled;
}

wxString SaveFailureText(const wxString& path)
{
    wxString text = wxString::Format(_("The settings file could not be written:\n%s"), path);
    if (Config != nullptr && !Config->LastError.empty())
        text << "\n\n" << wxString::FromUTF8(Config->LastError);
    return text;
}
