#include "conversations/saved_tool_block.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <regex>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/base/ascii_case.h"
#include "app/base/text_lines.h"
#include "tools/core/tool_titles.h"
#include "app/base/ascii_trim.h"
#include "app/base/path_text.h"

namespace {

constexpr std::string_view kHeader = "[tool: ";

// The lines of `text` without their line feeds, each with one trailing carriage return
// removed; a final line without a line feed counts, a final line feed opens no further line.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    vt_lines::ForEachLine(text, [&](std::string_view line) { lines.push_back(line); });
    return lines;
}

constexpr const char* kOtherIcon = "\xF0\x9F\x9B\xA0";

// The icon and title the live card had: the built-in tool table's, else a generic icon and the
// stored name with a capital first letter.
void SetIconAndTitle(std::string_view kind, ToolBlock& block)
{
    std::string lower = vt_ascii::Lower(kind);
    if (lower == "powershell")
        lower = "shell";  // older files name the shell tool so
    if (const ToolTitle* row = FindToolTitle(lower)) {
        block.icon = row->icon;
        block.title = row->title;
        return;
    }
    block.icon = kOtherIcon;
    if (kind.empty()) {
        block.title = "Tool";
        return;
    }
    block.title = std::string(kind);
    block.title[0] = vt_ascii::Upper(block.title[0]);
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// A line that starts a section of the stored layout; the echo of a command ends before the
// blank line in front of the first one.
bool IsSectionLine(std::string_view line)
{
    std::string fence;
    std::string info;
    return IsFenceOpenLine(line, fence, info) || line == "[tool outcome]" || line == "[output]" ||
           line == "[error]" || line == "[artifacts]" || StartsWith(line, "[status:");
}

// A chip written in double quotes at `at` (a doubled quote inside stands for one), up to the comma
// after it or the end; false, with `at` untouched, when the text there is not one.
bool ReadQuotedChip(std::string_view rest, size_t& at, std::string& chip)
{
    if (at >= rest.size() || rest[at] != '"')
        return false;
    std::string text;
    for (size_t i = at + 1; i < rest.size(); ++i) {
        if (rest[i] != '"') {
            text += rest[i];
            continue;
        }
        if (i + 1 < rest.size() && rest[i + 1] == '"') {
            text += '"';
            ++i;
            continue;
        }
        size_t next = i + 1;
        while (next < rest.size() && IsCSpace(rest[next]))
            ++next;
        if (next < rest.size() && rest[next] != ',')
            return false;
        chip = std::move(text);
        at = next + 1;
        return true;
    }
    return false;
}

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Older files split a due date ("Wednesday, December 16, 2026 at 01:09 AM") at its commas: the
// three pieces are one chip again.
void JoinSplitDates(std::vector<std::string>& chips)
{
    static const std::regex monthDay(
        "(January|February|March|April|May|June|July|August|September|October|November|December) [0-9]{1,2}");
    static const std::regex yearTime("[0-9]{4} at [0-9]{1,2}:[0-9]{2} (AM|PM)");
    for (size_t i = 0; i + 2 < chips.size(); ++i) {
        if (IsOneOf(chips[i], {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) &&
            std::regex_match(chips[i + 1], monthDay) && std::regex_match(chips[i + 2], yearTime)) {
            chips[i] += ", " + chips[i + 1] + ", " + chips[i + 2];
            chips.erase(chips.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        chips.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        }
    }
}

std::vector<std::string> ParseChips(std::string_view line)
{
    std::string_view rest = line.substr(8);
    const size_t close = rest.rfind(']');
    if (close != std::string_view::npos)
        rest = rest.substr(0, close);
    rest = TrimCSpaceView(rest);
    std::vector<std::string> chips;
    bool quoted = false;
    size_t start = 0;
    while (start <= rest.size()) {
        while (start < rest.size() && IsCSpace(rest[start]))
            ++start;
        std::string chip;
        if (ReadQuotedChip(rest, start, chip)) {
            chips.push_back(std::move(chip));
            quoted = true;
            continue;
        }
        size_t comma = rest.find(',', start);
        if (comma == std::string_view::npos)
            comma = rest.size();
        const std::string_view piece = TrimCSpaceView(rest.substr(start, comma - start));
        if (!piece.empty())
            chips.emplace_back(piece);
        start = comma + 1;
    }
    if (!quoted)
        JoinSplitDates(chips);
    return chips;
}

// One artifact line as a presented file; false for text that is not a JSON object, a value that
// does not convert, or a file without a disk path.
bool ParseArtifact(std::string_view line, PresentedFile& file)
{
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(std::string(line));
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object)
            return false;
        auto text = [&](const char* key) {
            const Poco::Dynamic::Var v = object->get(key);
            return v.isEmpty() ? std::string() : v.convert<std::string>();
        };
        file.display_name = text("display_name");
        file.language = text("language");
        file.disk_path = text("disk_path");
        const Poco::Dynamic::Var size = object->get("size_bytes");
        file.size_bytes = size.isEmpty() ? 0 : size.convert<uint64_t>();
        const Poco::Dynamic::Var lines = object->get("line_count");
        file.line_count = lines.isEmpty() ? 0 : lines.convert<int32_t>();
    } catch (...) {
        return false;
    }
    if (file.disk_path.empty())
        return false;
    if (file.display_name.empty()) {
        file.display_name = vt_path::FileName(file.disk_path);
    }
    return true;
}

// Appends lines[i + 1 ...] up to the closing `fence` (or the end) to `out`, each with a line
// feed; returns the index of the closing line (or the line count).
size_t AppendFencedBody(const std::vector<std::string_view>& lines, size_t i, const std::string& fence,
                        std::string& out)
{
    for (++i; i < lines.size() && lines[i] != fence; ++i) {
        out += lines[i];
        out += '\n';
    }
    return i;
}

}  // namespace

bool IsFenceOpenLine(std::string_view line, std::string& fence, std::string& info)
{
    size_t ticks = 0;
    while (ticks < line.size() && line[ticks] == '`')
        ++ticks;
    if (ticks < 3)
        return false;
    fence.assign(ticks, '`');
    info = std::string(TrimCSpaceView(line.substr(ticks)));
    return true;
}

bool ParseSavedToolBlock(std::string_view text, ToolBlock& block)
{
    if (!StartsWith(text, kHeader))
        return false;
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.size() < 2)
        return false;
    const std::string_view header = lines[0];
    if (header.size() < kHeader.size() + 1 || header.back() != ']')
        return false;
    const std::string_view kind = header.substr(kHeader.size(), header.size() - kHeader.size() - 1);

    block = ToolBlock{};
    SetIconAndTitle(kind, block);

    // The command echo runs from line 2 to the blank line that precedes the first section; an
    // echo of several lines (a heredoc, a script) is kept whole, joined with line feeds.
    size_t body = 2;
    for (size_t i = 2; i + 1 < lines.size(); ++i) {
        if (lines[i].empty() && IsSectionLine(lines[i + 1])) {
            body = i;
            break;
        }
    }
    const std::string_view first = lines[1];
    block.command_echo = std::string(first.size() >= 2 && StartsWith(first, "> ") ? first.substr(2) : first);
    for (size_t i = 2; i < body; ++i) {
        block.command_echo += '\n';
        block.command_echo += lines[i];
    }

    bool artifacts = false;
    std::string fence;
    std::string info;
    for (size_t i = body; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (StartsWith(line, "[status:")) {
            block.chips = ParseChips(line);
            artifacts = false;
        } else if (line == "[artifacts]") {
            artifacts = true;
        } else if (artifacts) {
            const std::string_view trimmed = TrimCSpaceView(line);
            PresentedFile file;
            if (!trimmed.empty() && ParseArtifact(trimmed, file))
                block.presented_files.push_back(std::move(file));
        } else if (line == "[error]") {
            if (i + 1 < lines.size()) {
                ++i;
                if (IsFenceOpenLine(lines[i], fence, info))
                    i = AppendFencedBody(lines, i, fence, block.error);
            }
        } else if (IsFenceOpenLine(line, fence, info)) {
            if (block.output_language.empty())
                block.output_language = info;
            i = AppendFencedBody(lines, i, fence, block.output);
        }
    }
    return true;
}
