// Assistant tool turns in Responses requests: saved output items replayed (with answers for
// the calls that were not run), function calls rebuilt from "tool_calls", and the refusals.
#include <gtest/gtest.h>

#include <stdexcept>

#include "inference/responses_history.h"
#include "inference/responses_request.h"

namespace {

using vt_responses::BuildChatRequest;

// The item constants list their keys alphabetically because the tests compare whole strings and
// the converter writes keys in that order; the same constant can then serve as saved input and as
// expected output.
const std::string kReasoningResponsesHistory = R"({"encrypted_content":"ENC","id":"rs_1","summary":[],"type":"reasoning"})";
const std::string kMessage =
    R"({"content":[{"text":"Looking.","type":"output_text"}],"id":"msg_1","role":"assistant","type":"message"})";
const std::string kCallA = R"({"arguments":"{\"p\":\"a\"}","call_id":"A","name":"read","type":"function_call"})";
const std::string kCallB = R"({"arguments":"{}","call_id":"B","name":"ls","type":"function_call"})";
// The same call as kCallA in chat form: "id" corresponds to "call_id", and name and arguments sit
// inside "function". A replay matches the two by id, name and argument text.
const std::string kToolCallA = R"({"id":"A","type":"function","function":{"name":"read","arguments":"{\"p\":\"a\"}"}})";

// A request whose only messages are one assistant tool turn and the tool results given.
std::string Turn(const std::string& tool_calls, const std::string& saved, const std::string& content = R"("Looking.")",
                 const std::string& results = "")
{
    // Every argument is pasted in as raw JSON, so a caller passes R"("")" for an empty string and
    // "null" for a JSON null.
    std::string msg = R"({"role":"assistant","content":)" + content + R"(,"tool_calls":)" + tool_calls;
    if (!saved.empty())
        msg += R"(,"vt_responses_output":)" + saved;
    msg += "}";
    // `results` follows the message directly, so a non-empty value must begin with its own comma,
    // as result_a does.
    return R"({"model":"m","messages":[)" + msg + results + "]}";
}

// The "input" array of the converted request.
std::string InputOf(const std::string& body, bool plan = false)
{
    const std::string out = BuildChatRequest(body, plan);
    // The 8 is the length of "input": with its quotes and colon, so the slice starts at the
    // opening bracket.
    const size_t start = out.find(R"("input":)") + 8;
    // Works because keys are sorted and Turn sends no token limit and no system message:
    // "max_output_tokens" or "instructions" would land between "input" and "model" and end up in
    // the slice.
    const size_t end = out.find(R"(,"model":)");
    return out.substr(start, end - start);
}

std::string ErrorOf(const std::string& body)
{
    // Only std::runtime_error is turned into text. Any other exception type escapes and fails the
    // test, and a conversion that succeeds gives "", which matches no expected message.
    try {
        BuildChatRequest(body, false);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(ResponsesHistory, SavedOutputReplayedWithAnswersForSkippedCalls)
{
    // The saved output holds calls A and B, but the turn's tool_calls lists A alone, so B counts
    // as not run and needs an answer made up for it.
    const std::string saved = "[" + kReasoningResponsesHistory + "," + kMessage + "," + kCallA + "," + kCallB + "]";
    const std::string result_a = R"(,{"role":"tool","tool_call_id":"A","content":"file text"})";
    const std::string not_run = R"({"call_id":"B","output":"This tool call was not executed: Vantorell selected only )"
                                R"(part of this batch. Request it again if still needed.","type":"function_call_output"})";
    const std::string output_a = R"({"call_id":"A","output":"file text","type":"function_call_output"})";

    // Saved items come first in their stored order, then the answer for B, then the real result
    // for A from the following tool message. "Looking." appears once, from the saved message item;
    // the turn's own content is not added again.
    EXPECT_EQ(InputOf(Turn("[" + kToolCallA + "]", saved, R"("Looking.")", result_a)),
              "[" + kReasoningResponsesHistory + "," + kMessage + "," + kCallA + "," + kCallB + "," + not_run + "," + output_a + "]");

    // A ChatGPT-plan target gets the namespace on replayed calls that have none.
    const std::string plan_a = R"({"arguments":"{\"p\":\"a\"}","call_id":"A","name":"read","namespace":"vantorell",)"
                               R"("type":"function_call"})";
    const std::string plan_b = R"({"arguments":"{}","call_id":"B","name":"ls","namespace":"vantorell","type":"function_call"})";
    EXPECT_EQ(InputOf(Turn("[" + kToolCallA + "]", saved, R"("Looking.")", result_a), true),
              "[" + kReasoningResponsesHistory + "," + kMessage + "," + plan_a + "," + plan_b + "," + not_run + "," + output_a + "]");
}

TEST(ResponsesHistory, RebuiltFromToolCallsWithoutSavedOutput)
{
    const std::string calls =
        "[" + kToolCallA + R"(,{"id":"C","type":"function","function":{"name":"ls"}}])";
    const std::string rebuilt_a = R"({"arguments":"{\"p\":\"a\"}","call_id":"A","name":"read","type":"function_call"})";
    const std::string rebuilt_c = R"({"arguments":"{}","call_id":"C","name":"ls","type":"function_call"})";

    EXPECT_EQ(InputOf(Turn(calls, "")),
              R"([{"content":"Looking.","role":"assistant"},)" + rebuilt_a + "," + rebuilt_c + "]");
    // The content becomes a message only when it is a non-empty string: "", null and a list of
    // parts each leave just the two calls. A saved value of null counts as no saved output.
    EXPECT_EQ(InputOf(Turn(calls, "", R"("")")), "[" + rebuilt_a + "," + rebuilt_c + "]");
    EXPECT_EQ(InputOf(Turn(calls, "null", "null")), "[" + rebuilt_a + "," + rebuilt_c + "]");
    EXPECT_EQ(InputOf(Turn(calls, "", R"([{"type":"text","text":"x"}])")), "[" + rebuilt_a + "," + rebuilt_c + "]");
    EXPECT_EQ(InputOf(Turn(calls, ""), true),
              R"([{"content":"Looking.","role":"assistant"},)"
              R"({"arguments":"{\"p\":\"a\"}","call_id":"A","name":"read","namespace":"vantorell","type":"function_call"},)"
              R"({"arguments":"{}","call_id":"C","name":"ls","namespace":"vantorell","type":"function_call"}])");
}

TEST(ResponsesHistory, Refusals)
{
    const std::string a = "[" + kToolCallA + "]";
    // Rows with a saved list show what must hold: each executed call is present with the same name
    // and argument text, ids are non-empty and unique, and item types are ones the replay knows. A
    // missing "arguments" is refused here, although the rebuild without saved items fills in "{}".
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {Turn(R"({"id":"A"})", ""), "Assistant tool_calls is not an array."},
        {Turn("[5]", ""), "Invalid tool_calls entry."},
        {Turn(R"([{"type":"function","function":{"name":"f"}}])", ""), "Invalid Responses field: id"},
        {Turn(R"([{"id":"A","function":"f"}])", ""), "tool_calls entry has no function object."},
        {Turn(R"([{"id":"","function":{"name":"f"}}])", ""), "Assistant tool_calls contains an empty or duplicate call id."},
        // The duplicate is found before the (mismatching) saved items are looked at.
        {Turn("[" + kToolCallA + "," + kToolCallA + "]", "[" + kCallB + "]"),
         "Assistant tool_calls contains an empty or duplicate call id."},
        {Turn(R"([{"id":"A","function":{}}])", ""), "Invalid Responses field: name"},
        {Turn(a, "[" + kCallA + "," + kCallA + "]"), "Saved Responses output contains an empty or duplicate call id."},
        {Turn(a, R"([{"type":"function_call","call_id":"","name":"x","arguments":"{}"}])"),
         "Saved Responses output contains an empty or duplicate call id."},
        {Turn(a, R"([{"type":"function_call","name":"x","arguments":"{}"}])"), "Invalid Responses field: call_id"},
        {Turn(a, R"([{"arguments":"{\"p\":\"b\"}","call_id":"A","name":"read","type":"function_call"}])"),
         "Saved Responses output does not match the executed tool call."},
        {Turn(a, R"([{"arguments":"{\"p\":\"a\"}","call_id":"A","name":"write","type":"function_call"}])"),
         "Saved Responses output does not match the executed tool call."},
        {Turn(R"([{"id":"A","type":"function","function":{"name":"read"}}])", "[" + kCallA + "]"),
         "Invalid Responses field: arguments"},
        {Turn(a, "[" + kCallA + R"(,{"type":"web_search_call"}])"), "Saved Responses output contains an unsupported item."},
        {Turn(a, "[5]"), "Invalid Responses field: type"},
        {Turn(a, "[" + kCallB + "]"), "Saved Responses output is missing an executed tool call."},
        {Turn(a, "[]"), "Saved Responses output is missing an executed tool call."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.body), c.message) << c.body;
}

}  // namespace
