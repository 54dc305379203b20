// Windows that come back where they were: a size and position saved on one
// screen fitted to the screen the window opens on now.
#ifndef SENTROVA_SCREENFIT_H
#define SENTROVA_SCREENFIT_H

#include <wx/gdicmn.h>

class wxWindow;

// `wanted` (a window's outer rectangle; a negative x or y: no position)
// made to fit the work area of the display that holds most of it, or of
// the display `window` is on when it holds none: no larger than that area,
// and moved into it when it would reach past an edge.
wxRect FitToDisplay(const wxRect& wanted, const wxWindow* window);

// Sets `window`'s size and position to FitToDisplay's answer.
void PlaceOnDisplay(wxWindow* window, const wxRect& wanted);

#endif
