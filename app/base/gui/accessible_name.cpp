// Names controls in GTK's accessibility tree (ATK), which the desktop's AT-SPI bridge hands to
// screen readers. GTK is loaded by the toolkit but its headers are not a build dependency: the
// few calls are looked up in the running process.
#include "app/base/gui/accessible_name.h"

#include <wx/window.h>

#include <dlfcn.h>

#include <algorithm>
#include <vector>

namespace {

struct Atk {
    using AccessibleOf = void* (*)(void*);
    using SetText = void (*)(void*, const char*);
    using RoleFor = int (*)(const char*);
    using SetRole = void (*)(void*, int);
    using ForAll = void (*)(void*, void (*)(void*, void*), void*);
    using Flag = int (*)(void*);
    using TypeOf = unsigned long (*)();
    using IsA = int (*)(void*, unsigned long);
    AccessibleOf accessibleOf = reinterpret_cast<AccessibleOf>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_accessible"));
    SetText setName = reinterpret_cast<SetText>(::dlsym(RTLD_DEFAULT, "atk_object_set_name"));
    SetText setDescription = reinterpret_cast<SetText>(::dlsym(RTLD_DEFAULT, "atk_object_set_description"));
    RoleFor roleFor = reinterpret_cast<RoleFor>(::dlsym(RTLD_DEFAULT, "atk_role_for_name"));
    SetRole setRole = reinterpret_cast<SetRole>(::dlsym(RTLD_DEFAULT, "atk_object_set_role"));
    ForAll forAll = reinterpret_cast<ForAll>(::dlsym(RTLD_DEFAULT, "gtk_container_forall"));
    Flag canFocus = reinterpret_cast<Flag>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_can_focus"));
    TypeOf containerType = reinterpret_cast<TypeOf>(::dlsym(RTLD_DEFAULT, "gtk_container_get_type"));
    IsA isA = reinterpret_cast<IsA>(::dlsym(RTLD_DEFAULT, "g_type_check_instance_is_a"));

    bool Usable() const
    {
        return accessibleOf && setName && setDescription && roleFor && setRole && forAll && canFocus &&
               containerType && isA;
    }
};

const Atk& Calls()
{
    static const Atk atk;
    return atk;
}

// ATK's own name of the role (atk_role_get_name), so no enum value of its headers is copied here.
const char* RoleName(VtAccessibleRole role)
{
    switch (role) {
    case VtAccessibleRole::kButton: return "push button";
    case VtAccessibleRole::kList: return "list";
    case VtAccessibleRole::kTable: return "table";
    case VtAccessibleRole::kText: return "text";
    case VtAccessibleRole::kDocument: return "document text";
    case VtAccessibleRole::kSlider: return "slider";
    case VtAccessibleRole::kComboBox: return "combo box";
    case VtAccessibleRole::kUnchanged: break;
    }
    return nullptr;
}

// Gathers the widgets that take the focus among the toolkit's own widgets inside a control, down
// to a few levels, leaving out the widgets of the control's child windows.
struct Inside {
    const Atk* atk;
    const std::vector<void*>* windows;
    std::vector<void*> focusable;
    int depth;

    static void Visit(void* widget, void* data)
    {
        auto* inside = static_cast<Inside*>(data);
        if (std::find(inside->windows->begin(), inside->windows->end(), widget) != inside->windows->end())
            return;
        if (inside->atk->canFocus(widget))
            inside->focusable.push_back(widget);
        if (inside->depth < 4 && inside->atk->isA(widget, inside->atk->containerType())) {
            ++inside->depth;
            inside->atk->forAll(widget, &Inside::Visit, data);
            --inside->depth;
        }
    }
};

// The widgets of `control` that a screen reader may be told of: its own, the one inside it that
// takes the keyboard focus (the text view of a multi-line field, the tree of a list box), the
// toolkit's own parts of it that take the focus (the button of a drop-down list), and its child
// windows that take the focus (the rows' window of a report list).
std::vector<void*> Parts(wxWindow* control, const Atk& atk)
{
    std::vector<void*> parts{control->GetHandle()};
    const auto add = [&parts](void* widget) {
        if (widget && std::find(parts.begin(), parts.end(), widget) == parts.end())
            parts.push_back(widget);
    };
    add(control->GetConnectWidget());
    std::vector<void*> windows;  // child windows' widgets, which speak for themselves
    for (wxWindow* child : control->GetChildren()) {
        windows.push_back(child->GetHandle());
        if (!child->IsTopLevel() && child->AcceptsFocusFromKeyboard())
            add(child->GetHandle());
    }
    // The toolkit's own widgets inside the control (a drop-down list's button lies in a box in it).
    Inside inside{&atk, &windows, {}, 0};
    if (void* own = control->GetHandle(); own && atk.isA(own, atk.containerType()))
        atk.forAll(own, &Inside::Visit, &inside);
    for (void* widget : inside.focusable)
        add(widget);
    return parts;
}

template <typename Apply>
void ForEachAccessible(wxWindow* control, Apply apply)
{
    const Atk& atk = Calls();
    if (!control || !control->GetHandle() || !atk.Usable())
        return;
    for (void* widget : Parts(control, atk))
        if (widget)
            if (void* accessible = atk.accessibleOf(widget))
                apply(atk, accessible);
}

}  // namespace

void VtSetAccessibleName(wxWindow* control, const wxString& name, VtAccessibleRole role)
{
    const std::string text = name.utf8_string();
    const char* roleName = RoleName(role);
    ForEachAccessible(control, [&](const Atk& atk, void* accessible) {
        atk.setName(accessible, text.c_str());
        if (roleName)
            if (const int value = atk.roleFor(roleName); value > 0)
                atk.setRole(accessible, value);
    });
}

void VtSetAccessibleDescription(wxWindow* control, const wxString& description)
{
    const std::string text = description.utf8_string();
    ForEachAccessible(control, [&](const Atk& atk, void* accessible) { atk.setDescription(accessible, text.c_str()); });
}
