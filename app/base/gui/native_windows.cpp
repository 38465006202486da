#include "app/base/gui/native_windows.h"

#include <wx/toplevel.h>

#include <dlfcn.h>

void VtPlaceBeforeMapping(wxTopLevelWindow* window)
{
    using GetWindow = void* (*)(void*);
    using IsVisible = int (*)(void*);
    using GetSize = void (*)(void*, int*, int*);
    using MoveResize = void (*)(void*, int, int, int, int);
    static const auto getWindow = reinterpret_cast<GetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto isVisible = reinterpret_cast<IsVisible>(::dlsym(RTLD_DEFAULT, "gdk_window_is_visible"));
    static const auto getSize = reinterpret_cast<GetSize>(::dlsym(RTLD_DEFAULT, "gtk_window_get_size"));
    static const auto moveResize = reinterpret_cast<MoveResize>(::dlsym(RTLD_DEFAULT, "gdk_window_move_resize"));
    if (!window || !window->GetHandle() || !getWindow || !isVisible || !getSize || !moveResize)
        return;
    void* native = getWindow(window->GetHandle());
    if (!native || isVisible(native))
        return;
    // The size the toolkit will ask for once mapped: mapped smaller, the manager would first fit
    // the window to its least size.
    int width = 0;
    int height = 0;
    getSize(window->GetHandle(), &width, &height);
    const wxPoint at = window->GetPosition();
    moveResize(native, at.x, at.y, width, height);
}
