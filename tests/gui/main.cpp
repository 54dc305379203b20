// Test entry for the window classes: one toolkit initialisation for the whole
// run (needs a display; the test command provides Xvfb). Every toolkit assert
// fails the running test instead of opening a dialog.
#include <gtest/gtest.h>

#include "WindowTestSupport.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    return RunWindowTests(argc, argv);
}
