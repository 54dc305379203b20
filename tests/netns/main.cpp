// Test entry for the tests that need a network namespace of their own (root,
// `ip netns`, veth, nftables). Where the system does not allow one, the run
// says why and exits with 77, which the test runner counts as skipped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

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
    wxInitializer init(argc, argv);
    if (!init.IsOk())
        return 1;
    FailTestsOnToolkitAsserts();
    delete wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
