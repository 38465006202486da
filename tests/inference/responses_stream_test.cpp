// Responses stream events to reply pieces: text parts that may only grow, indexes and caps,
// function calls whose identity and arguments may not change, refused provider tools, the
// 4 MiB argument limit, looping arguments and nothing after the end.
#include <gtest/gtest.h>

#include <Poco/Exception.h>

#include <random>

#include "tests/inference/responses_events.h"

namespace {

using namespace vt_test_responses;
using vt_responses::ChatStream;

TEST(ResponsesStream, FinalTextMustContinueTheStreamedText)
{
    ChatStream s;
    // Each result carries just the new text. After "Hel" and "lo" the final "Hello" adds nothing
    // and returns "", and a longer final text returns its tail, here "!".
    EXPECT_EQ(Feed(s, TextDelta(0, 0, "Hel")).text_delta, "Hel");
    EXPECT_EQ(Feed(s, TextDelta(0, 0, "lo")).text_delta, "lo");
    EXPECT_EQ(Feed(s, TextDone(0, 0, "Hello")).text_delta, "");
    // The final text of an ended part may come again under the same rule.
    EXPECT_EQ(Feed(s, TextDone(0, 0, "Hello!")).text_delta, "!");
    EXPECT_EQ(ErrorOf(s, TextDelta(0, 0, "more")), "Responses text continued after its content part ended.");

    // Length alone is not enough: "Jello world" is longer than "Hello" but does not begin with it.
    // "Hell" below is the opposite case, a matching start that would take back a letter already
    // sent.
    ChatStream differs;
    Feed(differs, TextDelta(0, 0, "Hello"));
    EXPECT_EQ(ErrorOf(differs, TextDone(0, 0, "Jello world")), "Responses final text did not match the streamed answer.");
    ChatStream shorter;
    Feed(shorter, TextDelta(0, 0, "Hello"));
    EXPECT_EQ(ErrorOf(shorter, TextDone(0, 0, "Hell")), "Responses final text did not match the streamed answer.");

    // Parts are kept apart by output index and content index.
    ChatStream two;
    Feed(two, TextDelta(0, 0, "a"));
    Feed(two, TextDelta(0, 1, "b"));
    EXPECT_EQ(Feed(two, TextDone(0, 1, "bc")).text_delta, "c");
    EXPECT_EQ(Feed(two, TextDone(0, 0, "a")).text_delta, "");
}

TEST(ResponsesStream, ReasoningAndRefusalText)
{
    ChatStream s;
    // Summary parts are numbered by summary_index instead of content_index, and their text goes to
    // reasoning_delta; the done event follows the same rule, so "thinking" after "think" returns
    // "ing".
    const auto r = Feed(s, R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"think"})");
    EXPECT_EQ(r.reasoning_delta, "think");
    EXPECT_EQ(r.text_delta, "");
    EXPECT_EQ(Feed(s, R"({"type":"response.reasoning_summary_text.done","output_index":0,"summary_index":0,"text":"thinking"})")
                  .reasoning_delta,
              "ing");
    // A refusal is delivered as ordinary answer text in text_delta, while its final text arrives
    // in the "refusal" field instead of "text". This part at output 1, index 0 has ended by the
    // time the summary delta uses those same numbers; a shared part would refuse that delta.
    const auto refusal = Feed(s, R"({"type":"response.refusal.delta","output_index":1,"content_index":0,"delta":"No."})");
    EXPECT_EQ(refusal.text_delta, "No.");
    EXPECT_EQ(Feed(s, R"({"type":"response.refusal.done","output_index":1,"content_index":0,"refusal":"No. Sorry."})").text_delta,
              " Sorry.");
    // Summary text and refusal text are different parts even at the same indexes.
    EXPECT_EQ(Feed(s, R"({"type":"response.reasoning_summary_text.delta","output_index":1,"summary_index":0,"delta":"x"})")
                  .reasoning_delta,
              "x");
}

TEST(ResponsesStream, IndexRules)
{
    // Indexes run from 0 to 1023 for both output and content. The value must be a JSON integer:
    // 1.0, "1", true and null are treated like a missing index, not converted. A summary event
    // that has content_index but no summary_index is also missing its index.
    const struct {
        std::string event;
        std::string message;
    } cases[] = {
        {TextDelta(1024, 0, "x"), "Responses output index is out of range."},
        {TextDelta(-1, 0, "x"), "Responses output index is out of range."},
        {TextDelta(0, 1024, "x"), "Responses output index is out of range."},
        {TextDelta(1023, 1023, "x"), ""},
        {R"({"type":"response.output_text.delta","output_index":1.0,"content_index":0,"delta":"x"})",
         "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","output_index":"1","content_index":0,"delta":"x"})",
         "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","output_index":true,"content_index":0,"delta":"x"})",
         "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","output_index":null,"content_index":0,"delta":"x"})",
         "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","content_index":0,"delta":"x"})", "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})", "Responses event is missing its output index."},
        {R"({"type":"response.reasoning_summary_text.delta","output_index":0,"content_index":0,"delta":"x"})",
         "Responses event is missing its output index."},
        {R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":5})",
         "Invalid Responses field: delta"},
        {R"({"type":5})", "Invalid Responses field: type"},
        {ArgsDelta(2000, "fc", "x"), "Responses output index is out of range."},
    };
    for (const auto& c : cases) {
        ChatStream s;
        EXPECT_EQ(ErrorOf(s, c.event), c.message) << c.event;
    }
    // Beyond 32 bits the JSON library's own range error surfaces (the worker calls it malformed).
    ChatStream s;
    EXPECT_THROW(Feed(s, R"({"type":"response.output_text.delta","output_index":5000000000,"content_index":0,"delta":"x"})"),
                 Poco::RangeException);
}

// Servers that leave the indexes out name the item an event is about; items announced without an
// index take their positions in the order they arrive.
TEST(ResponsesStream, EventsWithoutIndexesFindTheirItemById)
{
    ChatStream s;
    // The message is first to arrive and takes position 0. Its deltas name only "m1" and have no
    // content_index either, and reach content part 0.
    Feed(s, R"({"type":"response.output_item.added","item":{"type":"message","id":"m1","content":[]}})");
    EXPECT_EQ(Feed(s, R"({"type":"response.output_text.delta","item_id":"m1","delta":"Hel"})").text_delta, "Hel");
    EXPECT_EQ(Feed(s, R"({"type":"response.output_text.done","item_id":"m1","text":"Hello"})").text_delta, "lo");
    Feed(s, R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc","call_id":"c1","name":"read","arguments":""}})");
    EXPECT_TRUE(Feed(s, R"({"type":"response.function_call_arguments.delta","item_id":"fc","delta":"{}"})").tool_activity);
    // The done event is matched to position 0 by its id. It cannot claim a position for an item
    // that was not announced, which is why "never_added" below is refused.
    Feed(s, R"({"type":"response.output_item.done","item":{"type":"message","id":"m1","content":[]}})");
    // The message took position 0 and the call position 1: an indexed event reaches the same part.
    EXPECT_EQ(ErrorOf(s, TextDelta(0, 0, "more")), "Responses text continued after its content part ended.");

    // An event with neither an index nor a known id is refused. That covers the announced function
    // call too: it carries no "id" of its own, so no later event could name it.
    const char* unknown[] = {
        R"({"type":"response.output_text.delta","item_id":"nobody","delta":"x"})",
        R"({"type":"response.function_call_arguments.delta","item_id":"nobody","delta":"x"})",
        R"({"type":"response.output_item.done","item":{"type":"message","id":"never_added","content":[]}})",
        R"({"type":"response.output_item.added","item":{"type":"function_call","call_id":"c","name":"n","arguments":""}})",
    };
    for (const char* event : unknown) {
        ChatStream fresh;
        EXPECT_EQ(ErrorOf(fresh, event), "Responses event is missing its output index.") << event;
    }
}

TEST(ResponsesStream, CapsOnPartsCallsAndItems)
{
    // The cap is on the number of parts, not on their indexes: after 1024 parts the new pair (0,
    // 1) is refused though both numbers are in range, while part (5, 0), which exists already, can
    // still grow.
    ChatStream parts;
    for (int i = 0; i < 1024; ++i)
        Feed(parts, TextDelta(i, 0, "x"));
    EXPECT_EQ(ErrorOf(parts, TextDelta(0, 1, "x")), "Responses stream contains too many content parts.");
    EXPECT_EQ(Feed(parts, TextDelta(5, 0, "y")).text_delta, "y");

    ChatStream calls;
    for (int i = 0; i < 128; ++i)
        Feed(calls, ArgsDelta(i, "fc_" + std::to_string(i), "{"));
    EXPECT_EQ(ErrorOf(calls, ArgsDelta(128, "fc_x", "{")), "Responses stream contains too many function calls.");

    // Every index holds one item at most; a later item replaces the earlier one.
    ChatStream items;
    for (int i = 0; i < 1024; ++i)
        Feed(items, ItemEvent(true, i, R"({"type":"reasoning","summary":[]})"));
    EXPECT_EQ(ErrorOf(items, ItemEvent(true, 0, R"({"type":"message","content":[]})")), "");
}

TEST(ResponsesStream, KeptOutputItemsCountAgainstTheSizeLimit)
{
    // Sixteen 4 MiB items fill the cap; replacing one frees its share, one more byte is refused.
    ChatStream s;
    // The wrapper around the padding is 42 bytes, so an item is 4194240 + 42 = 4194282 bytes as
    // written here, and sixteen come to 67108512, which is 352 bytes under 64 MiB. A seventeenth
    // cannot fit.
    const std::string item = R"({"type":"reasoning","summary":[],"pad":")" + std::string(4u * 1024 * 1024 - 64, 'a') +
                             R"("})";
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(ErrorOf(s, ItemEvent(true, i, item)), "") << i;
    // The old item's size has to be given back before the new one is measured; counted on top,
    // this would be a seventeenth item's worth and be refused.
    EXPECT_EQ(ErrorOf(s, ItemEvent(true, 0, item)), "");
    EXPECT_EQ(ErrorOf(s, ItemEvent(true, 16, item)), "Responses output items exceeded the size limit.");
}

TEST(ResponsesStream, TextSizeLimitCountsEveryByte)
{
    ChatStream s;
    const std::string four_mib(4u * 1024 * 1024, 'a');
    // Sixteen parts of 4194304 bytes are exactly 67108864 bytes, and a single further byte is
    // refused. Argument bytes count toward the same total as text, so the call fails with the same
    // sentence.
    for (int i = 0; i < 16; ++i)
        Feed(s, TextDelta(i, 0, four_mib));
    EXPECT_EQ(ErrorOf(s, TextDelta(16, 0, "b")), "Responses answer exceeded the text size limit.");
    EXPECT_EQ(ErrorOf(s, ArgsDelta(17, "fc", "b")), "Responses answer exceeded the text size limit.");
    // An empty delta adds nothing and passes at the full limit. It also shows that the two
    // refusals above left the stream open.
    EXPECT_EQ(Feed(s, TextDelta(16, 0, "")).text_delta, "");
}

TEST(ResponsesStream, CallIdentityMayNotChange)
{
    ChatStream s;
    EXPECT_TRUE(Feed(s, ArgsDelta(1, "fc_1", "{\\\"a\\\"")).tool_activity);
    EXPECT_EQ(ErrorOf(s, ArgsDelta(1, "fc_2", ":1}")), "Responses function call id changed mid-stream.");

    // Each row follows an announcement of fc_1, call_1 and ls. An absent id and an empty call_id
    // or name mean "nothing new" and pass; a different non-empty value is a change. The call_id
    // key has to be there even so, and an id that is not a string is refused as an invalid field.
    const struct {
        std::string second_item;
        std::string message;
    } cases[] = {
        {R"({"type":"function_call","id":"fc_1","call_id":"call_2","name":"ls"})",
         "Responses function call call_id changed mid-stream."},
        {R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"rm"})",
         "Responses function call name changed mid-stream."},
        {R"({"type":"function_call","id":"fc_9","call_id":"call_1","name":"ls"})",
         "Responses function call id changed mid-stream."},
        {R"({"type":"function_call","call_id":"call_1","name":"ls"})", ""},
        {R"({"type":"function_call","call_id":"","name":""})", ""},
        {R"({"type":"function_call","name":"ls"})", "Invalid Responses field: call_id"},
        {R"({"type":"function_call","id":5,"call_id":"call_1","name":"ls"})", "Invalid Responses field: id"},
    };
    for (const auto& c : cases) {
        ChatStream call;
        const auto added =
            Feed(call, ItemEvent(false, 0, R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"ls"})"));
        EXPECT_TRUE(added.tool_activity);
        EXPECT_EQ(ErrorOf(call, ItemEvent(false, 0, c.second_item)), c.message) << c.second_item;
    }

    const struct {
        std::string item;
        std::string message;
    } incomplete[] = {
        {R"({"type":"function_call","call_id":"","name":"ls"})", "Responses function call has no call_id."},
        {R"({"type":"function_call","call_id":"c","name":""})", "Responses function call has no name."},
        {R"({"type":"function_call","call_id":"c","name":"ls","status":"in_progress","arguments":"{}"})",
         "Responses final function call is not completed."},
    };
    for (const auto& c : incomplete) {
        ChatStream call;
        EXPECT_EQ(ErrorOf(call, ItemEvent(c.item.find("status") != std::string::npos, 0, c.item)), c.message) << c.item;
    }
}

TEST(ResponsesStream, ArgumentsOnlyGrowByAppending)
{
    ChatStream s;
    Feed(s, ArgsDelta(0, "fc", "{\\\"p\\\":"));
    // The final text may extend what was streamed, here by 1}, but the event that ends the
    // arguments does not report tool_activity, in contrast to deltas and announcements.
    EXPECT_FALSE(Feed(s, ArgsDone(0, "fc", "{\\\"p\\\":1}")).tool_activity);
    EXPECT_EQ(ErrorOf(s, ArgsDelta(0, "fc", "x")), "Responses function arguments continued after they ended.");
    EXPECT_EQ(ErrorOf(s, ArgsDone(0, "fc", "{\\\"p\\\":1}")), "");
    EXPECT_EQ(ErrorOf(s, ArgsDone(0, "fc", "{\\\"p\\\":2}")), "Responses function arguments changed after they ended.");
    const auto done = Feed(s, ItemEvent(true, 0,
                                        R"({"type":"function_call","id":"fc","call_id":"c","name":"f","status":"completed",)"
                                        R"("arguments":"{\"p\":1}"})"));
    EXPECT_FALSE(done.tool_activity);

    ChatStream differs;
    Feed(differs, ArgsDelta(0, "fc", "{\\\"p\\\":"));
    EXPECT_EQ(ErrorOf(differs, ArgsDone(0, "fc", "[\\\"p\\\":1}")),
              "Responses final function arguments did not match the streamed arguments.");

    // An "added" item may seed the arguments; a later "added" with other arguments is ignored.
    ChatStream seeded;
    // The seed is {"a". Had "zzz" replaced it, the final {"a":1} would not begin with the stored
    // text and would be refused.
    Feed(seeded, ItemEvent(false, 0, R"({"type":"function_call","call_id":"c","name":"f","arguments":"{\"a\""})"));
    Feed(seeded, ItemEvent(false, 0, R"({"type":"function_call","call_id":"c","name":"f","arguments":"zzz"})"));
    EXPECT_EQ(ErrorOf(seeded, ArgsDone(0, "fc", "{\\\"a\\\":1}")), "");
    EXPECT_EQ(ErrorOf(seeded, ArgsDone(0, "fc", "zzz")), "Responses function arguments changed after they ended.");
}

TEST(ResponsesStream, ProviderToolsAreRefusedOtherEventsIgnored)
{
    // Refusal goes by the type name: x.mcp_call is refused with no "response." prefix, and item
    // events by the type inside "item". An item event without an item fails on that inner type.
    // The other events pass, even content_part.added, which has no index here.
    const struct {
        std::string event;
        std::string message;
    } cases[] = {
        {R"({"type":"response.web_search_call.in_progress"})",
         "This Responses connection supports function tools only; received: response.web_search_call.in_progress"},
        {R"({"type":"response.code_interpreter_call_code.delta"})",
         "This Responses connection supports function tools only; received: response.code_interpreter_call_code.delta"},
        {R"({"type":"x.mcp_call"})", "This Responses connection supports function tools only; received: x.mcp_call"},
        {ItemEvent(false, 0, R"({"type":"web_search_call","id":"ws"})"),
         "This Responses connection supports function tools only; received an unsupported output item: web_search_call"},
        {ItemEvent(true, 0, R"({"type":"image_generation_call"})"),
         "This Responses connection supports function tools only; received an unsupported output item: image_generation_call"},
        {R"({"type":"response.output_item.added"})", "Invalid Responses field: type"},
        {R"({"type":"response.created","response":{}})", ""},
        {R"({"type":"response.content_part.added","item_id":"m"})", ""},
    };
    for (const auto& c : cases) {
        ChatStream s;
        EXPECT_EQ(ErrorOf(s, c.event), c.message) << c.event;
    }
    ChatStream s;
    const auto ignored = Feed(s, R"({"type":"response.in_progress"})");
    EXPECT_TRUE(ignored.text_delta.empty() && ignored.reasoning_delta.empty() && ignored.error.empty());
    EXPECT_FALSE(ignored.completed || ignored.tool_activity);
    EXPECT_EQ(ignored.prompt_tokens, -1);
}

// `n` bytes of letters without any repeating period (a healthy, long argument text).
std::string NonRepeating(size_t n)
{
    // The fixed seed gives the same text in each run, and taking rng() % 26 directly keeps it the
    // same across standard libraries, which a distribution class would not guarantee.
    std::mt19937 rng(7);
    std::string s(n, 'a');
    for (char& c : s)
        c = static_cast<char>('a' + rng() % 26);
    return s;
}

TEST(ResponsesStream, ArgumentSizeLimit)
{
    // Text that repeats could set off the loop detection first and hide the size check. 4 MiB =
    // 4194304 bytes is the last accepted length.
    const std::string limit = NonRepeating(4u * 1024 * 1024);
    ChatStream at_limit;
    Feed(at_limit, ArgsDelta(0, "fc", limit.substr(0, 1000)));
    // The final text is measured as the whole argument text, not added to the 1000 bytes already
    // streamed, or this would come out over the limit.
    EXPECT_EQ(ErrorOf(at_limit, ArgsDone(0, "fc", limit)), "");

    ChatStream over;
    Feed(over, ArgsDelta(0, "fc", limit));
    EXPECT_EQ(ErrorOf(over, ArgsDelta(0, "fc", "x")),
              "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck in a loop. "
              "The tool call was not run.");
}

TEST(ResponsesStream, RepeatingArgumentsCloseTheStream)
{
    const std::string object = "{'path':'notes/today.txt','text':'Remember to water the plants and feed the cat before noon today'},";
    ASSERT_EQ(object.size(), 100u);
    std::string looping;
    while (looping.size() < 40000)
        looping += object;
    ChatStream s;
    Feed(s, ItemEvent(false, 0, R"({"type":"function_call","call_id":"c","name":"write"})"));
    bool repeated = false;
    // Chunks of 700 bytes hold seven whole units, so 40000 bytes take up to 58 deltas, the last
    // one of 100 bytes. The loop stops at the first ToolArgumentRepetition; the test does not fix
    // how much repetition is needed, only that it is noticed within 40000 bytes.
    for (size_t pos = 0; pos < looping.size() && !repeated; pos += 700) {
        try {
            Feed(s, ArgsDelta(0, "fc", looping.substr(pos, 700)));
        } catch (const vt_responses::ToolArgumentRepetition& e) {
            repeated = true;
            EXPECT_STREQ(e.what(), "The model kept repeating tool-call arguments.");
        }
    }
    EXPECT_TRUE(repeated);
    // Unlike the text size refusals, this one closes the stream, so text for another output index
    // is refused too.
    EXPECT_TRUE(s.closed());
    EXPECT_EQ(ErrorOf(s, TextDelta(1, 0, "x")), "Responses event arrived after completion.");

    // A long run of one character or a ruler is not a loop.
    for (const std::string unit : {"aaaaaaaa", "-=-=-=-="}) {
        // These units repeat every one or two characters, 5000 units in a single delta, and must
        // be accepted as plausible content.
        ChatStream ruler;
        std::string text;
        while (text.size() < 40000)
            text += unit;
        EXPECT_EQ(ErrorOf(ruler, ArgsDelta(0, "fc", text)), "");
    }
}

TEST(ResponsesStream, NothingAfterAnErrorOrFailure)
{
    // These ends are returned in `error`, not thrown, and the field is filled even when the event
    // has no message. The follow-up event is one an open stream ignores, so its refusal comes from
    // the stream being closed.
    for (const std::string end : {R"({"type":"error","message":"boom"})", R"({"type":"response.failed"})",
                                  R"({"type":"response.incomplete"})", R"({"type":"response.cancelled"})"}) {
        ChatStream s;
        EXPECT_FALSE(Feed(s, end).error.empty());
        EXPECT_TRUE(s.closed());
        EXPECT_EQ(ErrorOf(s, R"({"type":"response.in_progress"})"), "Responses event arrived after completion.") << end;
    }
}

}  // namespace
