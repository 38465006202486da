// Typed approval answers and typed commands of the composer.
#include "ui/main/input_parsers.h"

#include <array>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace vt_input_parsers {

namespace {

// Lower-cased, trimmed, runs of white space made one space.
std::string NormalizeAnswer(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (const char c : TrimAsciiView(text)) {
        if (IsAsciiWhitespace(c)) {
            pendingSpace = true;
            continue;
        }
        // The gap is written only once another visible byte follows, so a run of any length
        // becomes one space: "Go \t ahead" gives "go ahead".
        if (pendingSpace && !out.empty())
            out.push_back(' ');
        pendingSpace = false;
        out.push_back(vt_ascii::Lower(c));
    }
    return out;
}

// The text must already be in the form NormalizeAnswer produces, lower case with single spaces; a
// row written otherwise can never match.
struct Phrase {
    std::string_view text;
    int answer;
};

// Rows are compared with the whole answer, so their order does not matter and "no problem" is not
// a denial. The array size must follow the number of rows.
constexpr std::array<Phrase, 23> kPhrases = {{
    {"just once", kAllowOnce},
    {"allow once", kAllowOnce},
    {"approve once", kAllowOnce},
    {"/approve once", kAllowOnce},
    {"approve", kAllowOnce},
    {"/approve", kAllowOnce},
    {"allow", kAllowOnce},
    {"run it", kAllowOnce},
    {"go ahead", kAllowOnce},
    {"/approve always", kAllowAlways},
    {"/approve all", kAllowAlways},
    {"/approve chat", kAllowAlways},
    {"/trust chat", kAllowAlways},
    {"approve always", kAllowAlways},
    {"approve all", kAllowAlways},
    {"approve chat", kAllowAlways},
    {"approve conversation", kAllowAlways},
    {"allow always", kAllowAlways},
    {"trust chat", kAllowAlways},
    {"/deny", kDeny},
    {"deny", kDeny},
    {"cancel", kDeny},
    {"no", kDeny},
}};

// `text` starts with `command` and the command ends there or at white space.
bool StartsWithCommand(std::string_view text, std::string_view command)
{
    // substr clamps to the end of a shorter text, so the comparison simply fails there.
    if (text.substr(0, command.size()) != command)
        return false;
    // The size test comes first because it guards the index after it. "/cd src" passes, "/cdrom"
    // does not.
    return text.size() == command.size() || IsAsciiWhitespace(text[command.size()]);
}

std::string From(std::string_view text, size_t offset)
{
    // Callers pass the command's size plus one, which lies beyond the end when nothing follows:
    // "/cd" has 3 bytes and the offset is 4. substr would throw std::out_of_range for that.
    return offset < text.size() ? std::string(text.substr(offset)) : std::string();
}

}  // namespace

int ParseApprovalInput(std::string_view text)
{
    const std::string normalized = NormalizeAnswer(text);
    for (const Phrase& phrase : kPhrases) {
        if (normalized == phrase.text)
            return phrase.answer;
    }
    return kNotAnAnswer;
}

ToolSlashCommand TryParseToolSlashCommand(std::string_view text)
{
    ToolSlashCommand result;
    if (text.empty() || text[0] != '/')
        return result;
    for (const ToolSlashRow& row : kToolSlashTable) {
        if (!StartsWithCommand(text, row.command))
            continue;
        result.matched = true;
        result.tool = std::string(row.tool);
        result.args = TrimAsciiWhitespace(From(text, row.command.size() + 1));
        return result;
    }
    return result;
}

TypedCommand RecognizeCommand(std::string_view text, bool has_attachments)
{
    TypedCommand command;
    if (has_attachments)
        return command;
    // Compared whole, so "/yay now" or even a trailing space leaves it an ordinary message.
    if (text == "/yay" || text == "/yay!") {
        command.kind = CommandKind::kFireworks;
        return command;
    }
    struct Simple {
        std::string_view word;
        CommandKind kind;
    };
    static constexpr Simple kSimple[] = {
        {"/cd", CommandKind::kCd},
        {"/agent_steps", CommandKind::kAgentSteps},
        {"/think", CommandKind::kThink},
        {"/bench", CommandKind::kBench},
    };
    for (const Simple& s : kSimple) {
        if (StartsWithCommand(text, s.word)) {
            command.kind = s.kind;
            // Only one white-space byte is dropped here, so "/cd  src" with two spaces gives "
            // src". ParseAgentStepsRequest and ParseThinkArgument trim for themselves.
            command.args = From(text, s.word.size() + 1);
            return command;
        }
    }
    if (ToolSlashCommand tool = TryParseToolSlashCommand(text); tool.matched) {
        command.kind = CommandKind::kToolSlash;
        command.tool = std::move(tool.tool);
        command.args = std::move(tool.args);
    }
    return command;
}

std::string_view WithoutLeadingWhitespace(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsAsciiWhitespace(text[i]))
        ++i;
    // The result points into the caller's buffer and must not outlive it; a text of white space
    // alone gives an empty view.
    return text.substr(i);
}

int64_t ParseAgentStepsRequest(std::string_view args)
{
    const std::string_view trimmed = TrimAsciiView(args);
    if (trimmed.empty())
        return 0;
    int64_t value = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9')
            return -1;
        // Growth stops once the value reaches 100001, so it never exceeds 1000009 and cannot
        // overflow. The loop still visits the remaining bytes, so a long number ending in a letter
        // is rejected.
        if (value < 100001)
            value = value * 10 + (c - '0');
    }
    // Zero is refused because 0 already means an empty argument to the caller.
    if (value == 0)
        return -1;
    return value >= 100001 ? 100000 : value;
}

int ParseThinkArgument(std::string_view args)
{
    const std::string word = vt_ascii::Lower(TrimAsciiView(args));
    if (word.empty())
        return -1;
    // These numbers are the settings that model_rules::ThinkingName turns back into words, so the
    // two lists must change together.
    static constexpr std::pair<std::string_view, int> kWords[] = {
        {"auto", 0}, {"on", 1}, {"off", 2}, {"low", 3}, {"medium", 4}, {"high", 5},
    };
    for (const auto& [name, setting] : kWords) {
        if (word == name)
            return setting;
    }
    return -2;
}

}  // namespace vt_input_parsers
