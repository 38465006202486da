// Writes at the end of the transcript go straight into its last paragraphs; every other write
// takes the toolkit's general path. Both must build the same document: the same paragraphs,
// objects, styles and properties, laid out at the same places, with the same recorded positions.
#include <sstream>
#include <vector>

#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

class AppendTest : public TranscriptTest {
protected:
    // Every kind of write the transcript makes, with a reply streamed in pieces of odd sizes
    // (multi-byte characters split), edits above a running tool and a cancelled reply.
    void WriteConversation()
    {
        const std::string reply =
            "<think>Plan: check the caf\xC3\xA9 figures \xE2\x82\xAC first.</think>## Step one\n"
            "Some **bold**, `code` and _italic_ text \xF0\x9F\x98\x80 that runs long enough to wrap at least "
            "once in this window, as replies do when they explain something in plain words.\n"
            "- one\n  - nested **item**\n1. numbered\n---\n"
            "```python\nfor row in rows:\n    print(row)  # caf\xC3\xA9\n```\n"
            "A last line without a newline, \xE2\x82\xAC";
        display->DisplaySystemMessage("Welcome back.");
        display->DisplayUserMessage("first question\nsecond line", "");
        for (int round = 0; round < 3; ++round) {
            display->DisplayAssistantPrefix("Model");
            size_t step = 1 + static_cast<size_t>(round);
            for (size_t p = 0; p < reply.size(); p += step, step = step % 37 + 3) {
                display->DisplayAssistantDelta(reply.substr(p, step));
                if (p % 5 == 0) vt_test::PumpEvents(1);
            }
            if (round == 1) {
                display->CancelPendingAssistantDisplay();
            } else {
                display->DisplayAssistantComplete();
            }
            ToolBlock block = ListingShellBlock("ls " + std::to_string(round));
            display->DisplayToolBlock(block, round % 2 == 0);
            block.running = true;
            display->StartPendingToolProgress(block, ctrl->GetLastPosition(), ctrl->GetLastPosition());
            display->DisplaySystemNotice("A notice above the running tool " + std::to_string(round));
            display->ClearPendingToolProgress();
            display->DisplayUserMessage("question " + std::to_string(round), "");
        }
        display->DisplayAssistantMessage("Model", reply + "\n", *wxGREEN);
        vt_test::PumpEvents(20);
        ctrl->LayoutContent();
    }
};

TEST_F(AppendTest, WritesAtTheEndBuildWhatTheGeneralPathBuilds)
{
    WriteConversation();
    const TranscriptSnapshot direct = Capture();
    EXPECT_GT(ctrl->GetTailLayoutCount(), 0);

    // A fresh control: a clear keeps the default style the last write left.
    TearDown();
    SetUp();
    ctrl->appendFastPath = false;
    WriteConversation();
    const TranscriptSnapshot general = Capture();
    EXPECT_EQ(ctrl->GetTailLayoutCount(), 0);

    ExpectSameTranscript(direct, general);
    EXPECT_NE(direct.text.find("nested item"), std::string::npos);
}

}  // namespace
