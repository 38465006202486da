// Ill-formed UTF-8 replacement and cutting at character boundaries.
#include <gtest/gtest.h>

#include "app/base/utf8_scrub.h"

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

TEST(Utf8Scrub, CharBoundaryPrefixNeverSplitsACharacter)
{
    const std::string euro = "\xE2\x82\xAC";
    const std::string s = "ab" + euro + "c";
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 100), s.size());
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 2), 2u);
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 3), 2u);
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 4), 2u);
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 5), 5u);
    EXPECT_EQ(vt_utf8::CharBoundaryPrefix(s, 0), 0u);
}

}  // namespace
