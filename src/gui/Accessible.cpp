#include "Accessible.h"

#include <wx/combobox.h>
#include <wx/window.h>

#ifdef __WXGTK__
#include <dlfcn.h>

// GTK and ATK are loaded with the toolkit; their headers are not needed for
// three calls, which are looked up in the running program.
namespace {

using TGetAccessible = void* (*)(void* widget);
using TSetName = void (*)(void* accessible, const char* name);
using TSetMnemonicWidget = void (*)(void* label, void* widget);
using TGetChild = void* (*)(void* bin);

template <typename T>
T Lookup(const char* name)
{
    return reinterpret_cast<T>(dlsym(RTLD_DEFAULT, name));
}

void NameWidget(void* widget, const wxString& name)
{
    static const auto getAccessible = Lookup<TGetAccessible>("gtk_widget_get_accessible");
    static const auto setName = Lookup<TSetName>("atk_object_set_name");
    if (widget == nullptr || getAccessible == nullptr || setName == nullptr)
        return;
    void* accessible = getAccessible(widget);
    if (accessible != nullptr)
        setName(accessible, name.utf8_str());
}

}  // namespace

void SetAccessibleName(wxWindow* control, const wxString& name)
{
    if (control == nullptr)
        return;
    void* widget = control->GetHandle();
    NameWidget(widget, name);
    // A combo box with a text field: the field has the focus, so it is named too.
    static const auto getChild = Lookup<TGetChild>("gtk_bin_get_child");
    static const auto isEntry = Lookup<int (*)(void*)>("gtk_combo_box_get_has_entry");
    if (widget != nullptr && getChild != nullptr && isEntry != nullptr && wxDynamicCast(control, wxComboBox) &&
        isEntry(widget))
        NameWidget(getChild(widget), name);
}

void SetLabelFor(wxWindow* label, wxWindow* control)
{
    static const auto setMnemonicWidget = Lookup<TSetMnemonicWidget>("gtk_label_set_mnemonic_widget");
    if (label == nullptr || control == nullptr || setMnemonicWidget == nullptr)
        return;
    setMnemonicWidget(label->GetHandle(), control->GetHandle());
}

#else

void SetAccessibleName(wxWindow*, const wxString&) {}
void SetLabelFor(wxWindow*, wxWindow*) {}

#endif
