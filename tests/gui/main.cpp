// Test entry for the window classes: one toolkit initialisation for the whole
// run (needs a display; the test command provides Xvfb). Every toolkit assert
// fails the running test instead of opening a dialog.
#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "LinkTestSupport.h"
#include "ToolkitAsserts.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // The window appends to the audit trail and the Overview to its journal:
    // never into the home of whoever runs the tests.
    const TempDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv))
        return 1;
    wxTheApp->CallOnInit();
    FailTestsOnToolkitAsserts();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    const int rc = RUN_ALL_TESTS();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return rc;
}
