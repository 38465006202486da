// ChatGPT-plan error wording.
#include <gtest/gtest.h>

#include "inference/chatgpt_errors.h"

namespace {

using vt_chatgpt::DescribePlanHttpError;

// These cases fix the exact sentences shown for failed plan requests. DescribePlanHttpError parses
// the body, prefers the text that DescribePlanErrorCode has for the error code, and otherwise
// picks a text by HTTP status. It then appends " Details: " with whatever message, param and code
// the body offered. ParseObject and OptString, which read such bodies leniently, are covered at
// the end.
TEST(ChatGptErrors, CodeTableAndStatusTexts)
{
    EXPECT_EQ(DescribePlanHttpError(429, R"({"error":{"code":"subscription_sharing_usage_limit_exceeded","message":"m"}})"),
              "You've reached the ChatGPT plan usage limit for Vantorell. Check usage under ChatGPT Settings > "
              "Usage, then try again later. Details: m [subscription_sharing_usage_limit_exceeded]");
    // A body that does not parse adds no details, so only the status sentence is left.
    EXPECT_EQ(DescribePlanHttpError(500, "not json"), "ChatGPT plan request failed (HTTP 500).");
    EXPECT_EQ(DescribePlanHttpError(400, R"({"error":{"message":"bad","param":"input"}})"),
              "ChatGPT plan request failed (HTTP 400). Details: bad (param: input)");
    // A code without an entry in the table leaves the choice to the status, but it is still shown
    // in brackets so that it can be looked up.
    EXPECT_EQ(DescribePlanHttpError(403, R"({"error":{"code":"x_unknown"}})"),
              "ChatGPT plan usage was blocked by an account, workspace or region policy. Details: [x_unknown]");
    // The code 123 is a number, so it is treated as absent: no brackets follow the message.
    EXPECT_EQ(DescribePlanHttpError(401, R"({"error":{"code":123,"message":"no"}})"),
              "ChatGPT sign-in was not accepted. Open Settings > Connections, edit ChatGPT plan, and choose "
              "Continue with ChatGPT again. Details: no");
    EXPECT_EQ(DescribePlanHttpError(503, "{}"),
              "ChatGPT plan usage is temporarily unavailable. Try again in a minute.");
    // Two codes share one text, and a known code is described even under status 200, because
    // errors can arrive inside a successful reply.
    EXPECT_EQ(DescribePlanHttpError(200, R"({"error":{"code":"chatpass_v2_scope_not_authorized"}})"),
              vt_chatgpt::DescribePlanErrorCode("subscription_sharing_invalid_user") +
                  " Details: [chatpass_v2_scope_not_authorized]");
    EXPECT_EQ(DescribePlanHttpError(200, R"({"error":{"message":"odd"}})"),
              "ChatGPT plan request failed (HTTP 200). Details: odd");
    // Codes are matched with exact letter case; an unknown one gives an empty string, not a
    // general sentence.
    EXPECT_EQ(vt_chatgpt::DescribePlanErrorCode("Subscription_sharing_route_not_supported"), "");
}

TEST(ChatGptErrors, LongDetailsAreCutAt400BytesOnACharacterBoundary)
{
    const std::string ascii(1000, 'a');
    const std::string r1 = DescribePlanHttpError(429, R"({"error":{"message":")" + ascii + R"("}})");
    // The 10 is the length of " Details: ", so the comparison starts at the message itself.
    EXPECT_EQ(r1.substr(r1.find(" Details: ") + 10), std::string(400, 'a'));

    std::string euros;  // 3-byte characters: 400 is not a boundary (399 is)
    for (int i = 0; i < 300; ++i)
        euros += "\xE2\x82\xAC";
    const std::string r2 = DescribePlanHttpError(429, R"({"error":{"message":")" + euros + R"("}})");
    // 400 bytes would end inside the 134th character, so the cut steps back to 133 whole ones: 133
    // * 3 = 399. A split character would make the text invalid UTF-8.
    EXPECT_EQ(r2.size() - (r2.find(" Details: ") + 10), 399u);
}

TEST(ChatGptErrors, OptStringReadsOnlyStrings)
{
    const auto obj = vt_chatgpt::ParseObject(R"({"s":"t","n":1,"b":true,"z":null})");
    ASSERT_TRUE(obj);
    // Only real strings pass. Numbers and booleans are not converted, unlike OptInt, which does
    // accept digits held in text.
    EXPECT_EQ(vt_chatgpt::OptString(obj, "s"), "t");
    EXPECT_EQ(vt_chatgpt::OptString(obj, "n"), "");
    EXPECT_EQ(vt_chatgpt::OptString(obj, "b"), "");
    EXPECT_EQ(vt_chatgpt::OptString(obj, "z"), "");
    EXPECT_EQ(vt_chatgpt::OptString(nullptr, "s"), "");
    // Valid JSON with an array on top gives null just like broken JSON, so callers have a single
    // failure to test for.
    EXPECT_FALSE(vt_chatgpt::ParseObject("[1]"));
    EXPECT_FALSE(vt_chatgpt::ParseObject("{"));
}

}  // namespace
