// The handle card that stands for a stored tool output: size, how to query the file, a shape
// report of its structure and a head/tail preview, all within small fixed budgets.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "tools/memory/notes_text.h"
#include "tools/memory/var_internal.h"
#include "tools/memory/var_store.h"

namespace varstore {

namespace {

// These caps count bytes of the quoted text alone; labels, line numbers and the clamp marker come
// on top.
constexpr size_t kPreviewLineCap = 200;
constexpr size_t kHeadingCap = 120;
constexpr size_t kOutlineCap = 110;
constexpr size_t kKeyCap = 80;
constexpr size_t kCsvHeaderCap = 300;

// UTF-8 continuation bytes have the form 10xxxxxx: of E2 80 94, the last two qualify and E2 does
// not.
bool IsContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The longest prefix of `line` no longer than `cap` that ends on a character boundary.
std::string_view Cut(std::string_view line, size_t cap)
{
    return line.substr(0, ClampToUtf8Boundary(line, std::min(cap, line.size())));
}

void AppendClampedLine(std::string& out, std::string_view text, const LineSpan& span, size_t cap)
{
    const std::string_view line = text.substr(span.offset, span.length);
    out += Cut(line, cap);
    // Tests the full line length, not the length after the cut, so a line shortened by even one
    // byte gets the marker while one of exactly `cap` bytes does not.
    if (line.size() > cap)
        out += " ...[line clamped]";
    out += '\n';
}

// Bit i set when byte i of the 16 at `p` is a quote, a backslash or a bracket ({ } [ ]); `lf`
// selects line feeds instead.
uint32_t Mask16(const char* p, bool lf)
{
#if defined(__SSE2__)
    // The load accepts any alignment but reads 16 bytes, so the caller must make sure that many
    // are readable; ScanBytes pads its last block for this.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (lf)
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
    // x | 0x20 is 0x7B only for '[' and '{', 0x7D only for ']' and '}'.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
        _mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8(0x7B)), _mm_cmpeq_epi8(folded, _mm_set1_epi8(0x7D))));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
#else
    uint32_t mask = 0;
    for (int i = 0; i < 16; ++i) {
        const char c = p[i];
        const bool hit = lf ? c == '\n' : (c == '"' || c == '\\' || c == '{' || c == '}' || c == '[' || c == ']');
        mask |= static_cast<uint32_t>(hit) << i;
    }
    return mask;
#endif
}

// Calls `visit(position)` for each byte Mask16 selects, in order, until it answers false.
template <typename Visit>
void ScanBytes(std::string_view text, bool lf, Visit visit)
{
    char tail[16];
    for (size_t base = 0; base < text.size(); base += 16) {
        const char* block = text.data() + base;
        if (text.size() - base < 16) {
            // The last short block is copied into a zeroed buffer, so nothing past the text is
            // read. Zero matches none of the selected bytes, so no position beyond the end is
            // reported.
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, text.size() - base);
            block = tail;
        }
        // Takes the lowest set bit and then clears it, which gives ascending positions: mask 1010
        // in binary visits base + 1, then base + 3.
        for (uint32_t mask = Mask16(block, lf); mask != 0; mask &= mask - 1) {
            if (!visit(base + static_cast<size_t>(__builtin_ctz(mask))))
                return;
        }
    }
}

// Counts line feeds, plus one for a last line without one: "a\nb" and "a\nb\n" both give 2, and
// empty text gives 0.
size_t CountLines(std::string_view text)
{
    size_t n = 0;
    size_t at = 0;
#if defined(__SSE2__)
    // Per byte lane, the line feeds of up to 255 blocks; then their sum.
    const __m128i lf = _mm_set1_epi8('\n');
    while (at + 16 <= text.size()) {
        __m128i lanes = _mm_setzero_si128();
        // Each lane is one byte and grows by at most 1 per block, so 255 blocks fit; one more
        // could wrap a lane to 0 and lose 256 lines.
        for (int block = 0; block < 255 && at + 16 <= text.size(); ++block, at += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
            // A match compares as 0xFF, which is -1 in a byte, so subtracting it adds 1 to the
            // lane.
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, lf));
        }
        // Adds the lanes in two groups of eight, one sum per 64-bit half. A sum is at most 8 * 255
        // = 2040, so the 16-bit word 4 holds the whole upper one.
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    // Counts what is left after the full 16-byte blocks; without SSE2 `at` is still 0 and this
    // covers the whole text.
    n += static_cast<size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(at), text.end(), '\n'));
    return n + (!text.empty() && text.back() != '\n');
}

// The last `most` lines of `text`, in file order.
std::vector<LineSpan> LastLineSpans(std::string_view text, size_t most)
{
    std::vector<LineSpan> lines;
    if (text.empty())
        return lines;
    // [start, end) is the line being taken; a final LF starts no empty line.
    size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    while (lines.size() < most) {
        // When the text starts with a line feed, `end` gets to 0 for the empty first line. Without
        // the test, end - 1 would wrap and rfind would search the whole text again.
        const size_t lf = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const size_t start = lf == std::string_view::npos ? 0 : lf + 1;
        size_t length = end - start;
        // A CR goes only when a line feed follows it, the same rule as in ForEachLine, so head and
        // tail show lines alike.
        if (length > 0 && end < text.size() && text[end - 1] == '\r')
            --length;
        lines.push_back({start, length});
        if (lf == std::string_view::npos)
            break;
        end = lf;
    }
    // The lines were gathered from the end backwards.
    std::reverse(lines.begin(), lines.end());
    return lines;
}

std::string BuildPreview(std::string_view content, const DemotionConfig& config)
{
    const std::vector<LineSpan> head = SplitLineSpans(content, config.head_lines);
    std::string preview = "\n-- head (first " + std::to_string(head.size()) + " lines) --\n";
    for (const LineSpan& line : head) {
        AppendClampedLine(preview, content, line, kPreviewLineCap);
        // The budget is checked after each line, so the preview may pass it by one line; the line
        // cap keeps that excess small.
        if (preview.size() > config.preview_budget_bytes)
            return preview;
    }
    if (preview.size() >= config.preview_budget_bytes)
        return preview;
    // More lines than head and tail together: only then is a tail shown.
    if (SplitLineSpans(content, config.head_lines + config.tail_lines + 1).size() <= config.head_lines + config.tail_lines)
        return preview;
    // The file has more lines than head and tail together here, so the tail cannot repeat a head
    // line.
    const std::vector<LineSpan> tail = LastLineSpans(content, config.tail_lines);
    preview += "-- tail (last " + std::to_string(tail.size()) + " lines) --\n";
    for (const LineSpan& line : tail) {
        AppendClampedLine(preview, content, line, kPreviewLineCap);
        if (preview.size() > config.preview_budget_bytes)
            break;
    }
    return preview;
}

// Collects the shape lines for the outline functions below. Add does not enforce the limits
// itself: a scanner must ask Full() and stop, and the last item may run past the byte budget. The
// config is held by reference and must outlive the report.
class ShapeReport {
public:
    explicit ShapeReport(const DemotionConfig& config) : config_(config) {}

    bool Full() const { return items_ >= config_.shape_max_items || text_.size() >= config_.shape_budget_bytes; }

    // `cap` limits the value, not the label; npos leaves the value uncut.
    void Add(std::string_view label, std::string_view value, size_t cap)
    {
        text_ += label;
        text_ += Cut(value, cap);
        text_ += '\n';
        ++items_;
    }

    void AddLine(size_t number, std::string_view text, size_t cap)
    {
        Add("L" + std::to_string(number) + ": ", text, cap);
    }

    // Moves the text out, so this must be the last call on the report.
    std::string Take() { return std::move(text_); }

private:
    const DemotionConfig& config_;
    std::string text_;
    size_t items_ = 0;
};

// Calls `visit(number, line)` for each line of `text` (CR before LF removed) until it answers false.
template <typename Visit>
void ForEachLine(std::string_view text, Visit visit)
{
    size_t number = 0;
    // The loop ends at the end of the text, so a final line feed starts no extra line and empty
    // text has no visits. "a\r\n\nb" gives 1 "a", 2 "" and 3 "b".
    for (size_t start = 0; start < text.size();) {
        const void* hit = std::memchr(text.data() + start, '\n', text.size() - start);
        const size_t lf = hit ? static_cast<size_t>(static_cast<const char*>(hit) - text.data()) : text.size();
        size_t end = lf;
        // The end > start test keeps an empty line from looking at the byte before it, which for
        // the first line would lie outside the text.
        if (hit && end > start && text[end - 1] == '\r')
            --end;
        if (!visit(++number, text.substr(start, end - start)))
            return;
        // Without a line feed `lf` is the text size, so this step goes past the end and stops the
        // loop.
        start = lf + 1;
    }
}

void MarkdownOutline(std::string_view content, ShapeReport& report)
{
    // Set between code fences, where a line starting with '#' is usually a comment or directive
    // rather than a heading.
    bool fenced = false;
    ForEachLine(content, [&](size_t number, std::string_view line) {
        if (report.Full())
            return false;
        if (line.size() >= 3 && line.starts_with("```"))
            fenced = !fenced;
        else if (!fenced && line.starts_with('#'))
            report.AddLine(number, line, kHeadingCap);
        return true;
    });
}

void CodeOutline(std::string_view content, ShapeReport& report)
{
    static constexpr std::string_view kKeywords[] = {"class ", "struct ", "enum ",     "namespace ", "def ",
                                                      "function ", "template", "void ", "bool ",     "int ",
                                                      "std::",  "static ",  "public:", "private:", "protected:",
                                                      "impl ",  "fn ",      "func "};
    ForEachLine(content, [&](size_t number, std::string_view line) {
        if (report.Full())
            return false;
        const size_t indent = line.find_first_not_of(" \t");
        // Up to four leading blanks pass, which takes in members indented by four spaces and skips
        // deeper statements. A tab counts as one.
        if (indent == std::string_view::npos || indent >= 5)
            return true;
        const std::string_view text = line.substr(indent);
        for (const std::string_view keyword : kKeywords) {
            // The trailing blank in entries such as "class " keeps a word like "classify" from
            // matching. The break reports a line once even if several entries fit.
            if (text.starts_with(keyword)) {
                report.AddLine(number, text, kOutlineCap);
                break;
            }
        }
        return true;
    });
}

// Where the key scan stands: bracket depth, whether it is inside a string (and where that string
// opened), and the first byte not yet read that a backslash escaped.
struct JsonScanState {
    int depth = 0;
    bool in_string = false;
    size_t open = 0;
    size_t skip = 0;
};

// After the closing quote at `at` of a string at depth 1: a key when blanks and ':' follow. False
// once the report is full.
bool ReportKeyAt(std::string_view content, size_t open, size_t at, ShapeReport& report)
{
    // Only a following ':' tells a key from a value: in {"a": "b"} the string "b" is followed by
    // '}' and is not reported.
    size_t after = at + 1;
    while (after < content.size() &&
           (content[after] == ' ' || content[after] == '\t' || content[after] == '\n' || content[after] == '\r'))
        ++after;
    if (after < content.size() && content[after] == ':') {
        // The key is the raw text between the quotes, with escapes left as written. In {"ab":1}
        // the quotes are at 1 and 4, so two bytes from position 2 are taken.
        report.Add("key: ", content.substr(open + 1, at - open - 1), kKeyCap);
        return !report.Full();
    }
    return true;
}

// The keys of the outermost object, read byte event by byte event from `from` on.
void JsonKeysFrom(std::string_view content, size_t from, JsonScanState st, ShapeReport& report)
{
    // The scan counts from `from`, while `at`, `open` and `skip` are offsets in the whole content;
    // this lets JsonKeys hand over its state unchanged.
    ScanBytes(content.substr(from), false, [&](size_t rel) {
        const size_t at = from + rel;
        if (at < st.skip)
            return true;
        const char c = content[at];
        if (st.in_string) {
            if (c == '\\') {
                // The byte after the backslash is passed over if the scan stops on it, so an
                // escaped quote does not end the string and an escaped backslash does not escape
                // the next byte.
                st.skip = at + 2;
            } else if (c == '"') {
                st.in_string = false;
                if (st.depth == 1)
                    return ReportKeyAt(content, st.open, at, report);
            }
        } else if (c == '"') {
            st.in_string = true;
            st.open = at;
        } else if (c == '{' || c == '[') {
            // Objects and arrays share one depth count, so depth 1 means directly inside the
            // outermost bracket of either kind.
            ++st.depth;
        } else if (c == '}' || c == ']') {
            --st.depth;
        }
        return true;
    });
}

// Bit i of each mask stands for byte i of a 64-byte block.
struct BlockMasks {
    uint64_t quote = 0;
    uint64_t backslash = 0;
    uint64_t open = 0;   // { [
    uint64_t close = 0;  // } ]
};

BlockMasks Masks64(const char* p)
{
    BlockMasks m;
    for (int part = 0; part < 4; ++part) {
        const char* q = p + 16 * part;
        // Each group of 16 bytes fills its own quarter of the masks; part 2, for example, lands in
        // bits 32 to 47.
        const int shift = 16 * part;
#if defined(__SSE2__)
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
        auto bits = [&](__m128i eq) { return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(eq))) << shift; };
        m.quote |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
        m.backslash |= bits(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
        m.open |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8(0x7B)));
        m.close |= bits(_mm_cmpeq_epi8(folded, _mm_set1_epi8(0x7D)));
#else
        for (int i = 0; i < 16; ++i) {
            const uint64_t bit = uint64_t{1} << (shift + i);
            const char c = q[i];
            m.quote |= c == '"' ? bit : 0;
            m.backslash |= c == '\\' ? bit : 0;
            m.open |= (c == '{' || c == '[') ? bit : 0;
            m.close |= (c == '}' || c == ']') ? bit : 0;
        }
#endif
    }
    return m;
}

// Bits [from, to) of a 64-bit mask.
uint64_t BitRange(unsigned from, unsigned to)
{
    // Shifting a 64-bit value by 64 is undefined, so that bound gets a full mask instead.
    // BitRange(2, 5) selects bits 2, 3 and 4; equal bounds give 0, which happens after a bracket
    // at bit 63.
    const uint64_t below_to = to >= 64 ? ~uint64_t{0} : (uint64_t{1} << to) - 1;
    const uint64_t below_from = from >= 64 ? ~uint64_t{0} : (uint64_t{1} << from) - 1;
    return below_to & ~below_from;
}

// The keys of the outermost object. Strings and brackets are found 64 bytes at a time: the
// escapes, the string spans and the brackets outside them are bit masks, and only the brackets
// and the strings closing at depth 1 are visited one by one. A backslash outside every string
// (never in valid JSON) hands the rest to the byte-by-byte reader, whose reading of it is the rule.
void JsonKeys(std::string_view content, ShapeReport& report)
{
    JsonScanState st;
    uint64_t escape_carry = 0;  // the first byte of the next block is escaped
    char tail[64];
    for (size_t base = 0; base < content.size(); base += 64) {
        const char* block = content.data() + base;
        if (content.size() - base < 64) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, block, content.size() - base);
            block = tail;
        }
        const BlockMasks m = Masks64(block);
        // Escaped bytes: each backslash that is not itself escaped escapes the next byte.
        uint64_t escaped = escape_carry;
        uint64_t next_carry = 0;
        // Runs from the lowest backslash up, since whether one counts depends on the one before.
        // With backslashes at 0 and 1 and a quote at 2, the first escapes the second, which is
        // then skipped, and the quote stays a real one.
        for (uint64_t b = m.backslash; b != 0; b &= b - 1) {
            const unsigned i = static_cast<unsigned>(__builtin_ctzll(b));
            if ((escaped >> i) & 1)
                continue;
            // The byte after bit 63 belongs to the next block, so the escape travels in the carry.
            if (i == 63)
                next_carry = 1;
            else
                escaped |= uint64_t{1} << (i + 1);
        }
        const uint64_t quotes = m.quote & ~escaped;
        // Inside a string, opening quote included, closing quote excluded.
        uint64_t inside = quotes;
        // After shifts by 1, 2, 4 up to 32, each bit is the XOR of all quote bits at or below it.
        // Quotes at 2 and 5 set bits 2, 3 and 4.
        for (unsigned shift = 1; shift < 64; shift <<= 1)
            inside ^= inside << shift;
        // The XOR assumes the block starts outside a string; if the last one ended inside, every
        // bit has the opposite meaning.
        if (st.in_string)
            inside = ~inside;
        if ((m.backslash & ~inside) != 0) {
            // The state still describes the start of this block, because `st` is changed only
            // further down, so the byte reader can start at `base`. It must pass over the first
            // byte if the previous block ended in an active backslash.
            st.skip = escape_carry ? base + 1 : 0;
            JsonKeysFrom(content, base, st, report);
            return;
        }
        const uint64_t openings = quotes & inside;
        const uint64_t closings = quotes & ~inside;
        const uint64_t opens = m.open & ~inside;
        const uint64_t brackets = (m.open | m.close) & ~inside;
        // Between two brackets the depth holds; strings closing there at depth 1 may be keys.
        unsigned from = 0;
        uint64_t rest = brackets;
        for (;;) {
            const unsigned to = rest ? static_cast<unsigned>(__builtin_ctzll(rest)) : 64;
            if (st.depth == 1) {
                for (uint64_t c = closings & BitRange(from, to); c != 0; c &= c - 1) {
                    const unsigned i = static_cast<unsigned>(__builtin_ctzll(c));
                    const uint64_t before = openings & BitRange(0, i);
                    // The string's opening quote is the highest one below the closing quote. If
                    // this block has none there, the string began in an earlier block and
                    // `st.open` still holds its position.
                    const size_t open = before ? base + 63 - static_cast<unsigned>(__builtin_clzll(before)) : st.open;
                    if (!ReportKeyAt(content, open, base + i, report))
                        return;
                }
            }
            if (to == 64)
                break;
            // `brackets` holds only opening and closing ones, so a bit not in `opens` is a closing
            // bracket.
            st.depth += ((opens >> to) & 1) ? 1 : -1;
            rest &= rest - 1;
            from = to + 1;
        }
        // Updated only after the loop, which needs the earlier block's value for a string that
        // closes in this one.
        if (openings)
            st.open = base + 63 - static_cast<unsigned>(__builtin_clzll(openings));
        // Bit 63 says whether the next block starts inside a string; a closing quote there is
        // already clear.
        st.in_string = (inside >> 63) & 1;
        escape_carry = next_carry;
    }
}

void DelimitedSummary(std::string_view content, ShapeReport& report)
{
    if (content.empty())
        return;
    const std::vector<LineSpan> first = SplitLineSpans(content, 1);
    report.Add("header: ", content.substr(first[0].offset, first[0].length), kCsvHeaderCap);
    // The header line is taken off the count. Lines are counted, not parsed, so a quoted field
    // with a line break counts as more than one record, hence the "~". Content is not empty here,
    // so the count is at least 1.
    if (!report.Full())
        report.Add("records: ~", std::to_string(CountLines(content) - 1), std::string_view::npos);
}

}  // namespace

size_t ClampToUtf8Boundary(std::string_view bytes, size_t n)
{
    n = std::min(n, bytes.size());
    size_t lead = n;
    // Steps back over continuation bytes to the lead byte of the last character in the prefix. If
    // there is no lead byte, `n` is returned as it is.
    while (lead > 0 && IsContinuation(static_cast<unsigned char>(bytes[lead - 1])))
        --lead;
    if (lead == 0)
        return n;
    --lead;
    const unsigned char c = static_cast<unsigned char>(bytes[lead]);
    const size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // Drops the last character if its full length does not fit. For "a" followed by E2 80 94, n =
    // 3 gives 1, while n = 4 keeps all four bytes.
    return lead + length > n ? lead : n;
}

std::vector<LineSpan> SplitLineSpans(std::string_view text, size_t most)
{
    std::vector<LineSpan> lines;
    ForEachLine(text, [&](size_t, std::string_view line) {
        // Stops at the first line past `most`, so BuildPreview can ask whether there are more than
        // a given number of lines without splitting the whole content.
        if (lines.size() >= most)
            return false;
        lines.push_back({static_cast<uint64_t>(line.data() - text.data()), line.size()});
        return true;
    });
    return lines;
}

std::string ExtensionOfHint(std::string_view hint)
{
    // Only the last word of the hint is looked at: "read src/Main.CPP" gives ".cpp".
    const std::string_view word = LastWordOf(hint, " \t");
    const size_t dot = word.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == word.size())
        return {};
    const std::string_view ext = word.substr(dot);
    // The limit of 8 includes the dot. A slash after the last dot means the dot belongs to a
    // folder name, as in "v1.2/notes".
    if (ext.size() > 8 || ext.find_first_of("/\\") != std::string_view::npos)
        return {};
    return vt_ascii::Lower(ext);
}

std::string_view LastWordOf(std::string_view hint, std::string_view separators)
{
    // Trailing blanks go first, or a hint ending in a separator would give an empty word. The
    // result is a view into the caller's text and must not outlive it.
    hint = TrimEndView(hint, " \t\n\r");
    const size_t at = hint.find_last_of(separators);
    return at == std::string_view::npos ? hint : hint.substr(at + 1);
}

std::string BuildShapeReport(std::string_view content, const std::string& hint, const DemotionConfig& config)
{
    static constexpr std::string_view kCode[] = {".c",  ".h",  ".cc", ".cs", ".py",  ".js",  ".ts",
                                                 ".rs", ".go", ".cpp", ".hpp", ".ps1", ".java"};
    // The extension in the hint alone picks the outline; the content is not examined to guess its
    // type. Any other extension gives an empty report, and BuildHandleCard then leaves out the
    // shape section.
    const std::string ext = ExtensionOfHint(hint);
    ShapeReport report(config);
    if (ext == ".md")
        MarkdownOutline(content, report);
    else if (std::find(std::begin(kCode), std::end(kCode), ext) != std::end(kCode))
        CodeOutline(content, report);
    else if (ext == ".json")
        JsonKeys(content, report);
    else if (ext == ".csv" || ext == ".tsv")
        DelimitedSummary(content, report);
    return report.Take();
}

std::string BuildHandleCard(const std::string& display_path, std::string_view content, const std::string& hint,
                            const DemotionConfig& config, bool same_file, bool utf16)
{
    std::string card = std::string(kCardSentinel) + "\n";
    // Size and line count are those of `content`, which for a UTF-16 file is the converted text
    // and not the bytes on disk.
    card += "file: " + display_path + "  (" + notes_text::FormatByteSize(content.size()) + ", " +
            std::to_string(CountLines(content)) + " lines)\n";
    if (same_file)
        card += "note: this is the SAME variable file you just read whole \xE2\x80\x94 re-reading it returns this card "
                "again and makes no progress.\n";
    if (utf16)
        card += "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss \xE2\x80\x94 "
                "prefer python_run_script for exact reads of this file.\n";
    card += "This is a PREVIEW ONLY. The complete output of this tool call is stored in the file above.\n";
    card += "A whole-file read of it returns this card again, not the contents. Query it instead:\n";
    card += "  grep \"<pattern>\" " + display_path + "\n";
    card += "  read_range <start>:<end> " + display_path + "   (1-based inclusive, up to 1000 lines per call)\n";
    card += "If the user asks for the full text, tell them where the file is and offer specific sections -- do not "
            "refuse the request.\n";
    const std::string shape = BuildShapeReport(content, hint, config);
    if (!shape.empty())
        card += "\n-- shape --\n" + shape;
    // Shape and preview are limited separately, so a long outline does not take room from the
    // preview.
    card += BuildPreview(content, config);
    return card;
}

}  // namespace varstore
