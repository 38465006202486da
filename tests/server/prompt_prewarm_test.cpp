// The text helpers of slot work: stable-prefix cutting, outcome descriptions, JSON strings,
// thousands separators and reply excerpts.
#include <gtest/gtest.h>

#include "server/prompt_prewarm.h"
#include "server/slot_http.h"

namespace pp = prompt_prewarm;

namespace {

const std::string kHeading = "WORKING CONTEXT (this conversation)";

// `before` bytes of system text, then the heading after an empty line.
std::string Rendered(size_t before, int headings = 1, const char* lead = "\n\n")
{
    // The two bytes taken off are the default line breaks put before the heading, so the prefix up
    // to the heading is exactly `before` bytes. `before` has to be at least 2, as the unsigned
    // subtraction would wrap.
    std::string text(before - 2, 's');
    for (int i = 0; i < headings; ++i)
        text += lead + kHeading + "\nvarying part " + std::to_string(i);
    return text;
}

}  // namespace

// The heading has to occur exactly once after an empty line, and the prefix before it must have at
// least 2048 bytes: 2048 is cut, 2047 is too short. An empty heading counts as not found.
TEST(PromptPrewarm, CutStablePrefix)
{
    const struct {
        std::string rendered;
        std::string heading;
        int code;
        size_t length;
    } cases[] = {
        {Rendered(3000), kHeading, pp::kCut, 3000},
        {Rendered(2048), kHeading, pp::kCut, 2048},
        {Rendered(2047), kHeading, pp::kPrefixTooShort, 0},
        {Rendered(1000), kHeading, pp::kPrefixTooShort, 0},
        {Rendered(3000, 1, "\n"), kHeading, pp::kHeadingNotFound, 0},
        {Rendered(3000, 2), kHeading, pp::kHeadingRepeated, 0},
        {Rendered(3000), "", pp::kHeadingNotFound, 0},
        {"", kHeading, pp::kHeadingNotFound, 0},
    };
    for (const auto& c : cases) {
        // Every refusal has to empty the output, which the expected length of 0 checks.
        std::string prefix = "stale";
        EXPECT_EQ(pp::CutStablePrefix(c.rendered, c.heading, prefix), c.code) << c.rendered.size();
        EXPECT_EQ(prefix.size(), c.length);
        if (c.code == pp::kCut) {
            // The cut keeps the empty line before the heading, whereas StablePart drops it.
            EXPECT_EQ(prefix.substr(prefix.size() - 3), "s\n\n");
        }
    }
}

// Times are shown in seconds with one decimal, so 4210 ms reads 4.2 s. A prefix size of -1 shows
// as "?", and a reuse of 0 is left out.
TEST(PromptPrewarm, Describe)
{
    pp::Outcome primed;
    primed.primed = true;
    primed.prefix_tokens = 12345;
    primed.processed_tokens = 12000;
    primed.reused_tokens = 345;
    primed.prompt_ms = 4210;
    primed.total_ms = 4500;
    pp::Outcome noReuse = primed;
    noReuse.reused_tokens = 0;
    pp::Outcome unknownSize = primed;
    unknownSize.prefix_tokens = -1;
    pp::Outcome bare;
    bare.primed = true;
    // An outcome left at its defaults is neither primed nor skipped, so it reads as a failure
    // without a known reason.
    pp::Outcome failed;
    pp::Outcome skipped;
    skipped.skipped = true;
    skipped.reason = "superseded (a chat request took the slot first)";

    const struct {
        pp::Outcome outcome;
        const char* text;
    } cases[] = {
        {primed, "primed 12,345 tokens (processed 12,000, reused 345 in 4.2 s), 4.5 s total"},
        {noReuse, "primed 12,345 tokens (processed 12,000 in 4.2 s), 4.5 s total"},
        {unknownSize, "primed ? tokens (processed 12,000, reused 345 in 4.2 s), 4.5 s total"},
        {bare, "primed ? tokens"},
        {failed, "failed: unknown error"},
        {skipped, "skipped: superseded (a chat request took the slot first)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pp::Describe(c.outcome), c.text);
}

TEST(PromptPrewarm, AppendJsonString)
{
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
        {"\b\f\n\r\x1f", R"("\b\f\n\r\u001f")"},
        {"\x7f\xc3\xa9/", "\"\x7f\xc3\xa9/\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        // Text already in the target has to survive, as the function appends.
        std::string target = "x:";
        pp::AppendJsonString(target, c.text);
        EXPECT_EQ(target, "x:" + c.json);
    }
}

// INT64_MIN has no positive counterpart in 64 bits, so simply negating the value would overflow.
TEST(PromptPrewarm, WithCommas)
{
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {{0, "0"},           {999, "999"},         {1000, "1,000"},
                 {1234, "1,234"},    {1234567, "1,234,567"}, {-1234, "-1,234"},
                 {-999, "-999"},     {INT64_MIN, "-9,223,372,036,854,775,808"}};
    for (const auto& c : cases)
        EXPECT_EQ(pp::WithCommas(c.value), c.text);
}

// Each line break or tab becomes one blank, without merging neighbours. A body of 200 bytes stays
// whole; at 201 it is cut to 200 and "..." is added.
TEST(SlotReply, Excerpt)
{
    EXPECT_EQ(SlotReplyExcerpt("{\"error\":\n\t\"x\"}\r\n"), "{\"error\":  \"x\"}  ");
    EXPECT_EQ(SlotReplyExcerpt(std::string(200, 'a')), std::string(200, 'a'));
    const std::string longBody(201, 'a');
    std::string cut(200, 'a');
    cut.append("...");
    EXPECT_EQ(SlotReplyExcerpt(longBody), cut);
    EXPECT_EQ(SlotReplyExcerpt(""), "");
}
