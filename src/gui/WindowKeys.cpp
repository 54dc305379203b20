#include "WindowKeys.h"

#include <wx/event.h>
#include <wx/toplevel.h>

void CloseOnEscapeOrCtrlW(wxTopLevelWindow* window)
{
    // The hook sees the key before the focused control does: a list or a
    // text field would otherwise keep Escape to itself.
    window->Bind(wxEVT_CHAR_HOOK, [window](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        const bool escape = key == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE;
        const bool ctrlW = (key == 'W' || key == 'w') && event.GetModifiers() == wxMOD_CONTROL;
        if (!escape && !ctrlW) {
            event.Skip();
            return;
        }
        window->Close(false);
    });
}
