// The two blank sets of the ASCII trims.
#include <gtest/gtest.h>

#include "app/base/ascii_trim.h"

namespace {

TEST(AsciiTrim, EachSetTrimsItsOwnBlanksOnly)
{
    const struct {
        std::string text;
        std::string whitespace;  // space, tab, line feed, carriage return
        std::string c_space;     // those, vertical tab and form feed
    } cases[] = {
        {"", "", ""},
        {" \t\r\n", "", ""},
        {"\v\f", "\v\f", ""},
        {" \va b\f ", "\va b\f", "a b"},
        {"\t x \n", "x", "x"},
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // a no-break space is text
        {std::string("\0x\0", 3), std::string("\0x\0", 3), std::string("\0x\0", 3)},
        {"a  b", "a  b", "a  b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimAsciiWhitespace(c.text), c.whitespace) << c.text;
        EXPECT_EQ(TrimAsciiView(c.text), c.whitespace) << c.text;
        EXPECT_EQ(TrimCSpace(c.text), c.c_space) << c.text;
        EXPECT_EQ(TrimCSpaceView(c.text), c.c_space) << c.text;
    }
}

}  // namespace
