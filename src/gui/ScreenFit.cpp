#include "ScreenFit.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/window.h>

wxRect FitToDisplay(const wxRect& wanted, bool placed, const wxWindow* window)
{
    int index = placed ? wxDisplay::GetFromPoint(wxPoint(wanted.x + wanted.width / 2, wanted.y + wanted.height / 2))
                       : wxNOT_FOUND;
    if (index == wxNOT_FOUND && placed)
        index = wxDisplay::GetFromPoint(wanted.GetTopLeft());
    if (index == wxNOT_FOUND && window != nullptr)
        index = wxDisplay::GetFromWindow(window);
    const wxRect area = wxDisplay(index == wxNOT_FOUND ? 0u : static_cast<unsigned>(index)).GetClientArea();
    wxRect fitted = wanted;
    fitted.width = std::min(wanted.width, area.width);
    fitted.height = std::min(wanted.height, area.height);
    if (placed) {
        fitted.x = std::clamp(wanted.x, area.x, area.x + area.width - fitted.width);
        fitted.y = std::clamp(wanted.y, area.y, area.y + area.height - fitted.height);
    }
    return fitted;
}

void PlaceOnDisplay(wxWindow* window, const wxRect& wanted, bool placed)
{
    const wxRect fitted = FitToDisplay(wanted, placed, window);
    window->SetSize(fitted.width, fitted.height);
    if (placed)
        window->Move(fitted.x, fitted.y);
}
