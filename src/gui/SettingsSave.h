// The Save of the window's dialogs (the watchdog list, the options): writes the
// settings file, and when another program changed the file since the window
// read or last wrote it, asks the operator whether to reload, overwrite or
// cancel, and does that.
#ifndef SENTROVA_SETTINGSSAVE_H
#define SENTROVA_SETTINGSSAVE_H

#include <functional>

#include <wx/string.h>

#include "Config.h"

class wxWindow;

enum class TChangedFileAnswer {
    Reload,     // take the file as it is; this window's unsaved changes are dropped
    Overwrite,  // write this window's settings; the other program's change is lost
    Cancel      // write nothing, change nothing
};

enum class TWindowSaveResult { Saved, Reloaded, Cancelled, Failed };

// The question, as a modal message box over `parent` (Cancel is the default).
TChangedFileAnswer AskAboutChangedFile(wxWindow* parent, const wxString& path);

// Saves `what` through Config. When the file changed, `ask` is asked once and
// its answer carried out: Reload reads the file into Config (options and list),
// Overwrite saves all the same, Cancel does nothing. Failed: see
// Config->LastError (also when there is no Config).
TWindowSaveResult SaveFromWindow(TDataTypes what, const std::function<TChangedFileAnswer()>& ask);

// The message for a failed save or reload, with the reason when there is one.
wxString SaveFailureText(const wxString& path);

// The watchdog list as the settings file holds it for this program: taken
// when the file is read, and again after each Save or Reload of the list.
void NoteListAsSaved();
// True when the in-memory list differs from that (an entry added, changed or
// deleted and not saved).
bool ListUnsaved();

enum class TUnsavedAnswer { Save, Discard, Cancel };
// "The watchdog list has changes that are not saved ...": Save, Discard or
// Cancel, as a modal message box over `parent` (Cancel is the default).
// `extra` is said too when not empty.
TUnsavedAnswer AskAboutUnsavedList(wxWindow* parent, const wxString& path, const wxString& extra = wxString());
// Asks that question when the list is unsaved and does what was answered:
// true when the window may go (saved, discarded, or nothing to ask).
bool MayDropUnsavedList(wxWindow* parent, const wxString& extra = wxString());
// Tests answer the question through this when it is set.
using TUnsavedQuestionFn = std::function<TUnsavedAnswer(const wxString& path, const wxString& extra)>;
extern TUnsavedQuestionFn AskUnsavedList;

#endif
