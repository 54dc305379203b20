/*
 * Gives each watchdog state a colour that stays visible on the list's background. HealthColour
 * takes the state's fixed hue and passes it to WithContrast, which shifts it toward black or white
 * until ContrastRatio reports enough. Nothing is kept between calls, so a new background only
 * needs a new call.
 */
#include "StateColours.h"

#include <algorithm>
#include <cmath>

#include <wx/gdicmn.h>

namespace {

// Undoes the sRGB curve, since the weights in RelativeLuminance hold only for linear light.
double Linear(unsigned char channel)
{
    const double c = channel / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Each state's own hue, as it shows on a white list; the hues stand apart
// from each other and from grey, so they are told apart on any background.
wxColour BaseColour(TWatchHealth h)
{
    switch (h) {
    case TWatchHealth::OK:
        return wxColour(0, 150, 0);
    case TWatchHealth::ResetsOff:
        return wxColour(230, 130, 0);
    case TWatchHealth::Stale:
        return wxColour(190, 160, 0);
    case TWatchHealth::Unreachable:
    case TWatchHealth::MaintenanceOverdue:
        return wxColour(200, 0, 0);
    case TWatchHealth::BadReply:
        return wxColour(0, 140, 150);
    case TWatchHealth::NotTriggered:
        return wxColour(200, 0, 140);
    case TWatchHealth::Maintenance:
        return wxColour(40, 110, 210);
    case TWatchHealth::Waiting:
        break;
    }
    // Grey serves Waiting and also a value that no case names.
    return wxColour(170, 170, 170);
}

}  // namespace

double RelativeLuminance(const wxColour& c)
{
    return 0.2126 * Linear(c.Red()) + 0.7152 * Linear(c.Green()) + 0.0722 * Linear(c.Blue());
}

double ContrastRatio(const wxColour& a, const wxColour& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The lighter colour goes on top, so argument order does not matter; white with black gives
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour WithContrast(const wxColour& c, const wxColour& background, double ratio)
{
    // Black or white reaches at least 4.58:1 on any background.
    const int toward = ContrastRatio(*wxBLACK, background) > ContrastRatio(*wxWHITE, background) ? 0 : 255;
    constexpr int kSteps = 40;
    wxColour blended = c;
    // Grey 170 on white has about 2.3:1; for 3:1 the loop stops at step 6 with grey 145. Each step
    // mixes from `c`, so rounding does not add up.
    for (int step = 0; step <= kSteps && ContrastRatio(blended, background) < ratio; ++step) {
        auto mix = [&](unsigned char v) {
            return static_cast<unsigned char>(std::lround(v + (toward - v) * step / static_cast<double>(kSteps)));
        };
        blended = wxColour(mix(c.Red()), mix(c.Green()), mix(c.Blue()));
    }
    return blended;
}

wxColour HealthColour(TWatchHealth h, const wxColour& background)
{
    const bool alarm = h == TWatchHealth::Unreachable || h == TWatchHealth::MaintenanceOverdue;
    return WithContrast(BaseColour(h), background, alarm ? kTextContrast : kMarkContrast);
}
