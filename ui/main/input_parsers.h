// What the composer's text means before it becomes a user turn: a typed answer to a pending
// approval, a typed command, or an ordinary message. Bytes of UTF-8 text are compared as they
// stand; white space is space, tab, line feed and carriage return; case folding is ASCII only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt_input_parsers {

// The typed tool commands: command text and the tool it runs.
struct ToolSlashRow {
    std::string_view command;
    std::string_view tool;
};
inline constexpr ToolSlashRow kToolSlashTable[] = {
    {"/reminder_create", "reminder_create"},
    {"/reminder_list", "reminder_list"},
    {"/reminder_cancel", "reminder_cancel"},
};

struct ToolSlashCommand {
    bool matched = false;
    std::string tool;
    std::string args;
};

enum ApprovalAnswer : int {
    kNotAnAnswer = 0,
    kAllowOnce = 1,
    kAllowAlways = 2,
    kDeny = 3,
};

// The answer a typed text gives to a pending approval. Casual words ("approve", "go ahead")
// allow the one call; trusting the whole chat needs an explicit phrase ("approve always").
int ParseApprovalInput(std::string_view text);

// A row of kToolSlashTable followed by the end or white space; the argument is the rest after
// that one white-space byte, trimmed.
ToolSlashCommand TryParseToolSlashCommand(std::string_view text);

// The typed commands of the composer, in the order they are recognised.
enum class CommandKind {
    kNone,
    kFireworks,
    kCd,
    kAgentSteps,
    kThink,
    kBench,
    kToolSlash,
};

struct TypedCommand {
    CommandKind kind = CommandKind::kNone;
    // The text after the command (for a tool command: trimmed, see TryParseToolSlashCommand).
    std::string args;
    std::string tool;
};

// Recognises a command at the start of `text` (leading white space already removed by the
// caller). Messages with attachments are never commands.
TypedCommand RecognizeCommand(std::string_view text, bool has_attachments);

// The composer's text as Send reads it: leading white space removed, trailing kept.
std::string_view WithoutLeadingWhitespace(std::string_view text);

// "/agent_steps" argument: the requested step count, 0 for an empty argument, -1 for one that
// is not a positive decimal number. Numbers from 100001 on ask for 100000.
int64_t ParseAgentStepsRequest(std::string_view args);

// "/think" argument: the conversation's thinking setting (0 auto, 1 on, 2 off, 3 low, 4 medium,
// 5 high) for a known word (case and surrounding blanks ignored), -1 for an empty argument, -2 for
// anything else.
int ParseThinkArgument(std::string_view args);


}  // namespace vt_input_parsers
