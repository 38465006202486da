// The streaming Markdown renderer: provisional line, block and inline styles, image fallbacks,
// batch mode, and random split points giving exactly the whole-document result.
#include <algorithm>
#include <random>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>

#include "tests/ui/transcript/gui/transcript_fixture.h"
#include "ui/transcript/mono_face.h"

namespace {

using MarkdownRendererTest = TranscriptTest;

// Passed as the line colour on every call, so text that still has it at the end was given no
// colour of its own by the renderer.
const wxColour kLineMarkdownRenderer(200, 100, 50);

// Feeds one line in three pieces and checks the whole text after each, so a provisional line left
// behind, or written twice when the newline arrives, would show up as extra text.
TEST_F(MarkdownRendererTest, ProvisionalLineGrowsThenBecomesTheParagraph)
{
    MarkdownRenderer& r = display->GetRenderer();
    r.ProcessDelta("Hel", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "Hel");
    r.ProcessDelta("lo wor", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "Hello wor");
    r.ProcessDelta("ld\n", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "Hello world\n");
    // Eleven characters plus the one position a paragraph's end takes make 12, so the three pieces
    // ended up in a single paragraph.
    EXPECT_EQ(ctrl->GetBuffer().GetParagraphAtPosition(0)->GetRange().GetLength(), 12);
    // A character cut in two is shown when its last byte arrives.
    r.ProcessDelta("caf\xC3", kLineMarkdownRenderer);
    // 0xC3 only opens a two-byte character, so it is held back and the text stops at "caf" until
    // 0xA9 completes it in the next piece.
    EXPECT_EQ(Text(), "Hello world\ncaf");
    r.ProcessDelta("\xA9!", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "Hello world\ncaf\u00e9!");
    r.Flush(kLineMarkdownRenderer);
    // The input had no newline after the "!"; Flush ends the open line itself.
    EXPECT_EQ(Text(), "Hello world\ncaf\u00e9!\n");
}

// Runs each input as a complete line in an emptied transcript, then checks the text it becomes and
// the style at one probe inside it. Inputs that only resemble markup, such as "##Setup" or "2 * 3
// = 6", must come through unchanged in the plain line style.
TEST_F(MarkdownRendererTest, BlockAndInlineTable)
{
    // `probe` is a piece of `shown`, not of `input`: markers are gone by the time it is looked up.
    // `sizeDelta` is counted from the 13 point body size.
    struct Case {
        const char* input;
        const char* shown;
        const char* probe;
        bool bold;
        bool italic;
        bool mono;
        int sizeDelta;
        enum { Line, Heading, Rule, Code } colour;
    } cases[] = {
        {"## Setup", "Setup", "Setup", true, false, false, 4, Case::Heading},
        {"# Big", "Big", "Big", true, false, false, 6, Case::Heading},
        {"### Three", "Three", "Three", true, false, false, 2, Case::Heading},
        {"#### Four", "Four", "Four", true, false, false, 0, Case::Heading},
        {"##### Five", "Five", "Five", true, false, false, 0, Case::Heading},
        {"###### Six", "Six", "Six", true, false, false, 0, Case::Heading},
        {"##Setup", "##Setup", "Setup", false, false, false, 0, Case::Line},
        {"  ## Setup", "  ## Setup", "Setup", false, false, false, 0, Case::Line},
        {"####### x", "####### x", "x", false, false, false, 0, Case::Line},
        {"  - item", "     \u2022 item", "item", false, false, false, 0, Case::Line},
        {"* top", "  \u2022 top", "top", false, false, false, 0, Case::Line},
        {"10. done", "  10. done", "done", false, false, false, 0, Case::Line},
        {"- - -", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "\u2500", false, false, false, 0, Case::Rule},
        {"___", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "\u2500", false, false, false, 0, Case::Rule},
        {"***", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "\u2500", false, false, false, 0, Case::Rule},
        {"-- x", "-- x", "x", false, false, false, 0, Case::Line},
        {"my_file_name", "my_file_name", "file", false, false, false, 0, Case::Line},
        {"an _word_ here", "an word here", "word", false, true, false, 0, Case::Line},
        {"a **bold** b", "a bold b", "bold", true, false, false, 0, Case::Line},
        {"a ***both*** b", "a both b", "both", true, true, false, 0, Case::Line},
        {"2 * 3 = 6", "2 * 3 = 6", "3", false, false, false, 0, Case::Line},
        {"use `xy` and `zw`", "use xy and zw", "zw", false, false, true, 0, Case::Code},
        {"``plain``", "plain", "plain", false, false, false, 0, Case::Line},
    };
    MarkdownRenderer& r = display->GetRenderer();
    for (const Case& c : cases) {
        display->Clear();
        // The added newline finishes the line, so the checks below see its final form and not the
        // provisional one.
        r.ProcessDelta(std::string(c.input) + "\n", kLineMarkdownRenderer);
        EXPECT_EQ(Text(), std::string(c.shown) + "\n") << c.input;
        const long at = Find(c.probe);
        ASSERT_GE(at, 0) << c.input;
        const wxRichTextAttr a = StyleAt(at);
        EXPECT_EQ(a.GetFontWeight() == wxFONTWEIGHT_BOLD, c.bold) << c.input;
        EXPECT_EQ(a.GetFontStyle() == wxFONTSTYLE_ITALIC, c.italic) << c.input;
        EXPECT_EQ(a.GetFontFaceName() == kTranscriptMonoFace, c.mono) << c.input;
        // With a body of 13, "# Big" must be 19, "## Setup" 17 and "### Three" 15; levels four to
        // six stay at 13 and stand out by weight and colour alone.
        EXPECT_EQ(a.GetFontSize(), 13 + c.sizeDelta) << c.input;
        const wxColour want = c.colour == Case::Heading ? r.headingColour
                              : c.colour == Case::Rule  ? r.ruleColour
                              : c.colour == Case::Code  ? r.codeColour
                                                        : kLineMarkdownRenderer;
        EXPECT_EQ(a.GetTextColour(), want) << c.input;
    }
    display->Clear();
    r.ProcessDelta("a\n\nb\n", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "a\n\nb\n");  // an empty line stays an empty paragraph
}

TEST_F(MarkdownRendererTest, ImageLineFallbackTexts)
{
    MarkdownRenderer& r = display->GetRenderer();
    // Three cases in one piece: a remote address, a local file that does not exist, whose empty
    // label is replaced by "image", and an image followed by other text, which stays as typed.
    r.ProcessDelta("![chart](https://x.org/c.png)\n![](missing.png)\n![a](x.png) inline\n", kLineMarkdownRenderer);
    EXPECT_EQ(Text(),
              "[chart: https://x.org/c.png (remote images are not loaded)]\n"
              "[image: missing.png (file not found or not a supported image)]\n"
              "![a](x.png) inline\n");  // not an image-only line
    // Position 1 is the "c" of "[chart", inside the first fallback text.
    const wxRichTextAttr a = StyleAt(1);
    EXPECT_EQ(a.GetFontStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_EQ(a.GetTextColour(), r.mutedColour);
}

// Streams 600 pieces of 12 bytes each, 7200 bytes with no newline, and compares the text three
// times: while layout is still waiting, after it has settled, and after the line is ended.
TEST_F(MarkdownRendererTest, LongLineShowsInBoundedParagraphsAndEndsAtTheBottom)
{
    FillLines(60);
    MarkdownRenderer& r = display->GetRenderer();
    std::string line;
    int layouts = 0;
    for (int i = 0; i < 600; ++i) {
        // Counting starts at piece 450, when the line is already long, so the last 150 pieces are
        // measured; the limit of 150 / 4 is 37, so at most 36 layouts may happen.
        if (i == 450) layouts = ctrl->GetLayoutCount();
        const std::string piece = "word" + std::to_string(i % 10) + " caf\xC3\xA9 ";
        r.ProcessDelta(piece, kLineMarkdownRenderer);
        line += piece;
    }
    // The growing paragraph mostly waits for the event loop: far fewer layouts than pieces.
    EXPECT_LT(ctrl->GetLayoutCount() - layouts, 150 / 4);
    const long start = Find("word0");
    // Shown as paragraphs of at most the limit, each broken where a space was; the runs merged
    // while the layout waits keep every position right.
    const auto joined = [&] {
        // A paragraph break stands where a space was, so turning each newline back into a space
        // must give the streamed line again.
        std::string shown = Range(start, ctrl->GetLastPosition());
        std::replace(shown.begin(), shown.end(), '\n', ' ');
        return shown;
    };
    EXPECT_EQ(joined(), line);
    // The checks on wrapped lines and on the scroll position below need a finished layout, so this
    // waits until the buffer is clean and no layout is deferred.
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }));
    vt_test::PumpEvents(20);
    EXPECT_TRUE(AtBottom());
    EXPECT_EQ(joined(), line);
    r.ProcessDelta("end\n", kLineMarkdownRenderer);
    vt_test::PumpEvents(20);
    EXPECT_EQ(joined(), line + "end ");
    EXPECT_TRUE(AtBottom());
    size_t paragraphs = 0;
    for (long at = start; at < ctrl->GetLastPosition(); ++paragraphs) {
        const wxRichTextParagraph* para = ctrl->GetBuffer().GetParagraphAtPosition(at);
        // The limit is in bytes and the range in positions. A character never has fewer bytes than
        // positions here, so the bound holds with "é" in the text; the extra one is the
        // paragraph's end.
        EXPECT_LE(static_cast<size_t>(para->GetRange().GetLength()), MarkdownRenderer::kLongLineBreakBytes + 1);
        EXPECT_GT(para->GetLines().size(), 1u);
        // A range's end is inclusive, so the next paragraph starts one position after it.
        at = para->GetRange().GetEnd() + 1;
    }
    // The full paragraphs, plus one for what is left over.
    EXPECT_EQ(paragraphs, line.size() / MarkdownRenderer::kLongLineBreakBytes + 1);
    // Replayed whole, the reply shows the same paragraphs.
    const std::string streamed = Range(start, ctrl->GetLastPosition());
    display->Clear();
    r.batchMode = true;
    r.ProcessDelta(line + "end\n", kLineMarkdownRenderer);
    r.batchMode = false;
    // Clear removed the filler lines as well, so the replayed reply starts at position 0.
    EXPECT_EQ(Range(0, ctrl->GetLastPosition()), streamed);
}

// A 1 MiB line without a break (words, and stretches with no space longer than a paragraph),
// streamed in pieces or replayed whole, shows as many paragraphs, yet selecting it gives the line
// exactly, and so does copying it.
TEST_F(MarkdownRendererTest, OneMebibyteLineIsSelectedAndCopiedWhole)
{
    std::string line;
    for (int i = 0; line.size() < 1024 * 1024; ++i) {
        line += "word" + std::to_string(i) + " caf\xC3\xA9 \xE2\x82\xAC ";
        // A run of 6501 bytes with no space, which forces breaks between two characters. The loop
        // also stops right after such a run, at i = 32000, and only so does the line end in
        // "yend", which the lookup below relies on; changing the length of any piece can move
        // that.
        if (i % 500 == 0) line += std::string(4500, 'x') + "\xC3\xA9" + std::string(1999, 'y');
    }
    line += "end";
    MarkdownRenderer& r = display->GetRenderer();
    const std::wstring wide = vt_utf::Utf8ToWide(line);
    // Used for the streamed and the replayed text alike. A failed ASSERT leaves only this lambda,
    // so the test itself goes on.
    const auto expectWhole = [&](const char* how) {
        SCOPED_TRACE(how);
        const long start = Find("word0 ");
        ASSERT_GE(start, 0);
        EXPECT_GT(ctrl->GetBuffer().GetChildCount(), line.size() / MarkdownRenderer::kLongLineBreakBytes);
        // Positions: a break put between two characters takes one.
        const long end = Find("yend") + 4;
        ctrl->SetSelection(start, end);
        // Compared inside EXPECT_TRUE so that a failure does not print two strings of about a
        // million characters.
        EXPECT_TRUE(ctrl->GetStringSelection().ToStdWstring() == wide);
        // Part of it, across several pieces.
        const long from = Find("word600 ");
        const long to = Find("word900 ");
        // Offsets in `wide` differ from positions in the control, where added breaks count too, so
        // each side looks up its own ends and only the texts are compared.
        const std::wstring part = wide.substr(wide.find(L"word600 "), wide.find(L"word900 ") - wide.find(L"word600 "));
        EXPECT_TRUE(ctrl->GetRange(from, to).ToStdWstring() == part);
        ctrl->Copy();
        wxTextDataObject copied;
        {
            // The locker holds the clipboard open until this inner block ends.
            wxClipboardLocker lock;
            ASSERT_TRUE(!!lock);
            ASSERT_TRUE(wxTheClipboard->GetData(copied));
        }
        EXPECT_TRUE(copied.GetText().ToStdWstring() == wide);
        ctrl->SelectNone();
    };
    // Pieces are cut by bytes, without regard to words or characters.
    for (size_t p = 0; p < line.size(); p += 4093) r.ProcessDelta(std::string_view(line).substr(p, 4093), kLineMarkdownRenderer);
    r.Flush(kLineMarkdownRenderer);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }));
    EXPECT_TRUE(AtBottom());
    expectWhole("streamed");
    const std::string streamed = StyledDump();

    display->Clear();
    r.batchMode = true;
    r.ProcessDelta(line + "\n", kLineMarkdownRenderer);
    r.batchMode = false;
    vt_test::PumpEvents(5);
    EXPECT_EQ(StyledDump(), streamed);
    expectWhole("replayed");
}

// Once a long line shows its first paragraph, every later piece, the short start of each new
// paragraph included, waits for the event loop: three more paragraphs' worth lay out about once
// per paragraph, not once per piece.
TEST_F(MarkdownRendererTest, LongLineLaysOutAboutOncePerParagraph)
{
    FillLines(5);
    MarkdownRenderer& r = display->GetRenderer();
    int before = -1;
    std::string line;
    for (int i = 0; line.size() < 4 * MarkdownRenderer::kLongLineBreakBytes; ++i) {
        // The snapshot waits until the line is 100 bytes past the first limit, so showing the
        // first paragraph is not counted. About three limits of text follow, hence three layouts
        // and two to spare.
        if (before < 0 && line.size() > MarkdownRenderer::kLongLineBreakBytes + 100)
            before = ctrl->GetLayoutCount();
        const std::string piece = "word" + std::to_string(i % 10) + " caf\xC3\xA9 ";
        r.ProcessDelta(piece, kLineMarkdownRenderer);
        line += piece;
    }
    EXPECT_LE(ctrl->GetLayoutCount() - before, 3 + 2);
    ASSERT_TRUE(vt_test::PumpUntil([&] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }));
    EXPECT_TRUE(AtBottom());
}

TEST_F(MarkdownRendererTest, BatchModeShowsNothingBeforeFlush)
{
    MarkdownRenderer& r = display->GetRenderer();
    r.batchMode = true;
    r.ProcessDelta("partial", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "");
    // Only the finished line appears; "next" stays hidden until Flush.
    r.ProcessDelta(" line\nnext", kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "partial line\n");
    r.Flush(kLineMarkdownRenderer);
    EXPECT_EQ(Text(), "partial line\nnext\n");
}

// Every block kind, fences and multi-byte text, cut anywhere (UTF-8 sequences too).
TEST_F(MarkdownRendererTest, RandomSplitPointsGiveTheWholeDocumentResult)
{
    // The second fence has no language and one row of 150 characters, and the last line has no
    // newline, so Flush has to finish it.
    const std::string doc = std::string("# Title \xC3\xA9t\xC3\xA9\n"
                                        "Intro with **bold**, _it_, `code` and \xE2\x82\xAC signs \xF0\x9F\x98\x80.\n\n"
                                        "## List\n- first item\n  - nested \xE4\xB8\xAD\xE6\x96\x87\n3. numbered\n---\n"
                                        "```python:main.py\ndef f():\n    return '\xC3\xA9\xE2\x82\xAC'\n\n```\n"
                                        "![pic](https://example.org/p.png)\n```\n") +
                            std::string(150, 'x') + "\n```\nTail line without newline \xE2\x9C\x93";
    MarkdownRenderer& r = display->GetRenderer();
    r.ProcessDelta(doc, kLineMarkdownRenderer);
    r.Flush(kLineMarkdownRenderer);
    const std::string whole = StyledDump();
    const std::vector<std::string> code = {r.GetCodeBlock(0), r.GetCodeBlock(1)};
    // The newline at the end comes from the empty row before the closing fence; the last row's own
    // newline is not part of the code.
    EXPECT_EQ(code[0], "def f():\n    return '\xC3\xA9\xE2\x82\xAC'\n");
    EXPECT_EQ(r.GetCodeBlockCount(), 2u);

    std::mt19937 rng(20261214);
    for (int round = 0; round < 12; ++round) {
        display->Clear();
        size_t p = 0;
        while (p < doc.size()) {
            // Odd rounds use pieces of one to three bytes, which can never hold the four-byte
            // emoji whole, so it is cut in each of them; even rounds go up to 40 bytes.
            const size_t n = std::uniform_int_distribution<size_t>(1, round % 2 ? 3 : 40)(rng);
            // substr shortens the last piece at the end of the document, so `p` may step past the
            // size and end the loop.
            r.ProcessDelta(std::string_view(doc).substr(p, n), kLineMarkdownRenderer);
            p += n;
        }
        r.Flush(kLineMarkdownRenderer);
        EXPECT_EQ(StyledDump(), whole) << "round " << round;
        // Still two after each Clear, so blocks from earlier rounds do not add up; the reads by
        // index below depend on it.
        ASSERT_EQ(r.GetCodeBlockCount(), 2u);
        EXPECT_EQ(r.GetCodeBlock(0), code[0]);
        EXPECT_EQ(r.GetCodeBlock(1), code[1]);
    }
}

}  // namespace
