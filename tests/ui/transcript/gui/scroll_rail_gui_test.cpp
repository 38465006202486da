// The scroll rail on real windows: a scrolled list inside its container with the rail beside it,
// driven by synthetic mouse events.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "app/base/themes.h"
#include "tests/support/gui_test.h"
#include "ui/transcript/gui/scroll_rail.h"

namespace {

constexpr int kListHeight = 200;
constexpr int kUnit = 10;

// A multi-line text control that counts the lines it was asked to scroll.
class LineRecorder : public wxTextCtrl {
public:
    using wxTextCtrl::wxTextCtrl;
    bool ScrollLines(int lines) override
    {
        scrolled += lines;
        return wxTextCtrl::ScrollLines(lines);
    }
    int scrolled = 0;
};

class ScrollRailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "rail", PointerFreeCorner(), wxSize(420, 260));
        target = new wxPanel(frame, wxID_ANY, wxPoint(0, 0), wxSize(300, kListHeight));
        list = new wxScrolledWindow(target, wxID_ANY, wxPoint(0, 0), wxSize(300, kListHeight), wxVSCROLL);
        list->SetScrollRate(0, kUnit);
        list->SetVirtualSize(280, 3000);
        rail = new VtScrollRail(frame, target, list, list, [] { return ThemeManager::GetDarkTheme(); });
        rail->SetSize(300, 0, 8, kListHeight);
        rail->clock = [this] { return now; };
        frame->Show();
        vt_test::PumpUntil([&] { return rail->IsShownOnScreen(); });
        rail->LayoutList();
    }
    void TearDown() override { frame->Destroy(); }

    // A frame position away from the pointer, so "pointer over the rail" stays false.
    static wxPoint PointerFreeCorner()
    {
        const wxPoint p = wxGetMousePosition();
        return wxPoint(p.x > 700 ? 0 : 900, p.y > 500 ? 0 : 600);
    }

    void Mouse(wxEventType type, int y)
    {
        wxMouseEvent event(type);
        event.SetEventObject(rail);
        event.SetPosition(wxPoint(4, y));
        event.m_y = y;
        event.m_leftDown = type != wxEVT_LEFT_UP;
        rail->GetEventHandler()->ProcessEvent(event);
    }
    void Wheel(int rotation)
    {
        wxMouseEvent event(wxEVT_MOUSEWHEEL);
        event.SetEventObject(rail);
        event.m_wheelRotation = rotation;
        event.m_wheelDelta = 120;
        event.m_linesPerAction = 3;
        event.m_wheelAxis = wxMOUSE_WHEEL_VERTICAL;
        rail->GetEventHandler()->ProcessEvent(event);
    }
    int Position() const { return list->GetViewStart().y * kUnit; }

    wxFrame* frame = nullptr;
    wxPanel* target = nullptr;
    wxScrolledWindow* list = nullptr;
    VtScrollRail* rail = nullptr;
    int64_t now = 100000;
};

}  // namespace

TEST_F(ScrollRailTest, OverflowingListIsWidenedByTheNativeScrollbar)
{
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    ASSERT_GT(bar, 0);
    EXPECT_EQ(list->GetSize(), wxSize(300 + bar, kListHeight));
    EXPECT_EQ(list->GetPosition(), wxPoint(0, 0));
    const RailMetrics m = rail->Measure();
    EXPECT_EQ(m.content, 3000);
    EXPECT_EQ(m.visible, kListHeight);
    EXPECT_EQ(m.unit, kUnit);

    list->SetVirtualSize(280, 100);  // fits: no extra width, never a thumb
    rail->Sync();
    EXPECT_EQ(list->GetSize(), wxSize(300, kListHeight));
    EXPECT_FALSE(rail->IsThumbShown());
}

// With its scrollbar reserved the list's client width stays the target's whether the content
// overflows or not (text laid out to that width is not laid out again when it starts to overflow).
TEST_F(ScrollRailTest, AReservedScrollbarKeepsTheClientWidthWhateverTheContentHeight)
{
    const int bar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list);
    rail->ReserveScrollbar();
    for (const int height : {100, 3000, 50, kListHeight}) {
        SCOPED_TRACE(height);
        list->SetVirtualSize(280, height);
        rail->Sync();
        vt_test::PumpUntil([&] { return list->GetClientSize().x == 300; }, 2000);
        EXPECT_EQ(list->GetSize(), wxSize(300 + bar, kListHeight));
        EXPECT_EQ(list->GetClientSize().x, 300);
    }
}

TEST_F(ScrollRailTest, ClicksPageAndDraggingReachesTheEnd)
{
    // Below the thumb: one page down (visible height minus 24), then back up.
    Mouse(wxEVT_LEFT_DOWN, kListHeight - 10);
    EXPECT_EQ(Position(), 180);
    Mouse(wxEVT_LEFT_UP, kListHeight - 10);
    Mouse(wxEVT_LEFT_DOWN, 1);
    EXPECT_EQ(Position(), 0);
    Mouse(wxEVT_LEFT_UP, 1);

    // Grab the thumb and drag far below the rail: the list ends exactly at its last pixel.
    Mouse(wxEVT_LEFT_DOWN, 10);
    ASSERT_TRUE(rail->IsDragging());
    EXPECT_TRUE(rail->HasCapture());
    Mouse(wxEVT_MOTION, kListHeight + 400);
    EXPECT_EQ(Position(), 3000 - kListHeight);
    Mouse(wxEVT_MOTION, -400);
    EXPECT_EQ(Position(), 0);
    Mouse(wxEVT_LEFT_UP, 0);
    EXPECT_FALSE(rail->IsDragging());
    EXPECT_FALSE(rail->HasCapture());
}

TEST_F(ScrollRailTest, WheelRemainderCarriesOverAndHandsOffToATarget)
{
    list->Scroll(-1, 100);
    Wheel(-40);
    Wheel(-40);
    EXPECT_EQ(Position(), 1000);
    Wheel(-40);  // a whole step: three lines of one unit each
    EXPECT_EQ(Position(), 1030);

    int handed = 0;
    list->Bind(wxEVT_MOUSEWHEEL, [&](wxMouseEvent& e) {
        ++handed;
        EXPECT_EQ(e.GetEventObject(), list);
    });
    rail->wheelTarget = list;
    Wheel(-120);
    EXPECT_EQ(handed, 1);
    EXPECT_EQ(Position(), 1030);
}

TEST_F(ScrollRailTest, ThumbStaysFor900msAfterTheLastChange)
{
    rail->Sync();
    EXPECT_FALSE(rail->IsThumbShown());  // overflowing but idle and the pointer elsewhere
    list->Scroll(-1, 20);
    rail->Sync();
    EXPECT_TRUE(rail->IsThumbShown());
    now += 899;
    rail->Sync();
    EXPECT_TRUE(rail->IsThumbShown());
    now += 1;
    rail->Sync();
    EXPECT_FALSE(rail->IsThumbShown());
}

TEST_F(ScrollRailTest, LineModeScrollsLinesAndNeverShowsAThumb)
{
    auto* text = new LineRecorder(target, wxID_ANY, "",
                                  wxPoint(0, 0), wxSize(300, kListHeight), wxTE_MULTILINE);
    wxString lines;
    for (int i = 0; i < 200; ++i)
        lines << "line " << i << "\n";
    text->SetValue(lines);
    auto* lineRail = new VtScrollRail(frame, target, text, nullptr, [] { return ThemeManager::GetDarkTheme(); });
    lineRail->lineWindow = text;
    lineRail->SetSize(310, 0, 8, kListHeight);
    vt_test::PumpEvents(20);

    wxMouseEvent event(wxEVT_MOUSEWHEEL);
    event.SetEventObject(lineRail);
    event.m_wheelRotation = -120;
    event.m_wheelDelta = 120;
    event.m_linesPerAction = 3;
    lineRail->GetEventHandler()->ProcessEvent(event);
    EXPECT_EQ(text->scrolled, 3);
    lineRail->Sync();
    EXPECT_FALSE(lineRail->IsThumbShown());
    EXPECT_EQ(lineRail->Measure().content, 0);
    EXPECT_GE(lineRail->Measure().unit, 1);
}
