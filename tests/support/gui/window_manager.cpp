#include "tests/support/gui/window_manager.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "tests/support/gui_test.h"

#include <X11/Xatom.h>  // last: its macros would clash with the headers above
#include <X11/Xlib.h>

extern char** environ;

// The toolkit's own account of the frame the manager drew round a window (GDK's C interface).
extern "C" {
struct VtGdkRectangle {
    int x, y, width, height;
};
void* gtk_widget_get_window(void* widget);
void gdk_window_get_frame_extents(void* window, VtGdkRectangle* rect);
}

namespace vt_test {

bool WindowManager::Managed()
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    if (!display)
        return false;
    const Atom check = ::XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = ::XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
    const bool found = rc == Success && type == XA_WINDOW && count == 1;
    if (data)
        ::XFree(data);
    return found;
}

wxRect WindowManager::Outer(wxTopLevelWindow* window)
{
    void* gdkWindow = window ? gtk_widget_get_window(window->GetHandle()) : nullptr;
    if (!gdkWindow)
        return {};
    VtGdkRectangle r{};
    gdk_window_get_frame_extents(gdkWindow, &r);
    return wxRect(r.x, r.y, r.width, r.height);
}

wxRect WindowManager::Settled(wxTopLevelWindow* window, int timeout_ms)
{
    wxRect last;
    int still = 0;
    PumpUntil(
        [&] {
            const wxRect outer = Outer(window);
            const bool framed = window->IsShownOnScreen() &&
                                outer.Contains(wxRect(window->ClientToScreen(wxPoint(0, 0)), window->GetClientSize()));
            still = framed && outer == last ? still + 1 : 0;
            last = outer;
            if (still < 5)
                wxMilliSleep(10);
            return still >= 5;
        },
        timeout_ms);
    return Outer(window);
}

WindowManager::WindowManager()
{
    if (Managed())
        return;
    char name[] = "openbox";
    char noSession[] = "--sm-disable";
    char* argv[] = {name, noSession, nullptr};
    if (::posix_spawnp(&pid_, "openbox", nullptr, nullptr, argv, environ) != 0) {
        pid_ = -1;
        ADD_FAILURE() << "openbox cannot start (scripts/setup.sh installs it)";
        return;
    }
    if (!PumpUntil([] { return Managed(); }, 20000))
        ADD_FAILURE() << "openbox did not take the display";
}

WindowManager::~WindowManager()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The keyboard follows the pointer again, as on the display before the manager came: a
    // manager leaves the focus on no window, and later tests could activate none.
    if (Display* display = static_cast<Display*>(wxGetDisplay())) {
        ::XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
        ::XFlush(display);
    }
    // The manager's leaving hands the windows back to the root: let the toolkit see it.
    PumpEvents(30);
}

}  // namespace vt_test
