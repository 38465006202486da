// Error events and failed, incomplete or cancelled responses as one line for the user.
#include <gtest/gtest.h>

#include "inference/responses_errors.h"
#include "app/base/utf8_scrub.h"
#include "tests/inference/responses_events.h"

namespace {

using namespace vt_test_responses;

// Replaces the server's own message when the event carries the matching code, as the row with
// message "m" shows; the code still follows in brackets.
const std::string kUsageUnavailable = "ChatGPT plan usage is temporarily unavailable. Try again in a minute.";
const std::string kSignInAgain =
    "ChatGPT didn't accept Vantorell's sign-in for plan usage. Open Settings > Connections, edit ChatGPT plan, and "
    "choose Continue with ChatGPT again.";

// The error text the converter reports for one event.
std::string ErrorText(const std::string& event)
{
    // Error events are returned in the update's error field and not thrown, so Feed is used here
    // and not ErrorOf. A new stream for each event keeps the rows independent.
    vt_responses::ChatStream s;
    return Feed(s, event).error;
}

TEST(ResponsesErrors, ErrorEventTexts)
{
    // The rows fix the order of choice: a top-level message wins over the one in the error object,
    // and a code wins over a type, giving "outer [c1]". A message that is not text, such as true,
    // is passed over for the next source. With no usable message and no code that has its own
    // text, the event itself is quoted.
    const struct {
        std::string event;
        std::string text;
    } cases[] = {
        {R"({"type":"error","message":"Overloaded","code":"server_busy"})", "Overloaded [server_busy]"},
        {R"({"type":"error","error":{"message":"Bad input","type":"invalid_request_error"}})",
         "Bad input [invalid_request_error]"},
        {R"({"type":"error","error":{"message":"inner","code":"c1","type":"t"},"message":"outer"})", "outer [c1]"},
        {R"({"type":"error","message":"m","code":"subscription_sharing_usage_unavailable"})",
         kUsageUnavailable + " [subscription_sharing_usage_unavailable]"},
        {R"({"type":"error","error":{"type":"chatpass_v2_scope_not_authorized"}})",
         kSignInAgain + " [chatpass_v2_scope_not_authorized]"},
        {R"({"type":"error","message":"Slow down","code":429})", "Slow down [429]"},
        {R"({"type":"error","error":"plain failure"})", "plain failure"},
        {R"({"type":"error","message":true,"error":{"message":"from object"}})", "from object"},
        {R"({"type":"error","message":""})", R"(Responses stream error with no message; raw event: {"message":"","type":"error"})"},
        {R"({"type":"error","code":"unknown_code"})", R"(Responses stream error with no message; raw event: {"code":"unknown_code","type":"error"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorText(c.event), c.text) << c.event;
}

TEST(ResponsesErrors, RawEventQuoteIsCutAtACharacter)
{
    // 397 bytes of JSON before the padding, then two-byte characters: byte 400 falls inside one.
    std::string pad;
    // 600 bytes of padding carry the event well past the 400-byte limit.
    while (pad.size() < 600)
        pad += "é";
    const std::string event = R"({"type":"error","x":")" + std::string(376, 'a') + pad + R"("})";
    const std::string text = ErrorText(event);
    const std::string prefix = "Responses stream error with no message; raw event: ";
    ASSERT_EQ(text.compare(0, prefix.size(), prefix), 0);
    const std::string quote = text.substr(prefix.size());
    EXPECT_EQ(quote.substr(quote.size() - 3), "...");
    // 397 bytes plus one whole two-byte character make 399; the next character would end at 401.
    EXPECT_EQ(quote.size() - 3, 399u);  // 400 would split "é"
    // Scrubbing changes nothing, so no half character was left at the cut.
    EXPECT_EQ(vt_utf8::Scrub(text), text);

    // 21 bytes of opening, 372 letters and 2 closing bytes make 395, below the limit, so the quote
    // is complete and has no dots.
    const std::string short_event = R"({"type":"error","x":")" + std::string(372, 'a') + R"("})";
    EXPECT_EQ(ErrorText(short_event), prefix + R"({"type":"error","x":")" + std::string(372, 'a') + R"("})");
}

TEST(ResponsesErrors, FailureEventTexts)
{
    // The event type picks the opening sentence, and details follow when the response has them. An
    // empty error object still adds the separating space, unlike a missing one. A missing or null
    // reason reads "unknown". A code with its own text replaces the whole line, opening included,
    // while other codes such as server_error are not shown.
    const struct {
        std::string event;
        std::string text;
    } cases[] = {
        {R"({"type":"response.failed"})", "Responses request failed."},
        {R"({"type":"response.cancelled","response":{}})", "Responses request cancelled."},
        {R"({"type":"response.failed","response":{"error":{"message":"Model crashed","code":"server_error"}}})",
         "Responses request failed. Model crashed"},
        {R"({"type":"response.failed","response":{"error":{}}})", "Responses request failed. "},
        {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
         "Responses request incomplete. Reason: max_output_tokens"},
        {R"({"type":"response.incomplete","response":{"incomplete_details":{}}})",
         "Responses request incomplete. Reason: unknown"},
        {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":null}}})",
         "Responses request incomplete. Reason: unknown"},
        {R"({"type":"response.failed","response":{"error":{"message":"x","code":"chatpass_v2_scope_not_authorized"}}})",
         kSignInAgain + " [chatpass_v2_scope_not_authorized]"},
        {R"({"type":"response.failed","response":{"error":{"message":5}}})", "Responses request failed. 5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorText(c.event), c.text) << c.event;
}

}  // namespace
