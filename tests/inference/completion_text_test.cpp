// Finish-reason classification.
#include <gtest/gtest.h>

#include "inference/completion_text.h"

namespace {

// Letter case does not matter but spaces do: "Max_Tokens" is an output limit, while " length" and
// "length " are normal stops. An empty reason is normal too, as are "stop" and "tool_calls". The
// program's own "reply_size_limit" has a kind to itself.
TEST(ClassifyFinishReason, TableOfReasons)
{
    using namespace vt_completion;
    const std::pair<const char*, StopKind> cases[] = {
        {"length", kStopOutputLimit},         {"LENGTH", kStopOutputLimit},
        {"Max_Tokens", kStopOutputLimit},     {"max_output_tokens", kStopOutputLimit},
        {"content_filter", kStopContentFilter}, {"Content_Filter", kStopContentFilter},
        {" length", kStopNormal},             {"length ", kStopNormal},
        {"stop", kStopNormal},                {"tool_calls", kStopNormal},
        {"", kStopNormal},                    {"reply_size_limit", kStopReplySize},
    };
    for (const auto& [reason, kind] : cases)
        EXPECT_EQ(ClassifyFinishReason(reason), kind) << "'" << reason << "'";
}

}  // namespace
