// What the toolkit leaves out for assistive technology on GTK: the name a
// control has on the accessibility bus, and the label that names it (its
// mnemonic then moves the focus to the control). Elsewhere these do nothing.
#ifndef SENTROVA_ACCESSIBLE_H
#define SENTROVA_ACCESSIBLE_H

#include <wx/string.h>

class wxWindow;

// Names `control` (and the text field inside a combo box) on the bus.
void SetAccessibleName(wxWindow* control, const wxString& name);
// `label` names `control`: the bus reads it as the control's label, and the
// label's mnemonic (Alt + the underlined letter) focuses the control.
void SetLabelFor(wxWindow* label, wxWindow* control);

#endif
