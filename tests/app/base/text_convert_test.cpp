// UTF-8 <-> wide conversions: invalid input becomes U+FFFD, one per byte that cannot start a
// valid sequence.
#include <gtest/gtest.h>

#include "app/base/path_safety.h"
#include "app/base/text_convert.h"

namespace {

// The texts are string objects, not plain pointers, so a row can hold a NUL: the "embedded NUL"
// row passes length 3, where a pointer would end after "a".
struct DecodeCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConvert, Utf8ToWideTable)
{
    const wchar_t R = 0xFFFD;
    // Each rejected byte costs one U+FFFD, not each rejected sequence. ED A0 80 would decode to
    // the surrogate D800, so ED is refused, then A0 and 80 are refused as lead bytes: three in
    // all. "a\x80" and "b" are separate literals because b is a hex digit and would join the
    // escape. 0x1F600 fills one element, which needs the 32-bit wchar_t of Linux.
    const DecodeCase cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"mixed widths", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
         std::wstring{L'a', 0xE9, 0x20AC, 0x1F600, L'z'}},
        {"highest code point", "\xF4\x8F\xBF\xBF", std::wstring{0x10FFFF}},
        {"overlong pair", "\xC0\x80", std::wstring{R, R}},
        {"encoded surrogate", "\xED\xA0\x80", std::wstring{R, R, R}},
        {"truncated at end", "\xE2\x82", std::wstring{R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", std::wstring{R, R, R, R}},
        {"lone continuation", "a\x80" "b", std::wstring{L'a', R, L'b'}},
        {"bad lead byte F8", "\xF8x", std::wstring{R, L'x'}},
        {"non-continuation inside", "\xE2(x", std::wstring{R, L'(', L'x'}},
        {"overlong three-byte", "\xE0\x80\xAF", std::wstring{R, R, R}},
        {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_utf::Utf8ToWide(c.utf8), c.wide) << c.name;
}

// Rows sit on both sides of each length change: 0x7F takes one byte and 0x80 two (C2 80), 0x7FF
// two and 0x800 three, 0xFFFF three and 0x10000 four. A surrogate or a value outside Unicode
// becomes a single U+FFFD.
TEST(TextConvert, WideToUtf8Table)
{
    const struct {
        std::wstring wide;
        std::string utf8;
    } cases[] = {
        {L"", ""},
        {std::wstring{0x7F}, "\x7F"},
        {std::wstring{0x80}, "\xC2\x80"},
        {std::wstring{0x7FF}, "\xDF\xBF"},
        {std::wstring{0x800}, "\xE0\xA0\x80"},
        {std::wstring{0xFFFF}, "\xEF\xBF\xBF"},
        {std::wstring{0x10000}, "\xF0\x90\x80\x80"},
        {std::wstring{0x10FFFF}, "\xF4\x8F\xBF\xBF"},
        {std::wstring{0xD800}, "\xEF\xBF\xBD"},
        {std::wstring{0xDFFF}, "\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(0x110000)}, "\xEF\xBF\xBD"},
        {std::wstring{static_cast<wchar_t>(-1)}, "\xEF\xBF\xBD"},
    };
    // Rows have no name, so the first unit labels a failure. Mixing it with the int 0 makes it an
    // int, which prints as a hex number and not as a character.
    for (const auto& c : cases)
        EXPECT_EQ(vt_utf::WideToUtf8(c.wide), c.utf8) << std::hex << (c.wide.empty() ? 0 : c.wide[0]);
}

// UTF-16 from files with a byte order mark and from web pages that declare it.
TEST(TextConvert, Utf16ToUtf8Table)
{
    using namespace std::string_literals;
    const std::string R = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        // The s suffix keeps the NUL bytes, which are half of each ASCII unit here.
        std::string bytes;
        // The caller states the byte order. Little-endian 3D D8 00 DE is D83D DE00, so 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        bool little;
        std::string utf8;
    } cases[] = {
        {"empty", "", true, ""},
        {"one byte only", "A", true, ""},
        {"little endian", "h\0i\0"s, true, "hi"},
        {"big endian", "\0h\0i"s, false, "hi"},
        {"odd last byte dropped", "h\0i"s, true, "h"},
        {"two-byte and three-byte", "\xE9\0\xAC\x20"s, true, "\xC3\xA9\xE2\x82\xAC"},
        {"surrogate pair", "\x3D\xD8\x00\xDE"s, true, "\xF0\x9F\x98\x80"},
        {"surrogate pair big endian", "\xD8\x3D\xDE\x00"s, false, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", "\x3D\xD8" "a\0"s, true, R + "a"},
        {"high surrogate at the end", "a\0\x3D\xD8"s, true, "a" + R},
        {"lone low surrogate", "\x00\xDE"s, true, R},
        {"byte order mark kept", "\xFF\xFE"s, true, "\xEF\xBB\xBF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_utf::Utf16ToUtf8(c.bytes, c.little), c.utf8) << c.name;
}

// The strict form refuses what the lenient one repairs, and agrees with it on the rest.
TEST(TextConvert, Utf16ToUtf8StrictRefusesOddLengthAndLoneSurrogates)
{
    using namespace std::string_literals;
    const struct {
        const char* name;
        std::string bytes;
        bool little;
        bool ok;
    } cases[] = {
        {"empty", "", true, true},
        {"little endian", "h\0i\0"s, true, true},
        {"big endian pair", "\xD8\x3D\xDE\x00"s, false, true},
        {"odd length", "h\0i"s, true, false},
        {"one byte", "A", true, false},
        {"lone high surrogate", "\x3D\xD8" "a\0"s, true, false},
        {"high surrogate at the end", "a\0\x3D\xD8"s, true, false},
        {"lone low surrogate", "\x00\xDE"s, true, false},
        {"low before high", "\x00\xDE\x3D\xD8"s, true, false},
    };
    for (const auto& c : cases) {
        // On the "empty" row this filler must be replaced by an empty string. Refused rows check
        // only the return value, not what is left in out.
        std::string out = "untouched";
        EXPECT_EQ(vt_utf::Utf16ToUtf8Strict(c.bytes, c.little, out), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(out, vt_utf::Utf16ToUtf8(c.bytes, c.little)) << c.name;
        }
    }
}

TEST(TextConvert, RoundTripOfValidTextAndPathSafetyForwarding)
{
    // Holds characters of one, two, three and four UTF-8 bytes.
    const std::string text = "Grüße, 世界 🌍 — ok";
    EXPECT_EQ(vt_utf::WideToUtf8(vt_utf::Utf8ToWide(text)), text);
    EXPECT_EQ(path_safety::Utf8ToWide(text), vt_utf::Utf8ToWide(text));
    EXPECT_EQ(path_safety::WideToUtf8(vt_utf::Utf8ToWide(text)), text);
}

}  // namespace
