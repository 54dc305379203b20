// Test entry of the suites that need no display (core, link, cli, exporter):
// initialises wxBase and turns every toolkit assert into a test failure. The
// journals the programs write (a fetched reset log too) go to a directory of
// the run's own, never to the user's.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

#include "ScopedEnv.h"
#include "TempFiles.h"
#include "ToolkitAsserts.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const TempDir state;
    const ScopedEnv stateHome("XDG_STATE_HOME", state.Path());
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    FailTestsOnToolkitAsserts();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
