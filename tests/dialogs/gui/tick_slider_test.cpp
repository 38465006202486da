// The tick slider on a real display, driven by synthetic mouse events.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/sizer.h>

#include <memory>
#include <vector>

#include "dialogs/gui/tick_slider.h"
#include "dialogs/tick_geometry.h"
#include "tests/support/gui_test.h"

namespace {

// Feeds mouse and key events to a TickSlider in a small frame and checks which tick it selects and
// which values it hands to its callback. Make builds the slider and routes the callback into
// calls, so the order and number of changes can be compared as one list. Send delivers a mouse
// event at a pixel position, and X gives the pixel of a tick at the slider's current width.
class TickSliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new wxFrame(nullptr, wxID_ANY, "ticks", wxDefaultPosition, wxSize(500, 120));
        frame->Show();
    }
    // Destroying a frame only marks it for deletion; the events pumped afterwards let it and its
    // child slider really go before the next test.
    void TearDown() override { frame->Destroy(); vt_test::PumpEvents(20); }

    TickSlider* Make(std::vector<int32_t> values, int32_t current, int width = 432)
    {
        // The labels are made first because values is moved into the slider below and cannot be
        // read after that.
        std::vector<std::string> labels;
        for (int32_t v : values)
            labels.push_back(std::to_string(v));
        auto* slider = new TickSlider(frame, std::move(values), std::move(labels), current,
                                      [this](int32_t v) { calls.push_back(v); }, 56);
        slider->SetSize(0, 0, width, 56);
        vt_test::PumpEvents(20);
        return slider;
    }

    static void Send(TickSlider* s, wxEventType type, int x)
    {
        wxMouseEvent event(type);
        event.SetEventObject(s);
        event.SetId(s->GetId());
        event.m_x = x;
        event.m_y = 16;
        // Motion counts as a drag with the button held, so only the release reports it as up.
        event.m_leftDown = type != wxEVT_LEFT_UP;
        s->GetEventHandler()->ProcessEvent(event);
    }
    static int X(TickSlider* s, int index)
    {
        return tick_geometry::TickX(s->GetClientSize().GetWidth(), static_cast<int>(s->TickCount()), index);
    }

    wxFrame* frame = nullptr;
    std::vector<int32_t> calls;
};

const std::vector<int32_t> kContext{4096, 8192, 16384, 32768, 65536, 131072, 262144};

TEST_F(TickSliderTest, OneCallbackPerChangeOfTick)
{
    TickSlider* s = Make(kContext, 10000);
    EXPECT_EQ(s->SelectedIndex(), 1);  // 10000 stands on 8192
    EXPECT_TRUE(calls.empty());        // nothing at construction

    Send(s, wxEVT_LEFT_DOWN, X(s, 1));  // press on the selected tick: nothing
    EXPECT_TRUE(s->Dragging());
    EXPECT_TRUE(calls.empty());
    Send(s, wxEVT_MOTION, X(s, 1) + 3);  // still in the same tick's catchment
    EXPECT_TRUE(calls.empty());
    // Tick 2 gives 16384, the slip of 2 pixels stays on it and is silent, and the jump to tick 6
    // gives 262144: two calls in all.
    Send(s, wxEVT_MOTION, X(s, 2));
    Send(s, wxEVT_MOTION, X(s, 2) - 2);
    Send(s, wxEVT_MOTION, X(s, 6));  // a jump over several ticks gives one call
    Send(s, wxEVT_LEFT_UP, X(s, 6));
    EXPECT_FALSE(s->Dragging());
    EXPECT_EQ(calls, (std::vector<int32_t>{16384, 262144}));

    Send(s, wxEVT_MOTION, X(s, 0));  // motion without a press does nothing
    EXPECT_EQ(calls.size(), 2u);
    Send(s, wxEVT_LEFT_DOWN, X(s, 0) - 10);  // a click beside the track picks the nearest tick
    Send(s, wxEVT_LEFT_UP, X(s, 0));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 4096);
    EXPECT_EQ(s->SelectedIndex(), 0);
}

TEST_F(TickSliderTest, LostCaptureEndsTheDrag)
{
    TickSlider* s = Make(kContext, 4096);
    Send(s, wxEVT_LEFT_DOWN, X(s, 3));
    EXPECT_TRUE(s->Dragging());
    wxMouseCaptureLostEvent lost(s->GetId());
    lost.SetEventObject(s);
    s->GetEventHandler()->ProcessEvent(lost);
    EXPECT_FALSE(s->Dragging());
    // The press on tick 3 already gave 32768. With the capture gone this motion is no longer a
    // drag, so tick 5 adds nothing.
    Send(s, wxEVT_MOTION, X(s, 5));
    EXPECT_EQ(calls, (std::vector<int32_t>{32768}));
}

TEST_F(TickSliderTest, EmptyValueListShowsOneTickThatNeverCallsBack)
{
    TickSlider* s = Make({}, 12345);
    EXPECT_EQ(s->TickCount(), 1u);
    // Tries both ends and the middle of the 432 pixel width. One tick means that every position
    // selects what is already selected, so no call can follow.
    for (int x : {0, 16, 200, 431}) {
        Send(s, wxEVT_LEFT_DOWN, x);
        Send(s, wxEVT_MOTION, 431 - x);
        Send(s, wxEVT_LEFT_UP, x);
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(TickSliderTest, PaintsWithoutTouchingTheSelection)
{
    // Also fixes the tie: 15 is 1 away from both neighbours, and index 2 is the value 14.
    TickSlider* s = Make({10, 12, 14, 16}, 15);  // 15 is between 14 and 16: the lower wins
    EXPECT_EQ(s->SelectedIndex(), 2);
    s->Refresh();
    s->Update();
    vt_test::PumpEvents(20);
    EXPECT_EQ(s->SelectedIndex(), 2);
    EXPECT_TRUE(calls.empty());
}

// The keyboard moves the knob a tick at a time and to either end, and stops at the ends.
TEST_F(TickSliderTest, ArrowsHomeAndEndMoveTheKnob)
{
    TickSlider* s = Make(kContext, 16384);
    // Focus is set first, as it would be for a user typing, and the pumped events let it arrive.
    s->SetFocus();
    vt_test::PumpEvents(20);
    const auto press = [s](int key) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.SetEventObject(s);
        event.m_keyCode = key;
        s->GetEventHandler()->ProcessEvent(event);
    };
    // Eight keys give five calls. From 16384, Right and Up go to 32768 and 65536, Left returns to
    // 32768, and End jumps to 262144, where Right is silent. Home jumps to 4096, where Left and
    // Down are silent.
    for (int key : {WXK_RIGHT, WXK_UP, WXK_LEFT, WXK_END, WXK_RIGHT, WXK_HOME, WXK_LEFT, WXK_DOWN})
        press(key);
    EXPECT_EQ(calls, (std::vector<int32_t>{32768, 65536, 32768, 262144, 4096}));
    EXPECT_EQ(s->SelectedIndex(), 0);
}

}  // namespace
