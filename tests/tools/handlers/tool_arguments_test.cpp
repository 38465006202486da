// The argument grammars and validators of the file, shell, wait and connection tools, as tables.
#include "tests/tools/handlers/handler_fixture.h"
#include "tools/handlers/handler_helpers.h"
#include "tools/handlers/reading_tools.h"
#include "tools/handlers/shell_tools.h"

namespace {

using vt_test::HandlerBench;

struct CheckCase {
    const char* tool;
    std::string args;
    std::string expected;  // "ok" or the validator's message
};

const std::string kRangeUsage =
    "read_range requires \"START:END[,START:END...] <file path>\" (1-based inclusive ranges first, then the path; "
    "e.g. read_range 4990:5010,7990:8010 Vars/read_0001.txt)";
const std::string kLsWild = "ls accepts one directory path only; wildcards, pipelines, redirection, and shell commands "
                            "are not valid. Use the shell tool for shell commands. No directory lookup was performed.";
const std::string kLsLines = "ls accepts one directory path only; multiline commands are not valid. Use the shell tool "
                             "for shell commands. No directory lookup was performed.";
const std::string kWaitBad = "wait seconds must be an integer 15-600; got '";
const std::string kSetupBad = "Use provider openrouter, openai, custom or chatgpt, and optional model_query (up to 100 "
                              "bytes). Do not include API keys.";

TEST_F(HandlerBench, ValidatorsAnswerTheirOwnWords)
{
    const std::string query100(100, 'q');
    const std::string query101(101, 'q');
    std::string padded = R"({"provider":"openai"})";
    padded.resize(512, ' ');
    const std::vector<CheckCase> cases = {
        {"read", " \n", "read requires a non-empty file path in args"},
        {"read_head", "20\nnotes.txt", "ok"},
        {"read_head", "2024 report.txt", "ok"},
        {"read_head", "--head", "read_head requires a file path, optionally preceded by a line count"},
        {"read_range", "12-40 a.txt", "ok"},
        {"read_range", "12:40, a.txt",
         "read_range has an empty range entry; remove the stray comma in \"12:40,\". " + kRangeUsage},
        {"read_range", "0:5 a.txt",
         "read_range range \"0:5\" must be two positive whole line numbers (1-based; 0 is not a line). " + kRangeUsage},
        {"read_range", "5 a.txt", "read_range range \"5\" is not a START:END pair. " + kRangeUsage},
        {"read_range", "10:20:30 a.txt",
         "read_range range \"10:20:30\" must be two positive whole line numbers (1-based; 0 is not a line). " +
             kRangeUsage},
        {"read_range", "40:12 a.txt", "read_range END must be >= START in range 1"},
        {"read_range", "1:2,40:12 a.txt", "read_range END must be >= START in range 2"},
        {"read_range", "12:40", "read_range needs a line range AND a path, but got only \"12:40\". " + kRangeUsage},
        {"ls", "", "ok"},
        {"ls", "'My Folder'", "ok"},
        {"ls", "\"My Folder\"", "ok"},
        {"ls", "*.cpp", kLsWild},
        {"ls", "a|b", kLsWild},
        {"ls", "a > b", kLsWild},
        {"ls", "src\nbuild", kLsLines},
        {"hash", "  ", "hash requires a file path (line 1); optional line 2 is an expected SHA-256 or a second file "
                       "path to compare"},
        {"grep", "-C 51 foo", "grep -C context exceeds maximum 50"},
        {"grep", "-C foo", "grep -C context must be an integer from 0 to 50"},
        {"grep", "\"a b\"c", "Quoted grep pattern must be followed by whitespace."},
        {"grep", "\"a b", "Unterminated quoted grep pattern."},
        {"grep", "\"\"", "Empty grep pattern."},
        {"grep", "\"a\" b\nsrc", "Quoted grep pattern must occupy its complete line."},
        {"grep", "@context=3", "native grep context marker requires a pattern on the next line"},
        {"copy", "a.txt\n\n  b.txt  ", "ok"},
        {"copy", "a.txt\nb.txt\nOverwrite", "ok"},
        {"copy", "a.txt\nb.txt\nTRUE", "ok"},
        {"copy", "a.txt\nb.txt\nno", "copy line 3 may only be \"overwrite\"; got: no"},
        {"copy", "a\nb\nc\nd", "copy takes exactly one source and one destination (plus an optional \"overwrite\" "
                               "line). Copy files one call at a time."},
        {"copy", "a.txt", "copy needs the source path on line 1 and the destination path on line 2 (optional line "
                          "3: overwrite). Native calls use {source, destination, overwrite}."},
        {"edit", "", "edit requires a path on the first line of args, then <<<OLD>>> and <<<NEW>>> blocks"},
        {"edit", "a.txt\nold", "edit args must include a <<<OLD>>> sentinel on its own line"},
        {"edit", "a.txt\n<<<OLD>>>\nold", "edit args must include a <<<NEW>>> sentinel on its own line"},
        {"edit", "a.txt\nx <<<OLD>>> y <<<NEW>>> z", "ok"},
        {"write", "\n", "write requires a path on the first line of args, with optional file content on subsequent "
                        "lines"},
        {"mkdir", "", "mkdir requires a directory path in args"},
        {"delete", "", "delete requires a path in args"},
        {"open", "", "open requires a path or filename in args"},
        {"shell", " \t\n", "shell requires a command in args"},
        {"wait", "15", "ok"},
        {"wait", "600", "ok"},
        {"wait", "030 checking build", "ok"},
        {"wait", "14", kWaitBad + "14'"},
        {"wait", "601", kWaitBad + "601'"},
        {"wait", "0", kWaitBad + "0'"},
        {"wait", "-20", kWaitBad + "-20'"},
        {"wait", "20s", kWaitBad + "20s'"},
        {"wait", "1e3", kWaitBad + "1e3'"},
        {"wait", "99999999999999999999999", kWaitBad + "99999999999999999999999'"},
        {"wait", "", "wait requires args: '<seconds> [reason]' with seconds 15-600"},
        {"pwd", "anything", "ok"},
        {"setup_connection", R"({"provider":"openai"})", "ok"},
        {"setup_connection", R"({"provider":"openrouter","model_query":")" + query100 + "\"}", "ok"},
        {"setup_connection", padded, "ok"},
        {"setup_connection", padded + " ", kSetupBad},
        {"setup_connection", R"({"provider":"OpenAI"})", kSetupBad},
        {"setup_connection", R"({"provider":"openai","note":"x"})", kSetupBad},
        {"setup_connection", R"({"provider":"openai","model_query":5})", kSetupBad},
        {"setup_connection", R"({"provider":"openai","model_query":")" + query101 + "\"}", kSetupBad},
        {"setup_connection", R"({"provider":"openai","model_query":"a\tb"})", kSetupBad},
        {"setup_connection", R"({"model_query":"x"})", kSetupBad},
        {"setup_connection", R"(["openai"])", kSetupBad},
    };
    for (const CheckCase& c : cases)
        EXPECT_EQ(Check(c.tool, c.args), c.expected) << c.tool << " <" << c.args << ">";
}

TEST(GrepArguments, PatternPathAndContext)
{
    struct Case {
        std::string args;
        std::string pattern;
        std::string path;
        uint64_t context;
    };
    const std::vector<Case> cases = {
        {"foo", "foo", "", 0},
        {"-C 2 foo src", "foo", "src", 2},
        {"-C2 foo", "foo", "", 2},
        {"-Cx foo", "-Cx", "foo", 0},
        {"-c 3 foo", "-c", "3 foo", 0},
        {"foo bar", "foo", "bar", 0},
        {"\"foo bar\"", "foo bar", "", 0},
        {"'foo bar' src", "foo bar", "src", 0},
        {"\"say \\\"hi\\\"\" .", "say \\\"hi\\\"", ".", 0},
        {"@context=3\nfoo bar\nsrc", "foo bar", "src", 3},
        {"@context=0\n\"quoted\"", "\"quoted\"", "", 0},
        {"-C 3\nfoo bar", "foo bar", "", 3},
        {"-C 3\nfoo bar\n\nsrc dir", "foo bar", "src dir", 3},
        {"pattern with blanks\nsrc", "pattern with blanks", "src", 0},
    };
    for (const Case& c : cases) {
        const tool_grep_args::ParsedGrepArgs p = tool_grep_args::Parse(c.args, 50);
        EXPECT_EQ(p.error, "") << c.args;
        EXPECT_EQ(p.pattern, c.pattern) << c.args;
        EXPECT_EQ(p.path, c.path) << c.args;
        EXPECT_EQ(p.context_lines, c.context) << c.args;
    }
    EXPECT_EQ(tool_grep_args::Parse("-C5x foo", 50).error, "grep -C context must be followed by whitespace");
    EXPECT_EQ(tool_grep_args::Parse("-C -1 foo", 50).error, "grep -C context must be an integer from 0 to 50");
    EXPECT_EQ(tool_grep_args::Parse("-C 99999999999999999999 foo", 50).error,
              "grep -C context must be an integer from 0 to 50");
}

TEST(ReadArguments, HeadCountsAndRanges)
{
    struct Head {
        std::string args;
        uint64_t lines;
        std::string path;
    };
    const std::vector<Head> heads = {
        {"20\nnotes.txt", 20, "notes.txt"},   {"0 notes.txt", 1, "notes.txt"},
        {"900 notes.txt", 500, "notes.txt"},  {"--HEAD 5 notes.txt", 5, "notes.txt"},
        {"--head notes.txt", 40, "notes.txt"}, {"notes.txt", 40, "notes.txt"},
        {"2024 report.txt", 500, "report.txt"},
        {"99999999999999999999 a.txt", 40, "99999999999999999999 a.txt"},
    };
    for (const Head& h : heads) {
        std::string path;
        uint64_t lines = 0;
        tool_handlers::ParseReadHeadArgs(h.args, path, lines, nullptr);
        EXPECT_EQ(lines, h.lines) << h.args;
        EXPECT_EQ(path, h.path) << h.args;
    }

    std::string path;
    std::vector<ReadLineRange> ranges;
    std::string error;
    ASSERT_TRUE(tool_handlers::ParseReadRangesArgs("12:40, 50:60\na.txt", path, ranges, error)) << error;
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1].first, 50u);
    EXPECT_EQ(ranges[1].last, 60u);
    EXPECT_FALSE(tool_handlers::ParseReadRangesArgs("12:40, 50:60 a.txt", path, ranges, error));
    EXPECT_FALSE(tool_handlers::ParseReadRangesArgs("@ a.txt", path, ranges, error));
    EXPECT_EQ(error, "read_range has an empty range entry; remove the stray comma in \"@\".");
}

TEST(HandlerHelpers, EchoesAndFirstLines)
{
    EXPECT_EQ(tool_handlers::MakeCommandEcho("mkdir", ""), "/mkdir");
    EXPECT_EQ(tool_handlers::MakeCommandEcho("write", "a\nb "), "/write a\nb ");
    EXPECT_EQ(tool_handlers::ReplaceFirstLine("old.pdf\r\n{\"a\":1}", "/x/new.pdf"), "/x/new.pdf\r\n{\"a\":1}");
    EXPECT_EQ(tool_handlers::ReplaceFirstLine("old.pdf", "/x/new.pdf"), "/x/new.pdf");
    EXPECT_EQ(tool_handlers::BeforeLineBreak("a b\rc"), "a b");
}

}  // namespace
