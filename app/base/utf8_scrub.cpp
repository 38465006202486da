// Validating pass and U+FFFD replacement for ill-formed UTF-8.
#include "app/base/utf8_scrub.h"

#include <cstdint>
#include <cstring>

namespace vt_utf8 {
namespace {

// Validates UTF-8 and repairs, cuts or escapes it without changing the well-formed parts. One
// stepping routine judges the sequence at a position and says how far to move; the prefix check,
// the scrubber and the escaper all advance by it, so they agree on where a bad sequence ends. The
// cutting functions look only at the end of the text and do not validate the rest.
constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Range of the second byte allowed after `lead`, and the sequence length; length 0 for a byte
// that cannot start a sequence.
struct LeadInfo {
    int length;
    unsigned char lo;
    unsigned char hi;
};

// The second byte's range depends on the lead, which rules out bad values without decoding: E0 and
// F0 exclude overlong forms, ED excludes surrogates, and F4 excludes values above U+10FFFF. C0, C1
// and F5 upwards fall through to length 0.
LeadInfo Lead(unsigned char b)
{
    if (b < 0x80)
        return {1, 0, 0};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF};
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return {3, 0x80, 0xBF};
    if (b == 0xED)
        return {3, 0x80, 0x9F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF};
    if (b == 0xF4)
        return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

bool IsCont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// Bytes consumed by the sequence at `i`, and whether it is well formed. An ill-formed
// sequence consumes the lead byte and the continuation bytes that were in range.
size_t Step(std::string_view s, size_t i, bool& ok)
{
    const auto b = static_cast<unsigned char>(s[i]);
    const LeadInfo info = Lead(b);
    ok = false;
    if (info.length == 1) {
        ok = true;
        return 1;
    }
    if (info.length == 0)
        return 1;
    // A lead at the end of the text, or one with a bad second byte, is consumed alone; the next
    // byte is then judged afresh.
    if (i + 1 >= s.size())
        return 1;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < info.lo || b1 > info.hi)
        return 1;
    size_t n = 2;
    while (n < static_cast<size_t>(info.length)) {
        // Returns the bytes accepted so far as one ill-formed unit: E2 82 41 gives 2, so the 41
        // survives as its own character.
        if (i + n >= s.size() || !IsCont(static_cast<unsigned char>(s[i + n])))
            return n;
        ++n;
    }
    ok = true;
    return n;
}

}  // namespace

size_t WellFormedPrefix(std::string_view text)
{
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        // Eight ASCII bytes at a time: most text is plain.
        uint64_t word = 0;
        // The mask tests the top bit of each byte, so byte order does not matter; memcpy allows
        // reading from an unaligned position.
        if (i + 8 <= text.size() && (std::memcpy(&word, text.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) {
            i += 8;
            continue;
        }
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const size_t n = Step(text, i, ok);
        // A sequence cut off at the end also stops here, so the result may fall short of the text
        // by an incomplete character.
        if (!ok)
            break;
        i += n;
    }
    return i;
}

std::string Scrub(std::string_view text, size_t* replacements)
{
    if (replacements)
        *replacements = 0;
    size_t i = WellFormedPrefix(text);
    // Well-formed text is copied as it is, with the count already set to 0.
    if (i >= text.size())
        return std::string(text);

    std::string out;
    // The spare room is only a guess: one bad byte grows to three, so `out` may still have to
    // reallocate.
    out.reserve(text.size() + 16);
    out.append(text.substr(0, i));
    size_t count = 0;
    bool ok = true;
    while (i < text.size()) {
        const size_t n = Step(text, i, ok);
        if (ok) {
            out.append(text.substr(i, n));
        } else {
            out.append(kReplacement, 3);
            ++count;
        }
        i += n;
    }
    if (replacements)
        *replacements = count;
    return out;
}

size_t CompletePrefix(std::string_view text)
{
    // A character has at most three continuation bytes; more belong to no lead byte.
    size_t lead = text.size();
    for (int back = 0; back < 4 && lead > 0; ++back) {
        const auto b = static_cast<unsigned char>(text[--lead]);
        if ((b & 0xC0) != 0x80) {
            // Bytes needed according to the lead; ASCII and bytes that lead nothing give 0, so the
            // text is then kept whole.
            const size_t need = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
            // For 61 E2 82 the lead is at 1 and needs 3 bytes but has 2, so the result is 1.
            return text.size() - lead < need ? lead : text.size();
        }
    }
    return text.size();
}

size_t CharBoundaryPrefix(std::string_view text, size_t max_bytes)
{
    // The result never exceeds max_bytes: C3 A9 with a limit of 1 gives 0 rather than half a
    // character.
    return text.size() <= max_bytes ? text.size() : CompletePrefix(text.substr(0, max_bytes));
}

bool IsInvisibleControl(char32_t c)
{
    // Tab and line feed are kept as layout; a carriage return counts as invisible.
    if (c < 0x20)
        return c != U'\t' && c != U'\n';
    if (c < 0x7F)
        return false;
    if (c <= 0x9F)
        return true;
    static constexpr char32_t kRanges[][2] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x2028, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const auto& [lo, hi] : kRanges)
        if (c >= lo && c <= hi)
            return true;
    return false;
}

std::string EscapeInvisible(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Writes the highest digit first and pads with zeros to the given width.
    const auto hex = [&out](uint32_t value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            out.push_back(kHex[(value >> shift) & 0xF]);
    };
    size_t i = 0;
    bool ok = true;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        const size_t n = Step(text, i, ok);
        if (!ok) {
            // Ill-formed bytes have no code point, so each is shown by itself: E2 82 becomes
            // \xE2\x82.
            for (size_t k = 0; k < n; ++k) {
                out += "\\x";
                hex(static_cast<unsigned char>(text[i + k]), 2);
            }
            i += n;
            continue;
        }
        // Keeps the lead's payload bits. Step has already accepted the sequence, so no range check
        // is needed.
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (size_t k = 1; k < n; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (IsInvisibleControl(c)) {
            out += c > 0xFFFF ? "\\U" : "\\u";
            hex(c, c > 0xFFFF ? 8 : 4);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace vt_utf8
