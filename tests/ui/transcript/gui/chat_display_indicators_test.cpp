// The thinking spinner, the pending-tool range and animation frames.
#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

using IndicatorTest = TranscriptTest;

TEST_F(IndicatorTest, SpinnerTicksInPlace)
{
    display->DisplayAssistantPrefix("Model");
    const long length = ctrl->GetLastPosition();
    // The prefix already ends in "|", so the first tick turns it to "/" and the fourth comes round
    // to "|" again.
    const char* frames[] = {"/", "-", "\\", "|"};
    for (const char* frame : frames) {
        display->OnThinkingTick();
        EXPECT_EQ(Range(display->GetThinkingStart(), display->GetThinkingEnd()), frame);
        EXPECT_EQ(ctrl->GetLastPosition(), length);
    }
    EXPECT_EQ(ColourAt(display->GetThinkingStart()), display->GetThinkingColour());
    // Only the spinner character goes; the two spaces and the line break after the name stay.
    display->ClearThinkingIndicator();
    EXPECT_EQ(Text(), "Model  \n");
    display->OnThinkingTick();  // a late tick does nothing
    EXPECT_EQ(Text(), "Model  \n");
}

TEST_F(IndicatorTest, PendingToolCallbacksOnceEach)
{
    int starts = 0;
    int ends = 0;
    std::string title;
    display->SetPendingToolCallbacks([&](const ToolBlock& b) { ++starts; title = b.title; }, [&] { ++ends; });
    ToolBlock finished;
    display->StartPendingToolProgress(finished, 0, 0);  // not running: ignored
    EXPECT_EQ(starts, 0);
    display->AppendFormattedText("run\n", *wxWHITE, false, false);
    ToolBlock running;
    running.running = true;
    running.title = "Shell";
    // The range takes in all the text so far, "run" and its line break, which is what ending the
    // progress removes.
    display->StartPendingToolProgress(running, 0, ctrl->GetLastPosition());
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(title, "Shell");
    // Nothing clears the progress by hand: the message itself ends it, so "run" is gone and the
    // end callback has fired once.
    display->DisplaySystemMessage("stopped");
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(Text(), "stopped\n\n");
    // With no progress pending any more, a second clear must not report another end.
    display->ClearPendingToolProgress();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(starts, 1);
}

TEST_F(IndicatorTest, AnimationFramesReplaceEachOther)
{
    const vt::Rgb red = vt::Rgb::Of(220, 0, 0);
    const vt::Rgb blue = vt::Rgb::Of(0, 0, 220);
    display->DisplaySystemMessage("above");
    display->BeginAnimationFrame();
    // Neighbours of one colour share a run: "ab" red, "c" blue, "d" red makes three, as the second
    // red does not touch the first.
    display->WriteAnimationLine({{'a', red}, {'b', red}, {'c', blue}, {'d', red}});
    // An empty line still writes its line break, hence the two after "abcd".
    display->WriteAnimationLine({});
    display->EndAnimationFrame();
    EXPECT_EQ(Text(), "above\n\nabcd\n\n");
    const long a = Find("abcd");
    EXPECT_EQ(ColourAt(a + 1), red);
    EXPECT_EQ(ColourAt(a + 2), blue);
    EXPECT_EQ(ColourAt(a + 3), red);
    EXPECT_EQ(StyleAt(a).GetFontSize(), 12);
    EXPECT_EQ(StyleAt(a).GetFontFaceName(), "DejaVu Sans Mono");
    wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(a);
    EXPECT_EQ(para->GetChildCount(), 3u);  // one run per colour change

    // The next frame replaces everything from where the last one began, so this message goes with
    // it while "above" stays.
    display->DisplaySystemMessage("written during the frame");
    display->BeginAnimationFrame();
    display->WriteAnimationLine({{'x', red}});
    display->EndAnimationFrame();
    EXPECT_EQ(Text(), "above\n\nx\n");
    // Clearing leaves the drawn frame in the transcript and only stops it from being replaced: "y"
    // lands below "x".
    display->ClearAnimation();
    display->BeginAnimationFrame();
    display->WriteAnimationLine({{'y', blue}});
    display->EndAnimationFrame();
    EXPECT_EQ(Text(), "above\n\nx\ny\n");
    // A freeze left over from any of the three frames would keep the control from repainting.
    EXPECT_FALSE(ctrl->IsFrozen());
}

}  // namespace
