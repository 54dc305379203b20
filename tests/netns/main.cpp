// Test entry for the tests that need a network namespace of their own (root,
// `ip netns`, veth, nftables). Where the system does not allow one, the run
// says why and exits with 77, which the test runner counts as skipped. The
// toolkit is initialised with its GUI (a display is needed: the test command
// runs under Xvfb), for the main window's part.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "NetnsSupport.h"
#include "WindowTestSupport.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    const std::string why = NetnsUnavailable();
    if (!why.empty()) {
        std::printf("SKIPPED: no network namespace for this test: %s\n", why.c_str());
        return 77;
    }
    return RunWindowTests(argc, argv);
}
