/*
 * Runs a private X server and a window manager as child processes and reads windows back over a
 * separate Xlib connection. The constructor goes strictly in order: server, display number from a
 * pipe, connection, then manager, since each step needs the one before. If a step fails it records
 * a test failure and leaves the later members unset, which the query methods answer with empty
 * results. Queries find windows by title in the X tree and combine their geometry with properties
 * the manager publishes.
 */
#include "tests/support/gui/managed_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "tests/support/gui_test.h"
#include "tests/support/test_env.h"

#include <X11/Xatom.h>  // last: its macros would clash with the headers above
#include <X11/Xlib.h>

namespace vt_test {

namespace {

// Starts `args` with this process's environment plus `extra`; -1 when it cannot start.
pid_t Spawn(std::vector<std::string> args, const std::vector<std::string>& extra,
            const posix_spawn_file_actions_t* actions = nullptr)
{
    std::vector<std::string> env = EnvironmentWith(extra);
    // These arrays hold bare pointers into `args` and `env`, so both must stay alive and unchanged
    // until the spawn call returns. Each array ends in a null pointer, as exec requires.
    std::vector<char*> argv, envp;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

// Ends a child and waits for it, so no zombie remains. Resetting `pid` makes a second call
// harmless, and the check matters because kill() with 0 or -1 would signal whole groups of
// processes.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// Reads at most `count` values of a window property; empty when it is absent or has another type.
// Xlib hands back format 32 data as an array of long, even where long has 64 bits, hence the cast.
std::vector<long> Cardinals(Display* display, Window window, const char* name, Atom type, long count)
{
    std::vector<long> values;
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (::XGetWindowProperty(display, window, ::XInternAtom(display, name, False), 0, count, False, type, &actual,
                             &format, &n, &after, &data) == Success &&
        actual == type && format == 32)
        values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
    if (data)
        ::XFree(data);
    return values;
}

// The viewable windows titled `title` below `under`, in stacking order from the bottom.
void FindViewable(Display* display, Window under, const std::string& title, std::vector<Window>& found)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!::XQueryTree(display, under, &root, &parent, &children, &count))
        return;
    for (unsigned int i = 0; i < count; ++i) {
        char* name = nullptr;
        if (::XFetchName(display, children[i], &name) && name) {
            XWindowAttributes attributes;
            if (title == name && ::XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable)
                found.push_back(children[i]);
            ::XFree(name);
        }
        // Descends whether or not the title matched: a manager puts a program's window inside its
        // own frame, so it is rarely a direct child of the root.
        FindViewable(display, children[i], title, found);
    }
    if (children)
        ::XFree(children);
}

}  // namespace

ManagedScreen::ManagedScreen(const std::string& size, const std::string& home)
{
    // The server writes its display number to the pipe once it takes connections.
    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe for the X server";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sees the pipe's write end as descriptor 3, the number passed to -displayfd.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    server_ = Spawn({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", size + "x24"}, {}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // With this process's write end closed, a server that dies early ends the read loop with
    // end-of-file instead of leaving it blocked for good.
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    // A server that started but reported no number is still stopped by the destructor, as
    // `server_` keeps its pid.
    if (server_ <= 0 || number.empty()) {
        ADD_FAILURE() << "Xvfb did not start (scripts/setup.sh installs it)";
        return;
    }
    name_ = ":" + number;
    display_ = ::XOpenDisplay(name_.c_str());
    if (!display_) {
        ADD_FAILURE() << "cannot open the display " << name_;
        return;
    }
    // The manager's notes (a desktop menu it cannot find) are no test's business.
    posix_spawn_file_actions_init(&actions);
    // Order matters: output goes to /dev/null first, then the error stream is made a copy of it.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    manager_ = Spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name_, "HOME=" + home}, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (manager_ <= 0 || !PumpUntil([this] { return Managed(); }, 20000))
        ADD_FAILURE() << "openbox did not take the display " << name_;
}

// Takes things down in reverse: the manager and this connection both depend on the server, so it
// goes last.
ManagedScreen::~ManagedScreen()
{
    Stop(manager_);
    if (display_)
        ::XCloseDisplay(static_cast<Display*>(display_));
    Stop(server_);
}

bool ManagedScreen::Managed() const
{
    auto* display = static_cast<Display*>(display_);
    return display && Cardinals(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).size() == 1;
}

wxRect ManagedScreen::WorkArea() const
{
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return {};
    // The property holds four numbers for each desktop; reading four takes the first desktop's.
    // Without them the whole screen counts as usable.
    const std::vector<long> area = Cardinals(display, DefaultRootWindow(display), "_NET_WORKAREA", XA_CARDINAL, 4);
    if (area.size() == 4)
        return wxRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
    return wxRect(0, 0, DisplayWidth(display, 0), DisplayHeight(display, 0));
}

// With several windows of the same title, this is the lowest in the stack.
std::optional<wxRect> ManagedScreen::Outer(const std::string& title) const
{
    const std::vector<wxRect> all = AllOuter(title);
    if (all.empty())
        return std::nullopt;
    return all.front();
}

std::vector<wxRect> ManagedScreen::AllOuter(const std::string& title) const
{
    std::vector<wxRect> outer;
    auto* display = static_cast<Display*>(display_);
    if (!display)
        return outer;
    const Window root = DefaultRootWindow(display);
    std::vector<Window> windows;
    FindViewable(display, root, title, windows);
    // Windows without frame extents are left out. Otherwise the client area grows by its frame: a
    // 400x300 client at (101, 120) with extents 1, 1, 20, 1 gives a 402x321 rectangle at (100,
    // 100).
    for (const Window window : windows) {
        XWindowAttributes attributes;
        Window child = 0;
        int x = 0, y = 0;
        // Left, right, top, bottom: set by the manager once it has framed the window.
        const std::vector<long> frame = Cardinals(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
        if (frame.size() == 4 && ::XGetWindowAttributes(display, window, &attributes) &&
            ::XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
            outer.emplace_back(x - int(frame[0]), y - int(frame[2]), attributes.width + int(frame[0] + frame[1]),
                               attributes.height + int(frame[2] + frame[3]));
    }
    return outer;
}

// Blocks until xdotool exits, without running GUI events meanwhile; a failed start, a death by
// signal or a nonzero exit code gives false.
bool ManagedScreen::PressKeys(const std::string& keys) const
{
    if (name_.empty())
        return false;
    const pid_t pid = Spawn({"xdotool", "key", keys}, {"DISPLAY=" + name_});
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vt_test
