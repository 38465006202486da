// The Markdown export helpers: collapsible sections, code spans, the footer strip, command
// previews, and a golden file of saved tool blocks rendered through the tool-block section.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "conversations/export_markdown.h"
#include "conversations/saved_tool_block.h"
#include "tests/support/test_env.h"

namespace {

// Produces Markdown fragments from fixed inputs and compares them as whole strings, so blank
// lines, fences and line feeds all count. The export functions append to a string the caller owns,
// and the small wrappers here give each case a fresh one. The speaker of the last heading is also
// kept by the caller and passed from call to call, which decides whether a new heading is written.
// The last test goes the long way: a block is formatted as a saved message, parsed back and then
// exported.
std::string Lines(int count)
{
    std::string out;
    for (int i = 1; i <= count; ++i)
        out += "l" + std::to_string(i) + "\n";
    return out;
}

std::string Collapsible(const std::string& body, const std::string& language = "")
{
    std::string out;
    ExportAppendCollapsible(out, "Output", body, language);
    return out;
}

std::string Block(const std::string& command, const std::vector<std::string>& chips = {})
{
    ToolBlock block;
    block.title = "shell";
    block.command_echo = command;
    block.chips = chips;
    std::string out;
    // An empty model is headed "Assistant". Starting with that as the last speaker suppresses the
    // heading, so the result holds the tool block alone.
    std::string heading = "Assistant";
    ExportAppendToolBlock(out, heading, "", block);
    return out;
}

}  // namespace

TEST(ExportMarkdown, Helpers)
{
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    };
    // 99 + 2 + 30 = 131 bytes, over the 120 that are shown whole. The preview's cut at 100 would
    // split the two-byte character, so 99 bytes remain.
    std::string cut(99, 'a');
    cut += "\xC3\xA9";  // byte 100 falls inside this character
    cut.append(30, 'b');
    // The substr calls drop the last line feed because the closing fence brings its own. A fence
    // is longer than the longest run of backticks inside it, so five need six. Inline code follows
    // the same rule: a run of two gives three, with a space on each side because the text starts
    // with a backtick. A footer counts only at the start of a line, and the last one is where the
    // text is cut.
    const std::vector<Case> cases = {
        {"400 lines stay whole", Collapsible(Lines(400)),
         "<details><summary>Output (400 lines)</summary>\n\n```\n" + Lines(400).substr(0, Lines(400).size() - 1) +
             "\n```\n\n</details>\n\n"},
        {"401 lines keep 400 and note one", Collapsible(Lines(401)),
         "<details><summary>Output (401 lines)</summary>\n\n```\n" + Lines(400).substr(0, Lines(400).size() - 1) +
             "\n```\n\n_\xE2\x80\xA6 1 more lines not included in this export._\n\n</details>\n\n"},
        {"one word is one line", Collapsible("word", "txt"),
         "<details><summary>Output (1 line)</summary>\n\n```txt\nword\n```\n\n</details>\n\n"},
        {"a lone line feed is one line", Collapsible("\n"),
         "<details><summary>Output (1 line)</summary>\n\n```\n\n```\n\n</details>\n\n"},
        {"two lines without a final line feed", Collapsible("a\r\nb"),
         "<details><summary>Output (2 lines)</summary>\n\n```\na\r\nb\n```\n\n</details>\n\n"},
        {"five backticks fenced with six", Collapsible("x `````y"),
         "<details><summary>Output (1 line)</summary>\n\n``````\nx `````y\n``````\n\n</details>\n\n"},
        {"inline code plain", ExportInlineCode("ls -la"), "`ls -la`"},
        {"inline code padded", ExportInlineCode("`a`` b"), "``` `a`` b ```"},
        {"inline code empty", ExportInlineCode(""), "``"},
        {"footer cut at its last line feed", ExportStripToolFooter("out\n[workspace changes]\nx\n[workspace changes]\n+ a"),
         "out\n[workspace changes]\nx"},
        {"footer alone", ExportStripToolFooter("[workspace changes]\n+ a"), ""},
        {"no footer", ExportStripToolFooter("a [workspace changes]"), "a [workspace changes]"},
        {"120 bytes is short", Block(std::string(120, 'c')), "> **Shell** \xE2\x80\x94 `" + std::string(120, 'c') + "`\n\n"},
        {"121 bytes is long", Block(std::string(121, 'c')),
         "> **Shell** \xE2\x80\x94 `" + std::string(100, 'c') + " \xE2\x80\xA6`\n\n" +
             "<details><summary>Command (1 line)</summary>\n\n```sh\n" + std::string(121, 'c') +
             "\n```\n\n</details>\n\n"},
        {"cut before a multi-byte character", Block(cut),
         "> **Shell** \xE2\x80\x94 `" + std::string(99, 'a') + " \xE2\x80\xA6`\n\n" +
             "<details><summary>Command (1 line)</summary>\n\n```sh\n" + cut + "\n```\n\n</details>\n\n"},
        {"chips", Block("", {"exit 0", "2 lines"}), "> **Shell** \xC2\xB7 exit 0, 2 lines\n\n"},
    };
    // The results were computed while the table was built; this loop only compares them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ExportMarkdown, HeadingOnlyWhenTheSpeakerChanges)
{
    std::string out;
    std::string last;
    ExportAppendAssistantHeading(out, last, "gpt-x");
    ExportAppendAssistantHeading(out, last, "gpt-x");
    ExportAppendAssistantHeading(out, last, "");
    // Stands for a user heading in between. The speaker has changed, so "Assistant" is written
    // again although it was also the previous reply's heading.
    last = "You";
    ExportAppendAssistantHeading(out, last, "");
    EXPECT_EQ(out, "## gpt-x\n\n## Assistant\n\n## Assistant\n\n");
}

// Saved tool blocks parsed and written through the tool-block section, compared byte for byte
// with the golden file; a mismatch leaves the actual text beside it.
TEST(ExportMarkdown, ToolBlocksMatchGolden)
{
    std::vector<PresentedFile> four;
    // The backtick in the third name checks that file names get a code span long enough to hold
    // them.
    for (const char* name : {"a.csv", "b.png", "c`d.txt", "e.md"})
        four.push_back({name, "", "", std::string("/home/u/Workspace/") + name, 10, 1});
    struct Saved {
        std::string kind, command, output, error;
        std::vector<std::string> chips;
        std::string language;
        std::vector<PresentedFile> files;
        std::string model;
    };
    // The first command contains a line of three backticks, which a plain fence could not hold.
    // The last is 127 bytes, so it is shortened in the heading line and repeated in full below.
    // Models come in pairs, so the second block of each pair gets no heading.
    const std::vector<Saved> saved = {
        {"shell", "cat <<'EOF' > notes.txt\nfirst line\n```\nEOF", "", "", {"exit 0"}, "", {}, "/models/q/Qwen3-8B.gguf"},
        {"shell", "make test", "building\n[workspace changes]\n+ out.o", "make: *** [test] Error 2\n", {"exit 2"}, "text",
         {}, "/models/q/Qwen3-8B.gguf"},
        {"python_run_script", "python3 plot.py", "saved plot\n", "DeprecationWarning: x\n", {"exit 0", "1 line"}, "", four,
         "gpt-x"},
        {"powershell", "Get-ChildItem -Recurse | Where-Object { $_.Length -gt 1MB } | Sort-Object Length -Descending | "
                       "Select-Object -First 20 FullName",
         "C:\\a.bin\n", "", {"exit 0"}, "", {}, "gpt-x"},
    };
    std::string out;
    // Kept outside the loop so that each block sees the speaker of the one before it.
    std::string heading;
    for (const Saved& s : saved) {
        ToolBlock block;
        // The formatter and the parser have to agree; if the parser refuses the text, the test
        // stops before exporting an unfilled block.
        ASSERT_TRUE(ParseSavedToolBlock(
            ChatHistory::FormatToolBlockAsUserMessage(s.kind, s.command, s.output, s.error, s.chips, s.language, s.files),
            block));
        ExportAppendToolBlock(out, heading, s.model, block);
    }
    const std::string golden = vt_test::SourceDir() + "/tests/conversations/golden/tool_blocks.md";
    const std::string expected = vt_test::ReadFile(golden);
    if (out != expected) {
        // Binary mode keeps line feeds as they are, and the temporary stream is closed at the end
        // of the statement, before the failure is reported.
        std::ofstream(golden + ".actual", std::ios::binary) << out;
        FAIL() << "the export differs from " << golden << "; the actual text is in " << golden << ".actual";
    }
}
