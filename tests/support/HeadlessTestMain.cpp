// Test entry of the suites that need no display (core, link, cli, exporter):
// initialises wxBase and turns every toolkit assert into a test failure.
#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/log.h>

#include "ToolkitAsserts.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    FailTestsOnToolkitAsserts();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
