#include "WatchdogChoice.h"

#include <algorithm>

#include <wx/intl.h>

#include "Accessible.h"

TWatchdogChoice::TWatchdogChoice(wxWindow* parent, wxWindowID id)
    : wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxTE_PROCESS_ENTER)
{
    Bind(wxEVT_COMBOBOX, &TWatchdogChoice::OnPicked, this);
    Bind(wxEVT_TEXT, &TWatchdogChoice::OnTyped, this);
    Bind(wxEVT_TEXT_ENTER, &TWatchdogChoice::OnEnter, this);
}

void TWatchdogChoice::SetNames(const wxArrayString& list)
{
    names = list;
    lowerNames.clear();
    lowerNames.reserve(names.size());
    for (const wxString& n : names)
        lowerNames.push_back(n.Lower());
    chosen = -1;
    updating = true;
    ChangeValue(wxString());
    updating = false;
    if (names.size() <= kAllRowsMax) {
        std::vector<size_t> all(names.size());
        for (size_t i = 0; i < all.size(); ++i)
            all[i] = i;
        ShowRows(all);
        SetHint(wxString());
        UnsetToolTip();
    } else {
        ShowMatches(wxString());
        SetHint(wxString::Format(_("Type to find one of %zu watchdogs"), names.size()));
    }
}

void TWatchdogChoice::ShowRows(const std::vector<size_t>& indexes)
{
    if (indexes == rowIndex && GetCount() == indexes.size())
        return;
    rowIndex = indexes;
    wxArrayString rows;
    rows.reserve(indexes.size());
    for (size_t i : indexes)
        rows.push_back(names[i]);
    const wxString text = GetValue();
    updating = true;
    Freeze();
    // Set replaces the rows and keeps the text field as it is typed.
    Set(rows);
    ChangeValue(text);
    SetInsertionPointEnd();
    Thaw();
    updating = false;
}

// Names that begin with the typed text first, then those that hold it, then
// those within a typing slip or two; each in list order, at most kMatchRowsMax.
void TWatchdogChoice::ShowMatches(const wxString& typed)
{
    const wxString want = typed.Lower();
    std::vector<size_t> found;
    size_t total = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < lowerNames.size(); ++i) {
            const int at = want.empty() ? 0 : lowerNames[i].Find(want);
            if (at == wxNOT_FOUND || (pass == 0) != (at == 0))
                continue;
            ++total;
            if (found.size() < kMatchRowsMax)
                found.push_back(i);
        }
    ShowRows(found);
    SayHowMany(total);
}

void TWatchdogChoice::SayHowMany(size_t matches)
{
    // Never a part of the list without saying so.
    if (matches > rowIndex.size())
        SetToolTip(wxString::Format(_("%zu of %zu watchdogs match; the first %zu are listed: type more of the name"),
                                    matches, names.size(), rowIndex.size()));
    else
        SetToolTip(wxString::Format(_("%zu of %zu watchdogs match"), matches, names.size()));
}

int TWatchdogChoice::ChosenIndex() const
{
    // A row picked just now counts before the handlers below have run.
    const int row = wxComboBox::GetSelection();
    if (row >= 0 && static_cast<size_t>(row) < rowIndex.size())
        return static_cast<int>(rowIndex[static_cast<size_t>(row)]);
    return chosen;
}

void TWatchdogChoice::Choose(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= names.size()) {
        chosen = -1;
        updating = true;
        SetSelection(wxNOT_FOUND);
        ChangeValue(wxString());
        updating = false;
        return;
    }
    chosen = index;
    auto at = std::find(rowIndex.begin(), rowIndex.end(), static_cast<size_t>(index));
    if (at == rowIndex.end()) {
        // Not among the matches shown: the box shows it with its closest ones.
        updating = true;
        ChangeValue(names[static_cast<size_t>(index)]);
        updating = false;
        ShowMatches(names[static_cast<size_t>(index)]);
        at = std::find(rowIndex.begin(), rowIndex.end(), static_cast<size_t>(index));
    }
    updating = true;
    if (at != rowIndex.end())
        SetSelection(static_cast<int>(at - rowIndex.begin()));
    ChangeValue(names[static_cast<size_t>(index)]);
    updating = false;
}

void TWatchdogChoice::OnPicked(wxCommandEvent& event)
{
    const int row = event.GetSelection();
    if (row >= 0 && static_cast<size_t>(row) < rowIndex.size())
        chosen = static_cast<int>(rowIndex[static_cast<size_t>(row)]);
    event.Skip();
}

void TWatchdogChoice::OnTyped(wxCommandEvent& event)
{
    event.Skip();
    if (updating)
        return;
    // A row picked sets the text to its name: that is no search. Typing
    // leaves no row picked.
    if (wxComboBox::GetSelection() >= 0)
        return;
    if (names.size() > kAllRowsMax)
        ShowMatches(GetValue());
}

// Enter chooses the first name that begins with (or holds) what was typed,
// as picking its row does.
void TWatchdogChoice::OnEnter(wxCommandEvent&)
{
    const wxString want = GetValue().Lower();
    int found = -1;
    for (int pass = 0; pass < 2 && found < 0; ++pass)
        for (size_t i = 0; i < lowerNames.size() && found < 0; ++i) {
            const int at = lowerNames[i].Find(want);
            if (at != wxNOT_FOUND && (pass == 0) == (at == 0))
                found = static_cast<int>(i);
        }
    if (found < 0) {
        wxBell();
        return;
    }
    Choose(found);
    wxCommandEvent picked(wxEVT_COMBOBOX, GetId());
    picked.SetEventObject(this);
    picked.SetInt(wxComboBox::GetSelection());
    picked.SetString(names[static_cast<size_t>(found)]);
    ProcessWindowEvent(picked);
}

void TWatchdogChoice::SetAccessibleName(const wxString& name)
{
    SetName(name);
    ::SetAccessibleName(this, name);
}
