// The text side of edit: line-ending views, occurrence counting, markers and the diff preview.
#include <algorithm>

#include "tools/files/edit.h"

namespace tool_edit {
namespace {

// Returns views into `block`, which must outlive them. A final line break ends the last line and
// does not open another: "a\n" gives one line, "\n" gives one blank line, and an empty block gives
// none.
std::vector<std::string_view> SplitLines(std::string_view block)
{
    std::vector<std::string_view> lines;
    if (block.empty())
        return lines;
    size_t start = 0;
    while (true) {
        const size_t feed = block.find('\n', start);
        if (feed == std::string_view::npos) {
            lines.push_back(block.substr(start));
            break;
        }
        lines.push_back(block.substr(start, feed - start));
        start = feed + 1;
    }
    if (lines.size() > 1 && lines.back().empty())
        lines.pop_back();
    return lines;
}

// With `shorten` set, a list of more than 20 lines keeps its first and last 10. For 25 lines the
// note in the middle says 5 were omitted, and it carries the same prefix as the rest.
void AppendLines(std::string& out, char prefix, const std::vector<std::string_view>& lines, bool shorten)
{
    const auto put = [&](std::string_view line) {
        out += prefix;
        out.append(line);
        out += '\n';
    };
    if (!shorten || lines.size() <= 20) {
        for (std::string_view line : lines)
            put(line);
        return;
    }
    for (size_t i = 0; i < 10; ++i)
        put(lines[i]);
    put("[... " + std::to_string(lines.size() - 20) + " more lines omitted ...]");
    for (size_t i = lines.size() - 10; i < lines.size(); ++i)
        put(lines[i]);
}

}  // namespace

std::string ToLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Just the CR is skipped; the next pass appends its LF. In "\r\r\n" the first CR is not
        // followed by LF and stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        out += text[i];
    }
    return out;
}

std::string ToLfWithMap(std::string_view bytes, std::vector<uint64_t>& map)
{
    std::string out;
    out.reserve(bytes.size());
    map.clear();
    map.reserve(bytes.size() + 1);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The pair is consumed in one step, so its single LF maps to the offset of the CR. A span
        // that starts at this line break then includes the CR.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += '\n';
            map.push_back(i);
            ++i;
            continue;
        }
        out += bytes[i];
        map.push_back(i);
    }
    // Lets the end of a match be looked up even when it is the end of the text.
    map.push_back(bytes.size());
    return out;
}

// Expects LF text: a CR LF already present would come out with two CRs.
std::string ToCrlf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

int CountOccurrences(std::string_view haystack, std::string_view needle)
{
    if (needle.empty())
        return 0;
    int count = 0;
    // The search resumes one byte after the last hit and not after its end, which is what finds
    // overlaps.
    for (size_t at = haystack.find(needle); at != std::string_view::npos && count < kMaxCounted;
         at = haystack.find(needle, at + 1))
        ++count;
    return count;
}

std::vector<int> LinesOfOccurrences(std::string_view haystack, std::string_view needle)
{
    std::vector<int> lines;
    if (needle.empty())
        return lines;
    size_t counted_to = 0;
    int line = 1;
    for (size_t at = haystack.find(needle); at != std::string_view::npos && lines.size() < kMaxCounted;
         at = haystack.find(needle, at + 1)) {
        // Counts just the breaks since the previous hit and adds them to the running line number,
        // so the text is not rescanned from the start for each hit.
        line += static_cast<int>(std::count(haystack.begin() + counted_to, haystack.begin() + at, '\n'));
        counted_to = at;
        lines.push_back(line);
    }
    return lines;
}

size_t FindOnOwnLine(std::string_view text, std::string_view marker, size_t from)
{
    for (size_t at = text.find(marker, from); at != std::string_view::npos; at = text.find(marker, at + 1)) {
        const size_t end = at + marker.size();
        // The start and end of the text count as line borders, so a marker on the last line needs
        // no break after it. A hit inside a longer line is passed over and the search goes on.
        if ((at == 0 || text[at - 1] == '\n') && (end == text.size() || text[end] == '\n'))
            return at;
    }
    return std::string_view::npos;
}

// Looks for evidence in order of closeness: breaks inside the replaced span, then the next one
// after it, then the last one before it. A text without any line break gets LF.
bool LocalLineEnding(std::string_view bytes, size_t start, size_t end)
{
    const auto after_cr = [&](size_t feed) { return feed > 0 && bytes[feed - 1] == '\r'; };
    size_t feeds = 0;
    size_t crlf = 0;
    for (size_t i = start; i < end; ++i) {
        if (bytes[i] == '\n') {
            ++feeds;
            crlf += after_cr(i) ? 1 : 0;
        }
    }
    // The majority decides and a tie goes to CR LF: with two breaks, one of them CR LF, 2 * 1 >= 2
    // holds.
    if (feeds > 0)
        return 2 * crlf >= feeds;
    const size_t next = bytes.find('\n', end);
    if (next != std::string_view::npos)
        return after_cr(next);
    // At offset 0 there is nothing before the span, and `start - 1` would wrap.
    const size_t previous = start == 0 ? std::string_view::npos : bytes.rfind('\n', start - 1);
    if (previous != std::string_view::npos)
        return after_cr(previous);
    return false;
}

// Widens the replaced span to whole lines, so that the preview shows complete lines even when part
// of one changed. For "a\nb\nc\n" with "b" at 2 replaced by "x", the region is 2 to 3, and the
// output is " a", "-b", "+x", " c" with both counts at 1.
std::string MakeDiff(std::string_view text, size_t start, size_t old_length, std::string_view replacement,
                     int& removed, int& added)
{
    const size_t npos = std::string_view::npos;
    const size_t end = start + old_length;
    const size_t line_start = start == 0 ? 0 : (text.rfind('\n', start - 1) == npos ? 0 : text.rfind('\n', start - 1) + 1);
    size_t region_end = 0;
    bool trailing_break = false;
    // When the old and new texts both end in a line break, the region stops there and the
    // following line is left as context. If the new text lacks the break, the next line is pulled
    // in: replacing "b\n" by "x" in "a\nb\nc\n" removes "b" and "c" and adds "xc".
    if (end > 0 && text[end - 1] == '\n' && (replacement.empty() || replacement.back() == '\n')) {
        region_end = end;
    } else {
        const size_t feed = text.find('\n', end);
        trailing_break = feed != npos;
        region_end = trailing_break ? feed : text.size();
    }
    const std::string_view removed_block = text.substr(line_start, region_end - line_start);
    // The unchanged start and end of the affected lines are put around the new text, so the added
    // lines read as they will in the file.
    std::string added_block(text.substr(line_start, start - line_start));
    added_block.append(replacement);
    added_block.append(text.substr(end, region_end - end));

    std::vector<std::string_view> before;
    if (line_start > 1) {
        const size_t block_end = line_start - 1;
        size_t cursor = block_end;
        size_t block_start = 0;
        // Steps back over at most three line breaks from the one that ends the preceding line, and
        // settles for the start of the text if there are fewer.
        for (int i = 0; i < 3; ++i) {
            const size_t feed = cursor == 0 ? npos : text.rfind('\n', cursor - 1);
            if (feed == npos) {
                block_start = 0;
                break;
            }
            block_start = feed + 1;
            cursor = feed;
        }
        before = SplitLines(text.substr(block_start, block_end - block_start));
    }
    std::vector<std::string_view> after;
    // With `trailing_break` the region ends on the LF itself, which has to be skipped; otherwise
    // it already ends where the context begins.
    const size_t after_start = trailing_break ? region_end + 1 : region_end;
    if (after_start < text.size()) {
        size_t after_end = text.size();
        size_t pos = after_start;
        for (int i = 0; i < 3; ++i) {
            const size_t feed = text.find('\n', pos);
            if (feed == npos) {
                after_end = text.size();
                break;
            }
            after_end = feed + 1;
            pos = feed + 1;
        }
        after = SplitLines(text.substr(after_start, after_end - after_start));
    }
    const std::vector<std::string_view> removed_lines = SplitLines(removed_block);
    const std::vector<std::string_view> added_lines = SplitLines(added_block);
    // Counted before AppendLines shortens long blocks, so the numbers cover omitted lines too.
    removed = static_cast<int>(removed_lines.size());
    added = static_cast<int>(added_lines.size());
    std::string out;
    AppendLines(out, ' ', before, false);
    AppendLines(out, '-', removed_lines, true);
    AppendLines(out, '+', added_lines, true);
    AppendLines(out, ' ', after, false);
    return out;
}

}  // namespace tool_edit
