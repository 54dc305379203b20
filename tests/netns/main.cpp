// Test entry for the tests that need a network namespace of their own (root,
// `ip netns`, veth, nftables). Where the system does not allow one, the run
// says why and exits with 77, which the test runner counts as skipped. The
// toolkit is initialised with its GUI (a display is needed: the test command
// runs under Xvfb), for the main window's part.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "NetnsSupport.h"
#include "ToolkitAsserts.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::string why = NetnsUnavailable();
    if (!why.empty()) {
        std::printf("SKIPPED: no network namespace for this test: %s\n", why.c_str());
        return 77;
    }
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
