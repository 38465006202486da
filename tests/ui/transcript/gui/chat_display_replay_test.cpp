// A long replay is written over several event-loop turns after its batch ends. Whatever comes
// in between (a message sent, a read through the display, a click) first finishes the writing, so
// it meets exactly the transcript that writing the replay at once gives; a clear, a new replay or
// the display's destruction in the middle is safe.
#include <functional>

#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

class ReplayTest : public TranscriptTest {
protected:
    // A saved chat of `groups` exchanges replayed as a conversation is opened: bubbles, replies
    // with reasoning and code boxes, tool blocks and system messages.
    void ReplayChat(int groups)
    {
        display->BeginReplayBatch();
        display->Clear();
        for (int i = 0; i < groups; ++i) {
            const std::string n = std::to_string(i);
            display->DisplayUserMessage("question " + n + " about the figures\nsecond line", "");
            display->DisplayAssistantMessage(
                "Model", "<think>plan " + n + "</think>## Answer\n- **point** " + n + "\n```python\nprint(" + n +
                             ")\n```\ndone \xC3\xA9\n",
                *wxGREEN);
            display->DisplayToolBlock(ListingShellBlock("ls " + n), i % 2 == 0);
            if (i % 10 == 0) display->DisplaySystemMessage("note " + n);
        }
        display->EndReplayBatch();
    }

    // Runs event-loop turns until part of a long replay is written, the rest still queued.
    void WriteSomeOfTheReplay()
    {
        ASSERT_TRUE(display->IsReplayPending());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetLastPosition() > 0; }));
        ASSERT_TRUE(display->IsReplayPending());
        EXPECT_TRUE(ctrl->IsFrozen());
    }

    TranscriptSnapshot Settled()
    {
        // Laying out a long chat takes seconds on a busy machine.
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }, 60000));
        vt_test::PumpEvents(20);
        ctrl->LayoutContent();
        return Capture();
    }

    static constexpr int kLongChat = 300;
};

TEST_F(ReplayTest, ACallWhileTheReplayIsWrittenMeetsWhatWritingItAtOnceGives)
{
    struct Interruption {
        const char* what;
        std::function<void(ChatDisplay&, ChatDisplayCtrl&)> act;
    };
    const Interruption interruptions[] = {
        {"a message sent", [](ChatDisplay& d, ChatDisplayCtrl&) { d.DisplayUserMessage("sent while opening", ""); }},
        {"a read of the regions", [](ChatDisplay& d, ChatDisplayCtrl&) { d.GetToolBlockRegions(); }},
        {"a click into the text",
         [](ChatDisplay&, ChatDisplayCtrl& c) {
             for (const wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
                 wxMouseEvent click(type);
                 click.SetPosition(wxPoint(200, 300));
                 click.SetEventObject(&c);
                 c.GetEventHandler()->ProcessEvent(click);
             }
         }},
    };
    for (const Interruption& interruption : interruptions) {
        SCOPED_TRACE(interruption.what);
        TearDown();
        SetUp();
        ReplayChat(kLongChat);
        WriteSomeOfTheReplay();
        interruption.act(*display, *ctrl);
        EXPECT_FALSE(display->IsReplayPending());
        EXPECT_FALSE(ctrl->IsFrozen());
        const TranscriptSnapshot interrupted = Settled();

        TearDown();
        SetUp();
        ReplayChat(kLongChat);
        ASSERT_EQ(display->GetControl(), ctrl);  // written at once
        interruption.act(*display, *ctrl);
        const TranscriptSnapshot atOnce = Settled();

        ExpectSameTranscript(interrupted, atOnce);
        EXPECT_NE(interrupted.text.find("question " + std::to_string(kLongChat - 1) + " about"), std::string::npos);
    }
}

TEST_F(ReplayTest, AClearANewReplayOrDestructionWhileTheReplayIsWrittenIsSafe)
{
    ReplayChat(kLongChat);
    WriteSomeOfTheReplay();
    display->Clear();
    EXPECT_FALSE(display->IsReplayPending());
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_EQ(Text(), "");
    EXPECT_TRUE(display->GetToolBlockRegions().empty());
    display->DisplaySystemMessage("after the clear");
    vt_test::PumpEvents(50);
    EXPECT_EQ(Text(), "after the clear\n\n");
    EXPECT_TRUE(AtBottom());

    // Another chat opened while the last one is written replaces it.
    ReplayChat(kLongChat);
    WriteSomeOfTheReplay();
    ReplayChat(2);
    EXPECT_FALSE(display->IsReplayPending());
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_EQ(Text().find("note 0"), Text().rfind("note 0"));
    EXPECT_NE(Find("question 1 about"), -1);
    EXPECT_EQ(Find("question 2 about"), -1);
    EXPECT_EQ(display->GetToolBlockRegions().size(), 2u);
    vt_test::PumpEvents(30);
    EXPECT_TRUE(AtBottom());

    ReplayChat(kLongChat);
    WriteSomeOfTheReplay();
    display.reset();
    EXPECT_FALSE(ctrl->IsFrozen());
    vt_test::PumpEvents(50);
    EXPECT_EQ(Find("question " + std::to_string(kLongChat - 1) + " about"), -1);
}

// Scrolling while the replay is still written neither writes the rest at once nor is undone by
// the replay's end: a jump to the top stays at the top.
TEST_F(ReplayTest, CtrlHomeWhileTheReplayIsWrittenIsKept)
{
    ReplayChat(kLongChat);
    WriteSomeOfTheReplay();
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = WXK_HOME;
    key.SetControlDown(true);
    key.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(key);
    // Checked before the pump: the rest may be revealed within a few turns.
    EXPECT_TRUE(display->IsReplayPending() || ctrl->IsStagedLayoutPending());
    vt_test::PumpEvents(5);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !display->IsReplayPending() && !ctrl->IsStagedLayoutPending(); }));
    vt_test::PumpEvents(30);
    EXPECT_FALSE(display->IsFollowingBottom());
    EXPECT_EQ(FirstVisibleY(), 0);
    EXPECT_LE(ctrl->GetFirstVisiblePosition(), Find("question 0 about"));
}

}  // namespace
