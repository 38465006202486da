// Decoding of downloaded text as golden tables, through glibc iconv.
#include <gtest/gtest.h>

#include "tools/shell_web/web_text_decode.h"
#include "app/base/ascii_trim.h"

namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

TEST(WebTextDecode, NormalizeGoldenTable)
{
    const std::string meta1251 = "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\xC0";
    const std::pair<std::pair<std::string, std::string>, std::string> cases[] = {
        {{"\xFF\xFE" "A\0B\0"s, ""}, "AB"},
        {{"\xFE\xFF\0A\0B"s, ""}, "AB"},
        {{"\xFE\xFF"s, ""}, "\xC3\xBE\xC3\xBF"},                       // fallback reads þÿ
        {{"\xFF\xFE" "A\0B"s, ""}, "A"},                               // odd byte dropped
        {{"\x00\xD8\x41\x00"s, "text/plain; charset=utf-16"}, kFffd + "A"},
        {{"caf\xE9", "text/html; charset=\"ISO-8859-1\""}, "caf\xC3\xA9"},
        {{"caf\xE9", "text/html; charset = latin1"}, "caf\xC3\xA9"},
        {{"A\xE2\x82" "A", "text/html; charset=UTF-8;foo=bar"}, "A" + kFffd + kFffd + "A"},
        {{"A\xE2\x82" "A", ""}, "A\xC3\xA2\xE2\x80\x9A" "A"},         // Windows-1252 reading
        {{"\xE9", "text/html; charset=x-unknown"}, "\xC3\xA9"},
        {{meta1251, ""}, meta1251.substr(0, meta1251.size() - 1) + "\xD0\x90"},
        {{std::string(8200, ' ') + "<meta charset=windows-1251>\xC0", ""},
         std::string(8200, ' ') + "<meta charset=windows-1251>\xC3\x80"},
        {{"<meta charset=\"\"><meta charset=koi8-r>\xE9", ""}, "<meta charset=\"\"><meta charset=koi8-r>\xC3\xA9"},
        {{"<meta data-charset=koi8-r><meta charset=windows-1251>\xC0", ""},
         "<meta data-charset=koi8-r><meta charset=windows-1251>\xD0\x90"},
        {{"A\0B\0"s, "text/plain; charset=utf-16"}, "AB"},
        {{"a\x80z", "text/plain; charset=ascii"}, "a" + kFffd + "z"},
        {{"\xEF\xBB\xBFhi", "text/plain; charset=utf-8"}, "hi"},
        {{"\xEF\xBB\xBFhi", "text/plain; charset=windows-1252"}, "\xC3\xAF\xC2\xBB\xC2\xBFhi"},
        {{"\x82\xA0", "text/plain; charset=Shift_JIS"}, "\xE3\x81\x82"},   // hiragana a
        {{"", "text/plain"}, ""},
    };
    for (const auto& [in, expected] : cases) {
        EXPECT_EQ(vt_web::NormalizeDownloadedTextUtf8(in.first, in.second), expected)
            << "type '" << in.second << "' body of " << in.first.size() << " bytes";
    }
}

TEST(WebTextDecode, HelperTables)
{
    EXPECT_EQ(vt_web::CharsetFromContentType("text/html; charset='x y'"), "x y");
    EXPECT_EQ(vt_web::CharsetFromContentType("text/html; charset"), "");
    EXPECT_EQ(vt_web::CharsetFromContentType("text/html; charset: x"), "");
    EXPECT_EQ(vt_web::CodePageForCharset(" CP932 "), 932);
    EXPECT_EQ(vt_web::CodePageForCharset("gb2312"), 54936);
    EXPECT_EQ(vt_web::CodePageForCharset("utf-16"), 0);
    EXPECT_EQ(vt_web::DecodeWithCodePage("x", 12345), "");
    EXPECT_EQ(vt_web::DecodeWithCodePage("\xC0\xAF" "A", 65001), kFffd + kFffd + "A");

    EXPECT_EQ(TrimCSpace("\t\vx y\r\n"), "x y");
    EXPECT_EQ(vt_web::StripBom("\xEF\xBB"), "\xEF\xBB");

    EXPECT_TRUE(vt_web::IsWellFormedUtf8(std::string(100, 'a') + "\xF0\x9F\x98\x80" + std::string(61, 'b') + "\xE2\x82\xAC"));
    EXPECT_FALSE(vt_web::IsWellFormedUtf8(std::string(62, 'a') + "\xE2\x82"));
    EXPECT_FALSE(vt_web::IsWellFormedUtf8("\xED\xA0\x80"));          // surrogate
    EXPECT_FALSE(vt_web::IsWellFormedUtf8("\xC1\xBF"));              // overlong
    EXPECT_FALSE(vt_web::IsWellFormedUtf8("\xF4\x90\x80\x80"));      // above U+10FFFF
}

// The double-byte code pages decode through a table: on every pair of bytes, and on random text
// full of lead bytes, cut sequences and refused bytes, the result is the converter's own.
TEST(WebTextDecode, DoubleByteTablesAgreeWithTheConverter)
{
    std::string pairs;
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned t = 0; t < 256; ++t)
            pairs += {static_cast<char>(b), static_cast<char>(t), '\n'};
    std::string random;
    uint32_t state = 12345;
    const char pool[] = "\x81\x82\x88\x9F\xA0\xA4\xB0\xC9\xDF\xE0\xEF\xF9\xFC\xFE\xFF\x40\x5C\x7E\x7F\x80\xA1 a\n";
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        random += pool[(state >> 16) % (sizeof pool - 1)];
    }
    for (const int codePage : {932, 950}) {
        for (const std::string* input : {&pairs, &random}) {
            const std::string expected = vt_web::DecodeWithIconv(*input, codePage);
            ASSERT_FALSE(expected.empty()) << codePage;
            EXPECT_TRUE(vt_web::DecodeWithCodePage(*input, codePage) == expected) << codePage;
        }
        const std::string lone = "a\x82";  // a lead byte at the end
        EXPECT_EQ(vt_web::DecodeWithCodePage(lone, codePage), vt_web::DecodeWithIconv(lone, codePage));
    }
    EXPECT_EQ(vt_web::DecodeWithCodePage("\x82\xA0\x82", 932), "\xE3\x81\x82" + kFffd);
}

// glibc's Korean converter refuses some pairs after consuming them: such a pair at the end of a
// page read past the body (a crash), and one inside it took the next character along.
TEST(WebTextDecode, KoreanPairRefusedAfterConsumingIt)
{
    EXPECT_EQ(vt_web::DecodeWithIconv("\xA2\xE8", 949), kFffd);
    EXPECT_EQ(vt_web::NormalizeDownloadedTextUtf8("x\xA2\xE8", "text/html; charset=euc-kr"), "x" + kFffd);
    EXPECT_EQ(vt_web::NormalizeDownloadedTextUtf8("x\xA2\xE8" "abc\xB0\xA1", "text/html; charset=euc-kr"),
              "x" + kFffd + "abc\xEA\xB0\x80");
}

}  // namespace
