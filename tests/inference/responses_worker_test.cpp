// A Responses reply through the chat worker against the stand-in llama-server over a real
// loopback socket: the converted request, event framing ("event:" lines, data lines joined),
// the completion with reasoning, text and a tool call, and the stream's error texts.
#include <gtest/gtest.h>

#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "app/base/json_write.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"
#include "tests/support/test_env.h"

namespace {

const std::string kBodyResponsesWorker =
    R"({"model":"gpt-x","stream":true,"temperature":0.3,"messages":[{"role":"system","content":"Be brief."},)"
    R"({"role":"user","content":"hi"}]})";

// A scenario whose one "/v1/responses" reply is `reply` (a reply object of the stand-in).
std::string Scenario(const std::string& reply)
{
    // StandInServer replaces "@LOG@" with its own log path, which is what gives RequestLog()
    // something to read. `reply` is pasted in unquoted and so has to be valid JSON already.
    return R"({"request_log":"@LOG@","routes":{"POST /v1/responses":[)" + reply + "]}}";
}

// One event the way a Responses server frames it: an "event:" line, then its data line.
std::string Framed(const std::string& type, const std::string& json)
{
    // Yields two scenario steps without brackets, so callers join calls with ",": Framed("a",
    // "{}") gives {"write":"event: a\n"},{"sse":{}}. The \n stays an escape here and becomes a
    // line feed when the scenario is parsed.
    return R"({"write":"event: )" + type + R"(\n"},{"sse":)" + json + "}";
}

struct ResponsesWorkerTest : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so no events carry over from one test to the
    // next.
    vt_test::EventSink sink;

    // Runs one request to the server's "/v1/responses" on this thread; events go to `to`.
    void Run(const vt_test::StandInServer& server, vt_test::EventSink& to, const std::string& body = kBodyResponsesWorker,
             bool responses_shape = false)
    {
        // A failed ASSERT leaves only Run, not the test that called it; the caller then goes on to
        // its own checks with a sink that got no events.
        ASSERT_TRUE(server.ready());
        InferenceTarget target;
        target.base_url = server.BaseUrl();
        target.api_path = "/v1/responses";
        target.model = "gpt-x";
        target.is_local = false;
        // `responses_shape` tells the worker what `body` already is: false has the chat messages
        // converted to a Responses request, true sends the text unchanged.
        auto worker = std::make_unique<ChatWorkerThread>(&to, target, body, std::make_shared<ChatRequestControl>(),
                                                         to.alive, 7, ChatWorkerOptions{}, BodyForm{responses_shape});
        // Entry is called directly instead of starting a thread, so the tests can read the sink as
        // soon as Run returns, without waiting.
        worker->Entry();
    }
    void Run(const vt_test::StandInServer& server) { Run(server, sink); }

    std::string Joined()
    {
        // Joining in arrival order makes the checks independent of how the text was cut: "Hel" and
        // "lo" compare as "Hello".
        std::string all;
        for (const auto& d : sink.Deltas())
            all += d;
        return all;
    }
};

TEST_F(ResponsesWorkerTest, ReplyWithReasoningTextAndToolCallCompletes)
{
    // The completed event repeats the whole reply, and its items match the deltas below: "Plan",
    // then "Hel" + "lo", then the call's arguments. A change to one side needs the same change to
    // the other.
    const std::string output =
        R"([{"type":"reasoning","id":"rs_1","encrypted_content":"ENC","summary":[{"type":"summary_text","text":"Plan"}]},)"
        R"({"type":"message","id":"msg_1","role":"assistant","content":[{"type":"output_text","text":"Hello"}]},)"
        R"({"type":"function_call","id":"fc_1","call_id":"call_1","name":"read","arguments":"{\"p\":1}","status":"completed"}])";
    // The stall step after response.completed means the worker has to finish on that event, not on
    // the server closing the connection.
    const std::string steps =
        Framed("response.created", R"({"type":"response.created","response":{"status":"in_progress"}})") + "," +
        Framed("response.reasoning_summary_text.delta",
               R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"Plan"})") +
        "," +
        Framed("response.output_text.delta",
               R"({"type":"response.output_text.delta","output_index":1,"content_index":0,"delta":"Hel"})") +
        // One event written as two data lines: the worker joins them with a line feed.
        R"(,{"write":"event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\n"},)"
        R"({"write":"data: \"output_index\":1,\"content_index\":0,\"delta\":\"lo\"}\n\n"},)" +
        Framed("response.output_item.added",
               R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc_1",)"
               R"("call_id":"call_1","name":"read","arguments":""}})") +
        "," +
        Framed("response.function_call_arguments.delta",
               R"({"type":"response.function_call_arguments.delta","output_index":2,"item_id":"fc_1","delta":"{\"p\":"})") +
        "," +
        Framed("response.completed",
               R"({"type":"response.completed","response":{"status":"completed","output":)" + output +
                   R"(,"usage":{"input_tokens":30,"output_tokens":12,"input_tokens_details":{"cached_tokens":4}}}})") +
        R"(,{"stall_ms":60000})";
    vt_test::StandInServer server(Scenario(R"({"steps":[)" + steps + "]}"));
    Run(server);

    // This has to be an ASSERT because the lines below dereference the payload and the final
    // event; the error text shows why a completion is absent.
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    // Reasoning is carried inside the reply text: the summary delta is wrapped in think tags,
    // closed before the first answer text. The final event and the streamed pieces must agree on
    // this.
    EXPECT_EQ(EventText(*sink.Final()), "<think>Plan</think>Hello");
    EXPECT_EQ(Joined(), "<think>Plan</think>Hello");
    const AssistantCompletePayload& p = *sink.Payload();
    // The call comes out in the chat-completions shape. Its id is the call_id "call_1", not the
    // item id "fc_1", and the arguments remain a JSON string.
    EXPECT_EQ(p.tool_calls_json, R"([{"function":{"arguments":"{\"p\":1}","name":"read"},"id":"call_1","type":"function"}])");
    EXPECT_NE(p.responses_output.find(R"("encrypted_content":"ENC")"), std::string::npos);
    EXPECT_EQ(p.prompt_tokens, 30);
    EXPECT_EQ(p.completion_tokens, 12);
    EXPECT_EQ(p.stats.cached_tokens, 4);
    // The server's status was "completed"; the function call in the output is what makes the
    // finish reason "tool_calls".
    EXPECT_EQ(p.stats.finish_reason, "tool_calls");

    // The server received the Responses conversion, not the chat-completions body.
    const std::string log = server.RequestLog();
    // The log holds the request body as a JSON string, so the body searches below look for escaped
    // quotes, while this header is matched with plain ones.
    EXPECT_NE(log.find(R"("accept":"text/event-stream")"), std::string::npos);
    EXPECT_NE(log.find(R"(\"store\":false)"), std::string::npos) << log;
    EXPECT_NE(log.find(R"(\"input\":[{\"content\":\"Be brief.\",\"role\":\"system\"})"), std::string::npos) << log;
    EXPECT_EQ(log.find("temperature"), std::string::npos);
}

// A body the conversation wrote in the Responses shape already goes as it is.
TEST_F(ResponsesWorkerTest, BodyInTheResponsesShapeGoesAsItIs)
{
    const std::string body = R"({"input":[{"content":"hi","role":"user"}],"model":"gpt-x","store":false,"stream":true})";
    // The completed event carries no output here, so the text comes from the delta alone.
    const std::string steps =
        Framed("response.output_text.delta",
               R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Hi"})") +
        "," + Framed("response.completed", R"({"type":"response.completed","response":{"status":"completed"}})");
    vt_test::StandInServer server(Scenario(R"({"steps":[)" + steps + "]}"));
    Run(server, sink, body, true);
    ASSERT_NE(sink.Final(), nullptr) << sink.ErrorText();
    // Finding the whole quoted body proves it went out byte for byte; a reordered key or an added
    // field would fail the search.
    EXPECT_NE(server.RequestLog().find(vt_json::Quoted(body)), std::string::npos) << server.RequestLog();
}

TEST_F(ResponsesWorkerTest, DoneMarkerBeforeTheCompletionIsAnError)
{
    // "[DONE]" is no terminal event in a Responses stream: the text already streamed stays
    // delivered, and the request still ends as an error.
    const std::string steps =
        Framed("response.output_text.delta",
               R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Partial"})") +
        R"(,{"sse_raw":"[DONE]"},{"stall_ms":60000})";
    vt_test::StandInServer server(Scenario(R"({"steps":[)" + steps + "]}"));
    Run(server);
    EXPECT_EQ(sink.ErrorText(), "Stream ended unexpectedly before the server sent a terminal event.");
    EXPECT_EQ(Joined(), "Partial");
}

TEST_F(ResponsesWorkerTest, AWebPageInPlaceOfAStreamSaysSo)
{
    // A web page in place of a stream says so, whatever the page holds.
    std::string reply_body = std::string(299, 'a');
    // In UTF-8 each "é" takes two bytes, and the first starts at offset 299. Cutting the page at
    // 300 bytes, or at any even count up to 498, would split a character.
    for (int i = 0; i < 100; ++i)
        reply_body += "é";
    // The capitals and the charset parameter check that the type is recognised without an exact
    // match on "text/html".
    vt_test::StandInServer server(
        Scenario(R"({"content_type":"Text/HTML; charset=UTF-8","body":")" + reply_body + R"("})"));
    Run(server);
    EXPECT_EQ(sink.ErrorText(), "The server answered with a web page, not a model reply (is the address right?)");
}

// Stray bytes in a delta are marked with U+FFFD and the delta's text kept.
TEST_F(ResponsesWorkerTest, BadBytesInADeltaAreMarkedAndTheTextKept)
{
    // Each event is sent in three writes, because a raw byte such as ff cannot stand in the
    // scenario's JSON text: the opening up to `before`, the byte from hex, then the closing quote,
    // brace and blank line.
    auto delta = [](const std::string& before, const std::string& hex) {
        return R"({"write":"data: {\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,)"
               R"(\"delta\":\")" + before + R"("},{"write_hex":")" + hex + R"("},{"write":"\"}\n\n"})";
    };
    const std::string steps =
        delta("bad", "ff") + "," + delta("nul", "00") + "," +
        Framed("response.completed", R"({"type":"response.completed","response":{"status":"completed","output":[]}})");
    vt_test::StandInServer server(Scenario(R"({"steps":[)" + steps + R"(,{"stall_ms":60000}]})"));
    Run(server);
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    // EF BF BD is U+FFFD in UTF-8: one mark for the ff byte, which is never valid UTF-8, and one
    // for the raw zero byte, which JSON forbids inside a string.
    EXPECT_EQ(Joined(), "bad\xEF\xBF\xBDnul\xEF\xBF\xBD");
}

TEST_F(ResponsesWorkerTest, StreamErrorTexts)
{
    const struct {
        std::string payload;  // one data line
        std::string error;
    } cases[] = {
        {R"({\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,\"delta\":\"\\ud800\"})",
         "Invalid JSON in the Responses stream."},
        {R"({\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,\"delta\":\"\\udc00x\"})",
         "Invalid JSON in the Responses stream."},
        {"[1,2]", "Malformed event in the Responses stream."},
        {R"({\"type\":\"response.output_text.delta\",\"output_index\":9999999999,\"content_index\":0,\"delta\":\"x\"})",
         "Malformed event in the Responses stream."},
        {R"({\"type\":\"error\",\"message\":\"Rate limited\",\"code\":\"rate_limit_exceeded\"})",
         "Rate limited [rate_limit_exceeded]"},
        {R"({\"type\":\"response.failed\",\"response\":{\"error\":{\"message\":\"Boom\"}}})", "Responses request failed. Boom"},
        {R"({\"type\":\"response.web_search_call.searching\"})",
         "This Responses connection supports function tools only; received: response.web_search_call.searching"},
    };
    for (const auto& c : cases) {
        // A sink and a server for each case keep one case's error from being taken for the next
        // one's.
        vt_test::EventSink case_sink;
        vt_test::StandInServer server(Scenario(R"({"steps":[{"write":"data: )" + c.payload + R"(\n\n"}]})"));
        Run(server, case_sink);
        EXPECT_EQ(case_sink.ErrorText(), c.error) << c.payload;
    }
}

}  // namespace

// llama-server's own /v1/responses stream names items by id and carries no output or content
// indexes. The captured reply is replayed as it was sent; the capture left 32 delta events out,
// and one delta of the same shape carries their text so that the final text still matches.
TEST_F(ResponsesWorkerTest, ServerWithoutIndexesStreamsByItemId)
{
    if (const std::string missing = vt_test::MissingSharedFile("peers/llama-server/responses-stream.http");
        !missing.empty())
        GTEST_SKIP() << missing;
    std::string capture = vt_test::ReadFile(vt_test::SharedDir() + "/peers/llama-server/responses-stream.http");
    ASSERT_FALSE(capture.empty());
    // Drops the HTTP head: the body starts 4 bytes after the first CRLF CRLF or, in a capture with
    // bare line feeds, 2 bytes after the first empty line.
    std::string body = capture.substr(capture.find("\r\n\r\n") != std::string::npos ? capture.find("\r\n\r\n") + 4
                                                                                     : capture.find("\n\n") + 2);
    const size_t gap = body.find(": [32 further");
    ASSERT_NE(gap, std::string::npos);
    const size_t gap_end = body.find("\n\n", gap) + 2;

    // Reads up to the next quote without undoing escapes, so it suits values that hold none. The
    // marker must occur at or after `from`.
    auto quoted_after = [&](const std::string& marker, size_t from) {
        size_t at = body.find(marker, from) + marker.size();
        return body.substr(at, body.find('"', at) - at);
    };
    std::string streamed;
    for (size_t at = body.find("\"delta\":\""); at < gap; at = body.find("\"delta\":\"", at + 1))
        streamed += quoted_after("\"delta\":\"", at);
    const std::string last = quoted_after("\"delta\":\"", gap_end);
    const std::string final_text = quoted_after("\"text\":\"", body.find("response.output_text.done\"", gap_end));
    // The left-out text is what remains of the final text between the deltas before the gap and
    // the one after it. With "ab" streamed, "z" last and "abcdz" final, substr(2, 5 - 2 - 1) gives
    // "cd".
    const std::string missing = final_text.substr(streamed.size(), final_text.size() - streamed.size() - last.size());
    // The replaced span includes the note's empty line, so the new event brings its own to keep
    // the next event separate. Like the captured deltas it names its item by id only.
    body.replace(gap, gap_end - gap,
                 "event: response.output_text.delta\ndata: {\"type\":\"response.output_text.delta\",\"item_id\":"
                 "\"msg_pqkCw9DCwLPfRDTATDz7sd37TZ7UL91r\",\"delta\":\"" + missing + "\"}\n\n");

    vt_test::StandInServer server(Scenario(R"({"steps":[{"write":)" + vt_json::Quoted(body) + "}]}"));
    Run(server);

    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    EXPECT_EQ(Joined(), final_text);
    EXPECT_EQ(EventText(*sink.Final()), final_text);
    EXPECT_EQ(sink.Payload()->prompt_tokens, 45);
    EXPECT_EQ(sink.Payload()->completion_tokens, 40);
    EXPECT_EQ(sink.Payload()->stats.finish_reason, "stop");
}
