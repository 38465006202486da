// The completed response: merged with stored items, checked against what was streamed,
// turned into tool calls, replayable output items and token usage.
#include <gtest/gtest.h>

#include "tests/inference/responses_events.h"

namespace {

using namespace vt_test_responses;
using vt_responses::ChatStream;

// The id and encrypted_content matter as much as the summary: a turn with a tool call must hand
// the whole item back for replay.
const std::string kReasoning =
    R"({"type":"reasoning","id":"rs_1","encrypted_content":"ENC","summary":[{"type":"summary_text","text":"Plan."}]})";
// The arguments are JSON inside a JSON string, so after parsing they read {"p":1}. The tests below
// build colliding ids against fc_1 and call_1.
const std::string kCall =
    R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":"{\"p\":1}","status":"completed"})";

// The two deltas already add up to "Hi there", the same text as in the final output. The
// completion therefore has nothing left to deliver, and an empty text_delta shows that the answer
// is not sent twice.
TEST(ResponsesCompletion, StreamedAnswerRepeatedInTheFinalOutput)
{
    ChatStream s;
    Feed(s, TextDelta(0, 0, "Hi "));
    Feed(s, TextDelta(0, 0, "there"));
    // The usage text starts with a comma because Completed pastes it directly behind the output
    // array, inside the response object.
    const auto done = Feed(s, Completed("[" + MessageItem("Hi there") + "]",
                                        R"(,"usage":{"input_tokens":45,"output_tokens":40,)"
                                        R"("input_tokens_details":{"cached_tokens":7},"output_tokens_details":{"reasoning_tokens":3}})"));
    EXPECT_TRUE(done.completed);
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(done.text_delta, "");
    EXPECT_EQ(done.tool_calls_json, "");
    // Output items for replay are returned when the response calls a function, as in
    // OneFunctionCallBecomesAToolCall; a plain answer leaves this empty.
    EXPECT_EQ(done.responses_output, "");
    EXPECT_EQ(done.prompt_tokens, 45);
    EXPECT_EQ(done.completion_tokens, 40);
    EXPECT_EQ(done.cached_tokens, 7);
    EXPECT_EQ(done.reasoning_tokens, 3);
    // Once closed, the stream refuses even an event that carries no content.
    EXPECT_EQ(ErrorOf(s, R"({"type":"response.done"})"), "Responses event arrived after completion.");
}

TEST(ResponsesCompletion, UnstreamedTextArrivesWithTheCompletion)
{
    ChatStream s;
    // Nothing was streamed before, so both the whole answer and the reasoning summary come out of
    // this one update.
    const auto done = Feed(s, Completed("[" + kReasoning + "," + MessageItem("Answer.") + "]"));
    EXPECT_EQ(done.text_delta, "Answer.");
    EXPECT_EQ(done.reasoning_delta, "Plan.");

    // A refusal part is answer text; a final text must still continue what was streamed.
    ChatStream refusal;
    EXPECT_EQ(Feed(refusal, Completed(R"([{"type":"message","content":[{"type":"refusal","refusal":"No."}]}])")).text_delta,
              "No.");
    ChatStream mismatch;
    Feed(mismatch, TextDelta(0, 0, "Hello"));
    // "Help" shares "Hel" with the streamed "Hello" but does not begin with it. Text already
    // delivered can't be taken back, so the difference is an error and not a further delta.
    EXPECT_EQ(ErrorOf(mismatch, Completed("[" + MessageItem("Help") + "]")),
              "Responses final text did not match the streamed answer.");
}

// An empty output array is filled from what the stream gathered: reasoning stored at index 0, text
// streamed at index 1 and a message stored at index 2. "Streamed" has already been delivered, so
// the completion adds just "Other".
TEST(ResponsesCompletion, EmptyFinalOutputUsesStoredItems)
{
    ChatStream s;
    Feed(s, TextDelta(1, 0, "Streamed"));
    Feed(s, ItemEvent(true, 0, kReasoning));
    Feed(s, ItemEvent(true, 2, MessageItem("Other")));
    const auto done = Feed(s, Completed("[]"));
    EXPECT_TRUE(done.completed);
    EXPECT_EQ(done.reasoning_delta, "Plan.");
    EXPECT_EQ(done.text_delta, "Other");

    ChatStream no_output;
    Feed(no_output, ItemEvent(true, 0, MessageItem("x")));
    // A missing output member is accepted like an empty array, while an output of another type is
    // refused (see the {} row in Refusals).
    EXPECT_TRUE(Feed(no_output, R"({"type":"response.completed","response":{"status":"completed"}})").completed);
}

// The call builds up over several events: the added item has empty arguments, the delta brings
// {"p" and the done event the full {"p":1}. These must agree with the call in the final output,
// which here they do.
TEST(ResponsesCompletion, OneFunctionCallBecomesAToolCall)
{
    ChatStream s;
    Feed(s, ItemEvent(false, 1, R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":""})"));
    Feed(s, ArgsDelta(1, "fc_1", "{\\\"p\\\""));
    Feed(s, ArgsDone(1, "fc_1", "{\\\"p\\\":1}"));
    const auto done = Feed(s, Completed("[" + kReasoning + "," + kCall + "]", R"(,"usage":{"input_tokens":5})"));
    EXPECT_TRUE(done.completed);
    // The tool call takes its id from call_id; the item id fc_1 does not appear in it. Keys are in
    // alphabetical order, so the texts can be compared exactly.
    EXPECT_EQ(done.tool_calls_json, R"([{"function":{"arguments":"{\"p\":1}","name":"read"},"id":"call_1","type":"function"}])");
    // Both items come back in their output order, reasoning first, with ids and encrypted content
    // kept.
    EXPECT_EQ(done.responses_output,
              R"([{"encrypted_content":"ENC","id":"rs_1","summary":[{"text":"Plan.","type":"summary_text"}],"type":"reasoning"},)"
              R"({"arguments":"{\"p\":1}","call_id":"call_1","id":"fc_1","name":"read","status":"completed","type":"function_call"}])");
    EXPECT_EQ(done.reasoning_delta, "Plan.");
    EXPECT_EQ(done.prompt_tokens, 5);
    // The usage names input_tokens alone; -1 marks a count that was not reported, which keeps it
    // apart from a real 0.
    EXPECT_EQ(done.completion_tokens, -1);
    EXPECT_EQ(done.cached_tokens, -1);
}

TEST(ResponsesCompletion, Refusals)
{
    // Same call_id as kCall under another item id.
    const std::string call_b =
        R"({"type":"function_call","id":"fc_2","call_id":"call_1","name":"ls","arguments":"{}"})";
    // Same item id as kCall under another call_id; either collision alone is enough for a refusal.
    const std::string call_same_item =
        R"({"type":"function_call","id":"fc_1","call_id":"call_2","name":"ls","arguments":"{}"})";
    // The two rows with a streamed event check that a completion can't drop content already seen.
    // In the second, arguments arrive at output index 2, but the completed array has message "b"
    // at that place, so the streamed call is missing.
    const struct {
        std::string streamed;  // one event before the completion, or empty
        std::string completion;
        std::string message;
    } cases[] = {
        {"", R"({"type":"response.completed"})", "Responses completion has no completed response."},
        {"", R"({"type":"response.completed","response":[]})", "Responses completion has no completed response."},
        {"", R"({"type":"response.completed","response":{"status":"incomplete","output":[]}})",
         "Responses completion has no completed response."},
        {"", R"({"type":"response.completed","response":{"output":[]}})", "Invalid Responses field: status"},
        {"", R"({"type":"response.completed","response":{"status":"completed","output":{}}})",
         "Responses completion has no output array."},
        {"", Completed("[" + kCall + "," + call_b + "]"), "Responses completion contains duplicate function call ids."},
        {"", Completed("[" + kCall + "," + call_same_item + "]"), "Responses completion contains duplicate function call ids."},
        {"", Completed(R"([{"type":"message"}])"), "Responses message has no content array."},
        {"", Completed(R"([{"type":"message","content":[{"type":"output_audio"}]}])"), "Unsupported Responses output content."},
        {"", Completed(R"([{"type":"message","content":[{"type":"output_text"}]}])"), "Invalid Responses field: text"},
        {"", Completed(R"([5])"), "Invalid Responses field: type"},
        {"", Completed(R"([{"type":"file_search_call"}])"),
         "This Responses connection supports function tools only; received an unsupported output item: file_search_call"},
        {TextDelta(1, 0, "streamed"), Completed("[" + kReasoning + "]"), "Responses completion omitted streamed content."},
        {ArgsDelta(2, "fc_9", "{"), Completed("[" + kReasoning + "," + MessageItem("a") + "," + MessageItem("b") + "]"),
         "Responses completion omitted a streamed function call."},
        {"", Completed("[" + kReasoning + "]"), "Responses completed without an answer. Try Low or resend the message."},
        {"", Completed("[]"), "Responses completed without an answer. Try Low or resend the message."},
        {"", Completed(R"([{"type":"function_call","call_id":"c","name":"f","status":"failed","arguments":"{}"}])"),
         "Responses final function call is not completed."},
    };
    for (const auto& c : cases) {
        ChatStream s;
        // An empty text is no JSON object and could not be fed as an event. A streamed event must
        // itself be accepted, since Feed lets exceptions through and the row would fail there.
        if (!c.streamed.empty())
            Feed(s, c.streamed);
        EXPECT_EQ(ErrorOf(s, c.completion), c.message) << c.streamed << " | " << c.completion;
        // A refused completion leaves the stream open; only an accepted one closes it.
        EXPECT_FALSE(s.closed());
    }
}

// Usage is optional information, so a bad value never fails the completion. Each count is read on
// its own: a numeric string such as "12" is accepted, while a negative, non-numeric, null or
// missing value becomes -1. In the third row the reasoning count 9 survives although its
// neighbours are unusable.
TEST(ResponsesCompletion, UsageRules)
{
    const struct {
        std::string usage;
        int64_t prompt, completion, cached, reasoning;
    } cases[] = {
        {R"({"input_tokens":10,"output_tokens":-4,"input_tokens_details":null})", 10, -1, -1, -1},
        {R"({"input_tokens":"12","output_tokens":"many","output_tokens_details":{"reasoning_tokens":null}})", 12, -1, -1, -1},
        {R"({"input_tokens":{},"input_tokens_details":[1],"output_tokens_details":{"reasoning_tokens":9}})", -1, -1, -1, 9},
        {R"({"input_tokens_details":{"cached_tokens":0}})", -1, -1, 0, -1},
        {R"("not an object")", -1, -1, -1, -1},
    };
    for (const auto& c : cases) {
        ChatStream s;
        // The usage is pasted in as raw JSON, which lets the last row pass a string where an
        // object belongs.
        const auto done = Feed(s, Completed("[" + MessageItem("ok") + "]", R"(,"usage":)" + c.usage));
        EXPECT_EQ(done.prompt_tokens, c.prompt) << c.usage;
        EXPECT_EQ(done.completion_tokens, c.completion) << c.usage;
        EXPECT_EQ(done.cached_tokens, c.cached) << c.usage;
        EXPECT_EQ(done.reasoning_tokens, c.reasoning) << c.usage;
    }
}

}  // namespace
