// Reading saved tool blocks back: the layout's edge cases, and round trips through the writer of
// the saved text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "conversations/saved_tool_block.h"

namespace {

// Feeds saved tool-block text to ParseSavedToolBlock and compares the filled ToolBlock with the
// expected fields. One test walks a table of hand-written layouts, one looks closely at the
// artifact lines, and one sends runs through ChatHistory::FormatToolBlockAsUserMessage and parses
// the result back, so reader and writer are held to the same layout. The last test checks
// IsFenceOpenLine alone. A parse in a loop gets a new ToolBlock, so no field carries over from one
// case to the next.
const std::string kGear = "\xE2\x9A\x99";
const std::string kTool = "\xF0\x9F\x9B\xA0";
const std::string kFolder = "\xF0\x9F\x93\x81";
const std::string kAlarm = "\xE2\x8F\xB0";

// Holds the header, a marked echo, a fenced output with a language and a status line, set apart by
// blank lines. The table parses it twice, as it stands and with CRLF line ends, and expects the
// same fields both times.
const std::string kShell =
    "[tool: shell]\n> ls -la\n\n```text\nfile one\nfile two\n```\n\n[status: exit 0, 12 lines]";

// Puts a carriage return before each line feed. The input must use bare line feeds, because an
// existing CRLF would come out with two carriage returns.
std::string Crlf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The table fills this by position, so a field added anywhere but at the end shifts the values of
// the rows. The defaults let a rejected case stop after accepted.
struct ParseCase {
    const char* name;
    std::string text;
    // The expected return value. When it is false the loop also demands that the caller's block
    // was left alone.
    bool accepted;
    std::string icon = {};
    std::string title = {};
    std::string command = {};
    // Line feeds count: an unclosed fence whose text ends in "[status: x]" without one still
    // yields "out\n[status: x]\n".
    std::string output = {};
    std::string language = {};
    std::string error = {};
    std::vector<std::string> chips = {};
};

}  // namespace

TEST(SavedToolBlock, ParsesTheStoredLayout)
{
    // The date rows show how narrow the joining of chips is. "created, Wednesday, December 16,
    // 2026 at 01:09 AM" has four comma pieces and gives two chips, the last three pieces forming
    // one date, while "Friday, May 5, exit 0" stays three chips because no year and time follow.
    // In the multi-line echo row, the fence and the fake status inside the here-document belong to
    // the command, and only the lines after its EOF are read as sections.
    const std::vector<ParseCase> cases = {
        {"shell example", kShell, true, kGear, "Shell", "ls -la", "file one\nfile two\n", "text", "",
         {"exit 0", "12 lines"}},
        {"shell example with CRLF", Crlf(kShell), true, kGear, "Shell", "ls -la", "file one\nfile two\n", "text", "",
         {"exit 0", "12 lines"}},
        {"empty kind", "[tool: ]\n> x", true, kTool, "Tool", "x", "", "", "", {}},
        {"unknown kind keeps its spelling", "[tool: my_plugin]\n> add", true, kTool, "My_plugin", "add", "", "", "",
         {}},
        // Every built-in tool shows the icon and title of its live card.
        {"notes_append", "[tool: notes_append]\n> add", true, "\xF0\x9F\x93\x92", "Notes", "add", "", "", "", {}},
        {"python_install_package", "[tool: python_install_package]\n> p", true, "\xF0\x9F\x90\x8D",
         "Install Python Package", "p", "", "", "", {}},
        {"older files' powershell", "[tool: powershell]\n> dir", true, kGear, "Shell", "dir", "", "", "", {}},
        {"a quoted chip keeps its commas",
         "[tool: reminder_create]\n> reminder_create in 2 hours | tea\n\n[status: created, \"Wednesday, December 16, "
         "2026 at 01:09 AM\"]",
         true, kAlarm, "Reminder", "reminder_create in 2 hours | tea", "", "", "",
         {"created", "Wednesday, December 16, 2026 at 01:09 AM"}},
        {"a due date older files split at its commas",
         "[tool: reminder_create]\n> r\n\n[status: created, Wednesday, December 16, 2026 at 01:09 AM]", true, kAlarm,
         "Reminder", "r", "", "", "", {"created", "Wednesday, December 16, 2026 at 01:09 AM"}},
        {"only a whole date is joined", "[tool: shell]\n> c\n\n[status: Friday, May 5, exit 0]", true, kGear, "Shell",
         "c", "", "", "", {"Friday", "May 5", "exit 0"}},
        {"doubled quotes, spaces after the closing one", "[tool: shell]\n> c\n\n[status: \"say \"\"a, b\"\"\"  , x]",
         true, kGear, "Shell", "c", "", "", "", {"say \"a, b\"", "x"}},
        {"a quote that does not close a chip is text", "[tool: shell]\n> c\n\n[status: \"a\" b, c]", true, kGear,
         "Shell", "c", "", "", "", {"\"a\" b", "c"}},
        {"kind compared case-insensitively", "[tool: LS]\n> ls /tmp", true, kFolder, "List", "ls /tmp", "", "", "", {}},
        {"header alone", "[tool: shell]", false},
        {"header alone with a line feed", "[tool: shell]\n", false},
        {"text after the closing bracket", "[tool: shell] extra\n> ls", false},
        {"not a tool block", "hello [tool: shell]\n> ls", false},
        {"echo without its marker", "[tool: shell]\nls -la", true, kGear, "Shell", "ls -la", "", "", "", {}},
        {"echo of just a marker", "[tool: shell]\n>", true, kGear, "Shell", ">", "", "", "", {}},
        {"status of spaces", "[tool: grep]\n> g\n\n[status:    ]", true, "\xF0\x9F\x94\x8D", "Grep", "g", "", "", "",
         {}},
        {"empty pieces dropped, last ] ends the chips", "[tool: shell]\n> c\n\n[status: a], , b] ]", true, kGear,
         "Shell", "c", "", "", "", {"a]", "b]"}},
        {"later status wins", "[tool: shell]\n> c\n\n[status: one]\n[status: two]", true, kGear, "Shell", "c", "", "",
         "", {"two"}},
        {"three backticks inside a four-backtick fence", "[tool: shell]\n> c\n\n````md\na\n```\nb\n````\n", true, kGear,
         "Shell", "c", "a\n```\nb\n", "md", "", {}},
        {"[error] followed by a status line", "[tool: shell]\n> c\n\n[error]\n[status: exit 1]", true, kGear, "Shell",
         "c", "", "", "", {}},
        {"error section", "[tool: shell]\n> c\n\n[error]\n```\nboom\n```\n\n[status: exit 2]", true, kGear, "Shell", "c",
         "", "", "boom\n", {"exit 2"}},
        {"unclosed fence takes the rest", "[tool: shell]\n> c\n\n```\nout\n[status: x]", true, kGear, "Shell", "c",
         "out\n[status: x]\n", "", "", {}},
        {"two fences, first language wins", "[tool: read]\n> r\n\n```\na\n```\n```py\nb\n```\n", true,
         "\xF0\x9F\x93\x84", "Read", "r", "a\nb\n", "py", "", {}},
        {"multi-line command echo",
         "[tool: shell]\n> cat <<'EOF' > f.txt\n```\n[status: fake]\nEOF\n\n```\ndone\n```\n\n[status: exit 0]", true,
         kGear, "Shell", "cat <<'EOF' > f.txt\n```\n[status: fake]\nEOF", "done\n", "", "", {"exit 0"}},
        {"python -c script echo",
         "[tool: python_run_script]\n> python3 -c 'import sys\n\nprint(1)'\n\n[output]\n(no output)\n\n[status: exit 0]",
         true, "\xF0\x9F\x90\x8D", "Python Run", "python3 -c 'import sys\n\nprint(1)'", "", "", "", {"exit 0"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        ToolBlock block;
        // A marker value: a rejected parse must leave it in place, and an accepted one must
        // overwrite it.
        block.title = "untouched";
        // A wrong verdict ends the whole test, since the field checks below mean nothing when the
        // parse went the other way.
        ASSERT_EQ(ParseSavedToolBlock(c.text, block), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(block.title, "untouched");
            continue;
        }
        EXPECT_EQ(block.icon, c.icon);
        EXPECT_EQ(block.title, c.title);
        EXPECT_EQ(block.command_echo, c.command);
        EXPECT_EQ(block.output, c.output);
        EXPECT_EQ(block.output_language, c.language);
        EXPECT_EQ(block.error, c.error);
        EXPECT_EQ(block.chips, c.chips);
        // The stored layout in these cases carries no request for approval, so a block read back
        // must not look as if it were waiting for one.
        EXPECT_FALSE(block.requires_approval);
        EXPECT_EQ(block.approval_kind, 0);
    }
}

TEST(SavedToolBlock, ArtifactLines)
{
    // Seven lines stand between the two section headers and only the first and the last become
    // files. Text that is not JSON, an object without disk_path, an array, a negative size and a
    // line of spaces are each skipped without ending the section.
    const std::string text = "[tool: write]\n> w\n\n[artifacts]\n"
                             "{\"disk_path\":\"/tmp/out/report.pdf\",\"size_bytes\":2048}\n"
                             "not json\n"
                             "{\"display_name\":\"no path\"}\n"
                             "[1,2]\n"
                             "{\"disk_path\":\"/tmp/a.txt\",\"size_bytes\":-4}\n"
                             "   \n"
                             "{\"disk_path\":\"C:\\\\x\\\\b.md\",\"display_name\":\"\",\"language\":\"markdown\","
                             "\"line_count\":\"7\",\"size_bytes\":12}\n"
                             "\n[status: ok]";
    ToolBlock block;
    ASSERT_TRUE(ParseSavedToolBlock(text, block));
    // Must stop the test on a mismatch, because the lines below index both elements.
    ASSERT_EQ(block.presented_files.size(), 2u);
    // With no display_name given, the name is the last part of disk_path.
    EXPECT_EQ(block.presented_files[0].display_name, "report.pdf");
    EXPECT_EQ(block.presented_files[0].size_bytes, 2048u);
    // A missing line_count reads as 0.
    EXPECT_EQ(block.presented_files[0].line_count, 0);
    // An empty display_name counts as missing, and a backslash separates path parts too, so
    // C:\x\b.md gives b.md.
    EXPECT_EQ(block.presented_files[1].display_name, "b.md");
    EXPECT_EQ(block.presented_files[1].language, "markdown");
    // The count was stored as the string "7" and is still read as a number.
    EXPECT_EQ(block.presented_files[1].line_count, 7);
    // The status line after the artifacts is still found, so the skipped lines did not swallow it.
    EXPECT_EQ(block.chips, std::vector<std::string>{"ok"});
}

TEST(SavedToolBlock, RoundTripsThroughTheStoredText)
{
    PresentedFile file;
    file.display_name = "plot.png";
    file.language = "image";
    file.disk_path = "/home/u/Workspace/plot.png";
    // Larger than 32 bits can hold (4294967295), so a size cut short on either side of the trip
    // would show.
    file.size_bytes = 123456789012ull;
    file.line_count = 3;
    struct Run {
        const char* name;
        std::string kind, command, output, error, language;
        std::vector<std::string> chips;
        std::vector<PresentedFile> files;
    };
    // The output that itself holds three-backtick lines needs a fence those lines cannot close.
    // The last run's chips contain commas and quotes, which must not split a chip or lose a
    // character on the way back.
    const std::vector<Run> runs = {
        {"clean run", "shell", "make -j3", "built\nok", "", "text", {"exit 0", "2 lines"}, {}},
        {"failed run", "shell", "false", "", "nope\n", "", {"exit 1"}, {}},
        {"no output", "mkdir", "mkdir x", "", "", "", {"created"}, {}},
        {"backticks in the output", "read", "read a.md", "```\ncode\n```\n", "", "markdown", {"3 lines"}, {}},
        {"output, stderr and artifacts", "python_run_script", "python3 plot.py", "saved\n", "warning: x\n", "",
         {"exit 0"}, {file}},
        {"chips only", "hash", "sha256 f", "", "", "", {}, {}},
        {"chips with commas and quotes", "reminder_create", "reminder_create in 1 hour | a", "Reminder created.", "",
         "", {"created", "Wednesday, December 16, 2026 at 01:09 AM", "\"quoted\"", "a \"b\", c"}, {}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        // The writer takes the chips before the language, unlike the field order of Run.
        const std::string text = ChatHistory::FormatToolBlockAsUserMessage(run.kind, run.command, run.output, run.error,
                                                                           run.chips, run.language, run.files);
        ToolBlock block;
        ASSERT_TRUE(ParseSavedToolBlock(text, block));
        EXPECT_EQ(block.command_echo, run.command);
        // The closing fence needs a line of its own, so output without a final line feed gains
        // one: "built\nok" reads back as "built\nok\n". Empty output stays empty.
        const std::string expected_output =
            run.output.empty() || run.output.back() == '\n' ? run.output : run.output + "\n";
        EXPECT_EQ(block.output, expected_output);
        // The language belongs to the output's fence, so a run without output is expected to give
        // none back.
        EXPECT_EQ(block.output_language, run.output.empty() ? "" : run.language);
        // Compared as it is, because the errors in these runs are empty or already end in a line
        // feed.
        EXPECT_EQ(block.error, run.error);
        EXPECT_EQ(block.chips, run.chips);
        // Guards the indexing in the loop below.
        ASSERT_EQ(block.presented_files.size(), run.files.size());
        for (size_t i = 0; i < run.files.size(); ++i) {
            EXPECT_EQ(block.presented_files[i].disk_path, run.files[i].disk_path);
            EXPECT_EQ(block.presented_files[i].display_name, run.files[i].display_name);
            EXPECT_EQ(block.presented_files[i].size_bytes, run.files[i].size_bytes);
            EXPECT_EQ(block.presented_files[i].line_count, run.files[i].line_count);
        }
    }
}

TEST(SavedToolBlock, FenceOpenLine)
{
    // Marker values that show whether a refused line writes to the results.
    std::string fence = "keep";
    std::string info = "keep";
    // No fence opens on an empty line, on fewer than three backticks, or when a space comes first.
    EXPECT_FALSE(IsFenceOpenLine("", fence, info));
    EXPECT_FALSE(IsFenceOpenLine("``", fence, info));
    EXPECT_FALSE(IsFenceOpenLine(" ```", fence, info));
    EXPECT_EQ(fence, "keep");
    // All four backticks are returned as the fence, which lets a shorter run inside the block pass
    // as text. The info loses the blanks on both sides but keeps its inner space and backticks.
    ASSERT_TRUE(IsFenceOpenLine("````  py `x` \t", fence, info));
    EXPECT_EQ(fence, "````");
    EXPECT_EQ(info, "py `x`");
}
