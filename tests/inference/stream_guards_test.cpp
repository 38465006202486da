// Repetition and tool-argument guards at their thresholds.
#include <gtest/gtest.h>

#include "inference/stream_guards.h"

namespace {

using namespace vt_stream_guards;

// Appends `unit` repeatedly in pieces of `piece` bytes until `stop` or `limit` bytes.
size_t FeedUntilStop(GuardedText& g, const std::string& unit, size_t limit, bool in_think, bool& stop,
                     bool arguments = false)
{
    std::string stream;
    while (stream.size() < limit + unit.size())
        stream += unit;
    for (size_t pos = 0; pos < limit && !stop; pos += 7) {
        const std::string_view piece = std::string_view(stream).substr(pos, 7);
        if (arguments)
            AppendArguments(g, piece, stop);
        else
            AppendReply(g, piece, in_think, stop);
    }
    return g.text.size();
}

TEST(RepetitionGuard, AnswerLoopFiresOnceTheLast32KiBRepeat)
{
    const std::string sentence = "The quick brown fox jumps over it again.";  // 40 bytes
    ASSERT_EQ(sentence.size(), 40u);
    // A varied preamble that is not periodic.
    std::string preamble;
    for (int i = 0; preamble.size() < 20000; ++i)
        preamble += "line " + std::to_string(i * 7919 % 10007) + " of a healthy answer\n";
    GuardedText g;
    bool stop = false;
    AppendReply(g, preamble, false, stop);
    ASSERT_FALSE(stop);
    const size_t at = FeedUntilStop(g, sentence, 200000, false, stop);
    ASSERT_TRUE(stop);
    // The loop must cover the last 32,768 bytes: at least that much repetition was appended,
    // and the guard fired at the first check (within 512 bytes) after that.
    EXPECT_GE(at - preamble.size(), kAnswerMinimum);
    EXPECT_LT(at - preamble.size(), kAnswerMinimum + kCheckGrowth + sentence.size());
    EXPECT_EQ(g.size_at_check % kCheckGrowth, 0u);
}

TEST(RepetitionGuard, ReasoningLoopFiresAtTheFirstCheckFrom1000Bytes)
{
    GuardedText g;
    bool stop = false;
    FeedUntilStop(g, "thinking it over.. ", 5000, true, stop);  // 19-byte period
    EXPECT_TRUE(stop);
    EXPECT_EQ(g.size_at_check, 1024u);  // checks happen at 512 and 1024 bytes
}

TEST(RepetitionGuard, PatternsWithoutTextNeverFire)
{
    const char* patterns[] = {"-", "-=", "+---+---+|", "0123456789,.;:"};
    for (const char* unit : patterns) {
        GuardedText g;
        bool stop = false;
        FeedUntilStop(g, unit, 100000, true, stop);
        EXPECT_FALSE(stop) << unit;
    }
}

TEST(RepetitionGuard, StopFlagSkipsFurtherChecks)
{
    GuardedText g;
    bool stop = true;
    AppendReply(g, std::string(5000, 'x'), false, stop);
    EXPECT_EQ(g.text.size(), 5000u);
    EXPECT_EQ(g.size_at_check, 0u);
}

TEST(ToolArgumentGuard, RepeatingObjectStopsAt32KiB)
{
    std::string unit = R"({"path":"/tmp/file_a.txt","mode":"append","text":"hello world"},)";
    unit.resize(100, ' ');
    GuardedText g;
    bool stop = false;
    const size_t at = FeedUntilStop(g, unit, 40000, false, stop, true);
    EXPECT_TRUE(stop);
    EXPECT_GE(at, kArgumentTail);
    EXPECT_LE(at, 33280u);

    GuardedText small;
    bool small_stop = false;
    FeedUntilStop(small, unit, 32000, false, small_stop, true);
    EXPECT_FALSE(small_stop);
}

TEST(ToolArgumentGuard, ContentTest)
{
    EXPECT_TRUE(PeriodLooksLikeText("abcdef"));
    EXPECT_FALSE(PeriodLooksLikeText("abcde"));       // 5 distinct bytes
    EXPECT_FALSE(PeriodLooksLikeText("0123456789"));  // no letter
    EXPECT_TRUE(PeriodLooksLikeText("012345\xC3\xA9"));
}

}  // namespace
