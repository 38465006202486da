// The blank sets of the ASCII trims, and trims of a set the caller names.
#include <gtest/gtest.h>

#include "app/base/ascii_trim.h"

namespace {

TEST(AsciiTrim, EachSetTrimsItsOwnBlanksOnly)
{
    const struct {
        std::string text;
        std::string whitespace;  // space, tab, line feed, carriage return
        std::string c_space;     // those, vertical tab and form feed
        std::string space_tab;   // space and tab alone
    } cases[] = {
        {"", "", "", ""},
        {" \t\r\n", "", "", "\r\n"},
        {"\v\f", "\v\f", "", "\v\f"},
        {" \va b\f ", "\va b\f", "a b", "\va b\f"},
        {"\t x \n", "x", "x", "x \n"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is text
        {std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3)},
        {"a  b", "a  b", "a  b", "a  b"},
        {"\t a \t", "a", "a", "a"},
        {" a\r\n", "a", "a", "a\r\n"},  // a line end is no blank inside a line
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimAsciiWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(TrimAsciiView(c.text), c.whitespace) << c.text;
        EXPECT_EQ(TrimCSpace(c.text), c.c_space) << c.text;
        EXPECT_EQ(TrimCSpaceView(c.text), c.c_space) << c.text;
        EXPECT_EQ(TrimSpaceTabView(c.text), c.space_tab) << c.text;
    }
}

TEST(AsciiTrim, NamedBytesGoFromTheEndsAsked)
{
    const struct {
        std::string text, blanks, both, start, end;
    } cases[] = {
        {"", " ", "", "", ""},
        {"   ", " ", "", "", ""},
        {"`a.csv`", "`\"' ", "a.csv", "a.csv`", "`a.csv"},
        {"\"'x' \"", "`\"' ", "x", "x' \"", "\"'x"},
        {" a b ", "\t", " a b ", " a b ", " a b "},
        {"xax", "x", "a", "ax", "xa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimBytesView(c.text, c.blanks), c.both) << c.text;
        EXPECT_EQ(TrimStartView(c.text, c.blanks), c.start) << c.text;
        EXPECT_EQ(TrimEndView(c.text, c.blanks), c.end) << c.text;
    }
}

// Runs of blanks inside the text become one space, those at its ends go; each set keeps its own.
TEST(AsciiTrim, CollapseMakesOneLineOfEachSet)
{
    const struct {
        std::string text, whitespace, c_space;
    } cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"  a \t\n b  ", "a b", "a b"},
        {"a\v\fb", "a\v\fb", "a b"},
        {"a\xC2\xA0 b", "a\xC2\xA0 b", "a\xC2\xA0 b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CollapseAsciiWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(CollapseCSpace(c.text), c.c_space) << c.text;
    }
}

}  // namespace
