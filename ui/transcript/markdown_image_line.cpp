/*
 * Recognises lines made only of Markdown images and turns each written target into a path or
 * address. Parse walks the line image by image: FindTargetEnd locates the closing parenthesis, and
 * CleanTarget strips the wrapping and passes percent escapes to PercentDecode. One malformed piece
 * rejects the whole line, so the result holds all of its images or none.
 */
#include "ui/transcript/markdown_image_line.h"

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace markdown_image_line {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The ")" that ends the target starting at `from`: one followed, after spaces and tabs, by the
// end of the line or by "![".
size_t FindTargetEnd(std::string_view line, size_t from)
{
    // In "![a](x(1).png)" the first ")" is followed by ".png" and passed over, so the last one
    // ends the target.
    for (size_t p = line.find(')', from); p != std::string_view::npos; p = line.find(')', p + 1)) {
        size_t q = p + 1;
        while (q < line.size() && IsBlank(line[q])) ++q;
        if (q == line.size() || line.substr(q).starts_with("![")) return p;
    }
    return std::string_view::npos;
}

}  // namespace

bool Parse(std::string_view line, std::vector<ImageRef>& out)
{
    out.clear();
    line = TrimAsciiView(line);
    // The shortest shape, "![]()", has 5 characters; its empty target then rejects it in the loop.
    if (line.size() < 5 || !line.starts_with("![")) return false;
    size_t p = 0;
    while (p < line.size()) {
        if (!line.substr(p).starts_with("![")) break;
        size_t mid = line.find("](", p + 2);
        if (mid == std::string_view::npos) break;
        std::string_view alt = line.substr(p + 2, mid - p - 2);
        if (alt.find('\n') != std::string_view::npos) break;
        size_t close = FindTargetEnd(line, mid + 2);
        if (close == std::string_view::npos) break;
        std::string target = CleanTarget(line.substr(mid + 2, close - mid - 2));
        if (target.empty()) break;
        out.push_back({std::string(TrimAsciiView(alt)), std::move(target)});
        p = close + 1;
        while (p < line.size() && IsBlank(line[p])) ++p;
    }
    // Each break above leaves p short of the end, which is how a malformed piece is noticed here.
    if (p < line.size() || out.empty()) {
        out.clear();
        return false;
    }
    return true;
}

bool IsRemoteOrInline(std::string_view target)
{
    return vt_ascii::StartsWithNoCase(target, "http://") ||
           vt_ascii::StartsWithNoCase(target, "https://") ||
           vt_ascii::StartsWithNoCase(target, "data:") ||
           vt_ascii::StartsWithNoCase(target, "ftp://");
}

std::string CleanTarget(std::string_view raw)
{
    std::string_view s = TrimAsciiView(raw);
    size_t gt = s.find('>');
    // The bracketed form ends at the first ">", so a title after it is dropped.
    if (s.size() > 1 && s.front() == '<' && gt != std::string_view::npos) {
        s = s.substr(1, gt - 1);
    } else if (s.size() > 2 && (s.back() == '"' || s.back() == '\'')) {
        size_t open = s.substr(0, s.size() - 1).rfind(s.back());
        // Without a blank before it the quote belongs to the name; a.png "Cat" becomes a.png.
        if (open != std::string_view::npos && open > 0 && IsBlank(s[open - 1])) {
            s = TrimAsciiView(s.substr(0, open));
        }
    }
    s = TrimAsciiView(s);
    if (vt_ascii::StartsWithNoCase(s, "file://")) s.remove_prefix(7);
    if (s.find('%') != std::string_view::npos) return PercentDecode(s);
    return std::string(s);
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int hi = 0;
        int lo = 0;
        // "%20" gives 2 * 16 + 0 = 32, a space. Decoded bytes are not read again, so "%2541"
        // becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && (hi = HexValue(text[i + 1])) >= 0 &&
            (lo = HexValue(text[i + 2])) >= 0) {
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace markdown_image_line
