// SKILL.md frontmatter: finding the block, reading one field (plain, quoted, block scalars and
// more-indented continuation lines joined into one line), rewriting the name and completing a
// block that lacks one, and the crash-safe write of the result.
#include "projects/skill_frontmatter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/utf8_scrub.h"
#include "conversation/tool_staged_write.h"
#include "tools/core/tool_approval.h"
#include "app/base/ascii_trim.h"

namespace {


// Only this much of a SKILL.md is read for its name and description. A block whose closing line
// lies beyond it counts as not found, so both fields then come back empty.
constexpr std::size_t kHeadBytes = 8192;
constexpr std::size_t kNameCap = 128;
constexpr std::size_t kDescriptionCap = 400;
constexpr const char* kDefaultDescription =
    "Reusable Vantorell Skill. Read this SKILL.md and follow its steps when the user asks to run it.";

// Byte offsets of the lines between the two fences, as a half-open range. For "---\nname:
// a\n---\n" content_start is 4 and content_end is 12, the first dash of the closing fence. An
// empty block has both offsets equal.
struct Block {
    bool found = false;
    std::size_t content_start = 0;
    std::size_t content_end = 0;
};

// "---" at `pos` followed by the end, a line feed, or a carriage return and a line feed.
bool IsFenceLine(const std::string& text, std::size_t pos)
{
    // `pos` may equal the text size, where the comparison simply fails, but must not exceed it,
    // because compare() throws on a start past the end.
    if (text.compare(pos, 3, "---") != 0)
        return false;
    const std::size_t after = pos + 3;
    // Nothing else may follow the dashes, so "----" and "--- x" are ordinary lines.
    return after == text.size() || text[after] == '\n' ||
           (text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n');
}

std::size_t AfterBom(const std::string& text)
{
    // A UTF-8 byte order mark may stand before the opening fence. The result is an offset into the
    // unchanged text, so positions found from it can be used for inserts and replacements
    // directly.
    return text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

Block VtFindFrontmatterBlock(const std::string& text)
{
    Block block;
    const std::size_t open = AfterBom(text);
    if (!IsFenceLine(text, open))
        return block;
    const std::size_t lf = text.find('\n', open);
    if (lf == std::string::npos)
        return block;
    // When the text ends in a line feed, `line` reaches text.size(). The fence test is still valid
    // there and fails, and the search for another line feed then ends the loop.
    for (std::size_t line = lf + 1; line <= text.size();) {
        if (IsFenceLine(text, line)) {
            block = {true, lf + 1, line};
            return block;
        }
        const std::size_t next = text.find('\n', line);
        if (next == std::string::npos)
            break;
        line = next + 1;
    }
    return block;
}

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a", "b" and a last empty
// line, and empty text gives one empty line, so the result is never empty.
std::vector<std::string_view> SplitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t lf = text.find('\n', start);
        std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        start = lf + 1;
    }
    return lines;
}

// Counts leading bytes, so a tab weighs the same as one space when two lines are compared.
std::size_t Indent(std::string_view line)
{
    std::size_t n = 0;
    while (n < line.size() && (line[n] == ' ' || line[n] == '\t'))
        ++n;
    return n;
}

// A cap of 0 means no limit. The dots come on top of the cap, so a value cut at 400 bytes can be
// 403 bytes long. Cutting at a character boundary keeps a multi-byte character from being split.
std::string CapAtCharacter(std::string value, std::size_t cap)
{
    if (cap == 0 || value.size() <= cap)
        return value;
    value.resize(vt_utf8::CharBoundaryPrefix(value, cap));
    return value + "...";
}

// Removes one matching pair of quotes. The size check keeps a lone quote character from being
// taken as both its own opening and closing quote.
bool StripOuterQuotes(std::string& value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
        return true;
    }
    return false;
}

// A block-scalar header ("|", ">-", "|2 # note"): the value starts on the next lines.
bool IsBlockScalarHeader(std::string_view value)
{
    if (value.empty() || (value[0] != '|' && value[0] != '>'))
        return false;
    // Skips the chomping signs and indentation digits. In "|2 # note" the scan stops at the space
    // and the rest starts with "#", so it is a header. ">- text" has other text after the space
    // and stays a plain value.
    std::size_t i = 1;
    while (i < value.size() && (value[i] == '+' || value[i] == '-' || (value[i] >= '0' && value[i] <= '9')))
        ++i;
    if (i == value.size())
        return true;
    if (value[i] != ' ' && value[i] != '\t')
        return false;
    const std::string rest = TrimAsciiWhitespace(value.substr(i));
    return rest.empty() || rest[0] == '#';
}

// Turns say "hi" into "say \"hi\"". Line feeds are passed through as they are, so the caller
// supplies one-line text, as VtSynthesizeSkillDescription does.
std::string VtYamlQuote(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string VtSynthesizeSkillDescription(const std::string& body)
{
    for (std::string_view line : SplitLines(body)) {
        const std::string trimmed = TrimAsciiWhitespace(line);
        // Passes over headings, list items, rules such as "---" and lines that open with an
        // asterisk, so that the first plain sentence becomes the description. If no such line
        // exists, the default text is used.
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '-' || trimmed[0] == '*')
            continue;
        return CapAtCharacter(CollapseAsciiWhitespace(trimmed), kDescriptionCap);
    }
    return kDefaultDescription;
}

std::string VtReadFileHead(const std::string& path, std::size_t limit)
{
    if (path.empty())
        return {};
    // Non-blocking open: a FIFO or device named like a note must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    std::string head;
    struct stat st {};
    // The type is checked on the open descriptor, so the check and the reads concern the same file
    // even if the path is changed in between.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        head.resize(limit);
        std::size_t got = 0;
        while (got < limit) {
            const ssize_t n = ::read(fd, head.data() + got, limit - got);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file and a read error both stop the loop, and the bytes read so far are kept.
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        head.resize(got);
    }
    ::close(fd);
    return head;
}

// A "key:" line of a frontmatter block being closed: ASCII letters, digits, "_" or "-", then ":".
bool IsKeyLine(std::string_view line)
{
    // The key must start in the first column and touch its colon: "name: x" passes, while " name:
    // x" and "my key: x" do not.
    std::size_t i = 0;
    auto key_byte = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    };
    while (i < line.size() && key_byte(line[i]))
        ++i;
    return i > 0 && i < line.size() && line[i] == ':';
}

// Closes an opened block that has no closing line: the "---" goes before the first line that is
// neither a key line nor an indented continuation.
std::string CloseOpenBlock(std::string text)
{
    // Expects text that starts with an opening fence. If that line is the whole text and has no
    // line feed, the scan is skipped and the code at the end produces "---\n---\n".
    const std::size_t lf = text.find('\n', AfterBom(text));
    std::size_t line = lf == std::string::npos ? text.size() : lf + 1;
    while (line < text.size()) {
        const std::size_t next = text.find('\n', line);
        std::string_view content(text.data() + line, (next == std::string::npos ? text.size() : next) - line);
        if (!content.empty() && content.back() == '\r')
            content.remove_suffix(1);
        const bool continuation = !content.empty() && (content[0] == ' ' || content[0] == '\t') &&
                                  !TrimAsciiWhitespace(content).empty();
        // A blank line ends the block too. In "---\nname: a\n\nBody" the empty line at offset 12
        // stops the scan, and the closing fence is inserted there, ahead of the blank line and the
        // body.
        if (!IsKeyLine(content) && !continuation) {
            text.insert(line, "---\n");
            return text;
        }
        if (next == std::string::npos)
            break;
        line = next + 1;
    }
    if (text.empty() || text.back() != '\n')
        text += '\n';
    return text + "---\n";
}

}  // namespace

std::string VtReadFrontmatterFieldFromText(const std::string& text, const std::string& key, std::size_t cap)
{
    const Block block = VtFindFrontmatterBlock(text);
    if (!block.found)
        return {};
    const std::vector<std::string_view> lines = SplitLines(
        std::string_view(text).substr(block.content_start, block.content_end - block.content_start));
    const std::string prefix = key + ":";
    // Lines are trimmed and lowercased before the comparison, so "Name:" matches the key "name".
    // The colon in the prefix keeps "names:" from matching. The first matching line wins.
    std::size_t at = 0;
    while (at < lines.size() && vt_ascii::Lower(TrimAsciiWhitespace(lines[at])).compare(0, prefix.size(), prefix) != 0)
        ++at;
    if (at == lines.size())
        return {};
    const std::size_t key_indent = Indent(lines[at]);
    std::string value = TrimAsciiWhitespace(std::string_view(TrimAsciiWhitespace(lines[at])).substr(prefix.size()));
    bool continues = true;
    // After a header such as ">-" the value comes wholly from the lines below. A value that opens
    // with a quote is taken from its own line only.
    if (IsBlockScalarHeader(value))
        value.clear();
    else if (!value.empty() && (value[0] == '"' || value[0] == '\''))
        continues = false;
    for (std::size_t i = at + 1; continues && i < lines.size(); ++i) {
        const std::string piece = TrimAsciiWhitespace(lines[i]);
        if (piece.empty())
            continue;
        // Blank lines were skipped above and do not end the value; a line indented no deeper than
        // the key does. "description: >-", "  One", "  two", "name: x" gives "One two".
        if (Indent(lines[i]) <= key_indent)
            break;
        if (!value.empty())
            value += ' ';
        value += piece;
    }
    StripOuterQuotes(value);
    return CapAtCharacter(CollapseAsciiWhitespace(value), cap);
}

std::string VtReadSkillFrontmatterDescription(const std::string& path, std::size_t cap)
{
    return VtReadFrontmatterFieldFromText(VtReadFileHead(path, kHeadBytes), "description", cap);
}

std::string VtReadSkillFrontmatterName(const std::string& path)
{
    return VtReadFrontmatterFieldFromText(VtReadFileHead(path, kHeadBytes), "name", kNameCap);
}

std::string VtRewriteSkillFrontmatterName(const std::string& text, const std::string& name)
{
    const Block block = VtFindFrontmatterBlock(text);
    if (name.empty() || !block.found)
        return text;
    for (std::size_t line = block.content_start; line < block.content_end;) {
        std::size_t end = text.find('\n', line);
        // Keeps the line inside the block, so that the closing fence and the body can never be
        // edited.
        if (end == std::string::npos || end > block.content_end)
            end = block.content_end;
        std::size_t content_end = end;
        // The carriage return is left out of the replaced range, so a line ending in CR LF keeps
        // that ending.
        const bool has_cr = content_end > line && text[content_end - 1] == '\r';
        if (has_cr)
            --content_end;
        const std::string trimmed = TrimAsciiWhitespace(std::string_view(text).substr(line, content_end - line));
        if (vt_ascii::Lower(trimmed).compare(0, 5, "name:") == 0) {
            std::string current = TrimAsciiWhitespace(std::string_view(trimmed).substr(5));
            StripOuterQuotes(current);
            // Quotes are ignored in this comparison. A file that already holds the name comes back
            // byte for byte, which lets ImportSkillFolder skip the write.
            if (current == name)
                return text;
            std::string out = text;
            out.replace(line, content_end - line, "name: " + name);
            return out;
        }
        line = end + 1;
    }
    std::string out = text;
    out.insert(block.content_start, "name: " + name + "\n");
    return out;
}

std::string VtEnsureSkillFrontmatter(const std::string& text, const std::string& name)
{
    const std::string use = name.empty() ? std::string("skill") : name;
    // Without an opening fence a whole new block goes in front, and the original text follows it
    // unchanged.
    if (!IsFenceLine(text, AfterBom(text))) {
        return "---\nname: " + use + "\ndescription: " + VtYamlQuote(VtSynthesizeSkillDescription(text)) +
               "\n---\n\n" + text;
    }
    std::string out = text;
    Block block = VtFindFrontmatterBlock(out);
    if (!block.found) {
        out = CloseOpenBlock(std::move(out));
        block = VtFindFrontmatterBlock(out);
        if (!block.found)
            return out;
    }
    if (VtReadFrontmatterFieldFromText(out, "description", 0).empty()) {
        const std::size_t lf = out.find('\n', block.content_end);
        const std::string body = lf == std::string::npos ? std::string() : out.substr(lf + 1);
        // Both inserts go in at content_start, which stays valid because nothing before it moves.
        // The name is inserted second and so ends up above the description. content_end is out of
        // date after the first insert and must not be used below.
        out.insert(block.content_start,
                   "description: " + VtYamlQuote(VtSynthesizeSkillDescription(body)) + "\n");
    }
    if (VtReadFrontmatterFieldFromText(out, "name", 0).empty())
        out.insert(block.content_start, "name: " + use + "\n");
    return out;
}

bool VtWriteUtf8TextFile(const std::string& path, const std::string& text)
{
    if (path.empty())
        return false;
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent to create. The error code keeps the call from throwing, and
    // the result of this function comes from the write alone.
    if (!parent.empty())
        std::filesystem::create_directories(parent, ec);
    return tool_staged_write::AtomicReplaceFile(path, text, true);
}
