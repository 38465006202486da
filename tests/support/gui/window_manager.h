// A window manager on the test display: window tests that depend on decorations, placement by a
// manager or the manager's focus handling run under openbox, as every desktop has one.
#pragma once

#include <sys/types.h>
#include <wx/gdicmn.h>

class wxTopLevelWindow;

namespace vt_test {

// Starts openbox on the display unless a manager already runs there, and waits until it manages
// the screen; the destructor stops the one it started. Fails the running test when none can be had.
class WindowManager {
public:
    WindowManager();
    ~WindowManager();
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

    // True while a manager manages the display (started here or found running).
    static bool Managed();

    // The window's rectangle on the screen as the manager drew it, title bar and borders included.
    static wxRect Outer(wxTopLevelWindow* window);

    // The window's outer rectangle once the manager has placed it round its client area and left
    // it where it is for a moment; waits, up to `timeout_ms`, for that. What it
    // returns then is what the manager shows, settled or not, for a test to fail with.
    static wxRect Settled(wxTopLevelWindow* window, int timeout_ms = 20000);

private:
    pid_t pid_ = -1;
};

}  // namespace vt_test
