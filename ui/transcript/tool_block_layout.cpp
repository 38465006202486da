/*
 * Turns a tool block into the strings and yes/no answers its display needs, keeping no state
 * between calls. Summarize comes first for a command, because its `cut` flag is what BodyText
 * expects as `summaryCut` to decide whether the full command must be repeated. One chip test backs
 * both failure checks, and through IsFailure it also decides whether a block opens expanded.
 */
#include "ui/transcript/tool_block_layout.h"

#include "app/base/ascii_trim.h"
#include "app/base/text_convert.h"
#include "app/base/utf8_scrub.h"

namespace tool_block_layout {

namespace {

bool IsFailureChip(const std::string& chip)
{
    // `rfind` with position 0 tests only the prefix, so "exit 1" counts as failure and "exit 0"
    // does not. "denied" is absent here, so a refusal alone is no failure.
    return chip == "blocked" || chip == "cancelled" || chip == "timed out" || chip == "error" ||
           (chip.rfind("exit ", 0) == 0 && chip != "exit 0");
}

}  // namespace

Summary Summarize(const std::string& commandEcho)
{
    // A line break of either form is white space here; every other control shows as its escape.
    std::string echo = commandEcho;
    for (size_t at = echo.find("\r\n"); at != std::string::npos; at = echo.find("\r\n", at))
        echo.erase(at, 1);
    // Escaping must follow the CRLF pass and precede the collapsing below: a carriage return still
    // present here is a lone one and has to stay visible.
    const std::wstring wide = vt_utf::Utf8ToWide(vt_utf8::EscapeInvisible(echo));
    std::wstring out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        if (c == L'\r' || c == L'\n' || c == L'\t')
            c = L' ';
        // A run shrinks to one space, so "a \n\tb" gives "a b"; a single leading space survives.
        if (c == L' ' && !out.empty() && out.back() == L' ')
            continue;
        out.push_back(c);
    }
    Summary s;
    // Lengths count escapes as written out. 200 characters stay whole, while 201 become 196 plus
    // the ellipsis.
    if (out.size() > kSummaryMax) {
        out.resize(kSummaryCut);
        out.push_back(L'\u2026');
        s.cut = true;
    }
    s.text = wxString(out);
    return s;
}

// What a tool gave back, for showing: a file with Windows line ends reads as lines, not as a
// "\u000D" at the end of each. A card's text (what will run) keeps every carriage return
// visible, and so does a lone one in an output.
std::string OutputText(const ToolBlock& block)
{
    if (block.requires_approval || block.output.find("\r\n") == std::string::npos)
        return block.output;
    std::string out;
    out.reserve(block.output.size());
    // Only a '\r' directly before '\n' is dropped, so "a\r\r\n" keeps its first one.
    for (size_t i = 0; i < block.output.size(); ++i)
        if (block.output[i] != '\r' || i + 1 >= block.output.size() || block.output[i + 1] != '\n')
            out.push_back(block.output[i]);
    return out;
}

std::string BodyText(const ToolBlock& block, bool summaryCut)
{
    // The search compares raw text, before any escaping.
    if (!summaryCut || (block.requires_approval && block.output.find(block.command_echo) != std::string::npos))
        return vt_utf8::EscapeInvisible(OutputText(block));
    std::string body = "Full command:\n" + block.command_echo;
    if (!block.output.empty())
        body += "\n\nOutput:\n" + OutputText(block);
    // Escaped once, after joining; OutputText returns raw text.
    return vt_utf8::EscapeInvisible(body);
}

bool IsFailure(const ToolBlock& block)
{
    if (!block.error.empty())
        return true;
    for (const std::string& chip : block.chips)
        if (IsFailureChip(chip))
            return true;
    return false;
}

bool IsDenied(const ToolBlock& block)
{
    for (const std::string& chip : block.chips)
        if (chip == "denied")
            return true;
    return false;
}

bool IsStderrFailure(const std::vector<std::string>& chips)
{
    bool clean = false;
    for (const std::string& chip : chips) {
        if (IsFailureChip(chip))
            return true;
        if (chip == "exit 0")
            clean = true;
    }
    // No chips at all gives true, and "exit 0" followed by "blocked" does too.
    return !clean;
}

bool StartsExpanded(const ToolBlock& block, bool startExpanded)
{
    return startExpanded || block.requires_approval || IsFailure(block);
}

std::string Heading(const ToolBlock& block)
{
    // Chips alone make no heading.
    if (block.icon.empty() && block.title.empty())
        return {};
    std::string line;
    if (!block.icon.empty())
        line = block.icon + " ";
    line += block.title;
    for (const std::string& chip : block.chips)
        line += "  \xC2\xB7  " + chip;
    return vt_utf8::EscapeInvisible(line);
}

std::string ErrorText(const ToolBlock& block)
{
    return vt_utf8::EscapeInvisible(block.error);
}

std::string TrimTrailingSpace(const std::string& text)
{
    return std::string(TrimEndView(text, " \t\n\v\f\r"));
}

}  // namespace tool_block_layout
