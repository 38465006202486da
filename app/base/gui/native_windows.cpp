#include "app/base/gui/native_windows.h"

#include <wx/toplevel.h>

#include <dlfcn.h>

#include <X11/Xlib.h>  // last: its macros would clash with the headers above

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

wxPoint VtFramePosition(const wxTopLevelWindow* window)
{
    struct Rectangle {
        int x, y, width, height;
    };
    using GetWindow = void* (*)(void*);
    using FrameExtents = void (*)(void*, Rectangle*);
    static const auto getWindow = reinterpret_cast<GetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static const auto frameExtents =
        reinterpret_cast<FrameExtents>(::dlsym(RTLD_DEFAULT, "gdk_window_get_frame_extents"));
    if (!window)
        return {};
    void* native = window->GetHandle() && getWindow ? getWindow(window->GetHandle()) : nullptr;
    if (!native || !frameExtents)
        return window->GetPosition();
    Rectangle frame{};
    frameExtents(native, &frame);
    return {frame.x, frame.y};
}

namespace {

using GetWindow = void* (*)(void*);
using GetXid = unsigned long (*)(void*);
using AtomByName = unsigned long (*)(const char*);

struct FrameCalls {
    GetWindow getWindow = reinterpret_cast<GetWindow>(::dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    GetXid getXid = reinterpret_cast<GetXid>(::dlsym(RTLD_DEFAULT, "gdk_x11_window_get_xid"));
    AtomByName atomByName = reinterpret_cast<AtomByName>(::dlsym(RTLD_DEFAULT, "gdk_x11_get_xatom_by_name"));
    bool Complete() const { return getWindow && getXid && atomByName; }
};

// A GDK filter: sees each X event before the toolkit does (GDK_FILTER_CONTINUE 0, REMOVE 2).
int DropFramesOfHiddenWindows(void* xevent, void* /*event*/, void* data)
{
    const auto* calls = static_cast<const FrameCalls*>(data);
    const auto* e = static_cast<const XEvent*>(xevent);
    if (e->type != PropertyNotify || e->xproperty.state != PropertyNewValue)
        return 0;
    static const unsigned long extents = calls->atomByName("_NET_FRAME_EXTENTS");
    if (e->xproperty.atom != extents)
        return 0;
    // A window on its way to the screen counts as shown while the toolkit waits for its frame.
    for (const wxWindow* window : wxTopLevelWindows) {
        if (window->IsShown() || !window->GetHandle())
            continue;
        void* native = calls->getWindow(window->GetHandle());
        if (native && calls->getXid(native) == e->xproperty.window)
            return 2;
    }
    return 0;
}

}  // namespace

void VtKeepFramesOfHiddenWindows()
{
    using AddFilter = void (*)(void*, int (*)(void*, void*, void*), void*);
    static const auto addFilter = reinterpret_cast<AddFilter>(::dlsym(RTLD_DEFAULT, "gdk_window_add_filter"));
    static const FrameCalls calls;
    static bool installed = false;
    if (installed || !addFilter || !calls.Complete())
        return;
    addFilter(nullptr, &DropFramesOfHiddenWindows, const_cast<FrameCalls*>(&calls));
    installed = true;  // for the life of the process, as the toolkit's own handlers
}
