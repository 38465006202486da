// A long replay is written over several event-loop turns after its batch ends. Whatever comes
// in between (a message sent, a read through the display, a click) first finishes the writing, so
// it meets exactly the transcript that writing the replay at once gives; a clear, a new replay or
// the display's destruction in the middle is safe. A huge reply is itself written a piece per
// turn. A chat longer than the shown part shows its newest messages under a link to the earlier
// ones.
#include <chrono>
#include <functional>

#include "tests/ui/transcript/gui/blocks_fixture.h"

namespace {

class ReplayTest : public BlocksTest {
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

    // Occurrences of `needle` in the transcript's text.
    size_t Count(const std::string& needle) const
    {
        const std::string text = Text();
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    }

    // Messages the transcript shows: bubbles, replies, tool blocks and notes of ReplayChat.
    size_t ShownMessages() const
    {
        return Count("about the figures") + Count("done \xC3\xA9") + Count("ls ") + Count("note ");
    }

    static constexpr int kLongChat = 300;
    // ReplayChat's messages: a bubble, a reply and a tool block a group, a note every tenth.
    static constexpr size_t kLongChatMessages = kLongChat * 3 + kLongChat / 10;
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

// A reply whose shown part alone is more than a turn's work is written a piece per turn (here one
// write a turn), every piece ending where the renderer takes it up again: a call in the middle
// meets the transcript that the reply written in one go gives, and another chat opened in the
// middle keeps nothing of it (not an open code box).
TEST_F(ReplayTest, AHugeReplyIsWrittenAPiecePerTurn)
{
    std::string reply = "<think>Plan: the steps, " + std::string(3000, 'x') + " then the code.</think>";
    for (int i = 0; reply.size() < 90 * 1024; ++i) {
        const std::string n = std::to_string(i);
        reply += "### Step " + n + "\nFirst **check** the `input` and the caf\xC3\xA9 figures \xE2\x82\xAC.\n- one\n  - two\n" +
                 "```python\nfor row in rows:\n    print(" + n + ")\n" + std::string(i % 7 == 0 ? 2500 : 10, '#') +
                 "\n```\n" + std::string(i % 5 == 0 ? 3000 : 40, 'w') + " \xE2\x82\xAC\xE2\x82\xAC\n";
    }
    const auto write = [&](bool inReplay) {
        display->SetReplaySliceBudget(std::chrono::milliseconds(0));
        if (inReplay) display->BeginReplayBatch();
        display->Clear();
        display->DisplayUserMessage("Write it all out.", "");
        display->DisplayAssistantMessage("Model", reply, *wxGREEN);
        if (inReplay) display->EndReplayBatch();
    };
    const auto midway = [&] {
        write(true);
        ASSERT_TRUE(display->IsReplayPending());
        ASSERT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetLastPosition() > 20000; }));
        ASSERT_TRUE(display->IsReplayPending());
        EXPECT_LT(ctrl->GetLastPosition(), 40000);
    };

    midway();
    display->DisplayUserMessage("sent while opening", "");
    EXPECT_FALSE(display->IsReplayPending());
    const TranscriptSnapshot interrupted = Settled();
    EXPECT_NE(interrupted.text.find("of this reply are not shown"), std::string::npos);
    TearDown();
    SetUp();
    write(false);
    display->DisplayUserMessage("sent while opening", "");
    ExpectSameTranscript(interrupted, Settled());

    TearDown();
    SetUp();
    midway();
    ReplayChat(2);
    const TranscriptSnapshot replaced = Settled();
    TearDown();
    SetUp();
    ReplayChat(2);
    ExpectSameTranscript(replaced, Settled());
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

// Only the newest messages of a long chat are written; the link above them asks for the rest.
// The next replay of the chat shows more of them (and keeps showing them), with the view where
// the text began before; another chat shows only its newest again.
TEST_F(ReplayTest, ALongChatShowsItsNewestMessagesUnderALinkToTheEarlierOnes)
{
    display->SetShownReplayWeight(24 * 1024);
    int asked = 0;
    display->onShowEarlier = [&] { ++asked; };
    ReplayChat(kLongChat);
    Settled();
    const size_t earlier = display->GetEarlierMessageCount();
    ASSERT_GT(earlier, 0u);
    EXPECT_EQ(ShownMessages() + earlier, kLongChatMessages);
    const std::string lead = std::to_string(earlier) + " earlier messages are not shown. Show earlier messages\n\n";
    ASSERT_EQ(Text().rfind(lead, 0), 0u) << Text().substr(0, 200);
    EXPECT_EQ(Range(display->GetEarlierLinkStart(), display->GetEarlierLinkEnd()), "Show earlier messages");
    EXPECT_NE(Find("question " + std::to_string(kLongChat - 1) + " about"), -1);
    EXPECT_EQ(Find("question 0 about"), -1);
    EXPECT_TRUE(AtBottom());
    const std::string firstShown = Text().substr(lead.size(), 40);
    // Only the link is underlined.
    EXPECT_TRUE(StyleAt(display->GetEarlierLinkStart()).GetFontUnderlined());
    EXPECT_FALSE(StyleAt(display->GetEarlierLinkEnd() + 4).GetFontUnderlined());

    Click(display->GetEarlierLinkStart() + 3);
    EXPECT_FALSE(ctrl->GetDefaultStyleEx().GetFontUnderlined());
    EXPECT_EQ(asked, 1);
    // The window replays the chat.
    ReplayChat(kLongChat);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !display->IsFollowingBottom(); }, 60000));
    Settled();
    const size_t fewer = display->GetEarlierMessageCount();
    EXPECT_LT(fewer, earlier);
    EXPECT_EQ(ShownMessages() + fewer, kLongChatMessages);
    const long anchor = Find(firstShown);
    ASSERT_GT(anchor, 0);
    // The message the view began with is at its top again.
    EXPECT_NEAR(ctrl->GetFirstVisiblePosition(), anchor, 2);
    EXPECT_FALSE(StyleAt(anchor + 2).GetFontUnderlined());
    EXPECT_FALSE(StyleAt(display->GetEarlierLinkEnd() + 4).GetFontUnderlined());
    EXPECT_FALSE(AtBottom());

    // Drawn again (a new theme), the chat keeps what was shown.
    ReplayChat(kLongChat);
    Settled();
    EXPECT_EQ(display->GetEarlierMessageCount(), fewer);

    display->ForgetEarlierRequest();
    ReplayChat(kLongChat);
    Settled();
    EXPECT_EQ(display->GetEarlierMessageCount(), earlier);
    EXPECT_TRUE(AtBottom());

    // A short chat has no link; a click where it was does nothing.
    ReplayChat(2);
    Settled();
    EXPECT_EQ(display->GetEarlierMessageCount(), 0u);
    EXPECT_EQ(display->GetEarlierLinkStart(), display->GetEarlierLinkEnd());
    EXPECT_EQ(Text().find("earlier messages"), std::string::npos);
    display->ShowEarlierMessages();
    EXPECT_EQ(asked, 1);
}

}  // namespace
