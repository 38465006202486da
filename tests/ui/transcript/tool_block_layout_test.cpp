/*
 * Pins down how a tool call's block turns into transcript text. A command becomes a one-line
 * summary, and its cut flag goes to BodyText so that a shortened command is shown in full above
 * the output. Chips and error text decide whether the block is a failure, while an approval
 * request changes both the body and whether the block starts open. Strings are compared exactly,
 * so a changed label, separator or limit shows up here.
 */
#include <gtest/gtest.h>

#include "app/base/text_convert.h"
#include "tests/support/invisible_characters.h"
#include "ui/transcript/tool_block_layout.h"

using namespace tool_block_layout;

TEST(ToolBlockLayout, SummaryCollapsesWhiteSpaceAndCutsLongCommands)
{
    // The carriage return, line feed and tab together become one space, as do the three spaces,
    // and collapsing alone does not set the cut flag.
    const Summary spaced = Summarize("ls\r\n\t-la   /tmp");
    EXPECT_EQ(spaced.text, "ls -la /tmp");
    EXPECT_FALSE(spaced.cut);

    // Five characters plus 195 make 200, the longest command that stays whole.
    const std::string exact = "echo " + std::string(195, 'a');
    ASSERT_EQ(exact.size(), 200u);
    EXPECT_EQ(Summarize(exact).text, wxString(exact));
    EXPECT_FALSE(Summarize(exact).cut);

    // With 201 characters the first 196 are kept and one ellipsis character is added, which gives
    // 197.
    const Summary cut = Summarize(exact + "b");
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text.length(), 197u);
    EXPECT_EQ(cut.text, wxString(exact.substr(0, 196)) + wxString(L"\u2026"));

    // Characters, not bytes: 201 two-byte letters are cut the same way.
    std::string greek;
    for (int i = 0; i < 201; ++i)
        greek += "\xCE\xB1";
    EXPECT_EQ(Summarize(greek).text.length(), 197u);
}

TEST(ToolBlockLayout, BodyTextCarriesTheFullCommandOfACutSummary)
{
    ToolBlock block;
    block.command_echo = std::string(250, 'c');
    block.output = "done";
    EXPECT_EQ(BodyText(block, false), "done");
    EXPECT_EQ(BodyText(block, true), "Full command:\n" + block.command_echo + "\n\nOutput:\ndone");
    block.output.clear();
    EXPECT_EQ(BodyText(block, true), "Full command:\n" + block.command_echo);

    // An approval card shows what is being approved, unless its text already holds it whole.
    block.requires_approval = true;
    block.output = "Run this command?";
    EXPECT_EQ(BodyText(block, true), "Full command:\n" + block.command_echo + "\n\nOutput:\nRun this command?");
    // The output now contains the whole command, so the body is the output alone even though the
    // cut flag is true.
    block.output = "Run:\n" + block.command_echo;
    EXPECT_EQ(BodyText(block, true), block.output);
}

// A file read with Windows line ends shows as its lines; a lone carriage return, and every one on
// a card, stays visible.
TEST(ToolBlockLayout, AnOutputsWindowsLineEndsReadAsLines)
{
    ToolBlock block;
    block.output = "one\r\ntwo\rthree\r\n";
    EXPECT_EQ(BodyText(block, false), "one\ntwo\\u000Dthree\n");
    block.requires_approval = true;
    EXPECT_EQ(BodyText(block, false), "one\\u000D\ntwo\\u000Dthree\\u000D\n");
}

// Whatever the model put in a command, a title, an output or an error, each character that hides
// or reorders text reaches the screen as its escape, on a short summary and on a cut one.
TEST(ToolBlockLayout, EveryShownTextEscapesInvisibleCharacters)
{
    for (const vt_test::InvisibleCharacter& row : vt_test::InvisibleCharacters()) {
        SCOPED_TRACE(row.name);
        for (const size_t pad : {size_t(0), size_t(300)}) {
            ToolBlock block;
            block.title = "Python Run " + row.raw;
            block.chips = {"exit 0", "chip" + row.raw};
            block.command_echo = "echo ok " + row.raw + "; touch C_bidi #" + std::string(pad, ' ') + "x";
            block.output = "created C_bidi" + row.raw + ".txt";
            block.error = "failed on " + row.raw;
            const Summary summary = Summarize(block.command_echo);
            const std::string summary_text = vt_utf::WideToUtf8(summary.text.ToStdWstring());
            for (const std::string& shown :
                 {summary_text, BodyText(block, summary.cut), Heading(block), ErrorText(block)}) {
                // Both checks are needed: the first alone would also pass if the character were
                // silently dropped.
                EXPECT_EQ(shown.find(row.raw), std::string::npos) << shown;
                EXPECT_NE(shown.find(row.escape), std::string::npos) << shown;
            }
        }
    }
}

// Chips are matched by exact wording and case: "error" is a failure, "Error" and a bare "exit" are
// not. IsStderrFailure is false here only for rows that have "exit 0" and no failing chip, so
// {"1.2 s"} is no failure yet still gives true there.
TEST(ToolBlockLayout, ChipsDecideFailureAndErrorColour)
{
    struct Case {
        std::vector<std::string> chips;
        bool failure;
        bool stderrFailure;
    } cases[] = {
        {{"exit 0"}, false, false},
        {{"exit 0", "1.2 s"}, false, false},
        {{}, false, true},
        {{"1.2 s"}, false, true},
        {{"exit 2"}, true, true},
        {{"timed out"}, true, true},
        {{"blocked"}, true, true},
        {{"cancelled"}, true, true},
        {{"error"}, true, true},
        {{"Error"}, false, true},
        {{"exit 0", "exit 1"}, true, true},
        {{"exit"}, false, true},
    };
    for (const Case& c : cases) {
        ToolBlock block;
        block.chips = c.chips;
        EXPECT_EQ(IsFailure(block), c.failure) << ::testing::PrintToString(c.chips);
        EXPECT_EQ(IsStderrFailure(c.chips), c.stderrFailure) << ::testing::PrintToString(c.chips);
    }
    ToolBlock withError;
    withError.chips = {"exit 0"};
    // Error text makes IsFailure true despite "exit 0"; IsStderrFailure is given nothing but the
    // chips.
    withError.error = "warning";
    EXPECT_TRUE(IsFailure(withError));
    EXPECT_FALSE(IsStderrFailure(withError.chips));
}

TEST(ToolBlockLayout, HeadingAndExpansion)
{
    ToolBlock block;
    EXPECT_EQ(Heading(block), "");
    block.chips = {"running"};
    EXPECT_EQ(Heading(block), "");  // chips alone make no heading
    block.icon = "\xF0\x9F\x92\xBB";
    block.title = "Shell";
    block.chips = {"exit 1", "0.3 s"};
    // One space follows the icon; two spaces, a middle dot and two more spaces precede each chip.
    EXPECT_EQ(Heading(block), "\xF0\x9F\x92\xBB Shell  \xC2\xB7  exit 1  \xC2\xB7  0.3 s");
    block.icon.clear();
    block.chips.clear();
    EXPECT_EQ(Heading(block), "Shell");

    ToolBlock quiet;
    quiet.chips = {"exit 0"};
    // Either the second argument or a pending approval is enough to open the block.
    EXPECT_FALSE(StartsExpanded(quiet, false));
    EXPECT_TRUE(StartsExpanded(quiet, true));
    quiet.requires_approval = true;
    EXPECT_TRUE(StartsExpanded(quiet, false));

    EXPECT_EQ(TrimTrailingSpace("a\n b \t\r\n\v\f"), "a\n b");
    EXPECT_EQ(TrimTrailingSpace(" \n\t"), "");
}
