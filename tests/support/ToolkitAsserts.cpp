// Toolkit asserts as test failures.
#include "ToolkitAsserts.h"

#include <gtest/gtest.h>

#include <wx/debug.h>
#include <wx/string.h>

static void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg)
{
    // ADD_FAILURE marks the running test as failed but does not leave it, so the code after the
    // assert still runs and may report more.
    ADD_FAILURE() << "toolkit assert at " << file.utf8_str() << ":" << line << " in " << func.utf8_str()
                  << ": " << cond.utf8_str() << " " << msg.utf8_str();
}

void FailTestsOnToolkitAsserts()
{
    wxSetAssertHandler(FailOnAssert);
}
