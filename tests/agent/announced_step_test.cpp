// Visible text, leaked-reasoning calls and announced next steps.
#include <gtest/gtest.h>

#include "agent/announced_step.h"
#include "app/base/ascii_trim.h"

namespace {

using namespace vt_announced_step;

// Each test runs a table of model replies through one text function and compares the result. The
// functions build on the same idea of a reply: reasoning between think tags is not part of the
// answer, and a closing tag without an opener means that the text before it was reasoning too. The
// announcement check looks at the end of what remains, for which LastSentenceLower shows how a
// last sentence is cut out and normalised.
TEST(AnnouncedStep, VisibleText)
{
    // Complete spans are removed, an unfinished one takes the rest of the text with it, and a
    // closing tag left over drops everything up to it. In the case giving " ce", removing the two
    // spans leaves "b</think> ce", and the stray tag then drops "b". Surrounding whitespace is
    // kept.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"<think>a</think>Answer", "Answer"},
        {"say \"</think>\" here", "\" here"},
        {"plan</think>\n\nAnswer", "\n\nAnswer"},
        {"x</think>y</think>z", "z"},
        {"Answer<think>unfinished", "Answer"},
        {"  plain  ", "  plain  "},
        {"a <tool_call> b", "a <tool_call> b"},
        {"a < b</think>c", "c"},
        {"a<b <think>x</think>c", "a<b c"},
        {"<think>a</think>x</think>Answer", "Answer"},
        {"<think>a</think>b</think> c<think>d</think>e", " ce"},
        {"<th<think>x</think>ink>y</think>z", "z"},
    };
    for (const auto& c : cases) {
        std::string storage;
        EXPECT_EQ(VisibleText(c.in, storage), c.out) << c.in;
    }
}

TEST(AnnouncedStep, CallInsideLeakedReasoning)
{
    // A call counts as leaked only if it is closed, has its name between its own tags, and stands
    // before a closing think tag that has no opener. In the last case the think tags pair up, so
    // the call before them is ordinary text.
    const struct {
        std::string in;
        bool leaked;
    } cases[] = {
        {"<think>...<tool_call><name>read</name></tool_call>...</think>ok", false},
        {"...<tool_call><name>read</name></tool_call>...</think>ok", true},
        {"...<tool_call><args>x</args></tool_call><name>read</name></think>ok", false},
        {"<tool_call><name>read</name></tool_call>", false},
        {"<tool_call><name>read</name>...</think>ok", false},
        {"...<tool_call></tool_call><name>read</name>...</think>ok", false},
        {"...<tool_call><name>read</name></tool_call>.<think>x</think>ok", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasCallInsideLeakedReasoning(c.in), c.leaked) << c.in;
}

TEST(AnnouncedStep, LooksLikeAnnouncedNextStep)
{
    // An announcing phrase is not enough: "Let me know" closes a reply, and a phrase inside a
    // think span is ignored. Length counts as well: 580 filler bytes plus the 20 of ". Now the
    // next step." make 600 and pass, while 620 do not.
    const struct {
        std::string in;
        bool announced;
    } cases[] = {
        {"I read the file. Now I'll check the file.", true},
        {"Table done. Step 2: writing the report", true},
        {"All done. Let me know if you need anything else.", false},
        {"Let me look at the config.", true},
        {"I will open the file:", true},
        // A question mark in a sentence ending with a colon leaves the decision to the phrases.
        {"Which one?Tell me:", false},
        {"Now what?Pick one:", true},
        {"Done with the table \xE2\x80\x94 next, the chart", true},
        {"Done with the table - next, the chart", true},
        {"Done; now the chart", true},
        {"I\xE2\x80\x99m writing the file now", true},
        {"**I'm going to run the tests.**", true},
        {"The answer is 42.", false},
        {"<think>Now I will</think>The answer is 42.", false},
        {"  \n ", false},
        {std::string(580, 'x') + ". Now the next step.", true},  // 600 bytes
        {std::string(600, 'x') + ". Now the next step.", false},
        // After the last span: a short announcement, then one too long to be only that.
        {"<think>a</think>b<think>c</think>" + std::string(560, 'x') + ". Now the next step.", true},
        {"<think>a</think>b<think>c</think>" + std::string(1800, ' ') + std::string(600, 'x') + ". Now the next step.",
         false},
        {"<think>a</think>b<think>c</think>" + std::string(1900, 'x') + ". Now the next step.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LooksLikeAnnouncedNextStep(c.in), c.announced) << c.in;
}

TEST(AnnouncedStep, LastSentenceLower)
{
    // Starts as true so that the blank input proves the function writes the flag even when it
    // finds no sentence.
    bool colon = true;
    EXPECT_EQ(LastSentenceLower("  \n", &colon, true), "");
    EXPECT_FALSE(colon);
    // The heading marks, the leading stars and the stars after the colon go, then the colon itself
    // is reported and removed; the stars before it stay.
    EXPECT_EQ(LastSentenceLower("First. ## **Next Step**:**", &colon, true), "next step**");
    EXPECT_TRUE(colon);
    // The last argument decides whether a spaced double dash starts a new sentence. The colon
    // pointer may be null.
    EXPECT_EQ(LastSentenceLower("Done -- Now run", nullptr, true), "now run");
    EXPECT_EQ(LastSentenceLower("Done -- Now run", nullptr, false), "done -- now run");
    EXPECT_EQ(LastSentenceLower("a\n- Item One!", nullptr, false), "item one");
}

TEST(AsciiTrim, OnlyFourBytesAreWhitespace)
{
    EXPECT_EQ(TrimAsciiWhitespace(" \t\r\nab c\n"), "ab c");
    // Vertical tab and form feed stay, unlike with std::isspace, and so do the bytes of a UTF-8
    // no-break space below.
    EXPECT_EQ(TrimAsciiWhitespace("\v x \f"), "\v x \f");
    EXPECT_EQ(TrimAsciiWhitespace("\xC2\xA0x"), "\xC2\xA0x");
    EXPECT_EQ(TrimAsciiWhitespace(" \n "), "");
}

}  // namespace
