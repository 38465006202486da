// UTF-8 <-> wide conversions: invalid input becomes U+FFFD, one per byte that cannot start a
// valid sequence.
#include <gtest/gtest.h>

#include "app/base/path_safety.h"
#include "app/base/text_convert.h"

namespace {

struct DecodeCase {
    const char* name;
    std::string utf8;
    std::wstring wide;
};

TEST(TextConvert, Utf8ToWideTable)
{
    const wchar_t R = 0xFFFD;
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
    for (const auto& c : cases)
        EXPECT_EQ(vt_utf::WideToUtf8(c.wide), c.utf8) << std::hex << (c.wide.empty() ? 0 : c.wide[0]);
}

TEST(TextConvert, RoundTripOfValidTextAndPathSafetyForwarding)
{
    const std::string text = "Grüße, 世界 🌍 — ok";
    EXPECT_EQ(vt_utf::WideToUtf8(vt_utf::Utf8ToWide(text)), text);
    EXPECT_EQ(path_safety::Utf8ToWide(text), vt_utf::Utf8ToWide(text));
    EXPECT_EQ(path_safety::WideToUtf8(vt_utf::Utf8ToWide(text)), text);
}

}  // namespace
