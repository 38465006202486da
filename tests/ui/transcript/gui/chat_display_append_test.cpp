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

// The objects of every paragraph, "|" between runs and a line break between paragraphs.
std::string RunsOf(ChatDisplayCtrl& ctrl)
{
    std::string out;
    for (const wxRichTextObject* para : ctrl.GetBuffer().GetChildren()) {
        if (!out.empty()) out += "\n";
        std::string runs;
        for (const wxRichTextObject* run : static_cast<const wxRichTextParagraph*>(para)->GetChildren()) {
            if (!runs.empty()) runs += "|";
            const auto* text = wxDynamicCast(run, wxRichTextPlainText);
            runs += text ? text->GetText().utf8_string() : "<object>";
        }
        out += runs;
    }
    return out;
}

// Text written at the end in pieces of one style, with and without line breaks, one run or many
// at a time, is one object as soon as it is written: the runs the layout would merge (or remove,
// when empty) are never many objects, each with its own copy of the style. Runs of another style
// or with properties of their own stay apart, and the layout finds nothing more to merge.
TEST_F(AppendTest, PiecesOfOneStyleAreOneRunBeforeTheLayout)
{
    wxRichTextAttr plain;
    plain.SetTextColour(wxColour(240, 240, 240));
    wxRichTextAttr bold = plain;
    bold.SetFontWeight(wxFONTWEIGHT_BOLD);
    const auto write = [&](const wxRichTextAttr& attr, const wxString& text) {
        ctrl->BeginStyle(attr);
        ctrl->WriteText(text);
        ctrl->EndStyle();
    };
    ctrl->Freeze();
    write(plain, "one ");
    write(plain, "two ");
    write(bold, "three");
    write(bold, " four\nfive ");
    write(plain, "six ");
    ASSERT_TRUE(ctrl->AppendRuns({{"seven ", plain}, {"eight", plain}, {" nine", bold}}));
    write(bold, " ten");
    // A run with properties of its own (a speaker's break-only space has one) keeps the text after
    // it apart.
    wxRichTextObject* marked = ctrl->GetBuffer().GetLeafObjectAtPosition(ctrl->GetLastPosition() - 1);
    ASSERT_NE(marked, nullptr);
    marked->GetProperties().SetProperty(kBreakOnlyProperty, true);
    write(bold, " eleven\n");
    // A line break written alone leaves no empty run after the text it ends, nor after a code row.
    write(plain, "twelve");
    write(bold, "\n");
    ASSERT_TRUE(ctrl->AppendCodeRow(wxString::FromUTF8("\xE2\x94\x82 x \xE2\x94\x82"), 2, 3, *wxRED));
    write(plain, "\n");
    const std::string written = RunsOf(*ctrl);
    EXPECT_EQ(written, "one two |three four\nfive |six seven eight| nine ten| eleven\ntwelve\n\xE2\x94\x82 x \xE2\x94\x82\n");
    ctrl->Thaw();
    ctrl->LayoutContent();
    EXPECT_EQ(RunsOf(*ctrl), written);
    EXPECT_EQ(ctrl->GetValue().utf8_string(),
              "one two three four\nfive six seven eight nine ten eleven\ntwelve\n\xE2\x94\x82 x \xE2\x94\x82\n");
}

TEST_F(AppendTest, WritesAtTheEndBuildWhatTheGeneralPathBuilds)
{
    // A code row as one run is the direct path's alone (its look is compared in its own test).
    ctrl->codeRowRuns = false;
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

// A paragraph counted from the end (0: the last) and an offset in it; kBreak for its end, the
// position of its line break (for the last one, the end of the text).
struct EndPoint {
    int paragraph = 0;
    long offset = 0;
};
constexpr long kBreak = -1;

struct RemovalCase {
    const char* name;
    EndPoint from;
    EndPoint to;
};

// Removals within the last paragraphs, up to the end of the text or not, across none, one, two
// and many line breaks, each followed by more streamed text: the document, the laid-out places
// and the caret come out as the toolkit's own removal leaves them.
TEST_F(AppendTest, RemovalsNearTheEndMatchTheGeneralPath)
{
    const std::vector<RemovalCase> cases = {
        {"the last paragraph's end", {0, 2}, {0, kBreak}},
        {"inside the paragraph before the last", {1, 2}, {1, kBreak}},
        {"one break, into the last paragraph", {1, 2}, {0, 2}},
        {"only a break", {1, kBreak}, {1, kBreak}},
        {"two breaks from a paragraph start", {2, 0}, {0, 1}},
        {"two breaks to the end", {2, 3}, {0, kBreak}},
        {"many breaks", {10, 4}, {1, 2}},
        {"whole paragraphs", {5, 0}, {3, 0}},
        {"from a break to the end", {8, kBreak}, {0, kBreak}},
        {"whole paragraphs to the end", {4, 0}, {0, kBreak}},
    };
    const auto position = [&](const EndPoint& at, bool exclusiveEnd) {
        auto node = ctrl->GetBuffer().GetChildren().GetLast();
        for (int i = 0; i < at.paragraph; ++i) node = node->GetPrevious();
        const wxRichTextRange range = node->GetData()->GetRange();
        if (at.offset != kBreak) return range.GetStart() + at.offset;
        if (at.paragraph == 0) return ctrl->GetLastPosition();
        // A removal that ends at a break takes it along.
        return range.GetEnd() + (exclusiveEnd ? 1 : 0);
    };
    const auto run = [&] {
        std::vector<TranscriptSnapshot> shots;
        display->DisplaySystemMessage("Welcome back.");
        display->DisplayUserMessage("a question", "");
        display->DisplayAssistantPrefix("Model");
        const auto stream = [&](int lines) {
            for (int i = 0; i < lines; ++i) {
                display->DisplayAssistantDelta("Line " + std::to_string(i) + " has **bold**, `code` and _caf\xC3\xA9_ in it.\n");
            }
            display->DisplayAssistantDelta("and an unfinished line");
            vt_test::PumpEvents(2);
        };
        stream(14);
        for (const RemovalCase& c : cases) {
            SCOPED_TRACE(c.name);
            const long from = position(c.from, false);
            const long to = std::max(from + 1, position(c.to, true));
            ctrl->Freeze();
            ctrl->Remove(from, to);
            ctrl->Thaw();
            ctrl->LayoutContent();
            shots.push_back(Capture());
            const wxRichTextAttr style = ctrl->GetDefaultStyle();
            shots.back().records += " style " + style.GetTextColour().GetAsString(wxC2S_HTML_SYNTAX).ToStdString() +
                                    std::to_string(style.GetFontWeight()) + std::to_string(style.GetFontStyle());
            stream(3);
        }
        display->DisplayAssistantComplete();
        vt_test::PumpEvents(5);
        ctrl->LayoutContent();
        shots.push_back(Capture());
        return shots;
    };
    const std::vector<TranscriptSnapshot> direct = run();
    TearDown();
    SetUp();
    ctrl->appendFastPath = false;
    const std::vector<TranscriptSnapshot> general = run();
    ASSERT_EQ(direct.size(), general.size());
    for (size_t i = 0; i < direct.size(); ++i) {
        SCOPED_TRACE(i < cases.size() ? cases[i].name : "the finished reply");
        ExpectSameTranscript(direct[i], general[i]);
    }
}

// Many long paragraphs written at once (a long line's backlog) are laid out a part per turn, the
// view staying at the bottom of what is laid out; once all of it is, the document and its
// places are the general path's.
TEST_F(AppendTest, ManyLongParagraphsAtOnceEndLaidOutAsTheGeneralPathLaysThemOut)
{
    const auto run = [&] {
        FillLines(30);
        display->DisplayAssistantPrefix("Model");
        std::string line;
        for (int i = 0; line.size() < 60 * MarkdownRenderer::kLongLineBreakBytes; ++i)
            line += "piece" + std::to_string(i) + " caf\xC3\xA9 _x_ \xE2\x82\xAC ";
        display->DisplayAssistantDelta(line);
        // While a part waits, the text is as high as what is laid out, and the view at its end.
        const int partHeight = ctrl->IsLayoutDeferred() ? ctrl->GetBuffer().GetCachedSize().y : -1;
        if (partHeight >= 0) EXPECT_TRUE(AtBottom());
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }));
        EXPECT_GT(ctrl->GetBuffer().GetCachedSize().y, partHeight);
        EXPECT_TRUE(AtBottom());
        display->DisplayAssistantDelta(" and the end.\n");
        display->DisplayAssistantComplete();
        EXPECT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }));
        return Capture();
    };
    const TranscriptSnapshot direct = run();
    TearDown();
    SetUp();
    ctrl->appendFastPath = false;
    ExpectSameTranscript(direct, run());
}

}  // namespace
