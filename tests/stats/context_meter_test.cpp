// The context meter as data: usage from the anchor or the estimate plus the draft, the label,
// its colour level, the tooltip, the anchor's lifetime and the estimate cache.
#include <gtest/gtest.h>

#include "conversation/chat_history.h"
#include "stats/context_meter.h"

namespace {

using context_meter::ContextAnchor;
using context_meter::ContextUsage;
using context_meter::MeterLevel;

// Checks the meter in steps, from token counts to a usage value and from there to the label and
// colour level, with no widget involved. An anchor holds the server's counts for a prompt and its
// reply; without one, usage falls back to the estimate. Whether an anchor still applies is a
// separate question with its own test, because computing the usage takes the anchor as given. The
// cache test counts how often the estimate is really computed.
ContextAnchor Anchored(int64_t prompt, int64_t reply)
{
    ContextAnchor anchor;
    anchor.prompt_tokens = prompt;
    anchor.reply_tokens = reply;
    anchor.set = true;
    anchor.revision = 3;
    return anchor;
}

TEST(ContextMeter, LabelsFromAnchorEstimateAndDraft)
{
    struct Case {
        const char* name;
        int32_t window;
        ContextAnchor anchor;
        int64_t estimate;
        int64_t draft_chars;
        bool elided;
        const char* label;
    };
    // Anchored use is prompt plus reply, 53 + 5 = 58, and has no tilde as long as nothing is
    // typed. A draft counts one token per three characters: 300 add 100 and give ~158. Numbers
    // switch to the short form at 1000, not before, and a negative estimate is shown as 0.
    const Case cases[] = {
        {"empty chat", 8192, {}, 0, 0, false, "ctx ~0/8.2k"},
        {"estimate 999", 8192, {}, 999, 0, false, "ctx ~999/8.2k"},
        {"estimate 1000", 32768, {}, 1000, 0, false, "ctx ~1.0k/32.8k"},
        {"anchored", 8192, Anchored(53, 5), 0, 0, false, "ctx 58/8.2k"},
        {"one typed character", 8192, Anchored(53, 5), 0, 1, false, "ctx ~58/8.2k"},
        {"a draft adds", 8192, Anchored(53, 5), 0, 300, false, "ctx ~158/8.2k"},
        {"elided", 32768, {}, 12400, 0, true, "ctx ~12.4k/32.8k \u00b7elided"},
        {"negative shown as 0", 0, {}, -5, 0, false, "ctx ~0/0"},
    };
    for (const Case& c : cases) {
        const ContextUsage usage = context_meter::ComputeUsage(c.window, c.anchor, c.estimate, c.draft_chars);
        EXPECT_EQ(context_meter::MeterLabel(usage, c.elided), c.label) << c.name;
    }
    const ContextUsage typed = context_meter::ComputeUsage(8192, Anchored(53, 5), 0, 1);
    // One character rounds down to 0 tokens, yet the usage is no longer exact. The tilde therefore
    // depends on there being a draft, not on its token count.
    EXPECT_EQ(typed.draft_tokens, 0);
    EXPECT_FALSE(typed.exact);
    EXPECT_TRUE(typed.anchored);
    const ContextUsage estimated = context_meter::ComputeUsage(8192, {}, 10, 0);
    EXPECT_FALSE(estimated.exact);
    EXPECT_FALSE(estimated.anchored);
}

TEST(ContextMeter, ColourLevels)
{
    auto level = [](int64_t used, int32_t window) {
        ContextUsage usage;
        usage.used_tokens = used;
        usage.window_tokens = window;
        return context_meter::LevelOf(usage, 0.7);
    };
    // Both limits are inclusive: amber starts at the given fraction, red at 0.9. A window of 0 has
    // no meaningful fraction, so the level stays normal however many tokens are used.
    EXPECT_EQ(level(699, 1000), MeterLevel::kNormal);
    EXPECT_EQ(level(700, 1000), MeterLevel::kAmber);
    EXPECT_EQ(level(899, 1000), MeterLevel::kAmber);
    EXPECT_EQ(level(900, 1000), MeterLevel::kRed);
    EXPECT_EQ(level(5000, 0), MeterLevel::kNormal);
}

TEST(ContextMeter, AnchorHoldsOnlyForItsConversationRevision)
{
    const ContextAnchor anchor = Anchored(100, 0);
    // The anchor was taken at revision 3. It holds for 3 and for the later 9, but not for an
    // earlier revision, not when the conversation flag is false, and not if it was never set.
    EXPECT_TRUE(context_meter::AnchorHolds(anchor, true, 3));
    EXPECT_TRUE(context_meter::AnchorHolds(anchor, true, 9));
    EXPECT_FALSE(context_meter::AnchorHolds(anchor, true, 2));
    EXPECT_FALSE(context_meter::AnchorHolds(anchor, true, 0));
    EXPECT_FALSE(context_meter::AnchorHolds(anchor, false, 3));
    EXPECT_FALSE(context_meter::AnchorHolds(ContextAnchor(), true, 3));
}

TEST(ContextMeter, EstimateComputedOncePerRevision)
{
    ChatHistory history;
    ChatHistory other;
    context_meter::EstimateCache cache;
    int calls = 0;
    auto compute = [&calls](const ChatHistory&, bool* elided) {
        ++calls;
        *elided = true;
        return int64_t{1234};
    };
    // The label is recomputed while the user types, so repeated calls on an unchanged history must
    // reuse the first result. The elided flag is kept along with the number.
    for (int keystroke = 0; keystroke < 5; ++keystroke)
        EXPECT_EQ(cache.Get(&history, compute), 1234);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(cache.elided());
    // A changed revision makes the stored value stale, and so does asking for another history.
    history.MarkChanged();
    cache.Get(&history, compute);
    EXPECT_EQ(calls, 2);
    cache.Get(&other, compute);
    EXPECT_EQ(calls, 3);
    // No history gives 0 without calling the function, and it clears the elided flag left by the
    // previous result.
    EXPECT_EQ(cache.Get(nullptr, compute), 0);
    EXPECT_FALSE(cache.elided());
    EXPECT_EQ(calls, 3);
}

TEST(ContextMeter, TooltipEndsWithTheLatestReply)
{
    const std::string bare = context_meter::MeterTooltip(TurnStats());
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(bare.rfind("Click for context details.\n\n", 0), 0u);
    EXPECT_NE(bare.find("Window size is the Context Length in Settings."), std::string::npos);
    // Default statistics hold no token counts, so the reply part is left out entirely.
    EXPECT_EQ(bare.find("Last reply"), std::string::npos);

    TurnStats remote;
    remote.prompt_tokens = 53;
    remote.completion_tokens = 5;
    const std::string measured = context_meter::MeterTooltip(remote);
    EXPECT_NE(measured.find("\n\nLast reply: 5 out / 53 in\n(Measured by Vantorell; includes network and provider "
                            "time.)"),
              std::string::npos);
    // With server timings the note about network time no longer applies, so the text must end with
    // the counts; 25 is the length of that ending.
    remote.server_timings = true;
    const std::string local = context_meter::MeterTooltip(remote);
    EXPECT_EQ(local.substr(local.size() - 25), "Last reply: 5 out / 53 in");
}

}  // namespace
