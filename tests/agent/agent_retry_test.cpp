// Failed model requests: which are retried, the delays, and the card that ends the turn.
#include <gtest/gtest.h>

#include "agent/transient_error.h"
#include "tests/agent/agent_fixture.h"

namespace {

using vt_test::AgentTurnTest;

// Error texts go through the classifier alone, then the other tests drive the fixture's controller
// through failing requests. BeginTransientRetry either accepts a failure and hands back an attempt
// number and a delay, or returns false; ResumeAfterTransientRetry sends the request again if it
// carries the current loop generation. HandleAssistantError ends the loop, and the sink records
// how.
TEST(TransientError, Classification)
{
    // The form of a status code matters: "(HTTP 529)" is transient, "http 503" in running text is
    // not. A lasting cause outweighs a hopeful phrase, so "quota used up; rate limit" is false
    // although "rate limit reached" is true.
    const struct {
        const char* text;
        bool transient;
    } cases[] = {
        {"API error (503): overloaded", true},
        {"api error (400): bad request", false},
        {"upstream said http 503", false},
        {"Upstream (HTTP 529)", true},
        {"Connection REFUSED by host", true},
        {"request TIMED OUT", true},
        {"context length exceeded, try again", false},
        {"rate limit reached", true},
        {"quota used up; rate limit", false},
        {"please try again later", true},
        {"something odd", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_transient_error::IsTransient(c.text), c.transient) << c.text;
    // The third byte is the first half of a two-byte character, so the cut moves back to two
    // bytes.
    EXPECT_EQ(vt_transient_error::ShortForm("ab\xC3\xA9z\nsecond", 3), "ab...");
    // Dropping the second line adds no dots, because the first line fits the limit.
    EXPECT_EQ(vt_transient_error::ShortForm("short\nsecond", 400), "short");
}

TEST_F(AgentTurnTest, RetriesTwiceThenEndsWithACard)
{
    StartTurn();
    int32_t attempt = 0;
    int64_t delay = 0;
    ASSERT_TRUE(controller.BeginTransientRetry("network error", attempt, delay));
    EXPECT_EQ(attempt, 1);
    EXPECT_EQ(delay, 3000);
    // A resume from an older generation must send nothing and leave the retry pending, or the
    // valid resume below would find nothing to send.
    const uint64_t stale = controller.loop_generation() - 1;
    const size_t before = sent.size();
    controller.ResumeAfterTransientRetry(stale);
    EXPECT_EQ(sent.size(), before);
    EXPECT_TRUE(controller.retry_pending());
    controller.ResumeAfterTransientRetry(controller.loop_generation());
    EXPECT_EQ(sent.size(), before + 1);
    ASSERT_TRUE(controller.BeginTransientRetry("API error (503)", attempt, delay));
    EXPECT_EQ(delay, 10000);
    // Both retries, after 3000 and 10000 ms, are taken by now.
    EXPECT_FALSE(controller.BeginTransientRetry("API error (503)", attempt, delay));
    controller.HandleAssistantError("API error (503): overloaded.");
    ASSERT_NE(sink.LoopEnd(), nullptr);
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kStreamError);
    auto blocks = sink.OfKind(AgentEvent::kAgentStatus);
    ASSERT_FALSE(blocks.empty());
    EXPECT_NE(blocks.back()->block.error.find("The model request failed: API error (503): overloaded. Automatic "
                                              "retries used: 2."),
              std::string::npos);
}

// A provider's Retry-After is waited out when it is short; a long one ends the turn with it.
TEST_F(AgentTurnTest, ALimitedProviderIsRetriedAfterTheWaitItAsks)
{
    StartTurn();
    int32_t attempt = 0;
    int64_t delay = 0;
    const std::string limited = "The provider is limiting requests (HTTP 429 Too Many Requests): slow down.";
    ASSERT_TRUE(controller.BeginTransientRetry(limited + " Retry after 20 s.", attempt, delay));
    EXPECT_EQ(delay, 20000);
    controller.ResumeAfterTransientRetry(controller.loop_generation());
    // Only one retry is used so far, so the refusal comes from the 600 s wait and not from the
    // count.
    EXPECT_FALSE(controller.BeginTransientRetry(limited + " Retry after 600 s.", attempt, delay));
}

TEST_F(AgentTurnTest, FailedStartEndsWithoutACard)
{
    StartTurn();
    controller.HandleAssistantError("Failed to start chat request");
    EXPECT_EQ(sink.LoopEnd()->reason, AgentEndReason::kStreamError);
    EXPECT_TRUE(sink.OfKind(AgentEvent::kAgentStatus).empty());
}

}  // namespace
