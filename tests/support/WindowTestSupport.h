// Helpers for tests of the windows: pumping the toolkit's events for a
// bounded time, and the operator's clicks and edits as the control's own events.
#ifndef SENTROVA_TEST_WINDOWTESTSUPPORT_H
#define SENTROVA_TEST_WINDOWTESTSUPPORT_H

#include <chrono>
#include <functional>

class wxCheckBox;
class wxSpinCtrl;
class wxWindow;

// Processes pending events and yields until `condition` holds or `limit` ran out.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(15));

// A button press on `control`.
void Click(wxWindow* control);
// The operator sets the spin control or check box; the control's event follows.
void SetSpin(wxSpinCtrl* spin, int value);
void SetCheck(wxCheckBox* box, bool value);

// The whole run of a window test program after InitGoogleTest: the toolkit
// initialised once with its GUI, every toolkit assert failing the running
// test, and the journal and audit trail the windows append to kept in a
// temporary directory, never in the home of whoever runs the tests.
int RunWindowTests(int argc, char** argv);

#endif
