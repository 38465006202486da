// Think-span stripping, including leaked reasoning before a lone closing tag.
#include <gtest/gtest.h>

#include "conversation/records/think_strip.h"

namespace {

TEST(ThinkStrip, Cases)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"<think>a</think>Answer", "Answer"},
        {"Answer<think>unfinished", "Answer"},
        {"plan</think>\n\nAnswer", "Answer"},
        {"x</think>y</think>z", "z"},
        {"plan</think>", ""},
        {"plan</think> \t\r\n", ""},
        {"say `</think>` then</think>\n y", "y"},
        {"say `</think>` here", "say `</think>` here"},
        {"say \"</think>\" here", "say \"</think>\" here"},
        {"```\ncode </think> more", "```\ncode </think> more"},
        {"```\na\n```\nplan</think>ok", "ok"},
        {"  nothing to remove", "  nothing to remove"},
        {"<think>a</think>  <think>b</think>\n c", "c"},
        {"<think>only", ""},
        // A tag formed where two kept pieces meet is removed as well.
        {"a<thi<think>x</think>nk>b</think>c", "ac"},
        {"a<thi<think>x</think>nk>b", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_think::StripThinkBlocks(c.in), c.out) << c.in;
}

// Only a text holding a tag can change: callers skip the copy for any other.
TEST(ThinkStrip, OnlyATagCanChangeTheText)
{
    const struct {
        std::string text;
        bool tag;
    } cases[] = {
        {"", false},
        {"plain prose, no tags", false},
        {"think> and /think> without their opening bracket", false},
        {"<thin k> and </think and <", false},
        {"a <think> b", true},
        {"a </think> b", true},
        {"<<think>", true},
        {"a<thi<think>x</think>nk>b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vt_think::HasThinkTag(c.text), c.tag) << c.text;
        if (!c.tag) {
            EXPECT_EQ(vt_think::StripThinkBlocks(c.text), c.text) << c.text;
        }
    }
}

// The blank test answers most replies without the strip; it must agree with it everywhere,
// where an opening tag forms across a removed span above all.
TEST(ThinkStrip, StripsToBlankAgreesWithTheStrip)
{
    const struct {
        std::string text;
        bool blank;
    } cases[] = {
        {"", true},
        {" \t\r\n", true},
        {"Answer", false},
        {"<think>a</think>", true},
        {"<think>a</think> \n", true},
        {"<think>a</think>Answer", false},
        {"<think>a</think>b<think>c</think>", false},
        {"Answer<think>unfinished", false},
        {"<think>unfinished", true},
        {"<think>a</think>  <think>b", true},
        {"plan</think>", true},
        {"plan</think>\n ", true},
        {"x</think>y", false},
        {"say `</think>`", false},
        {"```\ncode </think>", false},
        {"<think>a</think>>", false},
        {"<think>a</think>k>", false},
        // "<th" kept before the span and "ink>" after it form an opening tag: its span runs to
        // the end and takes the last visible byte.
        {"<th<think>x</think>ink>tail", true},
        {"a<th<think>x</think>ink>tail", false},
        {"<thi<think>x</think>nk>b</think>\n", true},
        // Tags and fences across the 64 KiB steps in which long replies are read.
        {std::string(65533, 'y') + "<think></think>", false},
        {std::string(65534, 'y') + "``` a</think>", false},
        {std::string(65534, 'y') + "`````` a</think>", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vt_think::StripsToBlank(c.text), c.blank) << c.text;
        EXPECT_EQ(vt_think::StripsToBlank(c.text), vt_think::StripThinkBlocks(c.text).find_first_not_of(" \t\r\n") ==
                                                       std::string::npos)
            << c.text;
    }
}

}  // namespace
