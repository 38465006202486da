// The transcript's indexed hit test against the control's own, over a transcript with every kind
// of content, at several scroll positions and after edits above the view.
#include <wx/image.h>

#include "tests/support/test_env.h"
#include "tests/ui/transcript/gui/transcript_fixture.h"
#include "ui/transcript/gui/transcript_hit_index.h"

namespace {

// Asks an index and the text control the same question, which text position lies under a point,
// and requires equal answers. The first test fills the transcript, compares a grid of points at
// three scroll positions, then toggles tool blocks and compares again; the second covers an empty
// transcript and one whose layout is pending. One index serves a whole test, so its rebuild count
// adds up over the steps. Events have to be pumped after a change, before the grid is compared,
// because the comparison requires a buffer that is not dirty.
class HitIndexTest : public TranscriptTest {
protected:
    void WriteMixedTranscript()
    {
        const std::string dir = vt_test::MakeTempDir("hit-index");
        // Writing the file needs a PNG handler; the check avoids registering the handlers again
        // when one is present.
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
            wxInitAllImageHandlers();
        wxImage image(60, 40);
        image.SetRGB(wxRect(0, 0, 60, 40), 20, 120, 200);
        image.SaveFile(wxString::FromUTF8(dir + "/pic.png"), wxBITMAP_TYPE_PNG);
        for (int i = 0; i < 12; ++i) {
            display->DisplayUserMessage("question " + std::to_string(i), "", i % 4 == 0 ? std::vector<std::string>{dir + "/pic.png"} : std::vector<std::string>{});
            ToolBlock block;
            block.title = "Shell";
            block.chips = {"exit 0"};
            block.command_echo = "ls -la /tmp/folder" + std::to_string(i);
            block.output = "total 8\n" + std::string(300, 'x') + "\n";
            display->DisplayToolBlock(block, i % 3 == 0);
            display->DisplayAssistantMessage("AI", "A long answer that wraps over more than one line of the transcript, " + std::string(i * 20, 'y') + "\n\n```\ncode " + std::to_string(i) + "\n```\n", wxColour(125, 212, 160));
            display->DisplaySystemNotice("notice " + std::to_string(i));
        }
        vt_test::PumpEvents(60);
    }

    // Every few pixels of the visible area: the index answers what the control's hit test does.
    void ExpectSameAnswersAsTheControl(const char* where)
    {
        ASSERT_FALSE(ctrl->GetBuffer().IsDirty()) << where;
        const wxSize client = ctrl->GetClientSize();
        int compared = 0;
        // The grid starts 4 pixels outside the client area and runs past its far edges, so points
        // beside the text are compared too.
        for (int y = -4; y < client.y + 8; y += 6) {
            for (int x = -4; x < client.x + 8; x += 29) {
                long expected = -1;
                const wxTextCtrlHitTestResult hit = ctrl->HitTest(wxPoint(x, y), &expected);
                // The control also reports a position for points past the text. The index answers
                // -1 there, so other results are folded to -1 before comparing.
                if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE)
                    expected = -1;
                ASSERT_EQ(index.TextPositionAt(*ctrl, wxPoint(x, y)), expected) << where << " at " << x << "," << y;
                ++compared;
            }
        }
        // Keeps a tiny window from passing with few points: 800 by 600 pixels gives 102 rows of
        // 28, or 2856.
        EXPECT_GT(compared, 1000);
    }

    TranscriptHitIndex index;
};

TEST_F(HitIndexTest, AnswersAsTheControlDoesAnywhereInTheView)
{
    WriteMixedTranscript();
    ExpectSameAnswersAsTheControl("bottom");
    ctrl->Scroll(0, 0);
    vt_test::PumpEvents(10);
    ExpectSameAnswersAsTheControl("top");
    int ppuX = 0;
    int ppuY = 0;
    ctrl->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    ASSERT_GT(ppuY, 0);
    // Scroll takes scroll units, not pixels, so half the virtual height is divided by the pixels
    // per unit, asserted above to be nonzero.
    ctrl->Scroll(0, ctrl->GetVirtualSize().y / 2 / ppuY);
    vt_test::PumpEvents(10);
    ExpectSameAnswersAsTheControl("middle");
    // The paragraph list is collected once per layout, not per question.
    EXPECT_EQ(index.GetRebuildCount(), 1);

    // Edits above the view move everything below: the next answers follow the new layout.
    display->HandleToolBlockAffordanceClick(0);
    display->HandleToolBlockAffordanceClick(1);
    vt_test::PumpEvents(20);
    ExpectSameAnswersAsTheControl("after toggles");
    // Both toggles come before the next question, so together they cost one rebuild.
    EXPECT_EQ(index.GetRebuildCount(), 2);
}

TEST_F(HitIndexTest, EmptyOrUnlaidOutTextIsLeftToTheControl)
{
    EXPECT_EQ(index.TextPositionAt(*ctrl, wxPoint(10, 10)), -1);
    display->DisplaySystemMessage("laid out");
    vt_test::PumpEvents(10);
    const int rebuilds = index.GetRebuildCount();
    {
        TranscriptUpdateGuard guard(ctrl, false, true);
        display->DisplaySystemMessage("more text");
        // The guard must still be alive here: the case needs text that is written but not laid
        // out.
        ASSERT_TRUE(ctrl->GetBuffer().IsDirty());
        long expected = -1;
        const wxTextCtrlHitTestResult hit = ctrl->HitTest(wxPoint(5, 5), &expected);
        EXPECT_EQ(index.TextPositionAt(*ctrl, wxPoint(5, 5)),
                  hit == wxTE_HT_ON_TEXT || hit == wxTE_HT_BEFORE ? expected : -1);
        EXPECT_EQ(index.GetRebuildCount(), rebuilds);
    }
}

}  // namespace
