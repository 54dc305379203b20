// The colours of the watchdogs' states, fitted to the list they are drawn on,
// so that a light and a dark theme both show them.
#ifndef SENTROVA_STATECOLOURS_H
#define SENTROVA_STATECOLOURS_H

#include <wx/colour.h>

#include "WatchState.h"

// Relative luminance of an sRGB colour and the contrast ratio of two colours
// (1 to 21), as the web accessibility guidelines define them.
double RelativeLuminance(const wxColour& c);
double ContrastRatio(const wxColour& a, const wxColour& b);

// What a mark and a text need against their background: 3:1 lets a coloured
// shape be told from what is around it, 4.5:1 makes text of the normal size
// readable.
constexpr double kMarkContrast = 3.0;
constexpr double kTextContrast = 4.5;

// `c`, blended toward black or white (whichever stands farther from
// `background`) just far enough to reach `ratio`; `c` itself where it does.
wxColour WithContrast(const wxColour& c, const wxColour& background, double ratio);

// The colour of a state on `background`. Unreachable and an overdue
// maintenance share the alarm colour, which is also the text colour of an
// overdue row, so it has the text's contrast.
wxColour HealthColour(TWatchHealth h, const wxColour& background);

#endif
