// Ill-formed UTF-8 replacement and cutting at character boundaries.
#include <gtest/gtest.h>

#include "app/base/utf8_scrub.h"
#include "tests/support/invisible_characters.h"

namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct ScrubCase {
    std::string in;
    std::string out;
    size_t count;
};

TEST(Utf8Scrub, ReplacesEachIllFormedSequence)
{
    const ScrubCase cases[] = {
        {"abc", "abc", 0},
        {"", "", 0},
        {"\x80", kFffd, 1},
        {"\xE2\x82", kFffd, 1},                        // truncated at the end
        {"\xE2\x28\xA1", kFffd + "(" + kFffd, 2},      // bad second byte, stray continuation
        {"\xED\xA0\x80", kFffd + kFffd + kFffd, 3},    // encoded surrogate
        {"\xC0\x80", kFffd + kFffd, 2},                // overlong
        {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd, 4},  // above U+10FFFF
        {"\xF0\x9F\x98", kFffd, 1},                    // lead and in-range continuations: one
        {"\xF0\x9F\x98" "A", kFffd + "A", 1},
        {"ok \xE2\x82\xAC \xF0\x9F\x98\x80", "ok \xE2\x82\xAC \xF0\x9F\x98\x80", 0},
        {"a\xFF" "b\xF5", "a" + kFffd + "b" + kFffd, 2},
    };
    for (const auto& c : cases) {
        size_t count = 99;
        EXPECT_EQ(vt_utf8::Scrub(c.in, &count), c.out) << "input bytes: " << c.in.size();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(vt_utf8::WellFormedPrefix(c.in) == c.in.size(), c.count == 0);
    }
    EXPECT_EQ(vt_utf8::Scrub("\x80"), kFffd);  // count place is optional
}

// Cutting never leaves half a character: a text already cut (shell output, a file read in part)
// loses only its broken last character, and a cut at a byte limit backs up to a boundary.
TEST(Utf8Scrub, CutsNeverSplitACharacter)
{
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        std::string text;
        size_t complete;
    } tails[] = {
        {"ab\xe2\x82", 2},           {"ab\xe2\x82\xac", 5}, {"ab\xc3", 2},
        {"abc", 3},                  {"\xf0\x9f\x98", 0},     {"a\x80\x80", 3},  // orphans are Scrub's to judge
        {"", 0},                     {"\xf8\x80", 2},         {"a\xe2\x80\x80\x80\x80", 6},
        {std::string(196, 'a') + "\xf0\x9f", 196},
    };
    for (const auto& c : tails)
        EXPECT_EQ(vt_utf8::CompletePrefix(c.text), c.complete) << c.text;

    const struct {
        std::string text;
        size_t max;
        size_t prefix;
    } limits[] = {
        {"ab" + euro + "c", 100, 6}, {"ab" + euro + "c", 2, 2}, {"ab" + euro + "c", 3, 2},
        {"ab" + euro + "c", 4, 2},   {"ab" + euro + "c", 5, 5}, {"ab" + euro + "c", 0, 0},
        {"h\xC3\xA9l", 2, 1},        {"h\xC3\xA9l", 3, 3},      {"h\xC3\xA9l", 10, 4},
        {"ab\xC3\xA9", 3, 2},        {"ab\xC3\xA9", 4, 4},
    };
    for (const auto& c : limits)
        EXPECT_EQ(vt_utf8::CharBoundaryPrefix(c.text, c.max), c.prefix) << c.text << " " << c.max;
}

// Each class of invisible character shows as its escape, in the middle of a line and at its
// ends; what a reader sees anyway (tab, line feed, other letters) stays.
TEST(Utf8Scrub, InvisibleCharactersShowAsEscapes)
{
    for (const vt_test::InvisibleCharacter& row : vt_test::InvisibleCharacters()) {
        SCOPED_TRACE(row.name);
        const std::string shown = vt_utf8::EscapeInvisible("echo ok " + row.raw + "; touch x #" + row.raw);
        EXPECT_EQ(shown, "echo ok " + row.escape + "; touch x #" + row.escape);
        EXPECT_EQ(vt_utf8::EscapeInvisible(shown), shown) << "an escape is itself plain text";
    }
    const std::string plain = "tab\tline\n\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80 \\u202E\n";
    EXPECT_EQ(vt_utf8::EscapeInvisible(plain), plain);
    EXPECT_EQ(vt_utf8::EscapeInvisible("a\r\nb"), "a\\u000D\nb");
    EXPECT_EQ(vt_utf8::EscapeInvisible("\xE2\x80"), "\\xE2\\x80") << "a cut sequence, byte by byte";
}

// Just outside every range of invisible characters (whose ends the rows above escape), a
// character shows as it is.
TEST(Utf8Scrub, CharactersBesideTheInvisibleRangesShowAsTheyAre)
{
    const auto invisible = [](char32_t c) {
        for (const vt_test::InvisibleRange& range : vt_test::InvisibleRanges())
            if (c >= range.first && c <= range.last)
                return true;
        return false;
    };
    for (const vt_test::InvisibleRange& range : vt_test::InvisibleRanges()) {
        SCOPED_TRACE(range.name);
        for (const char32_t c : {range.first - 1, range.last + 1}) {
            if (c == char32_t(-1) || invisible(c))  // nothing before U+0000; ranges that meet
                continue;
            const std::string text = "a" + vt_test::Utf8(c) + "b";
            EXPECT_EQ(vt_utf8::EscapeInvisible(text), text) << vt_test::EscapeOf(c);
        }
    }
}

}  // namespace
