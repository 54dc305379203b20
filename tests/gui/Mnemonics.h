// Checks of the keys a window's labels underline: each button, check box,
// radio button, menu title and menu item has one, and none shares it with
// another of its window or menu.
#ifndef SENTROVA_TEST_MNEMONICS_H
#define SENTROVA_TEST_MNEMONICS_H

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <wx/anybutton.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/radiobut.h>
#include <wx/toplevel.h>
#include <wx/string.h>

// The keys after single '&'s, lower case ("&&" shows one '&' and is none).
inline std::vector<wxUniChar> MnemonicKeys(const wxString& label)
{
    std::vector<wxUniChar> keys;
    for (size_t i = 0; i + 1 < label.length(); ++i)
        if (label[i] == '&') {
            if (label[i + 1] != '&')
                keys.push_back(wxTolower(label[i + 1]));
            ++i;
        }
    return keys;
}

inline std::string LabelUtf8(const wxString& text)
{
    return std::string(text.utf8_str());
}

// The labelled buttons, check boxes and radio buttons of `window`, in the
// order they were made; not those of the windows it opens.
inline void CollectLabelled(wxWindow* window, std::vector<wxControl*>& out)
{
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        // The language's casts: the toolkit's class information names no
        // class of its own for every kind of button.
        if (dynamic_cast<wxAnyButton*>(child) != nullptr || dynamic_cast<wxCheckBox*>(child) != nullptr ||
            dynamic_cast<wxRadioButton*>(child) != nullptr)
            out.push_back(static_cast<wxControl*>(child));
        CollectLabelled(child, out);
    }
}

inline std::vector<wxControl*> LabelledControls(wxWindow* window)
{
    std::vector<wxControl*> out;
    CollectLabelled(window, out);
    return out;
}

// The texts the labelled controls show, in order.
inline std::vector<std::string> ShownLabels(wxWindow* window)
{
    std::vector<std::string> texts;
    for (wxControl* c : LabelledControls(window))
        texts.push_back(LabelUtf8(c->GetLabelText()));
    return texts;
}

// Each label of a group has exactly one key, and no two share it.
class MnemonicScope {
public:
    explicit MnemonicScope(std::string where) : where(std::move(where)) {}
    void Add(const wxString& label)
    {
        if (label.empty())
            return;  // nothing shown, nothing to underline
        const std::vector<wxUniChar> keys = MnemonicKeys(label);
        EXPECT_EQ(keys.size(), 1u) << where << ": \"" << LabelUtf8(label) << "\" has " << keys.size() << " mnemonics";
        if (keys.empty())
            return;
        const std::string key = LabelUtf8(wxString(keys[0]));
        auto [it, fresh] = owners.emplace(key, LabelUtf8(label));
        EXPECT_TRUE(fresh) << where << ": \"" << LabelUtf8(label) << "\" and \"" << it->second << "\" share Alt+" << key;
    }

private:
    std::string where;
    std::map<std::string, std::string> owners;
};

inline void ExpectDistinctMnemonics(const wxMenu* menu, const std::string& where)
{
    MnemonicScope scope(where);
    for (const wxMenuItem* item : menu->GetMenuItems()) {
        if (item->IsSeparator())
            continue;
        scope.Add(item->GetItemLabel().BeforeFirst('\t'));
        if (item->GetSubMenu() != nullptr)
            ExpectDistinctMnemonics(item->GetSubMenu(), where + " > " + LabelUtf8(item->GetItemLabelText()));
    }
}

// The window's controls and menu titles are one group (Alt+key reaches them
// all); each menu is a group of its own.
inline void ExpectDistinctMnemonics(wxWindow* window)
{
    auto* top = wxDynamicCast(window, wxTopLevelWindow);
    const std::string where = LabelUtf8(top != nullptr ? top->GetTitle() : window->GetName());
    MnemonicScope scope(where);
    for (wxControl* c : LabelledControls(window))
        scope.Add(c->GetLabel());
    if (auto* frame = wxDynamicCast(window, wxFrame))
        if (wxMenuBar* bar = frame->GetMenuBar())
            for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
                scope.Add(bar->GetMenuLabel(m));
                ExpectDistinctMnemonics(bar->GetMenu(m), where + " > " + LabelUtf8(bar->GetMenuLabelText(m)));
            }
}

#endif
