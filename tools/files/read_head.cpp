// read_head: a preview of the first lines; no line longer than 2000 bytes is shown whole.
#include "tools/files/read_head.h"

#include <algorithm>
#include <cstring>

#include "app/base/utf8_scrub.h"
#include "tools/files/read_common.h"

namespace {

constexpr size_t kHeadBytes = 131072;
constexpr size_t kLongestLine = 2000;

// Appends one line (without its line feed); true when it had to be clamped.
bool AppendClamped(std::string& out, std::string_view line)
{
    // A line of exactly 2000 bytes still passes whole. The line feed isn't part of `line`, so it
    // doesn't count towards the limit.
    if (line.size() <= kLongestLine) {
        out += line;
        return false;
    }
    out += line.substr(0, vt_utf8::CharBoundaryPrefix(line, kLongestLine));
    out += " ...[line clamped: " + std::to_string(line.size()) +
           " bytes in this line; use read_range or grep for the rest]";
    return true;
}

}  // namespace

ReadResult ReadFileHead(const std::string& arg, const ToolContext& ctx, uint64_t line_count)
{
    // Taken before the open, so the elapsed chip covers path resolution and opening too.
    const auto start = ToolClock::now();
    ReadResult result;
    std::string path;
    read_detail::OpenedFile file;
    if (!read_detail::OpenForReading(arg, ctx, start, "File too large to preview: ", result, path, file))
        return result;

    const uint64_t size = file.Size();
    std::string text = file.ReadPrefix(static_cast<size_t>(std::min<uint64_t>(size, kHeadBytes)));
    // Must come before the binary check: ASCII letters in UTF-16 carry a NUL byte each ("A" is 41
    // 00), so unconverted text would end up as a hex preview.
    const bool utf16 = TranscodeUtf16BomToUtf8(text);
    // Only a file longer than the prefix can have its last character cut by it. Shorter files are
    // left as read.
    if (size > kHeadBytes)
        text.resize(vt_utf8::CompletePrefix(text));
    if (read_detail::LooksBinary(text)) {
        read_detail::ShowAsHex(result, size, text, start);
        return result;
    }

    // 0 becomes 40, and 9999 becomes 500.
    const uint64_t limit = line_count == 0 ? 40 : std::min<uint64_t>(line_count, 500);
    std::string out;
    // The 96 spare bytes per line hold the clamp note and the line feed. With 40 lines the reserve
    // is at most 40 * 2096 = 83840 bytes.
    out.reserve(std::min(text.size(), static_cast<size_t>(limit) * (kLongestLine + 96)));
    uint64_t shown = 0;
    bool clamped = false;
    size_t pos = 0;
    const std::string_view view(text);
    while (shown < limit && pos < view.size()) {
        const auto* feed = static_cast<const char*>(std::memchr(view.data() + pos, '\n', view.size() - pos));
        const size_t end = feed != nullptr ? static_cast<size_t>(feed - view.data()) : view.size();
        // The call stands first because `||` short-circuits: with `clamped` in front, every line
        // after the first clamped one would be dropped.
        clamped = AppendClamped(out, view.substr(pos, end - pos)) || clamped;
        ++shown;
        // The last line has no line feed. It counts as shown, and none is added to the output.
        if (feed == nullptr) {
            pos = view.size();
            break;
        }
        out += '\n';
        pos = end + 1;
    }
    bool bom = false;
    if (out.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        out.erase(0, 3);
        bom = true;
    }
    const std::string size_chip = VtHumanBytes(size, kToolByteStyle);
    // Both halves are needed: the first catches text past the prefix, the second lines past the
    // limit. A 40-line file read with limit 40 is complete, one with 41 lines is not. Clamping has
    // no say here.
    const bool complete = size <= kHeadBytes && pos >= view.size();
    if (!complete) {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
        out += "\n[... preview: showing first " + std::to_string(shown) + " line(s) of " + size_chip + " file ...]\n";
    }
    result.chips.push_back(size_chip);
    result.chips.push_back(VtCount(shown, "shown line", "shown lines"));
    result.chips.push_back("preview");
    if (!complete)
        result.chips.push_back("truncated");
    if (clamped)
        result.chips.push_back("long lines clamped");
    if (bom)
        result.chips.push_back("UTF-8 BOM");
    if (utf16)
        result.chips.push_back("UTF-16 shown as UTF-8");
    result.chips.push_back(VtElapsedChip(start));
    result.body = std::move(out);
    result.body_language = InferBodyLang(path);
    return result;
}
