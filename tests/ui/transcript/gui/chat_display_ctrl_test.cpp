// The transcript control: bubble marks, view keeping under the update guard, resize, drag
// auto-scroll and the wheel.
#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

using ChatDisplayCtrlTest = TranscriptTest;

TEST_F(ChatDisplayCtrlTest, OneParagraphBubbleIsFirstAndLastWithSpaceAround)
{
    ctrl->WriteText("before\nhello bubble\nafter");
    const long start = Find("hello");
    ctrl->MarkUserMessage(start, start + 12, 100);
    ctrl->LayoutContent();
    wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(start);
    ASSERT_NE(para, nullptr);
    const wxRichTextProperties& props = para->GetProperties();
    EXPECT_TRUE(props.GetPropertyBool("vt_user_first"));
    EXPECT_TRUE(props.GetPropertyBool("vt_user_last"));
    EXPECT_EQ(props.GetPropertyLong("vt_user_group"), 1);
    EXPECT_EQ(props.GetPropertyLong("vt_user_width"), 180);
    wxClientDC dc(ctrl);
    EXPECT_NEAR(para->ConvertTenthsMMToPixels(dc, para->GetAttributes().GetParagraphSpacingBefore()), 14, 1);
    EXPECT_NEAR(para->ConvertTenthsMMToPixels(dc, para->GetAttributes().GetParagraphSpacingAfter()), 14, 1);
    EXPECT_FALSE(ctrl->GetBuffer().GetParagraphAtPosition(0)->GetProperties().HasProperty("vt_user_group"));
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 1u);
    EXPECT_EQ(ctrl->GetUserBubbles()[0].width, 180);
}

TEST_F(ChatDisplayCtrlTest, NestedGuardsFreezeAndLayOutOnce)
{
    FillLines(5);
    const int before = ctrl->GetLayoutCount();
    {
        TranscriptUpdateGuard outer(ctrl, true, true);
        EXPECT_TRUE(ctrl->IsFrozen());
        {
            TranscriptUpdateGuard inner(ctrl, false, true);
            EXPECT_EQ(ctrl->guardDepth, 2);
            ctrl->AppendText("one\n");
        }
        EXPECT_TRUE(ctrl->IsFrozen());
        ctrl->AppendText("two\n");
        EXPECT_EQ(ctrl->GetLayoutCount(), before);
    }
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_EQ(ctrl->guardDepth, 0);
    EXPECT_EQ(ctrl->GetLayoutCount(), before + 1);
    TranscriptUpdateGuard inert(ctrl, true, false);
    EXPECT_EQ(ctrl->guardDepth, 0);
}

TEST_F(ChatDisplayCtrlTest, GuardKeepsTheViewOrPinsToTheBottom)
{
    FillLines(120);
    ASSERT_TRUE(AtBottom());
    // The user scrolls up: a guarded update must leave the first visible line in place, even
    // when the scroll unit changed meanwhile.
    ctrl->onUserScroll();
    ctrl->Scroll(0, 40);
    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    ctrl->SetScrollbars(0, ppuY * 2, 0, ctrl->GetVirtualSize().y / (ppuY * 2), 0, 20);
    vt_test::PumpEvents(20);
    const long topBefore = ctrl->GetFirstVisiblePosition();
    const int pixelBefore = FirstVisibleY();
    EXPECT_FALSE(display->IsFollowingBottom());
    display->DisplayAssistantPrefix("Model");
    display->DisplayAssistantDelta("streamed text\n");
    vt_test::PumpEvents(20);
    EXPECT_EQ(ctrl->GetFirstVisiblePosition(), topBefore);
    EXPECT_EQ(FirstVisibleY(), pixelBefore);

    display->EnsureVisibleAtEnd();
    display->DisplayAssistantDelta("more\nand more\n");
    EXPECT_TRUE(AtBottom());
}

TEST_F(ChatDisplayCtrlTest, ScrollIntoViewRefusedWhileGuardedOrFollowing)
{
    FillLines(80);
    EXPECT_TRUE(display->IsFollowingBottom());
    EXPECT_FALSE(ctrl->ScrollIntoView(0, WXK_HOME));
    ctrl->onUserScroll();
    {
        TranscriptUpdateGuard guard(ctrl, false, true);
        EXPECT_FALSE(ctrl->ScrollIntoView(0, WXK_HOME));
    }
    ctrl->ScrollIntoView(0, WXK_HOME);
    EXPECT_EQ(ctrl->GetFirstVisiblePosition(), 0);
}

TEST_F(ChatDisplayCtrlTest, HeightOnlyResizeDoesNoRelayout)
{
    // With the native scrollbar, whose width the client area loses when it appears.
    ctrl->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_ALWAYS);
    FillLines(30);
    frame->SetSize(900, 600);
    vt_test::PumpEvents(200);
    ASSERT_TRUE(AtBottom());
    const int layouts = ctrl->GetLayoutCount();
    frame->SetSize(900, 500);
    vt_test::PumpEvents(50);
    EXPECT_EQ(ctrl->GetLayoutCount(), layouts);
    EXPECT_TRUE(AtBottom());
    frame->SetSize(700, 500);
    vt_test::PumpEvents(50);
    EXPECT_GT(ctrl->GetLayoutCount(), layouts);
}

TEST_F(ChatDisplayCtrlTest, DragPastTheEdgeScrollsByDistance)
{
    FillLines(100);
    const int h = ctrl->GetClientSize().y;
    const std::pair<int, int> cases[] = {{14, 1}, {30, 3}, {500, 12}};
    for (const auto& [distance, lines] : cases) {
        wxMouseEvent drag(wxEVT_MOTION);
        drag.m_leftDown = true;
        drag.m_x = 50;
        drag.m_y = h + distance;
        drag.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(drag);
        EXPECT_EQ(ctrl->GetAutoScrollDirection(), 1) << distance;
        EXPECT_EQ(ctrl->GetAutoScrollSpeed(), lines) << distance;
    }
    EXPECT_FALSE(display->IsFollowingBottom());
    wxMouseEvent up(wxEVT_LEFT_UP);
    up.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(up);
    EXPECT_EQ(ctrl->GetAutoScrollDirection(), 0);
}

TEST_F(ChatDisplayCtrlTest, WheelWithShiftOrCtrlIsPassedOnUncounted)
{
    int userScrolls = 0;
    ctrl->onUserScroll = [&] { ++userScrolls; };
    auto wheel = [&](bool shift, bool control, int rotation) {
        wxMouseEvent e(wxEVT_MOUSEWHEEL);
        e.m_wheelRotation = rotation;
        e.m_wheelDelta = 120;
        e.m_linesPerAction = 3;
        e.m_shiftDown = shift;
        e.m_controlDown = control;
        e.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(e);
    };
    wheel(true, false, -120);
    wheel(false, true, -120);
    EXPECT_EQ(userScrolls, 0);
    wheel(false, false, -60);
    EXPECT_EQ(userScrolls, 0);  // half a notch is kept for later
    wheel(false, false, -60);
    EXPECT_EQ(userScrolls, 1);
}

}  // namespace
