// One spelling of each class of character that changes how text reads without showing itself,
// and the escape a reader must see in its place, then both ends of every range of such characters.
// Tests of every text the user reads before a call runs take their rows from here.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace vt_test {

struct InvisibleCharacter {
    std::string name;
    std::string raw;     // the bytes as the model sends them
    std::string escape;  // what the user must see instead
};

// A range of code points a reader must see escaped; the characters just outside it show as they are
// (unless another range holds them).
struct InvisibleRange {
    char32_t first;
    char32_t last;
    const char* name;
};

inline const std::vector<InvisibleRange>& InvisibleRanges()
{
    static const std::vector<InvisibleRange> ranges = {
        {0x0000, 0x0008, "C0 controls before tab"},
        {0x000B, 0x001F, "C0 controls after line feed"},
        {0x007F, 0x009F, "delete and C1 controls"},
        {0x00AD, 0x00AD, "soft hyphen"},
        {0x0600, 0x0605, "Arabic number signs"},
        {0x061C, 0x061C, "Arabic letter mark"},
        {0x06DD, 0x06DD, "Arabic end of ayah"},
        {0x070F, 0x070F, "Syriac abbreviation mark"},
        {0x0890, 0x0891, "Arabic pound and piastre marks above"},
        {0x08E2, 0x08E2, "Arabic disputed end of ayah"},
        {0x180E, 0x180E, "Mongolian vowel separator"},
        {0x200B, 0x200F, "zero-width characters and marks"},
        {0x2028, 0x202E, "separators and embeddings"},
        {0x2060, 0x2064, "word joiner and invisible operators"},
        {0x2066, 0x206F, "isolates and deprecated formats"},
        {0xFEFF, 0xFEFF, "byte-order mark"},
        {0xFFF9, 0xFFFB, "interlinear annotations"},
        {0x110BD, 0x110BD, "Kaithi number sign"},
        {0x110CD, 0x110CD, "Kaithi number sign above"},
        {0x13430, 0x1343F, "Egyptian hieroglyph format controls"},
        {0x1BCA0, 0x1BCA3, "shorthand format controls"},
        {0x1D173, 0x1D17A, "musical symbol formats"},
        {0xE0001, 0xE0001, "language tag"},
        {0xE0020, 0xE007F, "tag characters"},
    };
    return ranges;
}

// The UTF-8 bytes of `c`.
inline std::string Utf8(char32_t c)
{
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// The escape a reader sees for `c`: \uXXXX, or \UXXXXXXXX beyond the basic plane.
inline std::string EscapeOf(char32_t c)
{
    char text[16];
    std::snprintf(text, sizeof text, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
    return text;
}

inline const std::vector<InvisibleCharacter>& InvisibleCharacters()
{
    static const std::vector<InvisibleCharacter> rows = [] {
        std::vector<InvisibleCharacter> all = {
            {"right-to-left override", "\xE2\x80\xAE", "\\u202E"},
            {"left-to-right embedding", "\xE2\x80\xAA", "\\u202A"},
            {"pop directional formatting", "\xE2\x80\xAC", "\\u202C"},
            {"right-to-left isolate", "\xE2\x81\xA7", "\\u2067"},
            {"pop directional isolate", "\xE2\x81\xA9", "\\u2069"},
            {"zero-width space", "\xE2\x80\x8B", "\\u200B"},
            {"zero-width joiner", "\xE2\x80\x8D", "\\u200D"},
            {"right-to-left mark", "\xE2\x80\x8F", "\\u200F"},
            {"Arabic letter mark", "\xD8\x9C", "\\u061C"},
            {"byte-order mark", "\xEF\xBB\xBF", "\\uFEFF"},
            {"word joiner", "\xE2\x81\xA0", "\\u2060"},
            {"line separator", "\xE2\x80\xA8", "\\u2028"},
            {"soft hyphen", "\xC2\xAD", "\\u00AD"},
            {"tag character", "\xF3\xA0\x81\x81", "\\U000E0041"},
            {"escape (C0)", "\x1B", "\\u001B"},
            {"lone carriage return (C0)", "\r", "\\u000D"},
            {"backspace (C0)", "\b", "\\u0008"},
            {"null (C0)", std::string(1, '\0'), "\\u0000"},
            {"delete", "\x7F", "\\u007F"},
            {"next line (C1)", "\xC2\x85", "\\u0085"},
            {"control sequence introducer (C1)", "\xC2\x9B", "\\u009B"},
            {"an ill-formed byte", "\xFF", "\\xFF"},
        };
        for (const InvisibleRange& range : InvisibleRanges())
            for (const char32_t c : {range.first, range.last})
                if (all.back().raw != Utf8(c))  // a range of one character gives one row
                    all.push_back({std::string(range.name) + " " + EscapeOf(c), Utf8(c), EscapeOf(c)});
        return all;
    }();
    return rows;
}

}  // namespace vt_test
