// The main window's choice of watchdog: the toolkit's native combo box, which
// assistive technology reads (its rows, the chosen name). The native box
// builds a menu item per row and opens slowly beyond some hundreds of rows,
// so a longer list is held as the closest matches of what is typed.
#ifndef SENTROVA_WATCHDOGCHOICE_H
#define SENTROVA_WATCHDOGCHOICE_H

#include <vector>

#include <wx/arrstr.h>
#include <wx/combobox.h>

class TWatchdogChoice : public wxComboBox {
public:
    // Up to this many watchdogs the box holds them all: measured under Xvfb,
    // the GTK box opens in 150 ms at 800 rows and passes 200 ms near 950.
    static constexpr size_t kAllRowsMax = 800;
    // Beyond, it holds this many matches of the typed text at most.
    static constexpr size_t kMatchRowsMax = 50;

    TWatchdogChoice(wxWindow* parent, wxWindowID id);

    // The list's names, in list order; nothing is chosen afterwards.
    void SetNames(const wxArrayString& names);
    size_t NameCount() const { return names.size(); }
    wxString NameAt(size_t index) const { return index < names.size() ? names[index] : wxString(); }

    // The list index of the chosen watchdog, -1 when none. While the operator
    // types, the one chosen before stays chosen.
    int ChosenIndex() const;
    // Chooses list entry `index` (-1: none) and shows its name; no event.
    void Choose(int index);

    // The list indexes of the rows the box holds now, in row order.
    const std::vector<size_t>& RowIndexes() const { return rowIndex; }

    // The accessibility bus's name for the box and its text field.
    void SetAccessibleName(const wxString& name);

private:
    void ShowRows(const std::vector<size_t>& indexes);
    void ShowMatches(const wxString& typed);
    void OnPicked(wxCommandEvent& event);
    void OnTyped(wxCommandEvent& event);
    void OnEnter(wxCommandEvent& event);
    void SayHowMany(size_t matches);

    wxArrayString names;
    wxArrayString lowerNames;  // for matching without case
    std::vector<size_t> rowIndex;
    int chosen = -1;
    bool updating = false;  // the program changes rows or text: not the operator's typing
};

#endif
