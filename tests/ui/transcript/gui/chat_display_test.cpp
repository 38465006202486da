// The transcript controller: message texts and styles, notices above work in progress, the
// follow flag, replay batches, late hooks and the theme colours.
#include <algorithm>
#include <cstring>
#include <new>

#include "app/base/themes.h"
#include "tests/support/gui/transcript_view.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

using ChatDisplayTest = TranscriptTest;

TEST_F(ChatDisplayTest, UserSystemAndNoticeTexts)
{
    display->DisplayUserMessage("hello", "");
    display->DisplayUserMessage("see this", "docs/plan.md");
    display->DisplayUserMessage("folder", "docs/");
    display->DisplaySystemMessage("Model loaded.");
    display->DisplaySystemNotice("Queued.");
    EXPECT_EQ(Text(),
              "YOU\nhello\n\nYOU \u2192 plan.md\nsee this\n\nYOU \u2192 docs/\nfolder\n\n"
              "Model loaded.\n\nQueued.\n\n");
    const wxRichTextAttr header = StyleAt(0);
    EXPECT_EQ(header.GetTextColour(), display->GetUserColour());
    EXPECT_EQ(header.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(ColourAt(Find("hello")), display->GetTextColour());
    const wxRichTextAttr system = StyleAt(Find("Model loaded"));
    EXPECT_EQ(system.GetTextColour(), display->GetSystemColour());
    EXPECT_EQ(system.GetFontStyle(), wxFONTSTYLE_ITALIC);
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 3u);
    EXPECT_GE(ctrl->GetUserBubbles()[0].width, 120 + 28);
    // The bubble spans the header and the text paragraph only.
    wxRichTextParagraph* body = ctrl->GetBuffer().GetParagraphAtPosition(Find("hello"));
    EXPECT_TRUE(body->GetProperties().GetPropertyBool("vt_user_last"));
    EXPECT_FALSE(ctrl->GetBuffer().GetParagraphAtPosition(Find("hello") + 6)->GetProperties().HasProperty("vt_user_group"));
}

TEST_F(ChatDisplayTest, IllFormedUtf8ShowsAReplacementAndKeepsTheRest)
{
    display->DisplaySystemMessage("bad \xFF byte");
    display->DisplayAssistantMessage("M", "reply \xC3 here", *wxGREEN);
    EXPECT_NE(Find("bad \uFFFD byte"), -1);
    EXPECT_NE(Find("reply \uFFFD here"), -1);
}

TEST_F(ChatDisplayTest, NoticeWhileReplyStartsLandsAboveTheLabelAndSurvivesCancel)
{
    display->DisplayUserMessage("question", "");
    display->DisplayAssistantPrefix("Model");
    ASSERT_TRUE(display->IsThinkingShown());
    display->DisplaySystemNotice("Retrying.");
    EXPECT_EQ(Text(), "YOU\nquestion\n\nRetrying.\n\nModel  |\n");
    EXPECT_EQ(display->GetReplyStart(), Find("Model"));
    EXPECT_EQ(Range(display->GetThinkingStart(), display->GetThinkingEnd()), "|");
    display->CancelPendingAssistantDisplay();
    EXPECT_EQ(Text(), "YOU\nquestion\n\nRetrying.\n\n");
    EXPECT_EQ(display->GetReplyStart(), -1);
}

TEST_F(ChatDisplayTest, NoticeDuringRunningToolLandsAboveItAndMovesTheRange)
{
    int ends = 0;
    display->SetPendingToolCallbacks([](const ToolBlock&) {}, [&] { ++ends; });
    display->DisplaySystemMessage("start");
    const long start = ctrl->GetLastPosition();
    display->AppendFormattedText("running block\n\n", *wxWHITE, false, false);
    ToolBlock block;
    block.running = true;
    display->StartPendingToolProgress(block, start, ctrl->GetLastPosition());
    display->DisplaySystemNotice("Note.");
    EXPECT_EQ(Text(), "start\n\nNote.\n\nrunning block\n\n");
    EXPECT_EQ(Range(display->GetPendingToolStart(), display->GetPendingToolEnd()), "running block\n\n");
    display->DisplaySystemNotice("Second.");
    EXPECT_EQ(ends, 0);
    display->DisplaySystemMessage("done");
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(Text(), "start\n\nNote.\n\nSecond.\n\ndone\n\n");
}

TEST_F(ChatDisplayTest, FollowFlagTable)
{
    struct Step {
        const char* what;
        std::function<void(ChatDisplay&, ChatDisplayCtrl&)> act;
        bool following;
    };
    FillLines(100);
    const Step steps[] = {
        {"user scroll", [](ChatDisplay&, ChatDisplayCtrl& c) { c.onUserScroll(); }, false},
        {"streamed piece", [](ChatDisplay& d, ChatDisplayCtrl&) { d.DisplayAssistantPrefix("M"); d.DisplayAssistantDelta("x\n"); }, false},
        {"inserted notice", [](ChatDisplay& d, ChatDisplayCtrl&) { d.DisplayAssistantPrefix("M2"); d.DisplaySystemNotice("n"); d.DisplayAssistantComplete(); }, false},
        {"system message", [](ChatDisplay& d, ChatDisplayCtrl&) { d.DisplaySystemMessage("s"); }, true},
        {"user scroll again", [](ChatDisplay&, ChatDisplayCtrl& c) { c.onUserScroll(); }, false},
        {"view back at the bottom", [](ChatDisplay& d, ChatDisplayCtrl&) { d.UpdateFollowFromScrollPosition(); }, true},
        {"scrolled to the top", [](ChatDisplay& d, ChatDisplayCtrl& c) { c.Scroll(0, 0); d.UpdateFollowFromScrollPosition(); }, false},
        {"user message", [](ChatDisplay& d, ChatDisplayCtrl&) { d.DisplayUserMessage("u", ""); }, true},
        {"scroll up, clear", [](ChatDisplay& d, ChatDisplayCtrl& c) { c.onUserScroll(); d.Clear(); }, true},
        {"appended notice", [](ChatDisplay& d, ChatDisplayCtrl& c) { c.onUserScroll(); d.DisplaySystemNotice("a"); }, true},
    };
    for (const Step& step : steps) {
        step.act(*display, *ctrl);
        EXPECT_EQ(display->IsFollowingBottom(), step.following) << step.what;
    }
}

// A notice taller than the view is read from the top: it opens at its first line, and keeps it in
// view when the window takes another size, until the chat goes on or the user scrolls; chat text
// opens at its end.
TEST_F(ChatDisplayTest, ATallNoticeShowsItsFirstLineAndTheChatItsLast)
{
    std::string tall = "Notice begins here.";
    for (int i = 0; i < 60; ++i) tall += "\nline " + std::to_string(i) + " of the notice";
    long noticeStart = -1;
    const auto shown = [this](long position) { return vt_test::LineShownWhole(*ctrl, position); };
    const auto writeNotice = [&] {
        noticeStart = ctrl->GetLastPosition();
        display->DisplaySystemMessage(tall);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        bool noticeTop;  // else the last line
    };
    const Step steps[] = {
        {"a tall notice after a message", [&] { display->DisplayUserMessage("hello", ""); writeNotice(); }, true},
        {"the window made smaller", [&] { frame->SetSize(520, 320); }, true},
        {"the window made wider", [&] { frame->SetSize(860, 320); }, true},
        {"a message after the notice", [&] { display->DisplayUserMessage("and then", ""); }, false},
        {"a tall notice, then a reply", [&] {
             writeNotice();
             display->DisplayAssistantPrefix("M");
             display->DisplayAssistantDelta(tall);
             display->DisplayAssistantComplete();
         }, false},
        {"a tall notice the user scrolled to the end of, then a new size", [&] {
             writeNotice();
             vt_test::PumpEvents(20);
             ctrl->onUserScroll();
             ctrl->PinToBottom();
             display->UpdateFollowFromScrollPosition();
             frame->SetSize(600, 300);
         }, false},
        {"a tall notice on a cleared transcript", [&] { display->Clear(); writeNotice(); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const long last = std::max(0L, ctrl->GetLastPosition() - 3);
        const long want = step.noticeTop ? noticeStart : last;
        EXPECT_TRUE(vt_test::PumpUntil([&] { return shown(want); }, 3000));
        // Taller than the view: the other end is out of it.
        EXPECT_FALSE(shown(step.noticeTop ? last : noticeStart));
    }
}

TEST_F(ChatDisplayTest, ReplayBatchFreezesOnceAndEndsAtTheBottom)
{
    int starts = 0;
    display->SetPendingToolCallbacks([&](const ToolBlock&) { ++starts; }, [] {});
    ctrl->onUserScroll();
    display->BeginReplayBatch();
    display->BeginReplayBatch();
    EXPECT_TRUE(ctrl->IsFrozen());
    EXPECT_TRUE(display->GetRenderer().batchMode);
    for (int i = 0; i < 60; ++i) {
        display->DisplayUserMessage("question " + std::to_string(i), "");
        display->DisplayAssistantMessage("Model", "## Answer\n- point " + std::to_string(i), *wxGREEN);
    }
    display->DisplayAssistantPrefix("Model");
    EXPECT_FALSE(display->IsThinkingShown());
    ToolBlock block;
    block.running = true;
    display->StartPendingToolProgress(block, 0, 1);
    EXPECT_FALSE(display->IsPendingToolActive());
    EXPECT_EQ(starts, 0);
    display->CancelPendingAssistantDisplay();
    display->Clear();  // a clear inside the batch keeps it open
    for (int i = 0; i < 60; ++i) display->DisplayUserMessage("again " + std::to_string(i), "");
    display->EndReplayBatch();
    EXPECT_TRUE(ctrl->IsFrozen());
    display->EndReplayBatch();
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_FALSE(display->GetRenderer().batchMode);
    EXPECT_TRUE(display->IsFollowingBottom());
    EXPECT_TRUE(AtBottom());
    // The bubbles are collected as the text is laid out.
    EXPECT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetUserBubbles().size() >= 60u; }));
    EXPECT_TRUE(AtBottom());
    EXPECT_EQ(Find("question"), -1);
    EXPECT_EQ(ctrl->GetUserBubbles().size(), 60u);
    // The read-only transcript keeps no undo history, before a clear or after it.
    EXPECT_EQ(ctrl->GetCommandProcessor()->GetCommands().GetCount(), 0u);
    display->EndReplayBatch();  // unmatched: ignored
    EXPECT_FALSE(ctrl->IsFrozen());
}

TEST_F(ChatDisplayTest, AFoldedReplayWritesWhatUnbatchedWritesDo)
{
    // Bubbles, replies with code boxes and reasoning, and tool blocks: every record of a position.
    const auto writeChat = [this] {
        for (int i = 0; i < 40; ++i) {
            display->DisplayUserMessage("question " + std::to_string(i) + "\nsecond line", "");
            display->DisplayAssistantMessage(
                "Model",
                "<think>plan " + std::to_string(i) + "</think>## Answer\n- **point** " + std::to_string(i) +
                    "\n```python\nprint(" + std::to_string(i) + ")\n```\ndone \xC3\xA9\n",
                *wxGREEN);
            ToolBlock block = ListingShellBlock("ls " + std::to_string(i));
            display->DisplayToolBlock(block, i % 2 == 0);
        }
    };
    const auto regions = [this] {
        std::ostringstream out;
        for (const auto& r : display->GetToolBlockRegions()) {
            out << r.affordance_start << ' ' << r.chevron_start << ' ' << r.body_start << ' ' << r.body_end << ';';
        }
        for (const auto& l : display->GetRenderer().GetCopyLinks()) out << l.start << '-' << l.end << ';';
        return out.str();
    };
    FillLines(3);
    writeChat();
    vt_test::PumpEvents(20);
    const std::string dump = StyledDump();
    const std::string records = regions();
    const size_t bubbles = ctrl->GetUserBubbles().size();
    const long lastPosition = ctrl->GetLastPosition();
    const std::string once = Text();
    const std::string chat = once.substr(once.find("YOU\nquestion 0"));

    display->Clear();
    FillLines(3);
    const long filled = ctrl->GetLastPosition();
    display->BeginReplayBatch();
    writeChat();
    // Queued until the batch ends or a call through the display needs the text; then written
    // folded.
    EXPECT_EQ(ctrl->GetLastPosition(), filled);
    EXPECT_TRUE(display->IsReplayPending());
    display->GetToolBlockRegions();
    EXPECT_FALSE(display->IsReplayPending());
    EXPECT_TRUE(ctrl->HasFoldedParagraphs());
    EXPECT_EQ(ctrl->GetLastPosition(), lastPosition);
    display->EndReplayBatch();
    EXPECT_FALSE(ctrl->HasFoldedParagraphs());
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }));
    EXPECT_EQ(StyledDump(), dump);
    EXPECT_EQ(regions(), records);
    EXPECT_EQ(ctrl->GetUserBubbles().size(), bubbles);
    ASSERT_FALSE(display->GetRenderer().GetCopyLinks().empty());
    const auto& link = display->GetRenderer().GetCopyLinks().front();
    EXPECT_EQ(display->GetRenderer().HitTestCopyLink(link.start), 0);
    EXPECT_TRUE(AtBottom());

    // Removing or clearing text inside a batch puts the folded text back first.
    display->BeginReplayBatch();
    writeChat();
    display->GetToolBlockRegions();
    ASSERT_TRUE(ctrl->HasFoldedParagraphs());
    ctrl->Remove(0, 7);
    EXPECT_FALSE(ctrl->HasFoldedParagraphs());
    EXPECT_EQ(Text(), once.substr(7) + chat);
    writeChat();
    display->GetToolBlockRegions();
    ASSERT_TRUE(ctrl->HasFoldedParagraphs());
    display->Clear();
    EXPECT_FALSE(ctrl->HasFoldedParagraphs());
    display->DisplaySystemMessage("after the clear");
    display->EndReplayBatch();
    EXPECT_EQ(Text(), "after the clear\n\n");
}

TEST_F(ChatDisplayTest, LongReplayShowsTheNewestTextFirstAndTheRestTurnByTurn)
{
    FillLines(3);
    const long before = Find("filler line 2");
    display->BeginReplayBatch();
    for (int i = 0; i < 400; ++i) display->DisplayUserMessage("question " + std::to_string(i), "");
    const int layouts = ctrl->GetLayoutCount();
    display->EndReplayBatch();
    // Reading through the display writes a replay still queued at once.
    ASSERT_EQ(display->GetControl(), ctrl);
    const std::string text = Text();
    // One layout with the thaw, of the newest text only, and the view at the bottom.
    EXPECT_EQ(ctrl->GetLayoutCount(), layouts + 1);
    ASSERT_TRUE(ctrl->IsStagedLayoutPending());
    EXPECT_TRUE(AtBottom());
    EXPECT_TRUE(ctrl->GetBuffer().GetParagraphAtPosition(Find("question 399"))->IsShown());
    EXPECT_FALSE(ctrl->GetBuffer().GetParagraphAtPosition(Find("question 3"))->IsShown());
    EXPECT_TRUE(ctrl->GetBuffer().GetParagraphAtPosition(before)->IsShown());
    EXPECT_LT(ctrl->GetUserBubbles().size(), 400u);
    EXPECT_LE(ctrl->GetFirstVisiblePosition(), Find("question 399"));

    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }));
    EXPECT_GT(ctrl->GetLayoutCount(), layouts + 2);  // the rest came in slices
    for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) ASSERT_TRUE(child->IsShown());
    EXPECT_EQ(Text(), text);
    EXPECT_EQ(Find("filler line 2"), before);
    EXPECT_TRUE(AtBottom());
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 400u);
    EXPECT_LT(ctrl->GetUserBubbles().front().y, ctrl->GetUserBubbles().back().y);
    vt_test::PumpEvents(30);
    EXPECT_TRUE(AtBottom());
}

// Slices lay out only what they show; the result must be what one layout of the whole text gives,
// also when the width changes in the middle of the reveal.
TEST_F(ChatDisplayTest, RevealedLayoutMatchesAWholeLayoutAcrossAWidthChange)
{
    display->BeginReplayBatch();
    for (int i = 0; i < 300; ++i) {
        display->DisplayUserMessage("question " + std::to_string(i) + " about the report", "");
        display->DisplayAssistantMessage("M", "## Answer " + std::to_string(i) +
                                                  "\nA line that is long enough to wrap once the "
                                                  "window is narrower than it was at first.\n"
                                                  "- one\n- two\n```sh\nls -l\n```\n",
                                         *wxGREEN);
    }
    display->EndReplayBatch();
    ASSERT_EQ(display->GetControl(), ctrl);
    ASSERT_TRUE(ctrl->RevealNextStage());
    ASSERT_TRUE(ctrl->IsStagedLayoutPending());
    frame->SetSize(wxSize(620, 700));
    frame->Layout();
    wxSizeEvent size(ctrl->GetSize(), ctrl->GetId());
    size.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(size);
    ASSERT_TRUE(ctrl->IsStagedLayoutPending());
    EXPECT_FALSE(ctrl->GetFullLayoutRequired());
    while (ctrl->RevealNextStage()) {
    }
    EXPECT_FALSE(ctrl->GetBuffer().IsDirty());
    EXPECT_FALSE(ctrl->GetFullLayoutRequired());
    EXPECT_TRUE(AtBottom());

    auto rects = [&] {
        std::vector<wxRect> out;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren())
            out.emplace_back(child->GetPosition(), child->GetCachedSize());
        return out;
    };
    const std::vector<wxRect> revealed = rects();
    const std::vector<UserBubbleBounds> bubbles = ctrl->GetUserBubbles();
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->LayoutContent();
    EXPECT_EQ(ctrl->layoutWidthCache, ctrl->GetClientSize().x);
    const std::vector<wxRect> whole = rects();
    ASSERT_EQ(revealed.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) ASSERT_EQ(revealed[i], whole[i]) << "paragraph " << i;
    // Each bubble spans its message's header and text paragraphs.
    ASSERT_EQ(bubbles.size(), 300u);
    const std::wstring text = ctrl->GetValue().ToStdWstring();
    for (size_t i = 0; i < bubbles.size(); ++i) {
        const size_t at = text.find(L"question " + std::to_wstring(i) + L" about");
        ASSERT_NE(at, std::wstring::npos);
        const wxRect body = ctrl->GetBuffer().GetParagraphAtPosition(static_cast<long>(at))->GetRect();
        const wxRect header = ctrl->GetBuffer().GetParagraphAtPosition(static_cast<long>(at) - 1)->GetRect();
        EXPECT_EQ(bubbles[i].y, header.y) << "bubble " << i;
        EXPECT_EQ(bubbles[i].y + bubbles[i].height, body.GetBottom() + 1) << "bubble " << i;
    }
}

TEST_F(ChatDisplayTest, RevealingAboveKeepsTheTextTheUserScrolledTo)
{
    display->BeginReplayBatch();
    for (int i = 0; i < 400; ++i) display->DisplayUserMessage("question " + std::to_string(i), "");
    display->EndReplayBatch();
    ASSERT_EQ(display->GetControl(), ctrl);
    ASSERT_TRUE(ctrl->IsStagedLayoutPending());
    ctrl->onUserScroll();
    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    ASSERT_GT(ppuY, 0);
    ctrl->Scroll(0, 25 / ppuY);
    // The first shown paragraph below the hidden ones, and where the user sees it.
    wxRichTextObject* anchor = nullptr;
    bool hiddenSeen = false;
    for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
        hiddenSeen = hiddenSeen || !child->IsShown();
        if (hiddenSeen && child->IsShown()) {
            anchor = child;
            break;
        }
    }
    ASSERT_NE(anchor, nullptr);
    const int onScreen = anchor->GetPosition().y - FirstVisibleY();
    while (ctrl->RevealNextStage()) {
    }
    EXPECT_FALSE(ctrl->IsStagedLayoutPending());
    EXPECT_FALSE(AtBottom());
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    EXPECT_GT(anchor->GetPosition().y, 1000);
    EXPECT_NEAR(anchor->GetPosition().y - FirstVisibleY(), onScreen, ppuY);
}

// While a long chat's older text is revealed above it, the text in view stays where it is on
// screen, to the pixel, at every paint: following the bottom, and scrolled up into the newest text.
TEST_F(ChatDisplayTest, TextInViewStaysStillWhileOlderTextIsRevealed)
{
    struct Case {
        const char* name;
        int scrolledUpPixels;  // 0: the view follows the bottom
    };
    for (const Case& c : {Case{"following the bottom", 0}, Case{"scrolled up", 230}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        display->BeginReplayBatch();
        for (int i = 0; i < 1000; ++i) {
            display->DisplayUserMessage("question " + std::to_string(i) + " about the report", "");
            display->DisplayAssistantMessage("M", "Answer " + std::to_string(i) + (i % 3 ? "\n- one\n- two\n" : "\n"),
                                             *wxGREEN);
        }
        display->EndReplayBatch();
        ASSERT_EQ(display->GetControl(), ctrl);
        ASSERT_TRUE(ctrl->IsStagedLayoutPending());
        if (c.scrolledUpPixels > 0) {
            ctrl->onUserScroll();
            int ppuX = 0;
            int ppuY = 0;
            ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
            ctrl->Scroll(0, (FirstVisibleY() - c.scrolledUpPixels) / std::max(1, ppuY));
        }
        // The first line in view, and where it is on screen whenever the view is painted.
        const long first = ctrl->GetFirstVisiblePosition();
        wxRichTextParagraph* line = ctrl->GetBuffer().GetParagraphAtPosition(first);
        ASSERT_NE(line, nullptr);
        const int onScreen = line->GetPosition().y - FirstVisibleY();
        std::vector<int> painted;
        ctrl->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
            painted.push_back(line->GetPosition().y - FirstVisibleY());
            e.Skip();
        });
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }));
        vt_test::PumpEvents(30);
        painted.push_back(line->GetPosition().y - FirstVisibleY());
        EXPECT_GT(painted.size(), 2u);
        for (size_t i = 0; i < painted.size(); ++i) ASSERT_EQ(painted[i], onScreen) << "paint " << i;
        EXPECT_GT(line->GetPosition().y, 10000);
        EXPECT_EQ(ctrl->GetFirstVisiblePosition(), first);
    }
}

// A long transcript given a new width (the window resized, a scroll bar shown) is not laid out
// whole in one turn: the text in view is laid out at once and stays where it was on screen, the
// rest is revealed turn by turn, and the result is what one whole layout gives. Long means long
// text or many paragraphs: the toolkit's own layout asks the display server about each paragraph.
TEST_F(ChatDisplayTest, ALongTranscriptGivenANewWidthIsLaidOutAgainInSlices)
{
    struct Case {
        const char* name;
        bool follow;
        int messages;
        size_t words;  // characters of wrapping words after each question
    };
    const Case cases[] = {
        {"long text, following the bottom", true, 300, 400},
        {"long text, scrolled up", false, 300, 400},
        {"many short messages, following the bottom", true, 700, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::string words;
        while (words.size() < c.words) words += "a sentence long enough to wrap at any width ";
        for (int i = 0; i < c.messages; ++i) display->DisplayUserMessage("question " + std::to_string(i) + " " + words, "");
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending() && !ctrl->GetBuffer().IsDirty(); }));
        ASSERT_TRUE(ctrl->GetLastPosition() > 100000 || ctrl->GetBuffer().GetChildCount() > 1000);
        if (!c.follow) {
            ctrl->onUserScroll();
            ctrl->Scroll(0, ctrl->GetVirtualSize().y * 3 / 4);
            vt_test::PumpEvents(20);
        }
        const long first = ctrl->GetFirstVisiblePosition();
        wxRichTextParagraph* line = ctrl->GetBuffer().GetParagraphAtPosition(first);
        ASSERT_NE(line, nullptr);
        const int layouts = ctrl->GetLayoutCount();

        frame->SetSize(wxSize(640, 700));
        frame->Layout();
        wxSizeEvent size(ctrl->GetSize(), ctrl->GetId());
        size.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(size);
        EXPECT_TRUE(ctrl->IsStagedLayoutPending());
        EXPECT_FALSE(ctrl->GetFullLayoutRequired());
        EXPECT_TRUE(line->IsShown());
        EXPECT_EQ(AtBottom(), c.follow);
        const int onScreen = line->GetPosition().y - FirstVisibleY();
        ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }));
        vt_test::PumpEvents(30);
        EXPECT_GT(ctrl->GetLayoutCount(), layouts + 2);  // the rest came in slices
        EXPECT_EQ(AtBottom(), c.follow);
        if (!c.follow) EXPECT_EQ(line->GetPosition().y - FirstVisibleY(), onScreen);

        std::vector<wxRect> revealed;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            ASSERT_TRUE(child->IsShown());
            revealed.emplace_back(child->GetPosition(), child->GetCachedSize());
        }
        const size_t bubbles = ctrl->GetUserBubbles().size();
        ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
        ctrl->LayoutContent();
        size_t i = 0;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren())
            ASSERT_EQ(revealed[i++], wxRect(child->GetPosition(), child->GetCachedSize())) << "paragraph " << i;
        EXPECT_EQ(bubbles, static_cast<size_t>(c.messages));
    }
}

// A transcript of a few long paragraphs, too short to be revealed in slices but longer than the
// toolkit lays out at once, given a new width is laid out again whole at once (off screen), as one
// whole layout gives it, the view kept at the bottom: the toolkit would lay out the lines in view
// through the display server and put the rest off.
TEST_F(ChatDisplayTest, AFewLongParagraphsGivenANewWidthAreLaidOutAgainAtOnce)
{
    std::string line;
    while (line.size() < 1900) line += "a sentence long enough to wrap at any width ";
    for (int i = 0; i < 15; ++i) display->DisplayUserMessage("question " + std::to_string(i) + " " + line, "");
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending() && !ctrl->GetBuffer().IsDirty(); }));
    ASSERT_GT(ctrl->GetLastPosition(), ctrl->GetDelayedLayoutThreshold());
    ASSERT_LT(ctrl->GetBuffer().GetChildCount(), 100u);
    ASSERT_TRUE(AtBottom());

    frame->SetSize(wxSize(640, 700));
    frame->Layout();
    wxSizeEvent size(ctrl->GetSize(), ctrl->GetId());
    size.SetEventObject(ctrl);
    ctrl->GetEventHandler()->ProcessEvent(size);
    EXPECT_FALSE(ctrl->GetFullLayoutRequired());
    EXPECT_FALSE(ctrl->GetBuffer().IsDirty());
    vt_test::PumpEvents(30);
    EXPECT_TRUE(AtBottom());

    std::vector<wxRect> laidOut;
    for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) laidOut.emplace_back(child->GetPosition(), child->GetCachedSize());
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->LayoutContent();
    size_t i = 0;
    for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren())
        ASSERT_EQ(laidOut[i++], wxRect(child->GetPosition(), child->GetCachedSize())) << "paragraph " << i;
}

// A message sent below a long transcript is laid out with the text at the end only, its bubble
// added to the list without measuring every other one; the list is what a whole layout gives.
TEST_F(ChatDisplayTest, ABubbleWrittenAtTheEndIsAddedWithTheTextThere)
{
    for (int i = 0; i < 40; ++i) {
        display->DisplayUserMessage("question " + std::to_string(i) + (i % 3 ? "\nsecond line" : ""), "");
        display->DisplayAssistantMessage("M", "answer " + std::to_string(i) + "\n- one\n- two\n", *wxGREEN);
        vt_test::PumpEvents(5);
    }
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty(); }));
    const int tailLayouts = ctrl->GetTailLayoutCount();
    display->DisplayUserMessage("one more\nwith two lines", "");
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty(); }));
    vt_test::PumpEvents(20);
    EXPECT_GT(ctrl->GetTailLayoutCount(), tailLayouts);
    const std::vector<UserBubbleBounds> added = ctrl->GetUserBubbles();
    ASSERT_EQ(added.size(), 41u);
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->LayoutContent();
    const std::vector<UserBubbleBounds> whole = ctrl->GetUserBubbles();
    ASSERT_EQ(whole.size(), added.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(wxRect(added[i].x, added[i].y, added[i].width, added[i].height),
                  wxRect(whole[i].x, whole[i].y, whole[i].width, whole[i].height))
            << "bubble " << i;
        EXPECT_EQ(added[i].runningBottom, whole[i].runningBottom) << "bubble " << i;
    }
}

// The user may go anywhere while older text is revealed: Ctrl+Home shows the oldest text, which
// the reveal then grows downwards from, never moving the view again or pinning it to the bottom.
TEST_F(ChatDisplayTest, CtrlHomeWhileOlderTextIsRevealedShowsTheTopAndTheRevealFollows)
{
    display->BeginReplayBatch();
    for (int i = 0; i < 400; ++i) display->DisplayUserMessage("question " + std::to_string(i), "");
    display->EndReplayBatch();
    ASSERT_EQ(display->GetControl(), ctrl);
    ASSERT_TRUE(ctrl->IsStagedLayoutPending());
    ASSERT_TRUE(AtBottom());
    auto press = [&](int code) {
        wxKeyEvent key(wxEVT_KEY_DOWN);
        key.m_keyCode = code;
        key.SetControlDown(true);
        key.SetEventObject(ctrl);
        ctrl->GetEventHandler()->ProcessEvent(key);
    };
    press(WXK_HOME);
    EXPECT_EQ(FirstVisibleY(), 0);
    EXPECT_FALSE(display->IsFollowingBottom());
    ASSERT_TRUE(ctrl->RevealNextStage());
    const long oldest = Find("question 0\n");
    ASSERT_GE(oldest, 0);
    wxRichTextParagraph* top = ctrl->GetBuffer().GetParagraphAtPosition(oldest);
    EXPECT_TRUE(top->IsShown());
    EXPECT_EQ(FirstVisibleY(), 0);
    const int topY = top->GetPosition().y;
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->IsStagedLayoutPending(); }));
    vt_test::PumpEvents(30);
    EXPECT_EQ(FirstVisibleY(), 0);
    EXPECT_EQ(top->GetPosition().y, topY);
    EXPECT_FALSE(AtBottom());
    for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) ASSERT_TRUE(child->IsShown());
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 400u);

    // The key keeps working afterwards.
    ctrl->Scroll(0, 40);
    press(WXK_HOME);
    EXPECT_EQ(FirstVisibleY(), 0);
}

TEST_F(ChatDisplayTest, HooksAndDeferredCallsAfterDestructionDoNothing)
{
    // The controller lives in storage the test owns, so that what a late call does to it once it
    // is gone can be seen: the storage is filled with a pattern that no call may change.
    display.reset();
    alignas(ChatDisplay) unsigned char storage[sizeof(ChatDisplay)];
    auto* gone = new (storage) ChatDisplay(ctrl);
    for (int i = 0; i < 50; ++i) gone->DisplaySystemMessage("filler line " + std::to_string(i));
    vt_test::PumpEvents(20);
    gone->BeginReplayBatch();
    gone->DisplayUserMessage("x", "");
    gone->EndReplayBatch();  // queues the second pin
    auto userScroll = ctrl->onUserScroll;
    gone->~ChatDisplay();
    constexpr unsigned char kPattern = 0xA5;
    std::memset(storage, kPattern, sizeof storage);
    EXPECT_FALSE(ctrl->onUserScroll);
    EXPECT_FALSE(ctrl->isFollowingBottom);
    userScroll();  // a copy kept by someone else finds the controller gone
    vt_test::PumpEvents(30);  // the queued pin runs
    EXPECT_EQ(std::count(storage, storage + sizeof storage, kPattern), static_cast<long>(sizeof storage))
        << "a late call wrote into the destroyed controller";
}

// A control font of size 0 (a broken setting) must not give zero-sized text or stop the layout.
TEST_F(ChatDisplayTest, FontSizeZeroStillWritesReadableText)
{
    const wxFont zero{wxFontInfo(0)};
    ASSERT_EQ(zero.GetPointSize(), 0);
    display->SetFont(zero);
    display->DisplayUserMessage("question", "");
    display->DisplayAssistantPrefix("Model");
    display->DisplayAssistantDelta("# Title\nSome `code` and text\n```sh\nls\n```\n");
    display->DisplayAssistantComplete();
    display->BeginAnimationFrame();
    display->WriteAnimationLine({{'*', vt::Rgb::Of(255, 0, 0)}});
    display->EndAnimationFrame();
    display->DisplaySystemMessage("done");
    ctrl->LayoutContent();
    vt_test::PumpEvents(20);
    for (const char* text : {"Title", "code", "text", "ls", "*", "done"}) {
        const wxRichTextAttr attr = StyleAt(Find(text));
        EXPECT_TRUE(!attr.HasFontPointSize() || attr.GetFontSize() >= 8) << text;
    }
    EXPECT_GT(ctrl->GetVirtualSize().y, 100);
    ASSERT_EQ(ctrl->GetUserBubbles().size(), 1u);
    EXPECT_GT(ctrl->GetUserBubbles()[0].height, 0);
    EXPECT_TRUE(AtBottom());
}

TEST_F(ChatDisplayTest, DarkThemeColours)
{
    display->ApplyTheme(ThemeManager::GetDarkTheme());
    EXPECT_EQ(display->GetUserColour(), wxColour(169, 209, 241));
    EXPECT_EQ(ctrl->bubbleColour, wxColour(39, 64, 88));
    EXPECT_EQ(display->GetActionColour(), wxColour(170, 190, 230));
    EXPECT_EQ(VtReadableOn(wxColour(170, 190, 230), *wxWHITE), wxColour(101, 114, 137));
    EXPECT_EQ(VtReadableOn(wxColour(128, 128, 128), wxColour(128, 128, 128)), wxColour(226, 226, 226));
    EXPECT_TRUE(display->GetRenderer().actionColourValid);
}

// A theme change redraws what is already shown in the new theme's colours: a system line, the
// user's text and a reply written in the dark theme read as the light theme writes them.
TEST_F(ChatDisplayTest, AThemeChangeRecoloursWhatIsShown)
{
    display->ApplyTheme(ThemeManager::GetDarkTheme());
    display->DisplayUserMessage("hello", "");
    display->DisplaySystemMessage("Model loaded.");
    display->ApplyTheme(ThemeManager::GetLightTheme());
    display->DisplaySystemMessage("Written in light.");
    EXPECT_EQ(ColourAt(Find("Model loaded")), ColourAt(Find("Written in light")));
    EXPECT_EQ(ColourAt(Find("Model loaded")), display->GetSystemColour());
    EXPECT_EQ(ColourAt(Find("hello")), display->GetTextColour());
    EXPECT_EQ(StyleAt(0).GetTextColour(), display->GetUserColour());
}

}  // namespace
