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
        if (!c.tag)
            EXPECT_EQ(vt_think::StripThinkBlocks(c.text), c.text) << c.text;
    }
}

}  // namespace
