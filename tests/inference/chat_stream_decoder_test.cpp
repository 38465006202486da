// Chat-completions chunk decoding as a pure class: text, reasoning, tool calls, usage and
// timings, error chunks, limits, and the completion counts. Fixtures include the captured
// answers of a real llama-server.
#include <gtest/gtest.h>

#include "inference/chat_stream_decoder.h"
#include "tests/support/test_env.h"

namespace {

using Outcome = ChatChunkDecoder::Outcome;

// Drives the chunk decoder without a network or threads. Harness stands in for the decoder's
// surroundings: it owns the reply state, takes the emitted text through one callback and supplies
// the time through another, so a test can set the clock or refuse delivery between chunks. Tests
// pass JSON to Feed, or just the delta to Delta, and then compare the outcome, the emitted text,
// the statistics and the decoder's error. FillReplyCounts works on the finished text and tool-call
// JSON and is tested through the harness and on its own.
struct Harness {
    ReplyState state;
    std::string emitted;
    double now_ms = 5;
    bool deliverable = true;
    // Declared last because it is built from the state and from callbacks that use the members
    // above. The callbacks capture this, so a copied or moved Harness would still write to the old
    // one.
    ChatChunkDecoder decoder{state,
                             [this](std::string_view t) {
                                 // The reply text in state.full is filled here, by the callback;
                                 // the counts taken from state.full later depend on it.
                                 vt_stream_guards::AppendReply(state.full, t, state.in_think,
                                                               state.stats.stopped_by_repetition);
                                 emitted.append(t);
                                 return deliverable;
                             },
                             [this] { return now_ms; }};

    Outcome Feed(const std::string& json) { return decoder.Decode(json); }
    // Wraps a bare delta: {"content":"a"} becomes {"choices":[{"delta":{"content":"a"}}]}.
    Outcome Delta(const std::string& delta_json) { return Feed(R"({"choices":[{"delta":)" + delta_json + "}]}"); }
};

// The "data:" payloads of a captured answer, in order.
std::vector<std::string> CapturedPayloads(const std::string& name)
{
    const std::string text = vt_test::ReadFile(vt_test::SharedDir() + "/peers/llama-server/" + name);
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The prefix is six characters long, hence substr(6). Response headers and blank lines
        // lack it and drop out, and the closing [DONE] is left out because it is not JSON.
        if (line.rfind("data: ", 0) == 0 && line != "data: [DONE]")
            out.push_back(line.substr(6));
    }
    return out;
}

TEST(ChatChunkDecoder, CapturedStreamGivesTextUsageAndServerTimings)
{
    if (const std::string missing = vt_test::MissingSharedFile("peers/llama-server/chat-stream.http"); !missing.empty())
        GTEST_SKIP() << missing;
    const auto payloads = CapturedPayloads("chat-stream.http");
    // Guards against a capture that was read but holds hardly any payloads, which would make the
    // checks below meaningless.
    ASSERT_GT(payloads.size(), 10u);
    Harness h;
    Outcome last = Outcome::kContinue;
    for (const auto& p : payloads) {
        last = h.Feed(p);
        if (last != Outcome::kContinue)
            break;
    }
    EXPECT_EQ(last, Outcome::kComplete);  // finish reason first, usage later
    EXPECT_EQ(h.emitted.rfind(" their ", 0), 0u);
    EXPECT_EQ(h.state.stats.finish_reason, "length");
    EXPECT_EQ(h.state.prompt_tokens, 53);
    EXPECT_EQ(h.state.completion_tokens, 4043);
    EXPECT_EQ(h.state.stats.cached_tokens, 0);
    EXPECT_TRUE(h.state.stats.server_timings);
    EXPECT_EQ(h.state.stats.server_prompt_n, 53);
    EXPECT_EQ(h.state.stats.server_predicted_n, 4043);
    EXPECT_DOUBLE_EQ(h.state.stats.server_prompt_ms, 2.538);
    EXPECT_NEAR(h.state.stats.server_predicted_per_second, 3774.07, 0.01);
    // The harness clock stands at 5 throughout, so this time comes from the local clock and not
    // from the server's timings.
    EXPECT_DOUBLE_EQ(h.state.stats.first_content_ms, 5);
}

TEST(ChatChunkDecoder, UsageAndFinishReasonInEitherOrder)
{
    // Completion needs both the finish reason and the usage. They may come in one chunk or in two,
    // and a usage object with just prompt_tokens is enough.
    Harness both;
    EXPECT_EQ(both.Feed(R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})"),
              Outcome::kComplete);

    Harness usage_first;
    EXPECT_EQ(usage_first.Feed(R"({"choices":[],"usage":{"prompt_tokens":3}})"), Outcome::kContinue);
    EXPECT_EQ(usage_first.Feed(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), Outcome::kComplete);

    Harness no_usage;
    // The reply is marked as done, but the outcome stays kContinue because the usage may still
    // follow in a later chunk.
    EXPECT_EQ(no_usage.Feed(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})"), Outcome::kContinue);
    EXPECT_TRUE(no_usage.state.done);
}

TEST(ChatChunkDecoder, ReasoningBecomesThinkBlock)
{
    Harness h;
    // The clock moves from 1 to 2 between the two deltas to tell the times apart: reasoning sets
    // first_token_ms, and only the answer text sets first_content_ms.
    h.now_ms = 1;
    h.Delta(R"({"reasoning_content":"r"})");
    h.now_ms = 2;
    h.Delta(R"({"content":"answer"})");
    EXPECT_EQ(h.emitted, "<think>r</think>\nanswer");
    EXPECT_FALSE(h.state.in_think);
    EXPECT_DOUBLE_EQ(h.state.stats.first_token_ms, 1);
    EXPECT_DOUBLE_EQ(h.state.stats.first_content_ms, 2);
    EXPECT_DOUBLE_EQ(h.state.stats.last_token_ms, 2);
    FillReplyCounts(h.state.stats, h.state.full.Text(), "");
    EXPECT_EQ(h.state.stats.think_bytes, 1);
    EXPECT_EQ(h.state.stats.reply_bytes, 6);  // the line feed after </think> is leading space

    Harness alt;  // "reasoning" is the fallback key
    // The null content next to the reasoning must not close the think block, so no end tag is
    // emitted yet.
    alt.Delta(R"({"reasoning":"x","content":null})");
    EXPECT_EQ(alt.emitted, "<think>x");
    EXPECT_TRUE(alt.state.in_think);
}

TEST(ChatChunkDecoder, EmptyOrNullContentEmitsNothingAndRecordsNoTiming)
{
    Harness h;
    h.Delta(R"({"content":null})");
    h.Delta(R"({"content":""})");
    h.Delta(R"({"content":5})");  // unreadable member: ignored
    EXPECT_EQ(h.emitted, "");
    // A negative time means that nothing was recorded; 0 would be a real time.
    EXPECT_LT(h.state.stats.first_token_ms, 0);
}

TEST(ChatChunkDecoder, ToolCallsAccumulateByIndex)
{
    Harness h;
    // The arguments arrive in pieces, "{" and then "}", and are joined to "{}" under index 0. The
    // second piece repeats neither id nor name, so both must be kept from the first.
    h.Delta(R"({"tool_calls":[{"index":0,"id":"x","type":"function","function":{"name":"f","arguments":"{"}}]})");
    h.Delta(R"({"tool_calls":[{"index":0,"function":{"arguments":"}"}}]})");
    EXPECT_EQ(h.decoder.ToolCallsJson(),
              R"([{"id":"x","type":"function","function":{"name":"f","arguments":"{}"}}])");

    Harness gaps;
    gaps.Delta(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"1"}}]})");
    // Index 1 never arrives and is left out of the result instead of being filled with an empty
    // call. This call has no id, so it gets "call_2", made from its index.
    gaps.Delta(R"({"tool_calls":[{"index":2,"function":{"name":"g","arguments":"2"}}]})");
    // None of these three entries may create a call: one has no index, one has 128 and one is
    // negative.
    gaps.Delta(R"({"tool_calls":[{"function":{"name":"no_index"}},{"index":128,"function":{"name":"big"}},{"index":-1}]})");
    const std::string json = gaps.decoder.ToolCallsJson();
    EXPECT_EQ(json, R"([{"id":"a","type":"function","function":{"name":"f","arguments":"1"}},)"
                    R"({"id":"call_2","type":"function","function":{"name":"g","arguments":"2"}}])");
    FillReplyCounts(gaps.state.stats, "", json);
    EXPECT_EQ(gaps.state.stats.tool_calls, 2);
    EXPECT_DOUBLE_EQ(gaps.state.stats.first_content_ms, 5);  // tool calls are answer pieces
}

TEST(ChatChunkDecoder, ErrorChunksEndTheRequest)
{
    // A string in "message" is used as it is. If "message" has another type, the whole error
    // object is shown as JSON; if it is missing, or the error is a bare string, a general text is
    // used.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"error":"boom"})", "Stream error: Server returned an error mid-stream"},
        {R"({"error":{"message":"context full"}})", "Stream error: context full"},
        {R"({"error":{"message":7,"code":1}})", R"(Stream error: {"message":7,"code":1})"},
        {R"({"error":{"code":500}})", "Stream error: Server returned an error mid-stream"},
    };
    for (const auto& [chunk, message] : cases) {
        Harness h;
        EXPECT_EQ(h.Feed(chunk), Outcome::kError) << chunk;
        EXPECT_EQ(h.decoder.error(), message);
    }
    // Some chunks carry the key with null next to normal content; that must not end the reply.
    Harness null_error;
    EXPECT_EQ(null_error.Feed(R"({"error":null,"choices":[{"delta":{"content":"a"}}]})"), Outcome::kContinue);
}

TEST(ChatChunkDecoder, ArgumentsOverFourMegabytesStopTheReply)
{
    Harness h;
    const std::string big(ChatChunkDecoder::kMaxArgumentBytes, 'a');
    // Exactly 4 MiB is accepted (one run of one letter never trips the loop guard).
    EXPECT_EQ(h.Delta(R"({"tool_calls":[{"index":0,"id":"x","function":{"name":"f","arguments":")" + big + R"("}}]})"),
              Outcome::kContinue);
    // A single byte more, in its own chunk, passes the limit: the sum over all pieces of a call
    // counts, not the size of one chunk.
    EXPECT_EQ(h.Delta(R"({"tool_calls":[{"index":0,"function":{"arguments":"b"}}]})"), Outcome::kError);
    EXPECT_EQ(h.decoder.error(),
              "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is "
              "stuck in a loop. The tool call was not run.");

    // Calls of 4 MiB each reach the cap of all arguments together on the fifth.
    Harness all;
    // Four calls with separate indexes each stay at their own limit and together reach exactly 16
    // MiB, which is still accepted. The fifth call adds one byte, so the total must trigger the
    // error, which has its own text.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(all.Delta(R"({"tool_calls":[{"index":)" + std::to_string(i) +
                            R"(,"id":"x","function":{"name":"f","arguments":")" + big + R"("}}]})"),
                  Outcome::kContinue)
            << i;
    }
    EXPECT_EQ(all.Delta(R"({"tool_calls":[{"index":5,"id":"y","function":{"name":"f","arguments":"b"}}]})"),
              Outcome::kError);
    EXPECT_EQ(all.decoder.error(),
              "Stopped this reply: the model's tool calls passed 16 MB of arguments in all, which usually means it "
              "is stuck in a loop. No tool call was run.");
}

TEST(ChatChunkDecoder, ImagesAreListedOnceInArrivalOrder)
{
    Harness h;
    // An image can come as image_url.url, as url or as a plain string. The repeated address and
    // the empty one in the next chunk add nothing to the list.
    h.Delta(R"({"images":[{"image_url":{"url":"data:image/png;base64,AAA"}},{"url":"https://x/b.png"}]})");
    h.Delta(R"({"images":[{"image_url":{"url":"data:image/png;base64,AAA"}},"plain-url",{"image_url":{"url":""}}]})");
    EXPECT_EQ(h.decoder.images(),
              (std::vector<std::string>{"data:image/png;base64,AAA", "https://x/b.png", "plain-url"}));
}

TEST(ChatChunkDecoder, ManyImagesAreCappedAndAStopEndsTheLine)
{
    std::string many;
    // The names run from u0 to u999 and then repeat, so there are 1000 different ones at most. The
    // size check below therefore holds only while kMaxImages is no larger than that.
    for (int i = 0; i < 20000; ++i)
        many += (i ? ",\"u" : "\"u") + std::to_string(i % 1000) + "\"";
    Harness h;
    EXPECT_EQ(h.Delta(R"({"images":[)" + many + "]}"), Outcome::kContinue);
    ASSERT_EQ(h.decoder.images().size(), ChatChunkDecoder::kMaxImages);
    EXPECT_EQ(h.decoder.images()[1], "u1");

    Harness stopped;
    int asked = 0;
    // Answers false the first time and true the second. The count of 2 shows that the check is
    // asked again within a single chunk and not after it has said stop.
    stopped.decoder.SetCancelCheck([&asked] { return ++asked > 1; });
    EXPECT_EQ(stopped.Delta(R"({"images":[)" + many + "]}"), Outcome::kUndelivered);
    EXPECT_EQ(asked, 2);
}

TEST(ChatChunkDecoder, DeepNestingEndsTheRequestWithoutExhaustingTheStack)
{
    const size_t depth = 200000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    // Tests the deep value both as the whole chunk and inside a delta. At this depth, code that
    // calls itself once per level could run out of stack, so the limit has to take effect before
    // that.
    for (const std::string& chunk : {deep, R"({"choices":[{"delta":{"content":)" + deep + "}}]}"}) {
        Harness h;
        EXPECT_EQ(h.Feed(chunk), Outcome::kError);
        EXPECT_EQ(h.decoder.error(), "Stream error: the server sent a chunk nested more than 256 levels deep.");
    }
    Harness ok;
    const std::string nested = std::string(250, '[') + std::string(250, ']');
    // 250 arrays inside the outer object make 251 levels, below the limit of 256. The deep value
    // sits under a key the decoder does not use, and the content after it must still arrive.
    EXPECT_EQ(ok.Feed(R"({"x":)" + nested + R"(,"choices":[{"delta":{"content":"a"}}]})"), Outcome::kContinue);
    EXPECT_EQ(ok.emitted, "a");
}

TEST(ChatChunkDecoder, UndeliverableTextEndsDecoding)
{
    Harness h;
    // The callback still records the text; its false result is what the decoder has to act on.
    h.deliverable = false;
    EXPECT_EQ(h.Delta(R"({"content":"a"})"), Outcome::kUndelivered);
}

TEST(ChatChunkDecoder, UnreadableChunksAreSkipped)
{
    Harness h;
    // An object in place of the choices array makes the chunk unreadable, while an array with an
    // unusable element just yields no text. The next three are refused for other reasons: no JSON,
    // text after the end, and an array at the top.
    EXPECT_EQ(h.Feed(R"({"choices":{"delta":{"content":"a"}}})"), Outcome::kSkipped);
    EXPECT_EQ(h.Feed(R"({"choices":["x"]})"), Outcome::kContinue);
    EXPECT_EQ(h.Feed("[DONE] "), Outcome::kSkipped);
    EXPECT_EQ(h.Feed(R"({"choices":[]} x)"), Outcome::kSkipped);
    EXPECT_EQ(h.Feed("[1]"), Outcome::kSkipped);
    EXPECT_EQ(h.emitted, "");
    // Stray bytes do not make a chunk unreadable: they are marked and its text kept.
    EXPECT_EQ(h.Feed("{\"choices\":[{\"delta\":{\"content\":\"a\xF0\x9F\"}}]}"), Outcome::kContinue);
    EXPECT_EQ(h.emitted, "a\xEF\xBF\xBD");
    // Nor does a raw control byte, inside a chunk that is no JSON for other reasons as well.
    EXPECT_EQ(h.Feed(std::string("{\"choices\":[{\"delta\":{\"content\":\"b") + '\0' + "\"}}]} x"), Outcome::kSkipped);
}

TEST(FillReplyCounts, ThinkSpansAndTextCallOpenings)
{
    struct Case {
        const char* text;
        int64_t think;
        int64_t reply;
        int32_t calls;
    };
    // White space before the reply is not counted: in the second row 11 + 2 + 12 = 25 bytes
    // remain. In the fourth, 4 bytes up to the tab, 11 for the first tag, a line feed and 12 for
    // the second make 28, and both tags count because only white space precedes them on their
    // lines.
    const Case cases[] = {
        {"<think>abc", 3, 0, 0},                                  // unclosed: the rest is reasoning
        {"  \n<tool_call>{}</tool_call>", 0, 25, 1},
        {"text <tool_call>", 0, 16, 0},                           // not at the start of its line
        {"a\n \t<tool_call>\n<|tool_call>", 0, 28, 2},
        {"<think><tool_call></think>x", 11, 1, 0},                // calls inside reasoning do not count
    };
    for (const auto& c : cases) {
        TurnStats s;
        // No tool-call JSON is passed, so the number of calls comes from the text alone.
        FillReplyCounts(s, c.text, "");
        EXPECT_EQ(s.think_bytes, c.think) << c.text;
        EXPECT_EQ(s.reply_bytes, c.reply) << c.text;
        EXPECT_EQ(s.tool_calls, c.calls) << c.text;
    }
}

}  // namespace
