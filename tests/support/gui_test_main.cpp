// Entry of the window test programs: a temporary HOME, a minimal wx application with a real
// display (Xvfb in CI), then GoogleTest on the GUI thread.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/gui_test.h"
#include "app/base/background_work.h"
#include "tests/support/test_env.h"
#include "tests/support/toolkit_complaints.h"

#include <X11/Xlib.h>  // last: its macros (None, Status, ...) would clash with the headers above
#include <X11/Xutil.h>

// The toolkit's own calls for the input time it stamps focus requests with (GTK's C interface).
extern "C" {
void* gtk_window_new(int type);
void gtk_widget_realize(void* widget);
void* gtk_widget_get_window(void* widget);
unsigned int gdk_x11_get_server_time(void* window);
void gdk_x11_window_set_user_time(void* window, unsigned int timestamp);
}

namespace {
// A failed toolkit assertion fails the running test instead of opening a modal box that would
// hang the test program.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion failed at " << file << ":" << line << " in " << func << ": " << cond << " "
                  << msg;
}

class GuiTestApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Each test ends as the program does: the workers its windows started finish before the next
// test's windows start. A worker still running would otherwise log or post through state the
// next test has already replaced (the log channel, the services).
class DrainWorkersAfterEachTest : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        using namespace std::chrono;
        const auto started = steady_clock::now();
        const int left = vt::DrainBackgroundWork(seconds(10));
        const long long waited = duration_cast<milliseconds>(steady_clock::now() - started).count();
        if (left > 0 || waited > 50)
            fprintf(stderr, "[ workers ] %s.%s: waited %lld ms, %d still running\n", info.test_suite_name(),
                    info.name(), waited, left);
    }
};

// Each test starts with the pointer and the keyboard focus as the first test found them. Without a
// window manager the X focus follows the pointer, until a window is handed the focus: when that
// window goes, the focus falls to the root window, where it stays. A test that left the pointer
// off every window, or that closed a focused window (a dialog, a child program's window), would
// leave the next test's new window without the keyboard.
//
// Handing the focus back to the pointer is a focus change stamped with the server's time, and
// the X server ignores a later focus request stamped earlier: GTK stamps its requests (a window
// raised without a manager asks for the focus itself) with the time of the last input event it
// saw. That time is moved up to now through a window of the toolkit's own, kept for the program.
class RestorePointerAndFocusBeforeEachTest : public ::testing::EmptyTestEventListener {
public:
    RestorePointerAndFocusBeforeEachTest()
    {
        Display* display = static_cast<Display*>(wxGetDisplay());
        ::Window root = 0, child = 0;
        int winX = 0, winY = 0;
        unsigned int mask = 0;
        found_ = display && ::XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x_, &y_, &winX,
                                            &winY, &mask);
        stamp_ = gtk_window_new(0 /* GTK_WINDOW_TOPLEVEL */);
        gtk_widget_realize(stamp_);
    }
    void OnTestStart(const ::testing::TestInfo&) override
    {
        Display* display = static_cast<Display*>(wxGetDisplay());
        if (!display || !found_)
            return;
        ::XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x_, y_);
        ::XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
        if (void* window = gtk_widget_get_window(stamp_))
            gdk_x11_window_set_user_time(window, gdk_x11_get_server_time(window));
        ::XSync(display, False);
    }

private:
    bool found_ = false;
    int x_ = 0;
    int y_ = 0;
    void* stamp_ = nullptr;
};
}  // namespace

namespace vt_test {

void PumpEvents(int ms)
{
    PumpUntil([] { return false; }, ms);
}

std::string PumpUntilSettled(const std::function<std::string()>& faults, int timeout_ms)
{
    PumpUntil([&] { return faults().empty(); }, timeout_ms);
    return faults();
}

bool PumpUntil(const std::function<bool()>& done, int timeout_ms)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // A pump inside another (a condition that itself pumps) dispatches through the loop already
    // active and leaves it active: activating "no loop" here would make that loop refuse to
    // dispatch until the inner pump returns.
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    std::optional<wxEventLoopActivator> activate;
    if (!loop) {
        own = std::make_unique<wxEventLoop>();
        loop = own.get();
        activate.emplace(own.get());
    }
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // A loop that cannot dispatch (the toolkit's assertion fails the test) must not keep
        // the test here past its deadline.
        while (loop->Pending() && std::chrono::steady_clock::now() < deadline)
            loop->Dispatch();
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void MovePointer(int x, int y)
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    if (!display)
        return;
    ::XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    ::XSync(display, False);
    PumpEvents(20);
}

wxImage CaptureScreen(const wxRect& area)
{
    Display* display = static_cast<Display*>(wxGetDisplay());
    if (!display || area.IsEmpty())
        return {};
    XImage* shot = ::XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width, area.height,
                               AllPlanes, ZPixmap);
    if (!shot)
        return {};
    wxImage image(area.width, area.height);
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(shot, x, y);
            image.SetRGB(x, y, (pixel >> 16) & 0xff, (pixel >> 8) & 0xff, pixel & 0xff);
        }
    XDestroyImage(shot);
    return image;
}

}  // namespace vt_test

int main(int argc, char** argv)
{
    vt_test::InitProcess();
    ::testing::InitGoogleTest(&argc, argv);
    vt_test::InstallPerTestState();
    ::testing::UnitTest::GetInstance()->listeners().Append(new DrainWorkersAfterEachTest);
    // A GTK critical or a pixman complaint fails the test during which it was printed.
    auto complaints = std::make_unique<vt_test::ToolkitComplaints>();
    if (complaints->Start())
        ::testing::UnitTest::GetInstance()->listeners().Append(complaints.release());
    // As the program does: classic scrollbars, so a clipped native scrollbar has a real width.
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    wxApp::SetInstance(new GuiTestApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        fprintf(stderr, "cannot initialise the GUI toolkit (is DISPLAY set?)\n");
        return 2;
    }
    // Toolkit errors go to stderr: the default GUI log target would open a modal box at idle
    // time and block the test forever.
    delete wxLog::SetActiveTarget(new wxLogStderr());
    wxSetAssertHandler(&FailOnAssert);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RestorePointerAndFocusBeforeEachTest);
    int rc = RUN_ALL_TESTS();
    // As the program does at exit: let detached workers that are winding down finish before the
    // toolkit is torn down under them.
    vt::DrainBackgroundWork(std::chrono::milliseconds(5000));
    wxTheApp->OnExit();
    wxEntryCleanup();
    vt_test::CleanupProcess();
    return rc;
}
