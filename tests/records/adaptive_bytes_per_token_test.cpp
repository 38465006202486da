// Learning bytes per token: accepted observations, the falling and rising rules, and the
// effect of elided requests.
#include <gtest/gtest.h>

#include "records/adaptive_bytes_per_token.h"

namespace {

TEST(AdaptiveBytesPerToken, IgnoresSmallOrImplausibleObservations)
{
    vt_elision::AdaptiveBytesPerToken learner;
    EXPECT_FALSE(learner.Observe("m", 32767, 10000, false));
    EXPECT_FALSE(learner.Observe("m", 40000, 0, false));
    EXPECT_FALSE(learner.Observe("", 40000, 10000, false));
    EXPECT_FALSE(learner.Observe("m", 90000, 10000, false));  // ratio 9
    EXPECT_DOUBLE_EQ(learner.value, 0.0);
    EXPECT_TRUE(learner.Observe("m", 80000, 10000, false));   // ratio 8: 7.2 clamped to 6
    EXPECT_DOUBLE_EQ(learner.value, 6.0);
    EXPECT_DOUBLE_EQ(learner.last_ratio, 8.0);
}

TEST(AdaptiveBytesPerToken, FallsEasilyRisesOnlyWhenUnelided)
{
    vt_elision::AdaptiveBytesPerToken learner;
    ASSERT_TRUE(learner.Observe("m", 40000, 10000, false));  // 4.0 -> 3.6
    EXPECT_DOUBLE_EQ(learner.value, 3.6);
    EXPECT_FALSE(learner.Observe("m", 39000, 10000, false)); // 3.51: within 5 %
    EXPECT_TRUE(learner.Observe("m", 35000, 10000, true));   // 3.15: falls even when elided
    EXPECT_DOUBLE_EQ(learner.value, 3.15);
    EXPECT_FALSE(learner.Observe("m", 50000, 10000, true));  // 4.5: no rise when elided
    EXPECT_TRUE(learner.Observe("m", 50000, 10000, false));
    EXPECT_DOUBLE_EQ(learner.value, 4.5);
    EXPECT_TRUE(learner.Observe("other", 100000, 100000, true));  // a new model replaces: 0.9 -> 1.0
    EXPECT_EQ(learner.model, "other");
    EXPECT_DOUBLE_EQ(learner.value, 1.0);
}

// A refusal's count is learned from a request of any size, and only lowers the value.
TEST(AdaptiveBytesPerToken, RefusedCountsTeachSmallContextsAndOnlyLower)
{
    vt_elision::AdaptiveBytesPerToken learner;
    ASSERT_FALSE(learner.Observe("m", 9000, 4304, false));  // too small to be learned from a reply
    EXPECT_TRUE(learner.ObserveRefused("m", 9000, 4304));   // ratio 2.09 -> 1.88
    EXPECT_NEAR(learner.value, 0.9 * 9000.0 / 4304.0, 1e-9);
    EXPECT_NEAR(learner.last_ratio, 9000.0 / 4304.0, 1e-9);
    EXPECT_FALSE(learner.ObserveRefused("m", 9000, 3000));  // higher: kept
    EXPECT_TRUE(learner.ObserveRefused("m", 6000, 4304));
    EXPECT_NEAR(learner.value, 0.9 * 6000.0 / 4304.0, 1e-9);
    EXPECT_FALSE(learner.ObserveRefused("m", 0, 4304));
    EXPECT_FALSE(learner.ObserveRefused("m", 9000, 0));
    EXPECT_FALSE(learner.ObserveRefused("", 9000, 4304));
}

}  // namespace
