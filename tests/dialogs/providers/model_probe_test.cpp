// The model test's protocol: request bodies byte for byte, the verdict on each kind of answer
// over real loopback sockets, and the whole test against the stand-in llama-server.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "dialogs/providers/model_probe.h"
#include "tests/inference/standin_server.h"
#include "tests/support/local_web_server.h"

namespace {

// Members stand in alphabetical order because the bodies are compared as whole strings; changing
// the order here breaks each golden text that embeds this message.
const std::string kUser = R"({"content":"Reply with exactly OK.","role":"user"})";
const std::string kToolUser =
    R"({"content":"Call ping exactly once with no arguments, then reply with exactly the text it returns.","role":"user"})";
// The schema allows no arguments at all, which matches ValidPingCallId accepting nothing but an
// empty argument object.
const std::string kPing =
    R"([{"function":{"description":"Returns a fixed connectivity marker. No file or shell access.","name":"ping",)"
    R"("parameters":{"additionalProperties":false,"properties":{},"required":[],"type":"object"}},"type":"function"}])";

// Takes a comma-separated list of reply objects. The server hands them out in order, one per
// request, so the order of the replies has to follow the order of the calls in the test.
std::string Scenario(const std::string& replies)
{
    return R"({"request_log":"@LOG@","routes":{"POST /v1/chat/completions":[)" + replies + "]}}";
}

// The message is spliced in as raw JSON, not escaped, so callers pass a complete object. The
// status is left out, and the tests below see it as 200.
std::string Completion(const std::string& message)
{
    return R"({"body_json":{"choices":[{"index":0,"finish_reason":"stop","message":)" + message + "}]}}";
}

}  // namespace

// The dialect decides how a level is expressed. "openai" sends reasoning_effort and its own token
// limit member, "openrouter" sends a reasoning object, and "template" has just an on/off switch,
// so "high" becomes enable_thinking true. With "auto" the openai and openrouter bodies carry no
// reasoning member, leaving the choice to the provider.
TEST(ProbeBody, GoldenPerDialectAndLevel)
{
    struct Case {
        const char* dialect;
        const char* level;
        std::string expected;
    } cases[] = {
        {"openai", "auto", R"({"max_completion_tokens":1024,"messages":[)" + kUser + R"(],"model":"m","stream":false})"},
        {"openai", "low",
         R"({"max_completion_tokens":1024,"messages":[)" + kUser + R"(],"model":"m","reasoning_effort":"low","stream":false})"},
        {"template", "none",
         R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":1024,"messages":[)" + kUser +
             R"(],"model":"m","stream":false})"},
        {"template", "high",
         R"({"chat_template_kwargs":{"enable_thinking":true},"max_tokens":1024,"messages":[)" + kUser +
             R"(],"model":"m","stream":false})"},
        {"openrouter", "none",
         R"({"max_tokens":1024,"messages":[)" + kUser + R"(],"model":"m","reasoning":{"enabled":false},"stream":false})"},
        {"openrouter", "high",
         R"({"max_tokens":1024,"messages":[)" + kUser + R"(],"model":"m","reasoning":{"effort":"high"},"stream":false})"},
        {"openrouter", "auto", R"({"max_tokens":1024,"messages":[)" + kUser + R"(],"model":"m","stream":false})"},
    };
    // False, a null message and an empty call id together select the plain chat request, with no
    // tools in the body.
    for (const Case& c : cases)
        EXPECT_EQ(BuildProbeBody("m", false, c.level, c.dialect, nullptr, ""), c.expected) << c.dialect << " " << c.level;
}

TEST(ProbeBody, ToolRequestsFirstAndSecond)
{
    // With no assistant message yet, this is the first tool request: tool_choice names ping, so
    // the model is told to call it. The openai body also turns parallel calls off, since more than
    // one call would fail validation.
    EXPECT_EQ(BuildProbeBody("m", true, "medium", "openai", nullptr, ""),
              R"({"max_completion_tokens":1024,"messages":[)" + kToolUser +
                  R"(],"model":"m","parallel_tool_calls":false,"reasoning_effort":"medium","stream":false,)"
                  R"("tool_choice":{"function":{"name":"ping"},"type":"function"},"tools":)" + kPing + "}");

    // The assistant message goes back as received (its members sorted like every object), then
    // the tool's answer with the marker; the model may no longer call tools.
    rapidjson::Document message;
    // The members are out of alphabetical order on purpose, to show that the builder sorts nested
    // objects too. The arguments value is a JSON string and must come through as "{}" in quotes,
    // not as an object.
    message.Parse(R"({"role":"assistant","tool_calls":[{"type":"function","id":"c1",)"
                  R"("function":{"name":"ping","arguments":"{}"}}],"content":null})");
    // Passing the assistant message and its call id switches to the second request. The id has to
    // appear again as tool_call_id, which ties the tool's answer to the call.
    EXPECT_EQ(BuildProbeBody("m", true, "auto", "template", &message, "c1"),
              R"({"max_tokens":1024,"messages":[)" + kToolUser +
                  R"(,{"content":null,"role":"assistant","tool_calls":[{"function":{"arguments":"{}","name":"ping"},)"
                  R"("id":"c1","type":"function"}]},{"content":"VT_TOOL_ECHO_READY","role":"tool","tool_call_id":"c1"}],)"
                  R"("model":"m","stream":false,"tool_choice":"none","tools":)" + kPing + "}");
    // Pins the marker's length, so a stray or lost character in the constant shows up here as well
    // as in the body above.
    EXPECT_EQ(std::string(kProbeEchoMarker).size(), 18u);
}

// All trailing slashes of the base go, and exactly one slash joins it to the path whether or not
// the path starts with one. An empty path falls back to /v1/chat/completions. An empty base gives
// an empty URL instead of a bare path.
TEST(ProbeBody, JoinEndpointUrl)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"http://127.0.0.1:8080/", "v1/chat/completions", "http://127.0.0.1:8080/v1/chat/completions"},
        {"http://127.0.0.1:1234/api///", "", "http://127.0.0.1:1234/api/v1/chat/completions"},
        {"", "/v1/chat/completions", ""},
        {"http://a/", "/chat", "http://a/chat"},  // "http://a/" is 9 bytes: its slash goes
        {"http://a", "/chat", "http://a/chat"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JoinEndpointUrl(c.base, c.path), c.expected) << c.base << " + " << c.path;
}

// An id comes back only for a single call of type "function" that names ping, has a non-empty id
// and carries a string that parses to an empty object. The " { } " row shows that the arguments
// are parsed, not compared as text. Anything else gives an empty string, which callers read as "no
// valid call".
TEST(ProbeBody, PingCallValidation)
{
    struct Case {
        const char* calls;
        const char* id;
    } cases[] = {
        {R"([{"type":"function","id":"c1","function":{"name":"ping","arguments":"{}"}}])", "c1"},
        {R"([{"type":"function","id":"c1","function":{"name":"ping","arguments":" { } "}}])", "c1"},
        {R"([{"type":"function","id":"a","function":{"name":"ping","arguments":"{}"}},)"
         R"({"type":"function","id":"b","function":{"name":"ping","arguments":"{}"}}])", ""},
        {R"([{"type":"function","id":"c1","function":{"name":"pong","arguments":"{}"}}])", ""},
        {R"([{"type":"function","id":"c1","function":{"name":"ping","arguments":"{\"x\":1}"}}])", ""},
        {R"([{"type":"function","id":"c1","function":{"name":"ping","arguments":{}}}])", ""},
        {R"([{"type":"function","function":{"name":"ping","arguments":"{}"}}])", ""},
        {R"([{"type":"function","id":"","function":{"name":"ping","arguments":"{}"}}])", ""},
        {R"([{"id":"c1","function":{"name":"ping","arguments":"{}"}}])", ""},
        {R"([{"type":"function","id":"c1","function":{"name":"ping","arguments":"not json"}}])", ""},
        {R"({})", ""},
    };
    for (const Case& c : cases) {
        rapidjson::Document message;
        // The calls text is spliced in raw, so the last row makes tool_calls an object instead of
        // an array. The message itself must still parse, or the row would test the wrong thing.
        message.Parse((std::string(R"({"role":"assistant","tool_calls":)") + c.calls + "}").c_str());
        ASSERT_FALSE(message.HasParseError()) << c.calls;
        EXPECT_EQ(ValidPingCallId(&message), c.id) << c.calls;
    }
    // A null message is a legal input and counts as having no call.
    EXPECT_EQ(ValidPingCallId(nullptr), "");
}

TEST(ProbePost, ClassifiesEachAnswer)
{
    // The page is 5000 bytes long, 6 for the tag and 4994 for the filler, while the error text is
    // expected to keep just its first 160.
    const std::string html = "<html>" + std::string(4994, 'x');
    // 159 ASCII bytes, then a two-byte character across the 160-byte cut.
    const std::string cutInside = std::string(159, 'y') + "\xc3\xa9 tail";
    // Eleven replies for one route: the first ten pair with the rows of cases by position, and the
    // eleventh is fetched after the loop. Adding or moving a reply means doing the same to its
    // row. In the 503 reply the cut at 160 bytes would fall after the first byte of the two-byte
    // character, so that character is dropped whole and 159 bytes remain.
    vt_test::StandInServer server(Scenario(
        Completion(R"({"role":"assistant","content":"OK"})") + "," +
        R"({"body_json":{"choices":[]}},)" +
        R"({"body_json":{"choices":[{"message":{"role":"assistant","content":"a"}},{"message":{"role":"assistant","content":"b"}}]}},)" +
        Completion(R"({"role":"user","content":"OK"})") + "," +
        Completion(R"({"role":"assistant","content":null})") + "," +
        Completion(R"({"role":"assistant","content":"","tool_calls":[{"id":"x"}]})") + "," +
        R"({"status":401,"body_json":{"error":{"message":"Invalid key","type":"authentication_error"}}},)" +
        R"({"status":502,"reason":"Bad Gateway","content_type":"text/html","body":")" + html + R"("},)" +
        R"({"status":500,"body_json":{"error":"plain words"}},)" +
        R"({"status":503,"content_type":"text/plain","body":")" + cutInside + R"("},)" +
        R"({"body":"not json"})"));
    ASSERT_TRUE(server.ready());
    struct Case {
        bool ok;
        int status;
        std::string error;
        std::string content;
    } cases[] = {
        {true, 200, "", "OK"},
        {false, 200, "Expected one chat completion choice.", ""},
        {false, 200, "Expected one chat completion choice.", ""},
        {false, 200, "Response is not an assistant chat message.", ""},
        {false, 200, "Provider returned no text or tool call. Try a lower reasoning level.", ""},
        {true, 200, "", ""},
        {false, 401, "HTTP 401 Unauthorized - Invalid key", ""},
        {false, 502, "HTTP 502 Bad Gateway - " + html.substr(0, 160), ""},
        {false, 500, "HTTP 500 Internal Server Error - plain words", ""},
        {false, 503, "HTTP 503 Service Unavailable - " + std::string(159, 'y'), ""},
    };
    const std::string url = server.BaseUrl() + "/v1/chat/completions";
    for (const Case& c : cases) {
        // The request body does not matter here, since the reply depends on the position in the
        // scenario alone. A reply holding just a tool call passes with empty content: whether the
        // call is a proper ping is decided later by ValidPingCallId, which is why the bare
        // {"id":"x"} is enough.
        const ProbeOutcome o = PostChatProbe(url, "{}", "", "", {});
        EXPECT_EQ(o.ok, c.ok) << c.error;
        EXPECT_EQ(o.status, c.status) << c.error;
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.content, c.content) << c.error;
        // Zero is allowed, because a loopback exchange can finish within a millisecond.
        EXPECT_GE(o.elapsed_ms, 0);
    }
    // Takes the eleventh reply. The check covers the prefix alone, leaving the parser's own
    // wording after it free to differ.
    const ProbeOutcome notJson = PostChatProbe(url, "{}", "", "", {});
    EXPECT_FALSE(notJson.ok);
    EXPECT_EQ(notJson.error.rfind("JSON syntax error: ", 0), 0u) << notJson.error;

    // Nothing is expected to listen on port 1, so no HTTP answer arrives and the status stays 0.
    // The wording of a connection error varies, so the test asks for some text and no particular
    // one.
    const ProbeOutcome refused = PostChatProbe("http://127.0.0.1:1/v1/chat/completions", "{}", "", "", {});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.status, 0);
    EXPECT_FALSE(refused.error.empty());
}

// Header names are matched without regard to case: the extra "authorization" takes the place of
// "Authorization" instead of being sent next to it. The extra with an empty name must not spoil
// the request.
TEST(ProbePost, ExtraHeaderReplacesTheKeyHeader)
{
    vt_test::StandInServer server(Scenario(Completion(R"({"role":"assistant","content":"OK"})")));
    ASSERT_TRUE(server.ready());
    const ProbeOutcome o = PostChatProbe(server.BaseUrl() + "/v1/chat/completions", R"({"model":"m"})",
                                         "Authorization", "Bearer typed", {{"authorization", "Bearer extra"}, {"", "x"}});
    EXPECT_TRUE(o.ok) << o.error;
    // The verdict cannot show which headers were sent, so the test reads them from the server's
    // log, where names are in lower case.
    const std::string log = server.RequestLog();
    EXPECT_NE(log.find(R"("authorization":"Bearer extra")"), std::string::npos) << log;
    EXPECT_EQ(log.find("Bearer typed"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("content-type":"application/json")"), std::string::npos) << log;
    EXPECT_NE(log.find(R"("user-agent":"Vantorell/1.0")"), std::string::npos) << log;
}

// Runs the whole sequence in one call: a plain chat, a forced ping call, then the tool's result
// sent back.
TEST(ModelTestRun, StandInPassesChatAndToolRoundTrip)
{
    vt_test::StandInServer server("", {"--api-key", "sk-stand-in-key-0123456789"});
    ASSERT_TRUE(server.ready());
    ModelTestRequest request;
    request.url = server.BaseUrl() + "/v1/chat/completions";
    request.model_id = "tiny";
    request.header_name = "Authorization";
    request.header_value = "Bearer sk-stand-in-key-0123456789";
    request.level = "none";
    request.dialect = "template";
    // The key is given separately from the header value that contains it, so that it can be found
    // and masked in error texts.
    request.key = "sk-stand-in-key-0123456789";
    TestConnectionResult r = RunModelTest(request);
    EXPECT_TRUE(r.chat.ok) << r.chat.error;
    EXPECT_TRUE(r.tool_attempted);
    EXPECT_TRUE(r.tool.ok) << r.tool.error;
    EXPECT_EQ(r.model_id, "tiny");
    EXPECT_EQ(r.reasoning_level, "none");
    // The caller gets the verdict without the answer: message and content are empty even though
    // the chat succeeded.
    EXPECT_FALSE(r.chat.message);
    EXPECT_TRUE(r.chat.content.empty());

    // With the tool step off, the chat still runs, and the note is passed through to the result to
    // explain why tools were not tried.
    request.tool_step = false;
    request.tool_note = "XML fallback is selected";
    r = RunModelTest(request);
    EXPECT_TRUE(r.chat.ok);
    EXPECT_FALSE(r.tool_attempted);
    EXPECT_EQ(r.tool_note, "XML fallback is selected");

    // A server that echoes a rejected key: the key never leaves the test in an error text.
    vt_test::StandInServer echoing(Scenario(
        R"({"status":401,"body_json":{"error":{"message":"Incorrect API key provided: sk-wrong-key-0123456789."}}})"));
    ASSERT_TRUE(echoing.ready());
    // The tool step is still off from the run above, and the chat fails anyway, so the single
    // reply in this scenario is enough.
    request.url = echoing.BaseUrl() + "/v1/chat/completions";
    request.header_value = "Bearer sk-wrong-key-0123456789";
    request.key = "sk-wrong-key-0123456789";
    r = RunModelTest(request);
    EXPECT_FALSE(r.chat.ok);
    EXPECT_EQ(r.chat.status, 401);
    // Just the key is replaced; the provider's text around it, down to the full stop, stays
    // readable.
    EXPECT_EQ(r.chat.error, "HTTP 401 Unauthorized - Incorrect API key provided: [redacted].");
}

// A tool failure leaves the chat verdict alone: the first three rows have a good chat and a failed
// tool step. The marker may stand anywhere in the final answer, so "It said VT_TOOL_ECHO_READY."
// passes while "done" does not.
TEST(ModelTestRun, RoundTripFailures)
{
    const std::string chatOk = Completion(R"({"role":"assistant","content":"OK"})");
    const std::string call =
        R"({"role":"assistant","content":null,"tool_calls":[{"type":"function","id":"c1","function":{"name":"ping","arguments":"{}"}}]})";
    // Each row lists just the replies its run will use up: one if the chat fails, two if no valid
    // call comes back, three for a full round trip. An empty toolError means the tool step should
    // succeed, except in the last row, where it is never reached.
    struct Case {
        std::string replies;
        bool chatOk;
        std::string toolError;
    } cases[] = {
        {chatOk + "," + Completion(R"({"role":"assistant","content":null,"tool_calls":[)"
                                   R"({"type":"function","id":"a","function":{"name":"ping","arguments":"{}"}},)"
                                   R"({"type":"function","id":"b","function":{"name":"ping","arguments":"{}"}}]})"),
         true, "No valid ping function call returned; tool support was not verified."},
        {chatOk + "," + Completion(R"({"role":"assistant","content":"I will not call tools."})"), true,
         "No valid ping function call returned; tool support was not verified."},
        {chatOk + "," + Completion(call) + "," + Completion(R"({"role":"assistant","content":"done"})"), true,
         "Tool result was sent, but the model did not return the expected marker."},
        {chatOk + "," + Completion(call) + "," + Completion(R"({"role":"assistant","content":"It said VT_TOOL_ECHO_READY."})"),
         true, ""},
        {Completion(R"({"role":"assistant","content":null,"tool_calls":[{"id":"x"}]})"), false, ""},
    };
    for (const Case& c : cases) {
        // A fresh server for each row, so the replies start from the first one and nothing is
        // carried over from the run before.
        vt_test::StandInServer server(Scenario(c.replies));
        ASSERT_TRUE(server.ready());
        ModelTestRequest request;
        request.url = server.BaseUrl() + "/v1/chat/completions";
        request.model_id = "m";
        request.level = "auto";
        request.dialect = "openrouter";
        const TestConnectionResult r = RunModelTest(request);
        EXPECT_EQ(r.chat.ok, c.chatOk) << c.replies;
        // The last row answers the chat with a tool call and no text. PostChatProbe accepts such a
        // reply, but the chat step asks for words, so the run stops before the tool step.
        if (!c.chatOk) {
            EXPECT_EQ(r.chat.error, "Chat returned no text.");
            EXPECT_FALSE(r.tool_attempted);
            continue;
        }
        EXPECT_TRUE(r.tool_attempted);
        EXPECT_EQ(r.tool.ok, c.toolError.empty()) << c.replies;
        EXPECT_EQ(r.tool.error, c.toolError);
    }
}

// A server that sends a byte now and then never answers: each request of the model test ends
// at its own deadline, though no single read ever waits that long.
TEST(ModelTestRun, ATricklingServerTimesOutEachRequest)
{
    vt_test::LocalWebServer server;
    ASSERT_TRUE(server.Ready());
    // The header promises 100000 bytes and the body arrives one space every 50 ms, so it would
    // take well over an hour to complete. A limit on single reads would keep being renewed; a
    // limit on the whole request is what ends it.
    server.Route("/v1/chat/completions", [](vt_test::WebExchange& x) {
        if (!x.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n"))
            return;
        // The handler leaves when the server is stopped or a write fails because the client has
        // gone, so it cannot hold up the end of the test.
        while (!x.WaitForStop(std::chrono::milliseconds(50)) && x.Write(" ")) {
        }
    });
    ModelTestRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/v1/chat/completions";
    request.model_id = "m";
    // Short enough to keep the test quick, yet many times the 50 ms between bytes. The message
    // gives whole seconds, so 800 ms is reported as 1 s and not as 0.
    request.timeout = std::chrono::milliseconds(800);
    const TestConnectionResult result = RunModelTest(request);
    EXPECT_FALSE(result.chat.ok);
    EXPECT_EQ(result.chat.error, "Timeout: no complete answer within 1 s");
    // A chat that timed out ends the run, so the tool requests do not each wait for a deadline of
    // their own.
    EXPECT_FALSE(result.tool_attempted);
}
