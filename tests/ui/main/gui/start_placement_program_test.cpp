// Where the real program's windows open, each run on a screen of its own under a window manager, as
// on a user's desktop: a large screen, small ones and a scaled one. The first window and its
// Welcome dialog on a first start and on later starts that remember where the window stood, and a
// new window opened from the keyboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/gui/managed_screen.h"
#include "tests/ui/main/gui/program_harness.h"

using namespace program_harness;

namespace {

// A user's home of its own, with one local model or none, and `settings` in the settings file.
struct UserHome {
    ProgramHome program;

    UserHome(bool withModel, const std::string& settings)
    {
        program.home = vt_test::MakeTempDir("user");
        program.data = program.home + "/.local/share/Vantorell";
        program.conversations = program.data + "/conversations";
        program.logPath = program.data + "/logs/vantorell.log";
        program.model = program.data + "/models/tiny.gguf";
        EXPECT_TRUE(program.Prepare());
        const std::string conf = program.home + "/.config/Vantorell.conf";
        if (!withModel)
            EXPECT_EQ(::unlink(program.model.c_str()), 0);
        EXPECT_TRUE(vt_test::WriteFile(conf, (withModel ? vt_test::ReadFile(conf) : std::string()) + settings));
    }

    // The program's environment: this home, on `screen` at `scale`.
    std::vector<std::string> On(const vt_test::ManagedScreen& screen, int scale) const
    {
        const std::string& h = program.home;
        return {"DISPLAY=" + screen.Name(), "GDK_SCALE=" + std::to_string(scale), "HOME=" + h,
                "XDG_CONFIG_HOME=" + h + "/.config", "XDG_DATA_HOME=" + h + "/.local/share",
                "XDG_CACHE_HOME=" + h + "/.cache", "XDG_STATE_HOME=" + h + "/.local/state"};
    }
};

// A start on a machine busy with other work can take most of a minute before its window shows.
constexpr std::chrono::seconds kStartLimit(90);

struct Screen {
    const char* size;
    int scale;
};

std::string Describe(const std::optional<wxRect>& r)
{
    if (!r)
        return "not shown";
    return std::to_string(r->width) + "x" + std::to_string(r->height) + "+" + std::to_string(r->x) + "+" +
           std::to_string(r->y);
}

// `inner` stands in the middle of `outer`, within `slack` pixels each way.
bool CentredOn(const wxRect& inner, const wxRect& outer, int slack)
{
    return std::abs(inner.x + inner.width / 2 - (outer.x + outer.width / 2)) <= slack &&
           std::abs(inner.y + inner.height / 2 - (outer.y + outer.height / 2)) <= slack;
}

}  // namespace

// A new user's first start: the window opens whole in the middle of the screen and the Welcome
// dialog whole on top of it, centred on it, on every screen.
TEST(StartPlacementProgram, TheFirstWindowAndWelcomeOpenWholeAndCentred)
{
    const Screen screens[] = {{"1400x900", 1}, {"800x600", 1}, {"640x480", 1}, {"1920x1080", 2}};
    for (const Screen& s : screens) {
        SCOPED_TRACE(std::string(s.size) + " at scale " + std::to_string(s.scale));
        UserHome user(false, "");
        vt_test::ManagedScreen screen(s.size, user.program.home);
        ASSERT_TRUE(screen.Managed());
        ProgramRun run(user.program, user.On(screen, s.scale));
        ASSERT_GT(run.Pid(), 0);
        const wxRect area = screen.WorkArea();
        std::optional<wxRect> window, welcome;
        // A title bar makes a window a little taller than its middle shows.
        const int slack = 16 * s.scale;
        const bool placed = WaitFor(
            [&] {
                window = screen.Outer("Vantorell");
                welcome = screen.Outer("Welcome to Vantorell");
                return window && welcome && area.Contains(*window) && area.Contains(*welcome) &&
                       CentredOn(*window, area, slack) && CentredOn(*welcome, *window, 2 * slack);
            },
            kStartLimit);
        EXPECT_TRUE(placed) << "work area " << Describe(area) << ", window " << Describe(window) << ", Welcome "
                            << Describe(welcome) << "\n" << run.Log();
    }
}

// Later starts: the window goes back where it stood when that place lies on this screen, and
// comes whole onto the screen when it stood partly off it or on an unscaled one.
TEST(StartPlacementProgram, ALaterStartPutsTheWindowBackWholeOnTheScreen)
{
    enum class Where { kCentred, kSaved, kWhole };
    struct Case {
        const char* what;
        Screen screen;
        const char* settings;
        Where where;
    };
    const Case cases[] = {
        {"nothing saved", {"1400x900", 1}, "", Where::kCentred},
        {"saved on this screen", {"1400x900", 1}, "WindowX=200\nWindowY=120\nWindowW=900\nWindowH=600\n",
         Where::kSaved},
        {"saved partly off the screen", {"1400x900", 1}, "WindowX=1300\nWindowY=820\nWindowW=1100\nWindowH=700\n",
         Where::kWhole},
        {"saved unscaled, shown scaled", {"1920x1080", 2}, "WindowX=300\nWindowY=200\nWindowW=1100\nWindowH=700\n",
         Where::kWhole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UserHome user(true, c.settings);
        vt_test::ManagedScreen screen(c.screen.size, user.program.home);
        ASSERT_TRUE(screen.Managed());
        ProgramRun run(user.program, user.On(screen, c.screen.scale));
        ASSERT_GT(run.Pid(), 0);
        const wxRect area = screen.WorkArea();
        std::optional<wxRect> window;
        const bool placed = WaitFor(
            [&] {
                window = screen.Outer("Vantorell");
                if (!window || !area.Contains(*window))
                    return false;
                switch (c.where) {
                case Where::kCentred:
                    return CentredOn(*window, area, 16 * c.screen.scale);
                case Where::kSaved:
                    return window->GetPosition() == wxPoint(200, 120) && window->GetSize() == wxSize(900, 600);
                case Where::kWhole:
                    return true;
                }
                return false;
            },
            kStartLimit);
        EXPECT_TRUE(placed) << "work area " << Describe(area) << ", window " << Describe(window) << "\n" << run.Log();
    }
}

// File > New Window from its shortcut: the new window opens a visible step off the one it came
// from and wholly on the screen, also where the screen is barely larger than the window or no
// larger at all (the new window then gives up a step of its least size). A third window, opened
// from the second, does the same.
TEST(StartPlacementProgram, ANewWindowOpensAStepOffItsOpenerWholeOnTheScreen)
{
    const Screen screens[] = {{"1920x1080", 2}, {"1100x800", 1}, {"640x480", 1}};
    for (const Screen& s : screens) {
        SCOPED_TRACE(std::string(s.size) + " at scale " + std::to_string(s.scale));
        UserHome user(true, "");
        vt_test::ManagedScreen screen(s.size, user.program.home);
        ASSERT_TRUE(screen.Managed());
        ProgramRun run(user.program, user.On(screen, s.scale));
        ASSERT_GT(run.Pid(), 0);
        const wxRect area = screen.WorkArea();
        // The screen's pixels: a step of the program's 48 shows as 96 on a doubled desktop.
        const int step = 48 * s.scale;
        std::vector<wxRect> windows;
        for (size_t count = 1; count <= 3; ++count) {
            SCOPED_TRACE(std::to_string(count) + " windows");
            // The newest window, the highest, whole on the screen and a step off the one before.
            const bool shown = WaitFor(
                [&] {
                    windows = screen.AllOuter("Vantorell");
                    return windows.size() == count && area.Contains(windows.back()) &&
                           (count == 1 || (std::abs(windows.back().x - windows[count - 2].x) >= step &&
                                           std::abs(windows.back().y - windows[count - 2].y) >= step));
                },
                kStartLimit);
            std::string all;
            for (const wxRect& w : windows)
                all += " " + Describe(w);
            ASSERT_TRUE(shown) << "work area " << Describe(area) << ", windows" << all << "\n" << run.Log();
            if (count == 3)
                break;
            // Painted, the window's start is done and its composer has the keyboard.
            ASSERT_TRUE(WaitFor([&] { return Occurrences(run.Log(), "Main window first painted") == count; },
                                kStartLimit));
            ASSERT_TRUE(screen.PressKeys("ctrl+shift+n"));
        }
    }
}
