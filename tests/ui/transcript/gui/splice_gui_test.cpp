// Edits in the middle of the transcript spliced by the control itself, against the toolkit's own
// insert, remove and layout: the same toggles, notices and removals through both paths leave the
// same styled text, paragraph layout and recorded positions.
#include <sstream>

#include "tests/ui/transcript/gui/transcript_fixture.h"

namespace {

ToolBlock Block(const std::string& title, const std::string& output, const std::string& error = "")
{
    ToolBlock b;
    b.icon = "$";
    b.title = title;
    b.chips = {error.empty() ? "exit 0" : "exit 1"};
    b.command_echo = "run " + title;
    b.output = output;
    b.error = error;
    return b;
}

class SpliceTest : public TranscriptTest {
protected:
    // Everything an edit must leave right: the styled text, each paragraph's style, range, place,
    // size and lines, the document size, the bubbles and every recorded position.
    // The snapshot once the text is all laid out: new paragraphs at the end are laid out within a
    // budget per turn, which a busy machine may not reach in a few turns.
    std::string Settled()
    {
        EXPECT_TRUE(vt_test::PumpUntil([&] {
            return !ctrl->IsLayoutDeferred() && !ctrl->GetBuffer().IsDirty() && !ctrl->IsStagedLayoutPending();
        }));
        return Snapshot();
    }

    std::string Snapshot() const
    {
        std::ostringstream out;
        out << StyledDump() << '\n';
        const wxRichTextBuffer& buffer = ctrl->GetBuffer();
        out << "own " << buffer.GetOwnRange().GetStart() << '-' << buffer.GetOwnRange().GetEnd() << " range "
            << buffer.GetRange().GetStart() << '-' << buffer.GetRange().GetEnd() << " size "
            << buffer.GetCachedSize().x << 'x' << buffer.GetCachedSize().y << '\n';
        for (wxRichTextObject* child : buffer.GetChildren()) {
            auto* para = wxDynamicCast(child, wxRichTextParagraph);
            if (!para) continue;
            const wxRichTextAttr& a = para->GetAttributes();
            out << para->GetRange().GetStart() << '-' << para->GetRange().GetEnd() << " @" << para->GetPosition().x
                << ',' << para->GetPosition().y << ' ' << para->GetCachedSize().x << 'x' << para->GetCachedSize().y
                << " indent " << a.GetLeftIndent() << '/' << a.GetRightIndent() << " space "
                << a.GetParagraphSpacingBefore() << '/' << a.GetParagraphSpacingAfter() << " lines";
            for (const wxRichTextLine* line : para->GetLines()) {
                out << " [" << line->GetRange().GetStart() << '-' << line->GetRange().GetEnd() << " @"
                    << line->GetPosition().x << ',' << line->GetPosition().y << ' ' << line->GetSize().x << 'x'
                    << line->GetSize().y << ']';
            }
            for (wxRichTextObject* leaf : para->GetChildren())
                out << " <" << leaf->GetRange().GetStart() << '-' << leaf->GetRange().GetEnd() << '>';
            out << '\n';
        }
        for (const UserBubbleBounds& b : ctrl->GetUserBubbles())
            out << "bubble " << b.x << ',' << b.y << ' ' << b.width << 'x' << b.height << '\n';
        for (const auto& r : display->GetToolBlockRegions()) {
            out << "block " << r.chevron_start << '-' << r.chevron_end << ' ' << r.body_start << '-' << r.body_end << ' '
                << r.affordance_start << '-' << r.affordance_end << (r.expanded ? " open" : " shut") << '\n';
        }
        for (const auto& c : display->GetFileChipRegions()) out << "chip " << c.start << '-' << c.end << '\n';
        for (const auto& b : display->GetApprovalButtons()) out << "approval " << b.start << '-' << b.end << '\n';
        out << "span " << display->GetApprovalSpanStart() << '-' << display->GetApprovalSpanEnd() << " pending "
            << display->GetPendingToolStart() << '-' << display->GetPendingToolEnd() << '\n';
        for (const auto& link : display->GetRenderer().GetCopyLinks()) out << "copy " << link.start << '\n';
        return out.str();
    }

    // Writes a transcript, then edits it in the middle step by step; a snapshot after each step.
    std::vector<std::string> EditInTheMiddle(bool splice)
    {
        ctrl->SetSpliceEnabled(splice);
        PresentedFile card;
        card.display_name = "notes.txt";
        card.content = "inline";
        ToolBlock first = Block("First", "line one\nline two\n");
        first.presented_files = {card};
        display->DisplayUserMessage("Please look at the folder.", "you");
        display->DisplayToolBlock(first, false);
        display->DisplayAssistantMessage("AI", "Code:\n\n```\nprint(1)\n```\n", wxColour(1, 2, 3));
        display->DisplayToolBlock(Block("Second", "more\nand more", "warning: careful"), true);
        display->DisplayUserMessage("And the other one, with a longer message that wraps over more than one "
                                    "line of the transcript when the window is as narrow as this one.",
                                    "you");
        ToolBlock approval = Block("Approve", "Allow this?");
        approval.requires_approval = true;
        display->DisplayToolBlock(approval, false);
        ToolBlock running = Block("Running", "");
        running.running = true;
        running.chips = {"running"};
        display->DisplayToolBlock(running, false);
        vt_test::PumpEvents(20);

        std::vector<std::string> steps{Settled()};
        const std::vector<std::function<void()>> edits = {
            [&] { display->HandleToolBlockAffordanceClick(0); },
            [&] { display->DisplaySystemNotice("Model is still loading."); },
            [&] { display->HandleToolBlockAffordanceClick(1); },
            [&] { display->DisplaySystemNotice("Still loading, with a notice long enough to wrap over two lines "
                                               "of the transcript at this window width, or even three."); },
            [&] { display->HandleToolBlockAffordanceClick(0); },
            [&] { display->HandleApprovalButtonClick(0); },
            [&] { display->HandleToolBlockAffordanceClick(1); },
            [&] {
                // A toggle right after the window narrows.
                frame->SetSize(wxSize(700, 700));
                display->HandleToolBlockAffordanceClick(0);
            },
            [&] { display->ClearPendingToolProgress(); },
        };
        for (const auto& edit : edits) {
            edit();
            vt_test::PumpEvents(10);
            steps.push_back(Settled());
        }
        return steps;
    }

    // Streams a long reply faster than its layout (all in one turn) while only its newest part is
    // shown: its oldest blocks are cut, also from the text still waiting for its layout.
    std::string StreamCutReply(bool splice)
    {
        ctrl->SetSpliceEnabled(splice);
        display->SetShownReplyTail(3000);
        std::string reply;
        for (int i = 0; i < 300; ++i) {
            const std::string n = std::to_string(i);
            reply += "Paragraph " + n + " says **something** about item " + n + ".\n";
            if (i % 5 == 4) reply += "```python\nprint(" + n + ")\n```\n";
        }
        display->DisplayUserMessage("Write it all out.", "you");
        display->DisplayAssistantPrefix("Model");
        for (size_t at = 0; at < reply.size(); at += 37) display->DisplayAssistantDelta(reply.substr(at, 37));
        display->DisplayAssistantComplete();
        discardedAtEnd = ctrl->GetDiscardedCount();
        return Settled();
    }

    // The paragraphs the cuts took out and left for later turns to free, when the reply ended.
    size_t discardedAtEnd = 0;
};

TEST_F(SpliceTest, SplicedEditsMatchTheToolkitsEdits)
{
    const std::vector<std::string> toolkit = EditInTheMiddle(false);
    EXPECT_EQ(ctrl->GetSpliceCount(), 0);
    TearDown();
    SetUp();
    const std::vector<std::string> spliced = EditInTheMiddle(true);
    // Every edit went the fast way (a toggle splices the body and relays out its labels).
    EXPECT_GE(ctrl->GetSpliceCount(), 8);
    ASSERT_EQ(spliced.size(), toolkit.size());
    for (size_t i = 0; i < spliced.size(); ++i) EXPECT_EQ(spliced[i], toolkit[i]) << "after step " << i;
}

TEST_F(SpliceTest, AStreamedReplyCutWhileWaitingForItsLayoutMatchesTheToolkit)
{
    const std::string toolkit = StreamCutReply(false);
    TearDown();
    SetUp();
    const int splices = ctrl->GetSpliceCount();
    EXPECT_EQ(StreamCutReply(true), toolkit);
    EXPECT_GT(ctrl->GetSpliceCount(), splices);
    // The cut paragraphs are freed over the turns after the cut; what is shown stays as it was.
    EXPECT_GT(discardedAtEnd, 0u);
    EXPECT_TRUE(vt_test::PumpUntil([&] { return ctrl->GetDiscardedCount() == 0; }));
    EXPECT_EQ(Snapshot(), toolkit);
}

}  // namespace
