/*
 * Reads the transcript's Markdown and works out how code boxes are filled, without drawing
 * anything. The line tests classify one line each, ScanInline splits text into styled spans, and
 * the fence functions reduce an opening fence to a language and a file name. The remaining
 * functions compute box widths, title padding and the places where long lines break. No call
 * depends on an earlier one. Spans and code rows are views into the caller's text, which must
 * outlive them.
 */
#include "ui/transcript/markdown_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"

namespace vt_markdown {
namespace {

// Markdown's blanks are space and tab.
constexpr bool IsBlank(char c) { return IsSpaceOrTab(c); }

size_t LeadingBlanks(std::string_view line)
{
    // For a line of blanks only this is the line's size, which substr still accepts as a start.
    size_t n = 0;
    while (n < line.size() && IsBlank(line[n])) ++n;
    return n;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiAlnum(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsWordChar(char c) { return IsAsciiAlnum(c) || c == '-' || c == '.'; }

std::string_view StripMatchingQuotes(std::string_view s)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front()) {
        return s.substr(1, s.size() - 2);
    }
    return s;
}

// Finds a marker at or after a position, remembering the last answer: the scan of one line asks
// with ever larger starts, so every byte is searched at most once per marker.
class MarkerFinder {
public:
    MarkerFinder(std::string_view text, std::string_view marker) : text_(text), marker_(marker) {}

    size_t Find(size_t from)
    {
        // If a search from 0 found 10, starts 0 to 10 share that answer, while 11 searches again.
        // A marker not found stays not found for every later start. A smaller start is searched
        // anew.
        if (searched_ && from >= lastFrom_ && (last_ == std::string_view::npos || last_ >= from)) {
            return last_;
        }
        searched_ = true;
        lastFrom_ = from;
        last_ = from > text_.size() ? std::string_view::npos : text_.find(marker_, from);
        return last_;
    }

private:
    std::string_view text_;
    std::string_view marker_;
    bool searched_ = false;
    size_t lastFrom_ = 0;
    size_t last_ = 0;
};

}  // namespace

bool IsHorizontalRule(std::string_view line)
{
    char mark = 0;
    size_t count = 0;
    for (char c : line) {
        if (IsBlank(c)) continue;
        // The first character that is not blank fixes the mark, so "- - -" is a rule and "- * -"
        // is not.
        if (count == 0) {
            if (c != '-' && c != '*' && c != '_') return false;
            mark = c;
        } else if (c != mark) {
            return false;
        }
        ++count;
    }
    return count >= 3;
}

int GetHeadingLevel(std::string_view line)
{
    size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    // "## a" gives 2; "##" alone and "##a" give 0, as the space is required.
    if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
    return static_cast<int>(n);
}

bool IsBulletItem(std::string_view line, ListItem& item)
{
    size_t n = LeadingBlanks(line);
    // The space after the marker keeps "**bold**" from being a bullet. "- " with no text passes,
    // with textStart at the line's end.
    if (n + 1 >= line.size() || (line[n] != '-' && line[n] != '*') || line[n + 1] != ' ') {
        return false;
    }
    item = {n, n, n + 2};
    return true;
}

bool IsNumberedItem(std::string_view line, ListItem& item)
{
    size_t n = LeadingBlanks(line);
    size_t p = n;
    while (p < line.size() && IsDigit(line[p])) ++p;
    // For "12. a" p stops at 2, on the dot, and the text starts at 4.
    if (p == n || p + 1 >= line.size() || line[p] != '.' || line[p + 1] != ' ') return false;
    item = {n, n, p + 2};
    return true;
}

std::vector<InlineSpan> ScanInline(std::string_view text)
{
    std::vector<InlineSpan> spans;
    // Everything before plainStart has been emitted. i runs ahead of it over characters that stay
    // plain, so a marker without a partner joins the surrounding plain span.
    size_t plainStart = 0;
    // Plain text up to the opening marker at `marker`, then the styled text start..end.
    auto emit = [&](size_t marker, size_t start, size_t end, SpanStyle style) {
        if (plainStart < marker) spans.push_back({SpanStyle::Plain, text.substr(plainStart, marker - plainStart)});
        // The markers are consumed even when nothing stands between them: "a``b" gives the two
        // plain spans "a" and "b".
        if (end > start) spans.push_back({style, text.substr(start, end - start)});
    };
    std::array<MarkerFinder, 7> finders{
        MarkerFinder(text, "`"),  MarkerFinder(text, "*"),   MarkerFinder(text, "**"),
        MarkerFinder(text, "***"), MarkerFinder(text, "_"),  MarkerFinder(text, "__"),
        MarkerFinder(text, "___")};
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '`') {
            size_t close = finders[0].Find(i + 1);
            if (close == std::string_view::npos) {
                ++i;
                continue;
            }
            // The span runs to the next backquote and i jumps past it, so stars and underscores
            // inside code are not read as emphasis.
            emit(i, i + 1, close, SpanStyle::Code);
            plainStart = i = close + 1;
            continue;
        }
        if (c != '*' && c != '_') {
            ++i;
            continue;
        }
        // Keeps "snake_case" whole. Stars have no such exception, so the 3 in "2*3*4" becomes
        // italic.
        if (c == '_' && i > 0 && i + 1 < text.size() && IsWordChar(text[i - 1]) &&
            IsWordChar(text[i + 1])) {
            ++i;
            continue;
        }
        size_t run = 1;
        while (i + run < text.size() && text[i + run] == c) ++run;
        // f[0], f[1] and f[2] search for one, two and three of this character, so the order of the
        // array above matters.
        MarkerFinder* f = c == '*' ? &finders[1] : &finders[4];
        const size_t start = i;
        bool matched = false;
        // The longest marker goes first: taken as "**", the opening of "***a***" would give a bold
        // "*a" and leave a star over.
        if (run >= 3) {
            size_t close = f[2].Find(start + 3);
            if (close != std::string_view::npos) {
                emit(start, start + 3, close, SpanStyle::BoldItalic);
                plainStart = i = close + 3;
                matched = true;
            }
        }
        if (!matched && run >= 2) {
            size_t close = f[1].Find(start + 2);
            if (close != std::string_view::npos) {
                emit(start, start + 2, close, SpanStyle::Bold);
                plainStart = i = close + 2;
                matched = true;
            }
        }
        if (!matched) {
            size_t close = f[0].Find(start + 1);
            if (close != std::string_view::npos) {
                emit(start, start + 1, close, SpanStyle::Italic);
                plainStart = i = close + 1;
            } else {
                i = start + run;
            }
        }
    }
    if (plainStart < text.size()) spans.push_back({SpanStyle::Plain, text.substr(plainStart)});
    return spans;
}

LongLinePiece FirstLongLinePiece(std::string_view rest)
{
    if (rest.size() <= kLongLineBytes) return {rest.size(), 0};
    // The search includes index kLongLineBytes itself, so a space right after a full piece is used
    // and the piece keeps all 2000 bytes.
    size_t cut = rest.rfind(' ', kLongLineBytes);
    // A space at index 0 would make an empty piece, so it counts as no space. The cut then backs
    // up over UTF-8 continuation bytes (10xxxxxx) to the start of a character.
    if (cut == std::string_view::npos || cut == 0) {
        cut = kLongLineBytes;
        while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
        // Only continuation bytes were met, which is not valid UTF-8; cutting at the limit keeps
        // the piece from being empty.
        if (cut == 0) cut = kLongLineBytes;
    }
    return {cut, rest[cut] == ' ' ? size_t{1} : size_t{0}};
}

bool IsCodeFence(std::string_view line)
{
    return line.substr(LeadingBlanks(line)).starts_with("```");
}

// Accepts "main.cpp" and "a.tar.gz", but not "Makefile" (no dot), ".bashrc" (nothing before the
// dot) or "src/a.cpp" (the slash). ParseFenceInfo relies on this to tell a file name from other
// words.
bool IsLikelyFilename(std::string_view text)
{
    if (text.empty() || text.size() > 120) return false;
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == text.size()) return false;
    std::string_view ext = text.substr(dot + 1);
    if (ext.size() > 10) return false;
    for (char c : ext) {
        if (!IsAsciiAlnum(c)) return false;
    }
    for (char c : text.substr(0, dot)) {
        if (!IsAsciiAlnum(c) && c != '-' && c != '.' && c != '_') return false;
    }
    return true;
}

FenceInfo ParseFenceInfo(std::string_view info)
{
    if (info.empty()) return {};
    if (info.size() >= 2 && info.front() == '{' && info.back() == '}') {
        info = info.substr(1, info.size() - 2);
    }
    if (size_t colon = info.find(':'); colon != std::string_view::npos) {
        std::string_view left = TrimSpaceTabView(info.substr(0, colon));
        std::string_view right = StripMatchingQuotes(TrimSpaceTabView(info.substr(colon + 1)));
        // "cpp:main.cpp" ends here with both parts. If the right side is no file name, the colon
        // means nothing and the text is split into words below.
        if (IsLikelyFilename(right)) return {std::string(left), std::string(right)};
    }
    std::vector<std::string_view> words;
    size_t p = 0;
    while (p < info.size()) {
        while (p < info.size() && IsBlank(info[p])) ++p;
        size_t start = p;
        while (p < info.size() && !IsBlank(info[p])) ++p;
        if (p > start) words.push_back(info.substr(start, p - start));
    }
    if (words.empty()) return {};
    // The first word is the language even if it looks like a file name; the search for a name
    // starts at the second. Both "python a.py" and "python title=a.py" give "python" and "a.py".
    FenceInfo result{std::string(words[0]), {}};
    for (size_t w = 1; w < words.size(); ++w) {
        std::string_view word = words[w];
        size_t eq = word.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            std::string key = vt_ascii::Lower(word.substr(0, eq));
            std::string_view value = StripMatchingQuotes(word.substr(eq + 1));
            if ((key == "file" || key == "name" || key == "title" || key == "filename") &&
                IsLikelyFilename(value)) {
                result.fileName = std::string(value);
                break;
            }
            continue;
        }
        std::string_view name = StripMatchingQuotes(word);
        if (IsLikelyFilename(name)) {
            result.fileName = std::string(name);
            break;
        }
    }
    return result;
}

FenceInfo FenceInfoOfLine(std::string_view fenceLine)
{
    std::string_view info = fenceLine.substr(LeadingBlanks(fenceLine));
    FenceInfo result;
    // Needs a character beyond the three backquotes, which are removed without a check: the line
    // must be one that IsCodeFence accepts.
    if (info.size() >= 4) {
        info.remove_prefix(3);
        // A "\r" left at the end would become part of the last word, and "a.py\r" is not accepted
        // as a file name.
        while (!info.empty() && (IsBlank(info.back()) || info.back() == '\r' || info.back() == '\n')) {
            info.remove_suffix(1);
        }
        result = ParseFenceInfo(info);
    }
    // Covers a bare fence as well as one like "```:a.py", whose language part is empty.
    if (result.language.empty()) result.language = "text";
    return result;
}

std::string LanguageDisplayName(std::string_view language)
{
    // The words must be in lower case, as the lookup compares them with the lowered name.
    static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> kNames = {
        {{"cpp", "c++", "cxx", "cc"}, "C++"},
        {{"c"}, "C"},
        {{"h", "hpp"}, "C/C++ Header"},
        {{"cs", "csharp", "c#"}, "C#"},
        {{"py", "python"}, "Python"},
        {{"js", "javascript"}, "JavaScript"},
        {{"ts", "typescript"}, "TypeScript"},
        {{"rs", "rust"}, "Rust"},
        {{"go", "golang"}, "Go"},
        {{"rb", "ruby"}, "Ruby"},
        {{"java"}, "Java"},
        {{"kt", "kotlin"}, "Kotlin"},
        {{"swift"}, "Swift"},
        {{"php"}, "PHP"},
        {{"pl", "perl"}, "Perl"},
        {{"sh", "bash", "shell", "zsh"}, "Shell"},
        {{"ps", "ps1", "powershell", "pwsh"}, "PowerShell"},
        {{"bat", "batch", "cmd"}, "Batch"},
        {{"sql"}, "SQL"},
        {{"html"}, "HTML"},
        {{"css"}, "CSS"},
        {{"xml"}, "XML"},
        {{"json"}, "JSON"},
        {{"yaml", "yml"}, "YAML"},
        {{"toml"}, "TOML"},
        {{"md", "markdown"}, "Markdown"},
        {{"lua"}, "Lua"},
        {{"r"}, "R"},
        {{"dart"}, "Dart"},
        {{"cmake"}, "CMake"},
        {{"makefile", "make"}, "Makefile"},
        {{"dockerfile", "docker"}, "Dockerfile"},
        {{"tex", "latex"}, "LaTeX"},
        {{"ini"}, "INI"},
        {{"diff"}, "Diff"},
        {{"hs", "haskell"}, "Haskell"},
    };
    std::string lower = vt_ascii::Lower(language);
    for (const auto& [words, name] : kNames) {
        if (std::find(words.begin(), words.end(), lower) != words.end()) return std::string(name);
    }
    // An unlisted name is shown lowered with a capital first letter: "ZIG" becomes "Zig".
    if (!lower.empty()) lower[0] = vt_ascii::Upper(lower[0]);
    return lower;
}

int CodeBoxColumnsFor(int availablePixels, double cellWidth)
{
    if (availablePixels <= 0 || cellWidth <= 0)
        return kCodeBoxColumns;
    // With cells 8 wide, 500 pixels give 62 columns, 200 give 25 and are raised to 32, and 1000
    // give 125 and are cut to 72.
    const int fit = static_cast<int>(availablePixels / cellWidth);
    return std::clamp(fit, kMinCodeBoxColumns, kCodeBoxColumns);
}

size_t CodeTitlePadding(std::string_view displayName, bool bracketedLabel, int columns)
{
    // "| </> " before the title, the label (10 or 6 wide) and " |" after it.
    const long width = columns - (bracketedLabel ? 18 : 14);
    // For "Python" with the bracketed label in 72 columns: 72 - 18 - 6 = 48 spaces. A name too
    // long for the box still gets one. The arithmetic is signed, as the difference can fall below
    // zero.
    return static_cast<size_t>(std::max(1L, width - static_cast<long>(displayName.size())));
}

std::vector<std::string_view> SplitCodeRow(std::string_view line, size_t width)
{
    std::vector<std::string_view> rows;
    // A UTF-8 character takes up to 4 bytes, so a whole one fits in each row.
    width = std::max<size_t>(width, 4);
    // An empty line gives no rows at all.
    while (!line.empty()) {
        size_t cut = std::min(width, line.size());
        if (cut < line.size()) {
            size_t c = cut;
            while (c > 0 && (static_cast<unsigned char>(line[c]) & 0xC0) == 0x80) --c;
            if (c > 0) cut = c;
            // At width 68 a space at index 40 cuts after 41 bytes, as 41 > 34; one at index 20 is
            // too early, and the row stays full. The space remains at the row's end, so the rows
            // joined together give the line back unchanged.
            const size_t space = line.substr(0, cut).find_last_of(' ');
            if (space != std::string_view::npos && space + 1 > width / 2 && space + 1 < cut)
                cut = space + 1;
        }
        rows.push_back(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    return rows;
}

size_t CountCodePoints(std::string_view text)
{
    size_t n = 0;
    for (char c : text) {
        // "é" is the bytes C3 A9; only C3 is counted.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    }
    return n;
}

}  // namespace vt_markdown
