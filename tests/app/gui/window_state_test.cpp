// Main-window geometry saved to and restored from the settings file.
#include <gtest/gtest.h>
#include <wx/display.h>
#include <wx/frame.h>

#include <cstdlib>
#include <memory>

#include "app/app_state.h"
#include "tests/app/app_test_support.h"
#include "tests/support/gui_test.h"

using vt_app_test::SettingsLines;
using vt_app_test::SettingsPath;

namespace {

// Top-level windows are given up with Destroy, which delays the deletion until pending events are
// done; a plain delete could leave events for a dead window.
struct FrameCloser {
    void operator()(wxFrame* f) const { f->Destroy(); }
};
using FramePtr = std::unique_ptr<wxFrame, FrameCloser>;

// Returns a window that is already shown and has had its first events, so that its initial
// placement does not mix with the geometry a test sets afterwards.
FramePtr NewFrame()
{
    FramePtr f(new wxFrame(nullptr, wxID_ANY, "Vantorell", wxDefaultPosition, wxSize(640, 480)));
    f->Show();
    vt_test::PumpEvents(50);
    return f;
}

// Compares whole lines, so "WindowW=520" does not match "WindowW=5200"; the order of lines in the
// file does not matter.
bool HasLine(const std::string& line)
{
    for (const auto& l : SettingsLines())
        if (l == line)
            return true;
    return false;
}

class WindowStateTest : public ::testing::Test {
protected:
    void SetUp() override { vt_app_test::UseVantorellIdentity(); }
    // Used without Initialize, since saving and restoring geometry work from the settings file
    // here.
    AppState state;
};

}  // namespace

TEST_F(WindowStateTest, SavedGeometryIsRestored)
{
    {
        FramePtr f = NewFrame();
        // Differs from the 640 by 480 of NewFrame, so an unrestored window cannot pass the checks
        // by chance.
        f->SetSize(40, 30, 520, 410);
        vt_test::PumpEvents(50);
        state.SaveWindowState(f.get());
    }
    EXPECT_TRUE(HasLine("WindowMaximized=0"));
    EXPECT_TRUE(HasLine("WindowW=520"));
    EXPECT_TRUE(HasLine("WindowH=410"));

    // A second window, so that the geometry can only have come from the file.
    FramePtr g = NewFrame();
    state.RestoreWindowState(g.get());
    // Window managers apply moves and sizes later, so the test waits. The result is ignored
    // because the checks below then report the values actually reached.
    vt_test::PumpUntil([&] { return g->GetSize() == wxSize(520, 410) && g->GetPosition() == wxPoint(40, 30); }, 10000);
    EXPECT_EQ(g->GetSize(), wxSize(520, 410));
    EXPECT_EQ(g->GetPosition(), wxPoint(40, 30));
    EXPECT_FALSE(g->IsMaximized());
}

TEST_F(WindowStateTest, PositionOffEveryDisplayCentresTheWindow)
{
    // The position is far off any usual display while the size is valid, so the size must be kept
    // and only the position replaced.
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "WindowX=60000\nWindowY=60000\nWindowW=400\nWindowH=300\n"));
    FramePtr f = NewFrame();
    state.RestoreWindowState(f.get());
    const wxRect screen = wxDisplay(0u).GetGeometry();
    vt_test::PumpUntil(
        [&] {
            const wxRect r = f->GetRect();
            // Two pixels of slack cover the halving of odd sizes. On a display 1920 wide starting
            // at 0, a window 400 wide belongs at x = 760, with its centre at 960.
            return r.GetSize() == wxSize(400, 300) && std::abs(r.x + r.width / 2 - (screen.x + screen.width / 2)) <= 2 &&
                   std::abs(r.y + r.height / 2 - (screen.y + screen.height / 2)) <= 2;
        },
        10000);
    const wxRect r = f->GetRect();
    EXPECT_EQ(r.GetSize(), wxSize(400, 300));
    EXPECT_NEAR(r.x + r.width / 2, screen.x + screen.width / 2, 2);
    EXPECT_NEAR(r.y + r.height / 2, screen.y + screen.height / 2, 2);
}

TEST_F(WindowStateTest, TooSmallSizeIsNotAppliedButThePositionIsStillTestedWithIt)
{
    const wxRect screen = wxDisplay(0u).GetGeometry();
    // 150 wide, ending 40 pixels inside the left edge: on the display only with the stored width
    // (else the window would be centred); the window then moves fully onto the screen.
    const int x = screen.x - 110;
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "WindowX=" + std::to_string(x) +
                                                       "\nWindowY=20\nWindowW=150\nWindowH=300\n"));
    FramePtr f = NewFrame();
    // The whole size is expected to stay. A height of 300 is accepted with a width of 400 in the
    // test above, so here the width of 150 refuses the pair.
    const wxSize before = f->GetSize();
    state.RestoreWindowState(f.get());
    vt_test::PumpUntil([&] { return f->GetSize() == before && f->GetPosition() == wxPoint(screen.x, 20); }, 10000);
    EXPECT_EQ(f->GetSize(), before);
    // The left edge moves from 110 pixels outside to the display's edge, while the stored y of 20
    // already fits and is kept.
    EXPECT_EQ(f->GetPosition(), wxPoint(screen.x, 20));
}

TEST_F(WindowStateTest, RestoredGeometryIsClampedToTheWorkArea)
{
    // The client area leaves out panels and task bars, so it can be smaller than the display and
    // need not start at its corner.
    const wxRect area = wxDisplay(0u).GetClientArea();
    // For a work area of 1000 by 800 at (0, 0), the first case stores 800 by 700 at (300, 300),
    // which would end at (1100, 1000). Moved back to (200, 100), it ends exactly at (1000, 800)
    // with its size unchanged.
    const struct {
        int x, y, w, h;
        bool hasPos;
        wxRect expected;
    } cases[] = {
        // Saved on a larger screen: the bottom edge would be off this one.
        {area.x + 300, area.y + 300, area.width - 200, area.height - 100, true,
         wxRect(area.x + 200, area.y + 100, area.width - 200, area.height - 100)},
        // Larger than the whole work area: as large as it, at its corner.
        {area.x + 10, area.y + 10, area.width + 400, area.height + 300, true, area},
        // Fits: left alone.
        {area.x + 40, area.y + 30, 520, 410, true, wxRect(area.x + 40, area.y + 30, 520, 410)},
        // Size only, too large: as large as the work area.
        {0, 0, area.width + 50, area.height + 50, false, area},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        std::string text = "WindowW=" + std::to_string(c.w) + "\nWindowH=" + std::to_string(c.h) + "\n";
        // Without a stored position the two lines are left out altogether, because a stored 0, 0
        // would be a real position.
        if (c.hasPos)
            text += "WindowX=" + std::to_string(c.x) + "\nWindowY=" + std::to_string(c.y) + "\n";
        ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), text));
        FramePtr f = NewFrame();
        state.RestoreWindowState(f.get());
        vt_test::PumpUntil(
            [&] {
                const wxRect r = f->GetRect();
                // When no position was stored, any place inside the work area is accepted.
                return area.Contains(r) && r.GetSize() == c.expected.GetSize() &&
                       (!c.hasPos || r.GetPosition() == c.expected.GetPosition());
            },
            10000);
        const wxRect r = f->GetRect();
        EXPECT_TRUE(area.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        EXPECT_EQ(r.GetSize(), c.expected.GetSize());
        if (c.hasPos)
            EXPECT_EQ(r.GetPosition(), c.expected.GetPosition());
    }
}

TEST_F(WindowStateTest, NullWindowIsIgnored)
{
    state.SaveWindowState(nullptr);
    state.RestoreWindowState(nullptr);
    // Saving a null window must not even create the settings file.
    EXPECT_FALSE(wxFileExists(wxString::FromUTF8(SettingsPath())));
    EXPECT_FALSE(state.LoadApplicationIcon(nullptr, ""));
}

TEST_F(WindowStateTest, MonospaceFontScalesThePointSize)
{
    wxFont font = state.CreateMonospaceFont(15);
    // Both results agree with a factor of 4/3: 15 gives 20, and 10 gives 13.33, which becomes 13.
    EXPECT_EQ(font.GetPointSize(), 20);
    EXPECT_EQ(font.GetFamily(), wxFONTFAMILY_TELETYPE);
    EXPECT_EQ(state.CreateMonospaceFont(10).GetPointSize(), 13);
}

namespace {

// Window managers decide whether a window really maximizes; this frame reports the state asked.
class MaximizeFrame : public wxFrame {
public:
    MaximizeFrame() : wxFrame(nullptr, wxID_ANY, "Vantorell", wxDefaultPosition, wxSize(640, 480)) {}
    bool IsMaximized() const override { return maximized; }
    // Changes the flag and leaves the rectangle alone, so tests can still read the normal geometry
    // after maximizing.
    void Maximize(bool on) override { maximized = on; }
    bool maximized = false;
};

}  // namespace

TEST_F(WindowStateTest, SavingWhileMaximizedKeepsTheLastNormalGeometry)
{
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "WindowX=10\nWindowY=20\nWindowW=700\nWindowH=500\n"));
    std::unique_ptr<MaximizeFrame, FrameCloser> f(new MaximizeFrame);
    // A position that differs from the stored one; if it turned up in the file, the maximized
    // geometry would have been saved.
    f->Move(300, 200);
    f->maximized = true;
    state.SaveWindowState(f.get());
    for (const char* line : {"WindowMaximized=1", "WindowX=10", "WindowY=20", "WindowW=700", "WindowH=500"})
        EXPECT_TRUE(HasLine(line)) << line;

    std::unique_ptr<MaximizeFrame, FrameCloser> g(new MaximizeFrame);
    // The normal geometry has to be applied as well as the maximized state, so that un-maximizing
    // later returns to it.
    state.RestoreWindowState(g.get());
    EXPECT_TRUE(g->maximized);
    EXPECT_EQ(g->GetSize(), wxSize(700, 500));
    EXPECT_EQ(g->GetPosition(), wxPoint(10, 20));
}

TEST_F(WindowStateTest, OffDisplayAndMaximizedCentresThenMaximizes)
{
    // No size is stored, so the window keeps its own while it is centred.
    ASSERT_TRUE(vt_test::WriteFile(SettingsPath(), "WindowX=-9000\nWindowY=-9000\nWindowMaximized=1\n"));
    std::unique_ptr<MaximizeFrame, FrameCloser> g(new MaximizeFrame);
    state.RestoreWindowState(g.get());
    const wxRect screen = wxDisplay(0u).GetGeometry();
    const wxRect r = g->GetRect();
    EXPECT_NEAR(r.x + r.width / 2, screen.x + screen.width / 2, 2);
    EXPECT_TRUE(g->maximized);
}
