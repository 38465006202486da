// Repetition and tool-argument guards at their thresholds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "inference/stream_guards.h"

namespace {

using namespace vt_stream_guards;

// Appends `unit` repeatedly in pieces of 7 bytes until `stop` or `limit` bytes: to a reply, or
// to a tool call's arguments.
size_t FeedUntilStop(GuardedReply& g, const std::string& unit, size_t limit, bool in_think, bool& stop)
{
    std::string stream;
    while (stream.size() < limit + unit.size())
        stream += unit;
    for (size_t pos = 0; pos < limit && !stop; pos += 7)
        AppendReply(g, std::string_view(stream).substr(pos, 7), in_think, stop);
    return g.size();
}

size_t FeedUntilStop(GuardedText& g, const std::string& unit, size_t limit, bool& stop)
{
    std::string stream;
    while (stream.size() < limit + unit.size())
        stream += unit;
    for (size_t pos = 0; pos < limit && !stop; pos += 7)
        AppendArguments(g, std::string_view(stream).substr(pos, 7), stop);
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
    GuardedReply g;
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
    GuardedReply g;
    bool stop = false;
    FeedUntilStop(g, "thinking it over.. ", 5000, true, stop);  // 19-byte period
    EXPECT_TRUE(stop);
    EXPECT_EQ(g.size_at_check, 1024u);  // checks happen at 512 and 1024 bytes
}

TEST(RepetitionGuard, PatternsWithoutTextNeverFire)
{
    const char* patterns[] = {"-", "-=", "+---+---+|", "0123456789,.;:"};
    for (const char* unit : patterns) {
        GuardedReply g;
        bool stop = false;
        FeedUntilStop(g, unit, 100000, true, stop);
        EXPECT_FALSE(stop) << unit;
    }
}

TEST(RepetitionGuard, StopFlagSkipsFurtherChecks)
{
    GuardedReply g;
    bool stop = true;
    AppendReply(g, std::string(5000, 'x'), false, stop);
    EXPECT_EQ(g.Text(), std::string(5000, 'x'));
    EXPECT_EQ(g.size_at_check, 0u);
    EXPECT_EQ(g.Take(), std::string(5000, 'x'));
    EXPECT_EQ(g.size(), 0u);
}

TEST(ToolArgumentGuard, RepeatingObjectStopsAt32KiB)
{
    std::string unit = R"({"path":"/tmp/file_a.txt","mode":"append","text":"hello world"},)";
    unit.resize(100, ' ');
    GuardedText g;
    bool stop = false;
    const size_t at = FeedUntilStop(g, unit, 40000, stop);
    EXPECT_TRUE(stop);
    EXPECT_GE(at, kArgumentTail);
    EXPECT_LE(at, 33280u);

    GuardedText small;
    bool small_stop = false;
    FeedUntilStop(small, unit, 32000, small_stop);
    EXPECT_FALSE(small_stop);
}

TEST(ToolArgumentGuard, ContentTest)
{
    EXPECT_TRUE(PeriodLooksLikeText("abcdef"));
    EXPECT_FALSE(PeriodLooksLikeText("abcde"));       // 5 distinct bytes
    EXPECT_FALSE(PeriodLooksLikeText("0123456789"));  // no letter
    EXPECT_TRUE(PeriodLooksLikeText("012345\xC3\xA9"));
}

// The check as plainly stated: the first period whose tail repeats decides.
bool PlainReplyRepeats(std::string_view text, size_t minimum)
{
    const size_t n = text.size();
    if (n < minimum)
        return false;
    for (size_t p = kMinPeriod; p <= kMaxPeriod; ++p) {
        const size_t tail = std::max(minimum, p < 256 ? 8 * p : 4 * p);
        if (tail > n)
            return false;
        size_t j = n;
        while (j > n - tail + p && text[j - 1] == text[j - 1 - p])
            --j;
        if (j == n - tail + p)
            return PeriodLooksLikeText(text.substr(n - p));
    }
    return false;
}

struct Shape {
    const char* name;
    size_t size;
    std::string (*make)(std::mt19937&, size_t);
};

// A block repeated with the odd byte changed now and then.
std::string Blocks(std::mt19937& rng, size_t size, size_t period, size_t defect_every)
{
    std::string block;
    for (size_t i = 0; i < period; ++i)
        block += static_cast<char>('a' + rng() % 26);
    std::string text;
    while (text.size() < size)
        text += block;
    text.resize(size);
    if (defect_every != 0)
        for (size_t i = 0; i < size; i += 1 + rng() % (2 * defect_every))
            text[i] = static_cast<char>('A' + rng() % 26);
    return text;
}

const Shape kShapes[] = {
    {"nearly constant", 48000, [](std::mt19937& rng, size_t n) { return Blocks(rng, n, 1, 3000); }},
    {"constant then text", 48000,
     [](std::mt19937& rng, size_t n) { return std::string(n / 2, 'x') + Blocks(rng, n - n / 2, 40, 0); }},
    {"period 16 with defects", 48000, [](std::mt19937& rng, size_t n) { return Blocks(rng, n, 16, 2500); }},
    {"period 255 then 256", 48000,
     [](std::mt19937& rng, size_t n) { return Blocks(rng, n / 3, 255, 0) + Blocks(rng, n - n / 3, 256, 0); }},
    {"period 1000 with defects", 60000, [](std::mt19937& rng, size_t n) { return Blocks(rng, n, 1000, 9000); }},
    {"period 4096", 48000, [](std::mt19937& rng, size_t n) { return Blocks(rng, n, 4096, 0); }},
    {"period 4097", 48000, [](std::mt19937& rng, size_t n) { return Blocks(rng, n, 4097, 0); }},
    {"two letters", 48000,
     [](std::mt19937& rng, size_t n) {
         std::string text(n, 'a');
         for (char& c : text)
             c = rng() % 7 == 0 ? 'b' : 'a';
         return text;
     }},
    {"a loop without letters, varied text, a loop", 155000,
     [](std::mt19937& rng, size_t n) {
         std::string text;
         while (text.size() < 40000)
             text += "0123456789,.;:";
         text.resize(40000);
         text += Blocks(rng, 80000, 80000, 0);
         return text + Blocks(rng, n - text.size(), 40, 0);
     }},
    {"periods that change", 90000,
     [](std::mt19937& rng, size_t n) {
         std::string text;
         while (text.size() < n)
             text += Blocks(rng, 2000 + rng() % 20000, 16 + rng() % 600, rng() % 2 ? 0 : 4000);
         text.resize(n);
         return text;
     }},
};

// Every check while the reply streams as reasoning, as an answer, or as both in turns (each
// check with the minimum of the part it is in; a part longer than the checks' window leaves the
// other part's checks behind).
TEST(RepetitionGuard, EveryCheckAgreesWithThePlainCheck)
{
    const struct {
        const char* name;
        bool (*in_think)(size_t pos);
    } parts[] = {
        {"reasoning", [](size_t) { return true; }},
        {"answer", [](size_t) { return false; }},
        {"in turns", [](size_t pos) { return (pos >= 40000 && pos < 120000) || (pos < 40000 && pos % 7000 < 600); }},
    };
    for (const Shape& shape : kShapes) {
        for (const auto& part : parts) {
            std::mt19937 rng(7);
            const std::string text = shape.make(rng, shape.size);
            GuardedReply g;
            bool stop = false;
            size_t checks = 0;
            size_t minimum = 0;
            for (size_t pos = 0; pos < text.size() && !stop; pos += 97) {
                const size_t before = g.size_at_check;
                const bool in_think = part.in_think(pos);
                AppendReply(g, std::string_view(text).substr(pos, 97), in_think, stop);
                if (g.size_at_check != before) {
                    ++checks;
                    minimum = in_think ? kThinkMinimum : kAnswerMinimum;
                    const bool plain = PlainReplyRepeats(std::string_view(text).substr(0, g.size_at_check), minimum);
                    ASSERT_EQ(stop, plain) << shape.name << " (" << part.name << ") at " << g.size_at_check;
                }
            }
            EXPECT_GT(checks, 0u);
            EXPECT_EQ(ReplyRepeats(std::string_view(text).substr(0, g.size_at_check), minimum), stop) << shape.name;
            EXPECT_EQ(g.Text(), text.substr(0, g.size())) << shape.name;
        }
    }
}

// However the stream cuts the reply into pieces, the checks fall on the same bytes and the guard
// stops it at the same one or not at all: as reasoning, as an answer, and as reasoning followed by
// an answer (the switch, where the closing tag stands, begins a piece).
TEST(RepetitionGuard, TheDecisionDoesNotDependOnThePieces)
{
    const size_t pieceSizes[] = {1, 13, 97, 512, 4099, 1 << 20};
    bool stopped = false;
    bool ranToTheEnd = false;
    for (const Shape& shape : kShapes) {
        std::mt19937 rng(11);
        const std::string text = shape.make(rng, shape.size);
        for (const size_t switchAt : {text.size(), size_t{0}, size_t{5000}}) {
            bool firstStop = false;
            size_t firstCheck = 0;
            for (const size_t piece : pieceSizes) {
                GuardedReply g;
                bool stop = false;
                for (size_t pos = 0; pos < text.size() && !stop;) {
                    const bool in_think = pos < switchAt;
                    const size_t n = std::min(piece, (in_think ? switchAt : text.size()) - pos);
                    AppendReply(g, std::string_view(text).substr(pos, n), in_think, stop);
                    pos += n;
                }
                if (piece == pieceSizes[0]) {
                    firstStop = stop;
                    firstCheck = g.size_at_check;
                    (stop ? stopped : ranToTheEnd) = true;
                    continue;
                }
                EXPECT_EQ(stop, firstStop) << shape.name << ", reasoning up to " << switchAt << ", pieces of " << piece;
                EXPECT_EQ(g.size_at_check, firstCheck)
                    << shape.name << ", reasoning up to " << switchAt << ", pieces of " << piece;
            }
        }
    }
    EXPECT_TRUE(stopped && ranToTheEnd);
}

}  // namespace
