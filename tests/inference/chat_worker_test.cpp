// The chat worker against the stand-in llama-server over a real loopback socket: framing,
// completion and error texts, delta batching, caps and headers. Most cases run the worker's
// body synchronously on the test thread; stops and vanished windows are in the client tests.
#include <gtest/gtest.h>

#include <atomic>

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/Timespan.h>
#include <Poco/Timestamp.h>

#include "inference/chat_events.h"
#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "inference/http_error_text.h"
#include "app/base/utf8_scrub.h"
#include "tests/inference/event_sink.h"
#include "tests/inference/standin_server.h"

namespace {

// This body is handed to the worker as finished text.
// StreamEndingAtDoneCompletesWithStatsAndSendsTheRequestAsGiven looks for its "content":"hi" in
// the request log, so a change here has to be followed there.
const std::string kBodyChatWorker = R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})";

// Both arguments are spliced in as raw JSON. `reply` becomes the one entry of the chat route's
// array; `extra` lands directly before "routes", so a non-empty one must end with its own comma.
std::string ChatScenario(const std::string& reply, const std::string& extra = "")
{
    return R"({"request_log":"@LOG@",)" + extra + R"("routes":{"POST /v1/chat/completions":[)" + reply + "]}}";
}

std::string ContentChunk(const std::string& text)
{
    return R"({"sse":{"choices":[{"delta":{"content":")" + text + R"("},"finish_reason":null,"index":0}]}})";
}

// The fixture's sink collects the events of one request. Tests that run several requests give each
// further one a sink of its own, otherwise counts and joined deltas of different runs would add
// up.
struct WorkerTest : ::testing::Test {
    vt_test::EventSink sink;

    // Fills in just the address and the model; the other fields keep their defaults, and a test
    // that needs a key, a path or a remote target sets them on the returned copy.
    InferenceTarget Target(const vt_test::StandInServer& server)
    {
        InferenceTarget t;
        t.base_url = server.BaseUrl();
        t.model = "m";
        return t;
    }

    // Runs a worker's whole request on this thread, posting to `to`.
    static void RunInto(vt_test::EventSink& to, const InferenceTarget& target, ChatWorkerOptions options = {},
                        std::shared_ptr<ChatRequestControl> control = std::make_shared<ChatRequestControl>())
    {
        // 42 is the request id that the tests expect back in the events. The default control is
        // built anew on every call, so a run without an explicit one starts uncancelled.
        auto worker = std::make_unique<ChatWorkerThread>(&to, target, kBodyChatWorker, control, to.alive, 42,
                                                         std::move(options));
        // Entry() is called directly instead of starting a thread, so the request has ended and
        // its events are in the sink when this returns, and no test has to wait for them. It also
        // means that a worker which read on into a scripted stall would hold the test.
        worker->Entry();
    }

    void Run(const InferenceTarget& target, ChatWorkerOptions options = {},
             std::shared_ptr<ChatRequestControl> control = std::make_shared<ChatRequestControl>())
    {
        RunInto(sink, target, std::move(options), std::move(control));
    }

    // Puts the deltas together in posting order. Comparing this with the final text shows that
    // batching has neither lost, doubled nor reordered a piece.
    std::string Joined()
    {
        std::string all;
        for (const auto& d : sink.Deltas())
            all += d;
        return all;
    }
};

// Each call of the clock advances it by `step`.
std::function<std::chrono::steady_clock::time_point()> SteppingClock(std::chrono::milliseconds step)
{
    // The counter sits behind a shared_ptr because a std::function copies its target: copies of
    // the options and of the clock inside them go on with the same count. With a step of 12 ms the
    // readings are 0, 12, 24 ms and so on.
    auto ticks = std::make_shared<std::atomic<int64_t>>(0);
    return [ticks, step] {
        return std::chrono::steady_clock::time_point(step * ticks->fetch_add(1));
    };
}

TEST_F(WorkerTest, StreamEndingAtDoneCompletesWithStatsAndSendsTheRequestAsGiven)
{
    vt_test::StandInServer server(ChatScenario(
        R"({"chat":{"content":[" Hello"," world"],"finish_reason":"stop","usage":true,"timings":true}})"));
    ASSERT_TRUE(server.ready());
    InferenceTarget target = Target(server);
    target.auth_header_name = "Authorization";
    target.auth_header_value = "Bearer k1";
    // Two rules are tried at once: an entry with an empty name is left out, and when a name comes
    // twice the later value is the one sent, so the log must show "Again".
    target.extra_headers = {{"X-Title", "Vantorell"}, {"", "skipped"}, {"X-Title", "Again"}};
    Run(target);

    ASSERT_EQ(sink.Count(wxEVT_ASSISTANT_COMPLETE), 1u);
    EXPECT_EQ(EventText(*sink.Final()), " Hello world");
    EXPECT_EQ(Joined(), " Hello world");
    EXPECT_EQ(EventRequestId(*sink.Final()), 42u);
    const AssistantCompletePayload* p = sink.Payload();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->prompt_tokens, 53);
    EXPECT_EQ(p->completion_tokens, 5);
    EXPECT_EQ(p->tool_calls_json, "");
    EXPECT_EQ(p->reply, std::optional<std::string>(" Hello world")) << "the payload holds the reply as UTF-8 too";
    EXPECT_EQ(p->stats.model, "m");
    EXPECT_EQ(p->stats.model_remote, 0);
    EXPECT_EQ(p->stats.finish_reason, "stop");
    EXPECT_TRUE(p->stats.server_timings);
    EXPECT_EQ(p->stats.prompt_tokens, 53);
    // These times come from the real clock, so the test fixes their order and not their values:
    // first byte, then first content, and the last token no later than the total.
    EXPECT_GE(p->stats.first_byte_ms, 0);
    EXPECT_GE(p->stats.first_content_ms, p->stats.first_byte_ms);
    EXPECT_GE(p->stats.total_ms, p->stats.last_token_ms);
    EXPECT_EQ(p->stats.reply_bytes, 11);
    EXPECT_EQ(p->stats.tool_calls, 0);

    const std::string log = server.RequestLog();
    EXPECT_NE(log.find(R"("method":"POST")"), std::string::npos);
    EXPECT_NE(log.find(R"("target":"/v1/chat/completions")"), std::string::npos);
    EXPECT_NE(log.find(R"("content-type":"application/json")"), std::string::npos);
    EXPECT_NE(log.find(R"("authorization":"Bearer k1")"), std::string::npos);
    EXPECT_NE(log.find(R"("x-title":"Again")"), std::string::npos);
    EXPECT_EQ(log.find("skipped"), std::string::npos);
    // The plain chat route sends no Accept header; the Responses route does, which
    // ResponsesEndpointAnsweringJsonIsRefusedWithItsStart checks.
    EXPECT_EQ(log.find(R"("accept")"), std::string::npos);
    // The log holds the request body as a JSON string, so the quotes inside it appear with
    // backslashes and the search text needs them too.
    EXPECT_NE(log.find(R"(\"content\":\"hi\")"), std::string::npos);
}

TEST_F(WorkerTest, FinishReasonAndUsageInEitherOrderComplete)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* text;
        const char* finish;
    };
    // A finish reason and the usage together end the reading, whichever comes first. In the second
    // case the usage arrives in a chunk with empty choices, and the finish reason after it
    // completes the reply. With a finish reason alone, the closed connection ends the reply, and
    // that still counts as complete.
    const Case cases[] = {
        // Usage after the finish reason ends the reading: the stall behind it is never waited for.
        {"finish then usage", R"({"chat":{"content":["a"],"finish_reason":"stop","usage":true,"done":false},"steps":[{"stall_ms":60000}]})", "a", "stop"},
        {"usage then finish", R"({"steps":[{"sse":{"choices":[],"usage":{"prompt_tokens":3}}},)"
                              R"({"sse":{"choices":[{"delta":{"content":"b"},"finish_reason":"stop","index":0}]}},{"stall_ms":60000}]})", "b", "stop"},
        {"finish, no usage, closed", R"({"chat":{"content":["c"],"finish_reason":"length","done":false}})", "c", "length"},
    };
    for (const Case& c : cases) {
        vt_test::EventSink case_sink;
        vt_test::StandInServer server(ChatScenario(c.reply));
        ASSERT_TRUE(server.ready());
        // Two of the scripts go on with a 60 s stall. A worker that waited for [DONE] or for the
        // connection to close would sit in this call.
        RunInto(case_sink, Target(server));
        ASSERT_NE(case_sink.Payload(), nullptr) << c.name << ": " << case_sink.ErrorText();
        EXPECT_EQ(EventText(*case_sink.Final()), c.text) << c.name;
        EXPECT_EQ(case_sink.Payload()->stats.finish_reason, c.finish) << c.name;
    }
}

TEST_F(WorkerTest, StreamsThatEndWithoutATerminalEvent)
{
    struct Case {
        std::string reply;
        const char* error;
        const char* deltas;
    };
    // The wording depends on what came before the end. A comment line alone counts as no response
    // data; once a content chunk has come, its text is still delivered and the error speaks of the
    // missing terminal event. In the quoted start of a reply the line break is shown as a space.
    const Case cases[] = {
        {R"({"steps":[{"write":": keep-alive comment\n\n"}]})", "Stream ended before the server sent any response data.", ""},
        {R"({"chat":{"content":["partial"],"done":false}})", "Stream ended unexpectedly before the server sent a terminal event.", "partial"},
        // "[DONE]" followed by a space is not the end marker: it is skipped as bad JSON.
        {R"({"steps":[)" + ContentChunk("x") + R"(,{"write":"data: [DONE] \n\n"}]})",
         "Stream ended unexpectedly before the server sent a terminal event.", "x"},
        {R"({"steps":[)" + ContentChunk("y") + R"(,{"close":true}]})",
         "Stream ended unexpectedly before the server sent a terminal event.", "y"},
        // An answer that came but holds no event is said as such, with its start.
        {R"({"body":"upstream connect error\nbefore headers"})",
         "The server's answer is not a stream of reply events: 38 bytes came without one \"data:\" line. Start of "
         "reply: upstream connect error before headers",
         ""},
        {R"({"headers":{"Content-Encoding":"gzip"},"steps":[{"write_hex":"1f8b0800000000000003ab56ca"}]})",
         "The server sent its reply compressed (Content-Encoding: gzip), which this program does not read. Turn "
         "compression off for this server, or for the proxy in front of it.",
         ""},
    };
    for (const Case& c : cases) {
        vt_test::EventSink case_sink;
        vt_test::StandInServer server(ChatScenario(c.reply));
        ASSERT_TRUE(server.ready());
        RunInto(case_sink, Target(server));
        // An ending of this kind is an error and not a short reply: the text so far has gone out
        // as deltas, but no completion event may follow it.
        EXPECT_EQ(case_sink.ErrorText(), c.error) << c.reply;
        std::string joined;
        for (const auto& d : case_sink.Deltas())
            joined += d;
        EXPECT_EQ(joined, c.deltas);
        EXPECT_EQ(case_sink.Count(wxEVT_ASSISTANT_COMPLETE), 0u);
    }
}

TEST_F(WorkerTest, CrLfLinesCommentsAndDoneWithoutSpace)
{
    // The carriage return is taken off with the line end, so "[DONE]\r\n" is still the end marker,
    // although a trailing space would spoil it. The space after "data:" is optional, and the
    // event, id and comment lines add nothing to the text. No finish reason is sent, so [DONE]
    // alone completes the reply ahead of the stall.
    vt_test::StandInServer server(ChatScenario(
        R"({"steps":[{"write":"event: message\r\nid: 7\r\n: note\r\n\r\n"},)"
        R"({"write":"data: {\"choices\":[{\"delta\":{\"content\":\"a \"},\"index\":0}]}\r\n\r\n"},)"
        R"({"write":"data:{\"choices\":[{\"delta\":{\"content\":\"b\"},\"index\":0}]}\r\n\r\n"},)"
        R"({"write":"data:[DONE]\r\n\r\n"},{"stall_ms":60000}]})"));
    ASSERT_TRUE(server.ready());
    Run(Target(server));
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    EXPECT_EQ(EventText(*sink.Final()), "a b");
}

TEST_F(WorkerTest, FailedStatusQuotesTheBodyCutAt64KiB)
{
    // The body is 102,400 bytes long and the quote stops at 64 * 1024 = 65,536, with a marker that
    // says so. The short body further down is quoted whole and without the marker.
    vt_test::StandInServer server(ChatScenario(R"({"status":404,"body_fill":{"text":"x","count":102400}})"));
    ASSERT_TRUE(server.ready());
    Run(Target(server));
    EXPECT_EQ(sink.ErrorText(), "API Error (404): Not Found - " + std::string(65536, 'x') + " ... (truncated)");
    // The body of a failed answer is shown in the error text alone and must not reach the chat as
    // reply text.
    EXPECT_EQ(sink.Count(wxEVT_ASSISTANT_DELTA), 0u);

    vt_test::EventSink small;
    vt_test::StandInServer server2(ChatScenario(R"({"status":500,"body":"{\"error\":1}"})"));
    RunInto(small, Target(server2));
    EXPECT_EQ(small.ErrorText(), R"(API Error (500): Internal Server Error - {"error":1})");
}

// What the user reads when the server answers with something other than a model reply: a web
// page, or nothing in time; no library name in either.
TEST_F(WorkerTest, AWebPageOrAStallIsNamedPlainly)
{
    const struct {
        const char* reply;
        const char* text;
    } cases[] = {
        {R"({"content_type":"text/html; charset=utf-8","body":"<!doctype html><html><body>Login</body></html>"})",
         "The server answered with a web page, not a model reply (is the address right?)"},
        {R"({"head_stall_ms":5000})", "Timeout: the server stopped answering."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        vt_test::EventSink out;
        vt_test::StandInServer server(ChatScenario(c.reply));
        ASSERT_TRUE(server.ready());
        ChatWorkerOptions options;
        // 300 ms is far below the scripted 5000 ms before the response head, so the stall case
        // runs into this limit quickly; the web page is answered well within it.
        options.first_byte_timeout = std::chrono::milliseconds(300);
        RunInto(out, Target(server), options);
        EXPECT_EQ(out.ErrorText(), c.text);
        EXPECT_EQ(out.ErrorText().find("Poco"), std::string::npos);
    }
}

// A request the server refuses as longer than the model's context is said in words, with the
// counts when the server gives them; other refusals keep their status line.
TEST_F(WorkerTest, ARequestTooLongForTheContextIsSaidInWords)
{
    // The three context refusals share this advice and differ in the counts before it and the
    // server's sentence after it.
    const std::string advice = ". Start a new chat or shorten the message, or choose a model with a larger context.";
    const struct {
        const char* reply;
        std::string text;
    } cases[] = {
        // llama-server's answer when the prompt outgrows its context.
        {R"({"status":400,"body":"{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size, try increasing it\",\"type\":\"exceed_context_size_error\",\"n_prompt_tokens\":13020,\"n_ctx\":4096}}"})",
         "The request is too long for the model's context window: it needs 13,020 tokens and the model's context "
         "holds 4,096" + advice + "\n(The server said: the request exceeds the available context size, try "
         "increasing it)"},
        // An OpenAI-style refusal without counts of its own.
        {R"({"status":400,"body":"{\"error\":{\"message\":\"This model's maximum context length is 8192 tokens.\",\"type\":\"invalid_request_error\",\"code\":\"context_length_exceeded\"}}"})",
         "The request is too long for the model's context window" + advice +
             "\n(The server said: This model's maximum context length is 8192 tokens.)"},
        {R"({"status":413,"body":"prompt is too long"})",
         "The request is too long for the model's context window" + advice + "\n(The server said: prompt is too long)"},
        // Other refusals are not taken for it.
        {R"({"status":400,"body":"{\"error\":{\"message\":\"bad temperature\"}}"})",
         R"(API Error (400): Bad Request - {"error":{"message":"bad temperature"}})"},
        {R"({"status":500,"body":"context length exceeded"})",
         "API Error (500): Internal Server Error - context length exceeded"},
    };
    // Neither the status nor the wording is enough alone: a 400 about the temperature and a 500
    // whose body speaks of context length both keep their status line, while a 413 with a plain
    // text body is recognised. The counts 13020 and 4096 are printed with thousands separators.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        vt_test::EventSink out;
        vt_test::StandInServer server(ChatScenario(c.reply));
        ASSERT_TRUE(server.ready());
        RunInto(out, Target(server));
        EXPECT_EQ(out.ErrorText(), c.text);
        // The counts are read back from the text alone, when it names them.
        int64_t needed = 0;
        int64_t holds = 0;
        const bool counted = vt_http_errors::ContextRefusalCounts(out.ErrorText(), needed, holds);
        // Just the first case carries counts, so its text is the one with "13,020" in it. For the
        // other four the function must return false, and the two numbers are then not looked at.
        EXPECT_EQ(counted, c.text.find("13,020") != std::string::npos);
        if (counted) {
            EXPECT_EQ(needed, 13020);
            EXPECT_EQ(holds, 4096);
        }
    }
}

// A 429 says in words that the provider limits requests, with its own message and the wait its
// Retry-After asks for (seconds or a date), not the raw body.
TEST_F(WorkerTest, ALimitedRequestNamesTheLimitAndTheWait)
{
    const std::string body =
        R"("body":"{\"error\":{\"message\":\"Rate limit reached for requests\",\"type\":\"requests\"}}")";
    // Each `headers` text brings its own trailing comma, so the empty one still leaves valid JSON.
    // A date that has passed gives a wait of 0 and not a negative number; "soon" is neither
    // seconds nor a date and is treated like a missing header.
    const struct {
        std::string headers;
        std::string tail;
    } cases[] = {
        {R"("headers":{"Retry-After":"20"},)", " Retry after 20 s."},
        {R"("headers":{"Retry-After":"Wed, 21 Oct 2015 07:28:00 GMT"},)", " Retry after 0 s."},
        {R"("headers":{"Retry-After":"soon"},)", " Wait a moment and try again."},
        {"", " Wait a moment and try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        vt_test::EventSink out;
        vt_test::StandInServer server(
            ChatScenario(R"({"status":429,"reason":"Too Many Requests",)" + c.headers + body + "}"));
        // The server's message has no full stop of its own; the worker's sentence adds one before
        // the advice about waiting.
        RunInto(out, Target(server));
        EXPECT_EQ(out.ErrorText(),
                  "The provider is limiting requests (HTTP 429 Too Many Requests): Rate limit reached for requests." +
                      c.tail);
    }
    // The wait is read back out of the finished error text. The words "Retry after 20 s." count
    // only within the sentence about the provider's limit; alone they give -1, which means that no
    // wait was found.
    EXPECT_EQ(vt_http_errors::RetryAfterInText("The provider is limiting requests (HTTP 429): x. Retry after 20 s."),
              20);
    EXPECT_EQ(vt_http_errors::RetryAfterInText("Retry after 20 s."), -1);
    // An HTTP date has whole seconds, so formatting drops the fraction, and some time passes
    // before the function compares it with the clock. A date 90 s ahead can thus come back
    // slightly smaller, hence a range instead of an exact 90.
    const Poco::Timestamp later = Poco::Timestamp() + Poco::Timespan(90, 0);
    const int64_t wait = vt_http_errors::RetryAfterSeconds(
        Poco::DateTimeFormatter::format(later, Poco::DateTimeFormat::HTTP_FORMAT));
    EXPECT_GE(wait, 88);
    EXPECT_LE(wait, 91);
}

TEST_F(WorkerTest, KeyIsCheckedByTheServer)
{
    const std::string scenario = R"({"api_key":"sekret","routes":{}})";
    vt_test::StandInServer server(scenario);
    ASSERT_TRUE(server.ready());
    InferenceTarget target = Target(server);
    // This flag is what turns stats.model_remote to 1 in the second run; the default target in the
    // first test of this file reports 0.
    target.is_local = false;
    target.auth_header_name = "Authorization";
    target.auth_header_value = "Bearer wrong";
    Run(target);
    EXPECT_EQ(sink.ErrorText(),
              "The provider refused the key (401). Check the key in File \u203A AI Providers.\nInvalid API Key");

    // A second sink keeps the refused run's error apart from the run with the right key. The same
    // server and target serve both, so the key is the one difference.
    vt_test::EventSink ok;
    target.auth_header_value = "Bearer sekret";
    RunInto(ok, target);
    ASSERT_NE(ok.Payload(), nullptr) << ok.ErrorText();
    EXPECT_EQ(ok.Payload()->stats.model_remote, 1);
}

TEST_F(WorkerTest, UpperCaseHttpsSchemeNeverSendsInTheClear)
{
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{}})");
    ASSERT_TRUE(server.ready());
    InferenceTarget target = Target(server);
    // The address asks for TLS in capitals while use_https says no. The scheme has to win whatever
    // its case, or the Authorization header would go out as plain text to a server that logs what
    // it receives.
    target.base_url = "HTTPS://127.0.0.1:" + std::to_string(server.port());
    target.use_https = false;
    target.auth_header_name = "Authorization";
    target.auth_header_value = "Bearer secret-key";
    ChatWorkerOptions options;
    options.connect_timeout = std::chrono::milliseconds(200);  // the plain server never answers the handshake
    Run(target, options);
    // Which error appears is left open, as long as the run fails with some text; the point of the
    // test is the log, which must not contain the key.
    EXPECT_FALSE(sink.ErrorText().empty());
    EXPECT_EQ(server.RequestLog().find("secret-key"), std::string::npos);
}

TEST_F(WorkerTest, FourByteCharacterSplitAcrossReadsStaysWhole)
{
    // The character arrives in two network reads, 30 ms apart, inside one event.
    vt_test::StandInServer server(ChatScenario(
        R"({"steps":[{"write":"data: {\"choices\":[{\"delta\":{\"content\":\"A"},{"write_hex":"f09f"},{"sleep_ms":30},)"
        R"({"write_hex":"9880"},{"write":"B\"},\"index\":0}]}\n\n"},)" +
        ContentChunk("\\u00e9") + R"(,{"sse_raw":"[DONE]"}]})"));
    ASSERT_TRUE(server.ready());
    ChatWorkerOptions options;
    // A step of 13 ms is longer than the 12 ms batch interval, so time gives no reason to hold a
    // piece back. If half a character were ever passed on, it would show up in a delta of its own.
    options.now = SteppingClock(std::chrono::milliseconds(13));  // every piece is due at once
    Run(Target(server), options);
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    const auto deltas = sink.Deltas();
    EXPECT_GE(deltas.size(), 2u);
    // Scrub changes text that is not well-formed UTF-8, so a delta that comes back unchanged
    // contains whole characters.
    for (const auto& d : deltas)
        EXPECT_EQ(vt_utf8::Scrub(d), d);
    // The literal is split before "B" because B is a hex digit: "\x80B" would be read as one
    // longer escape.
    EXPECT_EQ(Joined(), "A\xF0\x9F\x98\x80" "B\xC3\xA9");
}

// Stray bytes in a chunk are marked with U+FFFD and the chunk's text kept: an ill-formed
// sequence, a raw NUL, an escaped one, a raw line break inside the string.
TEST_F(WorkerTest, BadBytesInAChunkAreMarkedAndTheTextKept)
{
    // Builds one event from three writes: the start of the data line with `before`, the stray
    // bytes as hex, then `after` with the closing JSON and the blank line. The hex step is needed
    // because such bytes cannot be written inside the scenario's own JSON strings.
    auto raw = [](const std::string& before, const std::string& hex, const std::string& after) {
        return R"({"write":"data: {\"choices\":[{\"delta\":{\"content\":\")" + before + R"("},{"write_hex":")" + hex +
               R"("},{"write":")" + after + R"(\"},\"index\":0}]}\n\n"})";
    };
    vt_test::StandInServer server(ChatScenario(
        R"({"steps":[)" + raw("bad", "ff", "") + "," + raw("cut", "f09f", " on") + "," + raw("nul", "00", "") + "," +
        raw("two", "0d", "lines") + "," + ContentChunk("esc\\u0000") + "," + ContentChunk(" tail.") +
        R"(,{"sse_raw":"[DONE]"}]})"));
    Run(Target(server));
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    // The cut sequence f0 9f gives one mark, not one for each byte. The raw 0d is kept as a
    // carriage return and does not end the data line. The literals are split where the next letter
    // is a hex digit, as the "c" of "cut" after \xBD.
    const std::string expected = "bad\xEF\xBF\xBD" "cut\xEF\xBF\xBD on" "nul\xEF\xBF\xBD" "two\rlines"
                                 "esc\xEF\xBF\xBD tail.";
    EXPECT_EQ(Joined(), expected);
    EXPECT_EQ(EventText(*sink.Final()), expected);
}

// CompletePrefix gives the number of bytes that can be sent without cutting a character. For "ab"
// and three bytes of a four-byte character it is 2, so those three wait for the next read. Bytes
// that no later input could complete are not held, otherwise they would stay in the buffer.
TEST(ChatWorkerDeltas, UnfinishedSequenceIsHeldBack)
{
    const std::pair<std::string, size_t> cases[] = {
        {"abc", 3},
        {"ab\xF0\x9F\x98", 2},             // 4-byte lead with two of three continuations
        {"ab\xF0\x9F\x98\x80", 6},
        {"a\xE2\x82", 1},
        {"a\xC3", 1},
        {"\x80\x80\x80\x80", 4},           // only continuation bytes: sent as they are
        {"a\xFF", 2},                      // not a lead byte: sent
        {"", 0},
    };
    // The failure message prints the length, because the text itself may hold bytes that cannot be
    // shown.
    for (const auto& [text, n] : cases)
        EXPECT_EQ(vt_utf8::CompletePrefix(text), n) << text.size();
}

TEST_F(WorkerTest, DeltasAreBatchedBySizeOrTime)
{
    // One hundred pieces of 100 bytes make 10,000 bytes. With time switched off, a batch goes out
    // once it exceeds 4095 bytes: 40 pieces are 4000 and too few, 41 are 4100. The result is 4100,
    // 4100 and a rest of 1800, which is why at least three deltas are expected.
    const std::string piece(100, 'p');
    const std::string reply = R"({"chat":{"content_repeat":{"text":")" + piece +
                              R"(","count":100},"finish_reason":"stop","usage":true}})";
    {
        vt_test::StandInServer server(ChatScenario(reply));
        ASSERT_TRUE(server.ready());
        ChatWorkerOptions frozen;
        frozen.now = [] { return std::chrono::steady_clock::time_point(); };  // 12 ms never pass
        // Without this the worker would also post whenever it is about to wait for more data, and
        // the batch sizes would depend on network timing.
        frozen.post_before_waiting = false;  // the stand-in writes each piece on its own
        Run(Target(server), frozen);
        const auto deltas = sink.Deltas();
        ASSERT_GE(deltas.size(), 3u);
        // The last delta is left out since it carries whatever remains at the end. The upper bound
        // allows for one piece, because a batch is checked after a whole piece has been added.
        for (size_t i = 0; i + 1 < deltas.size(); ++i) {
            EXPECT_GT(deltas[i].size(), 4095u);
            EXPECT_LE(deltas[i].size(), 4095u + piece.size());
        }
        EXPECT_EQ(Joined().size(), 100 * piece.size());
    }
    vt_test::EventSink timed;
    vt_test::StandInServer server(ChatScenario(reply));
    ChatWorkerOptions stepping;
    // Every reading of this clock is 12 ms after the one before, so the interval has run out at
    // each piece and none is joined to the next: 100 pieces, 100 deltas.
    stepping.now = SteppingClock(std::chrono::milliseconds(12));
    RunInto(timed, Target(server), stepping);
    EXPECT_EQ(timed.Count(wxEVT_ASSISTANT_DELTA), 100u);  // each piece once 12 ms have passed
}

// A server that writes each piece on its own leaves the reader waiting after every piece: pieces
// that follow each other within the batch's interval still go in one delta, and a pause longer
// than that ends one (what came before it is shown during it).
TEST_F(WorkerTest, PiecesWrittenApartAreJoinedUntilTheServerPauses)
{
    {
        vt_test::StandInServer server(ChatScenario(
            R"({"chat":{"content_repeat":{"text":"w{n} ","count":2000},"finish_reason":"stop","usage":true}})"));
        ASSERT_TRUE(server.ready());
        // This run uses the real clock and default options. Fewer than 500 deltas for 2000 pieces
        // means more than four pieces in a delta on average, a loose bound that leaves room for a
        // slow machine.
        Run(Target(server));
        ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
        EXPECT_LT(sink.Deltas().size(), 500u) << "one delta per piece would flood the window";
        EXPECT_EQ(Joined().substr(0, 6), "w1 w2 ");
    }
    vt_test::EventSink paused;
    vt_test::StandInServer server(ChatScenario(R"({"steps":[)" + ContentChunk("before the pause") +
                                               R"(,{"sleep_ms":300},)" +
                                               ContentChunk(" after") + R"(,{"sse_raw":"[DONE]"}]})"));
    ASSERT_TRUE(server.ready());
    ChatWorkerOptions frozen;
    // With the clock standing still and so little text, neither time nor size can trigger a post.
    // The first delta must therefore come from the 300 ms pause, and the second from the end of
    // the stream.
    frozen.now = [] { return std::chrono::steady_clock::time_point(); };  // only a pause posts
    RunInto(paused, Target(server), frozen);
    ASSERT_NE(paused.Final(), nullptr) << paused.ErrorText();
    EXPECT_EQ(paused.Deltas(), (std::vector<std::string>{"before the pause", " after"}));
}

TEST_F(WorkerTest, OversizedLinesAndStreamsAreAborted)
{
    {
        vt_test::StandInServer server(ChatScenario(R"({"chat":{"content":[")" + std::string(3000, 'L') + R"("]}})"));
        ChatWorkerOptions options;
        // The content alone is 3000 bytes on one data line, so it passes the limit of 2000 before
        // the line end is found.
        options.max_line_bytes = 2000;
        Run(Target(server), options);
        EXPECT_EQ(sink.ErrorText(), "Stream aborted: the server sent a single line larger than this client will buffer.");
    }
    vt_test::EventSink total;
    vt_test::StandInServer server(ChatScenario(R"({"chat":{"content_repeat":{"text":"t","count":100}}})"));
    ChatWorkerOptions options;
    // The text is just 100 letters, so the 5000 bytes can be reached only if the limit counts
    // everything received, including the JSON around each letter.
    options.max_stream_bytes = 5000;
    RunInto(total, Target(server), options);
    EXPECT_EQ(total.ErrorText(), "Stream aborted: response exceeded the maximum size this client will accept.");
}

TEST_F(WorkerTest, ErrorChunkEndsTheReplyAfterItsText)
{
    // The error chunk ends the reading by itself, ahead of the 60 s stall. Text that is still
    // waiting in the batch has to be posted before the error, or the user would lose the last
    // words.
    vt_test::StandInServer server(ChatScenario(
        R"({"steps":[)" + ContentChunk("so far") + R"(,{"sse":{"error":{"message":"boom","code":500}}},{"stall_ms":60000}]})"));
    Run(Target(server));
    EXPECT_EQ(Joined(), "so far");
    EXPECT_EQ(sink.ErrorText(), "Stream error: boom");
}

TEST_F(WorkerTest, CutRepliesLoseTheirToolCalls)
{
    const std::string call =
        R"([[{"index":0,"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a\"}"}}]])";
    struct Case {
        const char* finish;
        bool kept;
    };
    // Length and content_filter mean that the reply was cut, so a tool call in it may be
    // incomplete and must not be run. The reply still completes normally; just its calls are
    // removed, from the payload and from the count in the stats.
    for (const Case c : {Case{"tool_calls", true}, Case{"length", false}, Case{"content_filter", false}}) {
        vt_test::EventSink case_sink;
        vt_test::StandInServer server(ChatScenario(R"({"chat":{"tool_calls":)" + call + R"(,"finish_reason":")" +
                                                   c.finish + R"(","usage":true}})"));
        RunInto(case_sink, Target(server));
        ASSERT_NE(case_sink.Payload(), nullptr) << c.finish;
        EXPECT_EQ(!case_sink.Payload()->tool_calls_json.empty(), c.kept) << c.finish;
        EXPECT_EQ(case_sink.Payload()->stats.tool_calls, c.kept ? 1 : 0) << c.finish;
    }
}

TEST_F(WorkerTest, LoopingAnswerIsStoppedAndCompleted)
{
    // The sentence has 40 characters, so 5000 copies would be 200,000 bytes. The bound of 40,000
    // below means that the loop was noticed before 1000 copies. The tool call sent ahead of the
    // text has to be dropped, and the closing stall shows that reading really stops.
    const std::string sentence = "The quick brown fox jumps over it again.";
    vt_test::StandInServer server(ChatScenario(
        R"({"chat":{"tool_calls":[[{"index":0,"id":"c","function":{"name":"f","arguments":"{}"}}]],)"
        R"("content_repeat":{"text":")" + sentence + R"(","count":5000}},"steps":[{"stall_ms":60000}]})"));
    Run(Target(server));
    ASSERT_NE(sink.Payload(), nullptr) << sink.ErrorText();
    EXPECT_TRUE(sink.Payload()->stats.stopped_by_repetition);
    EXPECT_EQ(sink.Payload()->tool_calls_json, "");
    EXPECT_LT(EventText(*sink.Final()).size(), 40000u);
}

// A reply past the cap ends there: what came before is kept whole (no split character, a
// reasoning span closed), the rest is not read (the stall after it would hold the test), and its
// tool calls are dropped.
TEST_F(WorkerTest, ReplyPastItsCapEndsThereAndKeepsWhatCame)
{
    const std::string call = R"({"sse":{"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c",)"
                             R"("function":{"name":"f","arguments":"{}"}}]},"index":0}]}})";
    struct Case {
        const char* key;
        const char* opening;
        const char* closing;
    };
    // Reasoning text is shown inside a <think> span, so a reply cut within it needs the closing
    // tag added. Plain content has no such frame, and its empty strings make the checks on start
    // and end pass by themselves.
    for (const Case c : {Case{"content", "", ""}, Case{"reasoning_content", "<think>", "</think>"}}) {
        vt_test::EventSink case_sink;
        // Numbered pieces: a text that repeats would meet the loop guard first.
        std::string steps = call;
        // A piece is 13 to 15 bytes long, depending on the digits of its number, and the 500
        // together come to 7390 bytes, well past the cap of 3001. The two-byte and four-byte
        // characters make it possible for the cap to fall inside a character.
        for (int i = 0; i < 500; ++i)
            steps += std::string(R"(,{"sse":{"choices":[{"delta":{")") + c.key + R"(":"w\u00e9rd )" +
                     std::to_string(i) + R"( \ud83d\ude00 "},"index":0}]}})";
        vt_test::StandInServer server(ChatScenario(R"({"steps":[)" + steps + R"(,{"stall_ms":60000}]})"));
        ChatWorkerOptions options;
        options.max_reply_bytes = 3001;
        RunInto(case_sink, Target(server), options);
        ASSERT_NE(case_sink.Payload(), nullptr) << c.key << ": " << case_sink.ErrorText();
        const std::string text = EventText(*case_sink.Final());
        EXPECT_EQ(case_sink.Payload()->stats.finish_reason, vt_completion::kReplySizeFinishReason) << c.key;
        EXPECT_EQ(case_sink.Payload()->tool_calls_json, "") << c.key;
        // The closing tag is added after the cut, so it may go beyond the cap: up to 3001 + 8 =
        // 3009 bytes for reasoning. The lower bound makes sure that no more than a few bytes are
        // given up at the cut.
        EXPECT_LE(text.size(), 3001u + std::string(c.closing).size()) << c.key;
        EXPECT_GT(text.size(), 2990u) << c.key;
        EXPECT_EQ(vt_utf8::WellFormedPrefix(text), text.size()) << c.key;
        EXPECT_EQ(text.rfind(c.opening, 0), 0u) << c.key;
        EXPECT_EQ(text.substr(text.size() - std::string(c.closing).size()), c.closing) << c.key;
        std::string joined;
        for (const auto& d : case_sink.Deltas())
            joined += d;
        // The closing tag must be posted as a delta as well, or the text shown while streaming
        // would differ from the final one.
        EXPECT_EQ(joined, text) << c.key;
    }
}

TEST_F(WorkerTest, ResponsesEndpointAnsweringJsonIsRefusedWithItsStart)
{
    const std::string reply_body = std::string(400, 'r');
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{"POST /v1/responses/":[{"body":")" +
                                  reply_body + R"("}]}})");
    InferenceTarget target = Target(server);
    // The path ends in a slash and must still be recognised as the Responses endpoint. The
    // scripted route has the same slash, so the path also has to be sent unchanged.
    target.api_path = "/v1/responses/";
    Run(target);
    // The body has 400 characters and the error quotes the first 300.
    EXPECT_EQ(sink.ErrorText(), "The Responses endpoint returned application/json; charset=utf-8 instead of a "
                                "stream. Start of reply: " + std::string(300, 'r'));
    EXPECT_NE(server.RequestLog().find(R"("accept":"text/event-stream")"), std::string::npos);
}

TEST_F(WorkerTest, CancelledBeforeConnectingSendsNothing)
{
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{}})");
    auto control = std::make_shared<ChatRequestControl>();
    // The stop comes before the worker runs. It must then end silently: no error event, since the
    // user asked for the stop, and no request in the server's log.
    control->Cancel();
    Run(Target(server), {}, control);
    EXPECT_EQ(sink.Total(), 0u);
    EXPECT_EQ(server.RequestLog(), "");
}

TEST_F(WorkerTest, NothingIsQueuedOnceTheStopHasReturned)
{
    // The worker decided to post before the stop; the stop lands before the event is queued.
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{}})");
    auto control = std::make_shared<ChatRequestControl>();
    // The worker is built but not run; SafeQueueEvent is called directly so that the stop falls
    // exactly between two posts. Its result tells whether the event was queued, and the one event
    // in the sink is the one from before the stop.
    ChatWorkerThread worker(&sink, Target(server), kBodyChatWorker, control, sink.alive, 42);
    EXPECT_TRUE(worker.SafeQueueEvent(MakeRequestEvent(wxEVT_ASSISTANT_DELTA, "a", 42)));
    control->Cancel();
    EXPECT_FALSE(worker.SafeQueueEvent(MakeRequestEvent(wxEVT_ASSISTANT_ERROR, "late", 42)));
    EXPECT_EQ(sink.Total(), 1u);
}

TEST(ChatRequestControl, AttachAfterCancelIsRefused)
{
    ChatRequestControl control;
    EXPECT_TRUE(control.AttachSocket(-1));
    control.DetachSocket();
    control.Cancel();
    EXPECT_TRUE(control.IsCancelled());
    // A stop can come before the worker has a socket to attach. The refusal tells the worker so at
    // that moment, and it must not go on with the request. The handles here are plain numbers; no
    // socket is opened.
    EXPECT_FALSE(control.AttachSocket(0));
}

}  // namespace

namespace {

TEST_F(WorkerTest, PlanTargetWithoutATokenFailsBeforeConnecting)
{
    vt_test::StandInServer server(R"({"request_log":"@LOG@","routes":{}})");
    InferenceTarget target = Target(server);
    // Naming an account makes the worker fetch the token from the account store, so the header has
    // a name but no value here. The lookup fails before any connection is made, which the empty
    // log shows. The expected sentence holds as long as nothing else in this test process loads
    // the store.
    target.chatgpt_account = "app_client_1";
    target.auth_header_name = "Authorization";
    Run(target);
    // The account store has not been loaded in this process: its own sentence is the error.
    EXPECT_EQ(sink.ErrorText(), "ChatGPT sign-in storage is not ready. Restart Vantorell and try again.");
    EXPECT_EQ(server.RequestLog(), "");
}

}  // namespace
