// Windows that come back where they were: a size and position saved on one
// screen fitted to the screen the window opens on now.
#ifndef SENTROVA_SCREENFIT_H
#define SENTROVA_SCREENFIT_H

#include <wx/gdicmn.h>

class wxWindow;

// `wanted` (a window's outer rectangle; its position counts when `placed`)
// made to fit the work area of the display its centre is on, or of the
// display `window` is on when no display holds it: no larger than that
// area, and moved into it when it would reach past an edge.
wxRect FitToDisplay(const wxRect& wanted, bool placed, const wxWindow* window);

// Sets `window`'s size, and its position when `placed`, to FitToDisplay's answer.
void PlaceOnDisplay(wxWindow* window, const wxRect& wanted, bool placed);

#endif
