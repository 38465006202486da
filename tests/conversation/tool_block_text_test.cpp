// The saved tool-block text, byte for byte.
#include <gtest/gtest.h>

#include "conversation/chat_history.h"

namespace {

// Pins the exact text ChatHistory::FormatToolBlockAsUserMessage builds from one tool run. Format
// fixes the tool as "shell" and the command as "ls", so the cases vary just output, error, chips,
// files and language. The expected layout is the tool line, the command, a failure warning if the
// run counts as failed, the output, error and artifact sections, and the status line last.
std::string Format(const std::string& output, const std::string& error, const std::vector<std::string>& chips,
                   const std::vector<PresentedFile>& files = {}, const std::string& language = "")
{
    return ChatHistory::FormatToolBlockAsUserMessage("shell", "ls", output, error, chips, language, files);
}

// Its leading newline makes the blank line after "> ls", and its closing one ends the paragraph,
// so the section that follows adds its own blank line.
const std::string kFailure =
    "\n[tool outcome]\nTOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not invent generated "
    "files, and do not summarize stale output. Fix the problem, retry only with a corrected tool call, or explain "
    "the failure to the user.\n";

TEST(ToolBlockText, ExampleLayout)
{
    // Output with and without a final newline closes the same way: the fence gets its own line and
    // no blank line is added before it.
    EXPECT_EQ(Format("a\nb", "", {"exit 0"}, {}, "text"), "[tool: shell]\n> ls\n\n```text\na\nb\n```\n\n[status: exit 0]");
    EXPECT_EQ(Format("a\n", "", {"exit 0"}), "[tool: shell]\n> ls\n\n```\na\n```\n\n[status: exit 0]");
    EXPECT_EQ(ChatHistory::FormatToolBlockAsUserMessage("ls", "", "", "", {}, "", {}),
              "[tool: ls]\n> \n\n[output]\n(no output)\n\n[status: ]");
}

// Chips are separated by commas: one holding a comma, or opening with a quote, is quoted.
TEST(ToolBlockText, StatusChips)
{
    // Quoting doubles each inner quote and wraps the whole: "quoted" word, which opens with a
    // quote, becomes """quoted"" word". A quote in mid-chip without a comma stays bare.
    const struct {
        std::vector<std::string> chips;
        const char* line;
    } cases[] = {
        {{"exit 0", "2 lines"}, "[status: exit 0, 2 lines]"},
        {{"created", "Wednesday, December 16, 2026 at 01:09 AM"},
         "[status: created, \"Wednesday, December 16, 2026 at 01:09 AM\"]"},
        {{"\"quoted\" word"}, "[status: \"\"\"quoted\"\" word\"]"},
        {{"say \"a, b\""}, "[status: \"say \"\"a, b\"\"\"]"},
        {{"mid \"quote\""}, "[status: mid \"quote\"]"},
    };
    for (const auto& c : cases) {
        const std::string text = Format("out", "", c.chips);
        EXPECT_EQ(text.substr(text.rfind("\n[status:") + 1), c.line);
    }
}

TEST(ToolBlockText, FailedFlag)
{
    // An "exit 0" chip, matched whatever its case, outweighs error text; without it, error text
    // alone means failure. The match is exact otherwise, so a trailing space makes "exit 0 " a
    // failure.
    const struct {
        std::string error;
        std::vector<std::string> chips;
        bool failed;
    } cases[] = {
        {"warn", {"exit 0"}, false},
        {"warn", {"EXIT 0"}, false},
        {"warn", {"exit 2"}, true},
        {"warn", {}, true},
        {"", {"Timed Out"}, true},
        {"", {"exit 0 "}, true},
        {"", {"exit 127"}, true},
        {"", {"syntax error"}, true},
        {"", {"exit 0"}, false},
        {"", {"done"}, false},
    };
    for (const auto& c : cases) {
        const std::string text = Format("out", c.error, c.chips);
        EXPECT_EQ(text.find("[tool outcome]") != std::string::npos, c.failed) << text;
    }
    EXPECT_EQ(Format("", "boom\n", {"exit 1"}),
              "[tool: shell]\n> ls\n" + kFailure + "\n[error]\n```\nboom\n```\n\n[status: exit 1]");
}

TEST(ToolBlockText, FenceOutgrowsBackticksInContent)
{
    // The longest run of backticks is five, so the fence takes six, and the error section uses the
    // same fence though its own text has none.
    EXPECT_EQ(Format("x\n`````\ny", "e", {"exit 0"}),
              "[tool: shell]\n> ls\n\n``````\nx\n`````\ny\n``````\n\n[error]\n``````\ne\n``````\n\n[status: exit 0]");
}

TEST(ToolBlockText, ArtifactLines)
{
    // The entry "b" has no disk path and gets no line.
    const std::vector<PresentedFile> files = {{"a.py", "python", "inline", "/w/a.py", 120, 7},
                                              {"b", "", "", "", 1, 1},
                                              {"q\"uote", "", "", "/w/q", 0, 0}};
    EXPECT_EQ(Format("ok", "", {"exit 0"}, files),
              "[tool: shell]\n> ls\n\n```\nok\n```\n\n[artifacts]\n"
              R"({"disk_path":"/w/a.py","display_name":"a.py","language":"python","line_count":7,"size_bytes":120})"
              "\n"
              R"({"disk_path":"/w/q","display_name":"q\"uote","language":"","line_count":0,"size_bytes":0})"
              "\n\n[status: exit 0]");
    // When no file yields a line, the heading goes too.
    EXPECT_EQ(Format("ok", "", {}, {{"b", "", "", "", 1, 1}}).find("[artifacts]"), std::string::npos);
}

}  // namespace
