// Helpers for tests of the windows.
#include "WindowTestSupport.h"

#include "SettingsSave.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/checkbox.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/spinctrl.h>
#include <wx/utils.h>
#include <wx/window.h>

#include "ScopedEnv.h"
#include "TempFiles.h"
#include "ToolkitAsserts.h"

// Runs the window's events on the calling thread between checks, so handlers can bring the
// condition about. The last check catches a condition met during the final sleep, and is the only
// one when `limit` is zero.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        if (condition())
            return true;
        wxMilliSleep(2);
    }
    return condition();
}

// The handlers run before this returns, with no real mouse involved.
void Click(wxWindow* control)
{
    wxCommandEvent event(wxEVT_BUTTON, control->GetId());
    event.SetEventObject(control);
    control->ProcessWindowEvent(event);
}

void SetSpin(wxSpinCtrl* spin, int value)
{
    // SetValue sends no event by itself, so one is made by hand. It carries `value` as given, so
    // keep that within the control's range.
    spin->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, spin->GetId());
    event.SetEventObject(spin);
    event.SetPosition(value);
    spin->ProcessWindowEvent(event);
}

void SetCheck(wxCheckBox* box, bool value)
{
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    // Handlers read the new state from this number through IsChecked.
    event.SetInt(value ? 1 : 0);
    box->ProcessWindowEvent(event);
}

// The caller must have run InitGoogleTest. The temporary state folder comes first so that it
// outlasts the toolkit, and no main loop runs: tests pump events with PumpUntil.
int RunWindowTests(int argc, char** argv)
{
    const TempDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxTheApp->CallOnInit();
    FailTestsOnToolkitAsserts();
    // A question about unsaved list changes would wait for a click forever.
    AskUnsavedList = [](const wxString& path, const wxString&) {
        ADD_FAILURE() << "unexpected question about unsaved changes of " << path.utf8_string();
        return TUnsavedAnswer::Discard;
    };
    // SetActiveTarget hands back the previous target, which is then ours to delete.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
