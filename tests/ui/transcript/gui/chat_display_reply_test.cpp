// Streamed and stored replies: speaker line, reasoning spans in the thinking colour, random
// split points, cancellation.
#include <functional>
#include <random>
#include <string>

#include "tests/ui/transcript/gui/transcript_fixture.h"
#include "ui/transcript/markdown_text.h"

namespace {

using ReplyTest = TranscriptTest;

const wxColour kReply(125, 212, 160);

TEST_F(ReplyTest, StreamedReasoningExample)
{
    display->DisplayAssistantPrefix("Model", kReply);
    EXPECT_EQ(Text(), "Model  |\n");
    const wxRichTextAttr label = StyleAt(0);
    EXPECT_EQ(label.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(label.GetTextColour(), kReply);
    display->DisplayAssistantDelta("  <thi");
    EXPECT_EQ(Text(), "Model  |\n");
    display->DisplayAssistantDelta("nk>plan it</thi");
    EXPECT_EQ(Text(), "Model  \nplan ");
    EXPECT_EQ(ColourAt(Find("plan")), display->GetThinkingColour());
    display->DisplayAssistantDelta("nk>\n\nAnswer");
    display->DisplayAssistantComplete();
    EXPECT_EQ(Text(), "Model  \nplan it\n\nAnswer\n\n\n");
    EXPECT_EQ(ColourAt(Find("it")), display->GetThinkingColour());
    EXPECT_EQ(ColourAt(Find("Answer")), kReply);
}

TEST_F(ReplyTest, UnclosedSpanEndsInTheThinkingColour)
{
    display->DisplayAssistantPrefix("Model", kReply);
    display->DisplayAssistantDelta("<think>still thinking</th");
    display->DisplayAssistantComplete();
    EXPECT_EQ(Text(), "Model  \nstill thinking</th\n\n");
    EXPECT_EQ(ColourAt(Find("</th")), display->GetThinkingColour());
    EXPECT_EQ(ColourAt(ctrl->GetLastPosition() - 1), display->GetThinkingColour());

    display->DisplayAssistantPrefix("Model", kReply);
    display->DisplayAssistantDelta("  <thi");  // completes while it could still be the tag
    display->DisplayAssistantComplete();
    EXPECT_NE(Find("  <thi\n"), -1);
}

// A reply reads the same reopened as it did while it streamed, whatever the pieces: reasoning only
// where the reply begins with it; a tag in prose or code, or a closing tag alone, is answer text.
TEST_F(ReplyTest, StoredRepliesReadAsTheyStreamed)
{
    const struct {
        std::string reply;
        const char* reasoning;  // the text shown in the thinking colour; null: none is
    } cases[] = {
        {"  <think>plan it</think>\n\n## Answer\n- done", "plan it"},
        {"Qwen puts <think>...</think> before its **answer**.", nullptr},
        {"The template:\n```jinja\n<think>\n{{ r }}\n</think>\n```\nDone.", nullptr},
        {"I should list them.</think>\n\nHere they are.", nullptr},
        {"<think>a <think>b</think> c</think> **d**", "a <think>b"},
        {"<think>plan</think>Answer <think>more</think> end", "plan"},
        {"\n<think>\nnever closed \xE2\x82\xAC", "never closed \xE2\x82\xAC"},
        {"<think>\n  ab", "ab"},
        {"Answer, then <think>unfinished", nullptr},
        {" \n ", nullptr},
    };
    std::mt19937 rng(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        display->Clear();
        display->DisplayAssistantMessage("Model", c.reply, kReply);
        const std::string reopened = StyledDump();
        const std::wstring shown = ctrl->GetValue().ToStdWstring();
        std::string thinking;
        for (size_t at = 0; at < shown.size(); ++at)
            if (ColourAt(static_cast<long>(at)) == display->GetThinkingColour() && shown[at] != L'\n')
                thinking += vt_utf::WideToUtf8(shown.substr(at, 1));
        EXPECT_EQ(thinking, c.reasoning ? c.reasoning : "");
        for (int round = 0; round < 4; ++round) {
            display->Clear();
            display->DisplayAssistantPrefix("Model", kReply);
            for (size_t at = 0; at < c.reply.size();) {
                const size_t n = std::uniform_int_distribution<size_t>(1, round == 0 ? c.reply.size() : 6)(rng);
                display->DisplayAssistantDelta(c.reply.substr(at, n));
                at += n;
            }
            display->DisplayAssistantComplete();
            EXPECT_EQ(StyledDump(), reopened) << "round " << round;
        }
    }
    // The quoted template stays whole in its code box.
    display->Clear();
    display->DisplayAssistantMessage("Model", cases[2].reply, kReply);
    ASSERT_EQ(display->GetRenderer().GetCodeBlockCount(), 1u);
    EXPECT_EQ(display->GetRenderer().GetCodeBlock(0), "<think>\n{{ r }}\n</think>");
}

// A system message arriving while the reply streams inside a code fence leaves the box open:
// the rest of the code stays in it and the closing fence ends it.
TEST_F(ReplyTest, ASystemMessageDuringACodeFenceKeepsTheBoxOpen)
{
    display->DisplayAssistantPrefix("Model", kReply);
    display->DisplayAssistantDelta("Here:\n```python\nprint(1)\npri");
    display->DisplaySystemMessage("Model loaded.");
    display->DisplayAssistantDelta("nt(2)\n```\nAfter the box.\n");
    display->DisplayAssistantComplete();
    const std::string text = Text();
    auto count = [&](const std::string& needle) {
        size_t n = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\xE2\x95\xAD"), 1u) << text;  // one top frame
    EXPECT_EQ(count("\xE2\x95\xB0"), 1u) << text;  // one bottom frame
    EXPECT_NE(Find("\xE2\x94\x82 print(2)"), -1) << text;
    EXPECT_EQ(Find("\xE2\x94\x82 After"), -1) << text;
    EXPECT_NE(Find("Model loaded."), -1);
    EXPECT_LT(Find("Model loaded."), Find("print(2)"));
    ASSERT_EQ(display->GetRenderer().GetCodeBlockCount(), 1u);
    EXPECT_EQ(display->GetRenderer().GetCodeBlock(0), "print(1)\nprint(2)");
}

// Reasoning that is one line of a few pieces: words with two- and three-byte characters, and a
// stretch without a space, which is cut between two characters.
std::string LongReasoningLine()
{
    std::string line = "Weighing";
    for (int i = 0; line.size() < 2600; ++i) line += " option " + std::to_string(i) + " caf\xC3\xA9 \xE2\x82\xAC";
    line += " " + std::string(2100, 'x') + "\xC3\xA9";
    for (int i = 0; line.size() < 7000; ++i) line += " then " + std::to_string(i);
    return line;
}

// The same reply fed whole and at random split points (tags and UTF-8 sequences cut too) ends
// with the same text and styles, paragraph for paragraph: a long reasoning line shows in the same
// pieces however it came.
TEST_F(ReplyTest, RandomSplitsGiveTheWholeReplyResult)
{
    const std::string replies[] = {
        "\n <think>\nFirst I check \xE2\x9C\x93 the **file**.</think>\n\n## Result\n- item \xC3\xA9\n```cpp\nint x;\n```\nDone \xF0\x9F\x98\x80",
        "Plain **answer** with `code` and </think> text.\n\n1. one\n2. two\n",
        "<think>unclosed reasoning \xE2\x82\xAC with tail",
        "<think>" + LongReasoningLine() + "\nand a short line</think>\nDone.",
    };
    std::mt19937 rng(77);
    for (const std::string& reply : replies) {
        display->Clear();
        display->DisplayAssistantPrefix("Model", kReply);
        display->DisplayAssistantDelta(reply);
        display->DisplayAssistantComplete();
        const std::string whole = StyledDump();
        for (int round = 0; round < 8; ++round) {
            display->Clear();
            display->DisplayAssistantPrefix("Model", kReply);
            size_t p = 0;
            // Pieces of up to a few hundred bytes in the long reply, so that it takes a while.
            const size_t most = reply.size() > 1000 ? 400 : 6;
            while (p < reply.size()) {
                const size_t n = std::uniform_int_distribution<size_t>(1, most)(rng);
                display->DisplayAssistantDelta(reply.substr(p, n));
                p += n;
            }
            display->DisplayAssistantComplete();
            EXPECT_EQ(StyledDump(), whole) << reply << " round " << round;
        }
    }
}

// A long reasoning line is shown in pieces, each a paragraph that copies as part of the line; a
// system message written at the end while it streams ends the line there, and the reasoning after
// it is written whole below it, taking nothing of it away.
TEST_F(ReplyTest, ALongReasoningLineIsShownInPiecesAndKeepsWhatCameBetween)
{
    const std::string line = LongReasoningLine();
    display->DisplayAssistantPrefix("Model", kReply);
    // A piece's worth and a byte is written before the message (the last seven bytes of a piece
    // wait for the next, which may close the span): the line's first piece ends before that.
    const size_t first = vt_markdown::kLongLineBytes + 1 + 7;
    display->DisplayAssistantDelta("<think>" + line.substr(0, first));
    display->DisplaySystemMessage("Model loaded.");
    display->DisplayAssistantDelta(line.substr(first) + "</think>\nDone.");
    display->DisplayAssistantComplete();
    const long loaded = Find("Model loaded.");
    ASSERT_NE(loaded, -1) << Text().substr(0, 200);
    const std::string before = Range(Find("Weighing"), loaded);
    const long rest = loaded + long(std::string("Model loaded.\n\n").size());
    const long done = Find("Done.");
    std::string after = Range(rest, done);
    while (after.ends_with('\n')) after.pop_back();
    EXPECT_EQ(before + after, line) << "copied whole, in its pieces";
    EXPECT_GT(after.size(), line.size() / 2);
    int pieces = 0;
    for (wxRichTextObject* paragraph : ctrl->GetBuffer().GetChildren()) {
        const wxRichTextRange range = paragraph->GetRange();
        if (range.GetStart() < rest || range.GetStart() >= done) continue;
        const std::string text =
            vt_utf::WideToUtf8(ctrl->wxRichTextCtrl::GetRange(range.GetStart(), range.GetEnd()).ToStdWstring());
        EXPECT_LE(text.size(), vt_markdown::kLongLineBytes + 1) << pieces;
        EXPECT_EQ(ColourAt(range.GetStart()), display->GetThinkingColour()) << pieces;
        ++pieces;
    }
    EXPECT_GE(pieces, 3);
}

// A notice that comes while a reply streams is written below the reply, never inside it; a
// cancelled reply lets it through too.
TEST_F(ReplyTest, NoticesWaitBelowTheStreamingReply)
{
    display->DisplayAssistantPrefix("Model", kReply);
    display->DisplayAssistantDelta("Hello wor");
    display->DisplaySystemNotice("Can't switch models while a response is streaming.");
    display->DisplayAssistantDelta("ld, and more.\nSecond line.");
    EXPECT_EQ(Find("Can't switch"), -1);
    display->DisplayAssistantComplete();
    const long reply = Find("Hello world, and more.\nSecond line.");
    const long notice = Find("Can't switch models while a response is streaming.");
    ASSERT_GE(reply, 0) << Text();
    EXPECT_GT(notice, reply);

    display->DisplayAssistantPrefix("Model", kReply);
    display->DisplayAssistantDelta("Partial");
    display->DisplaySystemNotice("Second notice.");
    display->CancelPendingAssistantDisplay();
    EXPECT_GE(Find("Second notice."), 0);
    EXPECT_EQ(Find("Partial"), -1);
}

}  // namespace

// A streamed piece that only lengthens the last line of a long reply repaints from that line
// down, not the whole view; the text above stays as painted.
TEST_F(ReplyTest, APieceRepaintsOnlyTheChangedTail)
{
    std::vector<wxRect> painted;
    ctrl->Bind(wxEVT_PAINT, [&painted, this](wxPaintEvent& event) {
        painted.push_back(ctrl->GetUpdateRegion().GetBox());
        event.Skip();
    });
    display->DisplayAssistantPrefix("Model", kReply);
    for (int i = 0; i < 80; ++i) display->DisplayAssistantDelta("Line " + std::to_string(i) + " of the answer.\n");
    display->DisplayAssistantDelta("The last line grows");
    // Laid out at the bottom, and then quiet for a moment: what it paints next is the piece's.
    vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && AtBottom(); }, 10000);
    vt_test::PumpEvents(200);
    ASSERT_TRUE(AtBottom());
    const wxSize client = ctrl->GetClientSize();

    painted.clear();
    display->DisplayAssistantDelta(" by a word");
    vt_test::PumpUntil([&painted] { return !painted.empty(); }, 2000);
    vt_test::PumpEvents(50);
    ASSERT_FALSE(painted.empty());
    for (const wxRect& box : painted) {
        EXPECT_GT(box.y, client.y / 2) << "repainted from " << box.y << " of " << client.y;
        EXPECT_EQ(box.GetBottom(), client.y - 1);
    }
    EXPECT_TRUE(AtBottom());
    EXPECT_NE(Find("The last line grows by a word"), -1);
}

namespace {

// A NUL character in a reply is shown as a visible mark and the text after it stays on screen,
// whether the reply streams in, is replayed from the file, or comes as a system message.
TEST_F(ReplyTest, ANulCharacterHidesNothingAfterIt)
{
    const std::string withNul = std::string("before") + '\0' + "after the nul";
    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        {"streamed",
         [&] {
             display->DisplayAssistantPrefix("Model", kReply);
             display->DisplayAssistantDelta(withNul.substr(0, 7));
             display->DisplayAssistantDelta(withNul.substr(7));
             display->DisplayAssistantComplete();
         }},
        {"replayed", [&] { display->DisplayAssistantMessage("Model", withNul, kReply); }},
        {"system message", [&] { display->DisplaySystemMessage(withNul); }},
    };
    for (const auto& [way, show] : ways) {
        SCOPED_TRACE(way);
        display->Clear();
        show();
        const std::string text = Text();
        EXPECT_NE(text.find("before\xE2\x90\x80" "after the nul"), std::string::npos) << text;
        EXPECT_EQ(text.find('\0'), std::string::npos);
    }
}

}  // namespace

// A model's name over a reply, or a path in a message, wider than the transcript breaks after one
// of its separators, never inside a word; in a wide transcript it stays on one line. The text
// copied is the word as it is.
TEST_F(ReplyTest, ALongNameOrPathBreaksOnlyAfterASeparator)
{
    struct Case {
        const char* what;
        std::string word;
        std::function<long(const std::string&)> show;  // shows the word, gives where it starts
    };
    const std::vector<Case> cases = {
        {"speaker name", "Qwen3-Coder-30B-A3B-Instruct-Q4_K_M",
         [&](const std::string& name) {
             display->DisplayUserMessage("question", "");
             display->DisplayAssistantPrefix(name, kReply);
             const long start = display->GetReplyStart();
             display->DisplayAssistantDelta("Answer.");
             display->DisplayAssistantComplete();
             return start;
         }},
        {"path in a message", "/home/someone/.local/share/Vantorell/models",
         [&](const std::string& path) {
             const long start = ctrl->GetLastPosition();
             display->DisplaySystemMessage(path + "\nis where models go.");
             return start;
         }},
    };
    // The transcript takes a new width some time after the window is sized: each check waits, with
    // a deadline, for the lines it expects and then says what it saw.
    std::vector<std::string> lines;
    const auto resize = [&](int width, long at, const std::function<bool()>& expected) {
        frame->SetClientSize(width, 700);
        frame->Layout();
        vt_test::PumpUntil(
            [&] {
                if (ctrl->GetSize().x != width)
                    return false;
                lines = at < 0 ? std::vector<std::string>() : ParagraphLines(at);
                return expected();
            },
            10000);
        lines = at < 0 ? std::vector<std::string>() : ParagraphLines(at);
    };
    const auto seen = [&] {
        std::string said = "the transcript " + std::to_string(ctrl->GetSize().x) + " px wide shows";
        for (const std::string& line : lines)
            said += " [" + line + "]";
        return said;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        display->Clear();
        resize(900, -1, [] { return true; });
        ASSERT_EQ(ctrl->GetSize().x, 900);
        const long at = c.show(c.word);
        ASSERT_NE(at, -1);
        EXPECT_EQ(Range(at, at + static_cast<long>(c.word.size()) + 16).substr(0, c.word.size()), c.word);
        lines = ParagraphLines(at);
        EXPECT_EQ(lines.size(), 1u) << seen();
        for (int width : {200, 260, 330}) {
            SCOPED_TRACE(width);
            resize(width, at, [&] { return lines.size() >= 2; });
            ASSERT_GE(lines.size(), 2u) << seen();
            std::string joined;
            for (size_t i = 0; i + 1 < lines.size(); ++i) {
                ASSERT_FALSE(lines[i].empty());
                EXPECT_NE(std::string("-_./").find(lines[i].back()), std::string::npos) << lines[i];
                joined += lines[i];
            }
            EXPECT_EQ((joined + lines.back()).substr(0, c.word.size()), c.word);
        }
    }
}
