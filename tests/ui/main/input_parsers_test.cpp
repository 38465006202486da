// Typed approval answers and typed commands of the composer.
#include <gtest/gtest.h>

#include "ui/main/input_parsers.h"

using namespace vt_input_parsers;

// Runs tables of typed text through the input parsers and compares each result with the expected
// value, row by row. Approval answers are matched without regard to case, while command names are
// matched exactly as written. RecognizeCommand splits a text into kind, arguments and tool name;
// the argument parsers then get texts of the kind it leaves behind, blanks included. The rows are
// independent of one another, so a new one can go anywhere in its table.
TEST(ParseApprovalInput, CasualWordsAllowOnceAndOnlyExplicitPhrasesTrustTheChat)
{
    const struct {
        // The whole text has to match once outer blanks are dropped and inner runs joined: "
        // ALLOW \t\n  Once  " counts as "allow once", but "allowonce" and "yes please" don't
        // match.
        const char* text;
        int answer;
    } cases[] = {
        {"allow once", kAllowOnce},
        {"  ALLOW \t\n  Once  ", kAllowOnce},
        {"Just Once", kAllowOnce},
        {"/approve once", kAllowOnce},
        // Casual approval words run the one call and trust nothing further.
        {"approve", kAllowOnce},
        {"/approve", kAllowOnce},
        {"Allow", kAllowOnce},
        {"run it", kAllowOnce},
        {"go   ahead", kAllowOnce},
        {"approve always", kAllowAlways},
        {"/approve all", kAllowAlways},
        {"/approve\tchat", kAllowAlways},
        {"approve conversation", kAllowAlways},
        {"Trust Chat", kAllowAlways},
        {"/trust chat", kAllowAlways},
        {"allow always", kAllowAlways},
        {"no", kDeny},
        {"DENY", kDeny},
        {"/deny", kDeny},
        {"cancel\r\n", kDeny},
        {"", kNotAnAnswer},
        {"yes please", kNotAnAnswer},
        {"approve!", kNotAnAnswer},
        {"allowonce", kNotAnAnswer},
        {"\xC2\xA0" "approve", kNotAnAnswer},  // a non-breaking space is text
    };
    // EXPECT_EQ carries on after a mismatch, so one run reports all wrong rows; the quotes make
    // empty and blank texts visible.
    for (const auto& c : cases)
        EXPECT_EQ(ParseApprovalInput(c.text), c.answer) << "'" << c.text << "'";
}

TEST(RecognizeCommand, TableOfTexts)
{
    const struct {
        const char* text;
        bool attachments;
        CommandKind kind;
        // Built-in commands lose just one separator, so "/think  HIGH" leaves " HIGH"; the
        // reminder tools get their text trimmed at both ends.
        const char* args;
        // Filled, without the slash, for kToolSlash rows only.
        const char* tool;
    } cases[] = {
        {"/yay", false, CommandKind::kFireworks, "", ""},
        {"/yay!", false, CommandKind::kFireworks, "", ""},
        {"/yay", true, CommandKind::kNone, "", ""},  // attachments turn commands off
        {"/yay!!", false, CommandKind::kNone, "", ""},
        {"/cd", false, CommandKind::kCd, "", ""},
        {"/cd /tmp", false, CommandKind::kCd, "/tmp", ""},
        {"/cdrom", false, CommandKind::kNone, "", ""},
        {"/think", false, CommandKind::kThink, "", ""},
        {"/think  HIGH", false, CommandKind::kThink, " HIGH", ""},
        {"/thinking", false, CommandKind::kNone, "", ""},  // a message, not "/think"
        {"/Think high", false, CommandKind::kNone, "", ""},  // commands are case-sensitive
        {"/agent_steps 3", false, CommandKind::kAgentSteps, "3", ""},
        {"/bench\tquick", false, CommandKind::kBench, "quick", ""},
        {"/reminder_list", false, CommandKind::kToolSlash, "", "reminder_list"},
        {"/reminder_lists", false, CommandKind::kNone, "", ""},  // followed by a letter
        {"/reminder_create  in 5 min: tea  ", false, CommandKind::kToolSlash, "in 5 min: tea", "reminder_create"},
        {"/reminder_cancel 7", false, CommandKind::kToolSlash, "7", "reminder_cancel"},
        {"/reminder_cancel 7", true, CommandKind::kNone, "", ""},
        {"hello /yay", false, CommandKind::kNone, "", ""},
    };
    for (const auto& c : cases) {
        const TypedCommand command = RecognizeCommand(c.text, c.attachments);
        EXPECT_EQ(command.kind, c.kind) << c.text;
        EXPECT_EQ(command.args, c.args) << c.text;
        EXPECT_EQ(command.tool, c.tool) << c.text;
    }
    // Leading blanks are removed before recognition; trailing ones stay.
    EXPECT_EQ(WithoutLeadingWhitespace(" \t\r\n/think on "), "/think on ");
    // A text of nothing but blanks becomes empty.
    EXPECT_EQ(WithoutLeadingWhitespace(" \n "), "");
}

TEST(TypedCommandArguments, AgentStepsAndThink)
{
    const struct {
        const char* args;
        // 0 means no number was given and -1 a malformed one or one below 1. Larger requests are
        // capped: "1234567" gives 100000, and so do digits too long for int64_t.
        int64_t requested;
    } steps[] = {
        {"", 0}, {"  ", 0}, {"3", 3}, {" 12 ", 12}, {"1234567", 100000}, {"100001", 100000},
        {"100000", 100000}, {"0", -1}, {"-", -1}, {"-5", -1}, {"4x", -1}, {"99999999999999999999999", 100000},
    };
    for (const auto& c : steps)
        EXPECT_EQ(ParseAgentStepsRequest(c.args), c.requested) << "'" << c.args << "'";

    const struct {
        const char* args;
        // -1 means no argument and -2 an unknown word. Only outer blanks are ignored: " low "
        // gives 3, "o n" gives -2.
        int setting;
    } think[] = {
        {"", -1}, {" ", -1}, {"auto", 0}, {"on", 1}, {"OFF", 2}, {" low ", 3}, {"Medium", 4}, {"  HIGH", 5},
        {"max", -2}, {"o n", -2},
    };
    for (const auto& c : think)
        EXPECT_EQ(ParseThinkArgument(c.args), c.setting) << "'" << c.args << "'";
}
