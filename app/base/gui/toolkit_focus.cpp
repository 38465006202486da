// GTK's focus widget, reached at run time: GTK is loaded by the toolkit but its headers are not a
// build dependency.
#include "app/base/gui/toolkit_focus.h"

#include <dlfcn.h>
#include <wx/toplevel.h>
#include <wx/window.h>

void* VtToolkitFocus(const wxWindow* window)
{
    static const auto focusOf = reinterpret_cast<void* (*)(void*)>(::dlsym(RTLD_DEFAULT, "gtk_window_get_focus"));
    const wxWindow* top = window ? wxGetTopLevelParent(const_cast<wxWindow*>(window)) : nullptr;
    return focusOf && top && top->GetHandle() ? focusOf(top->GetHandle()) : nullptr;
}

wxWindow* VtWindowHolding(wxWindow* within, void* focus)
{
    static const auto isAncestor =
        reinterpret_cast<int (*)(void*, void*)>(::dlsym(RTLD_DEFAULT, "gtk_widget_is_ancestor"));
    if (!within || !focus)
        return nullptr;
    for (wxWindow* child : within->GetChildren())
        if (!child->IsTopLevel())
            if (wxWindow* found = VtWindowHolding(child, focus))
                return found;
    void* own = within->GetHandle();
    return own && (own == focus || (isAncestor && isAncestor(focus, own))) ? within : nullptr;
}
