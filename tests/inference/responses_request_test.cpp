// Chat-completions body to Responses body: carried-over fields, API-key and ChatGPT-plan
// targets, the prompt-cache setting, tool definitions, replayed tool turns and every refusal.
#include <gtest/gtest.h>

#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <stdexcept>

#include "app/base/json_write.h"
#include "inference/responses_cache.h"
#include "inference/responses_request.h"
#include "inference/responses_tools.h"

namespace {

using vt_responses::BuildChatRequest;

// The error message of a conversion that must fail; empty when it succeeds.
std::string ErrorOfResponsesRequest(const std::string& body, bool plan = false)
{
    // Poco's own exceptions do not derive from std::runtime_error, so a raw JSON library error
    // would escape and fail the test. The expected "Invalid chat request." rows therefore also
    // show that parse failures are translated.
    try {
        BuildChatRequest(body, plan);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

std::string Body(const std::string& messages, const std::string& extra = "")
{
    // `extra` lands between "model" and "messages" as raw JSON, so a non-empty value must end with
    // a comma, for example R"("stream":false,)".
    return R"({"model":"m",)" + extra + R"("messages":)" + messages + "}";
}

TEST(ResponsesRequest, CarriesOverFieldsInSortedKeyOrder)
{
    // Several fields in this body compete: max_completion_tokens 900 against max_tokens 100, and
    // reasoning_effort "medium" against the nested effort "high". The result keeps 900 and
    // "medium", so the first of each pair takes precedence. temperature, stream_options,
    // session_id and chat_template_kwargs do not reach the output at all.
    const std::string body = R"({"model":"gpt-x","stream":true,"temperature":0.2,"stream_options":{"include_usage":true},
        "session_id":"s","chat_template_kwargs":{},"reasoning":{"effort":"high"},"prompt_cache_key":"conv-1",
        "reasoning_effort":"medium","max_completion_tokens":900,"max_tokens":100,"parallel_tool_calls":true,
        "tools":[{"type":"function","function":{"name":"ls","description":"List","parameters":{"type":"object"}}}],
        "messages":[{"role":"system","content":"Be brief."},
                    {"role":"user","content":[{"type":"text","text":"see"},
                        {"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA","detail":"high"}},
                        {"type":"image_url","image_url":{"url":"https://x/y.png"}}]},
                    {"role":"assistant","content":""}]})";
    // The whole body is compared as one string, so key order and every added default count:
    // "strict":false on the tool, "store":false, and "include", which these tests expect only
    // alongside tools. An image's "detail" is copied when given and otherwise left out, and an
    // assistant message with empty content is kept.
    EXPECT_EQ(BuildChatRequest(body, false),
              R"({"include":["reasoning.encrypted_content"],"input":[)"
              R"({"content":"Be brief.","role":"system"},)"
              R"({"content":[{"text":"see","type":"input_text"},)"
              R"({"detail":"high","image_url":"data:image/png;base64,AAAA","type":"input_image"},)"
              R"({"image_url":"https://x/y.png","type":"input_image"}],"role":"user"},)"
              R"({"content":"","role":"assistant"}],)"
              R"("max_output_tokens":900,"model":"gpt-x","parallel_tool_calls":true,"prompt_cache_key":"conv-1",)"
              R"("reasoning":{"effort":"medium"},"store":false,"stream":true,)"
              R"("tools":[{"description":"List","name":"ls","parameters":{"type":"object"},"strict":false,"type":"function"}]})");
}

TEST(ResponsesRequest, ChatGptPlanTargetDiffers)
{
    // Two system messages let the plan conversion be seen treating them differently: S1 at index 0
    // moves to "instructions", S2 stays in the input with role "developer".
    const std::string body = R"({"model":"m","max_tokens":50,
        "tools":[{"type":"function","function":{"name":"ls"}},{"type":"function","function":{"name":"read"}}],
        "messages":[{"role":"system","content":"S1"},{"role":"user","content":"u"},{"role":"system","content":"S2"}]})";
    // The plan body also drops the limit of 50 tokens and wraps both functions in one "namespace"
    // tool; the API-key body below carries max_output_tokens 50 and lists the functions flat. Each
    // has "stream":true although the request does not mention it.
    EXPECT_EQ(BuildChatRequest(body, true),
              R"({"include":["reasoning.encrypted_content"],)"
              R"("input":[{"content":"u","role":"user"},{"content":"S2","role":"developer"}],)"
              R"("instructions":"S1","model":"m","store":false,"stream":true,)"
              R"("tools":[{"description":"Vantorell tools that act on the user's own computer: files, shell, Python, web fetch.",)"
              R"("name":"vantorell","tools":[{"name":"ls","strict":false,"type":"function"},)"
              R"({"name":"read","strict":false,"type":"function"}],"type":"namespace"}]})");
    EXPECT_EQ(BuildChatRequest(body, false),
              R"({"include":["reasoning.encrypted_content"],)"
              R"("input":[{"content":"S1","role":"system"},{"content":"u","role":"user"},{"content":"S2","role":"system"}],)"
              R"("max_output_tokens":50,"model":"m","store":false,"stream":true,)"
              R"("tools":[{"name":"ls","strict":false,"type":"function"},{"name":"read","strict":false,"type":"function"}]})");

    // Only a string system prompt at index 0 becomes the instructions.
    const std::string parts_first =
        Body(R"([{"role":"system","content":[{"type":"text","text":"S"}]},{"role":"user","content":"u"}])");
    // With no string prompt at index 0 there is no "instructions" key; the system message stays in
    // the input as "developer" with its text part converted.
    EXPECT_EQ(BuildChatRequest(parts_first, true),
              R"({"input":[{"content":[{"text":"S","type":"input_text"}],"role":"developer"},)"
              R"({"content":"u","role":"user"}],"model":"m","store":false,"stream":true})");
}

TEST(ResponsesRequest, StreamLimitsAndTools)
{
    const struct {
        std::string extra;
        std::string expected_fragment;
        bool present;
    } cases[] = {
        {R"("stream":false,)", R"("stream":false)", true},
        {R"("stream":null,)", R"("stream":true)", true},
        {R"("stream":[1],)", R"("stream":true)", true},
        {"", R"("stream":true)", true},
        {"", R"("store":false)", true},
        {R"("max_tokens":null,)", R"("max_output_tokens":null)", true},
        {R"("max_tokens":7,)", R"("max_output_tokens":7)", true},
        {R"("tools":[],"parallel_tool_calls":true,)", R"("tools")", false},
        {R"("tools":[],"parallel_tool_calls":true,)", R"("include")", false},
        {R"("tools":[],"parallel_tool_calls":true,)", R"("parallel_tool_calls")", false},
        {R"("tools":{},)", R"("tools")", false},
        {R"("tools":[{"type":"function","function":{"name":"f"}}],"parallel_tool_calls":null,)",
         R"("parallel_tool_calls")", false},
        {R"("tools":[{"type":"function","function":{"name":"f","description":null,"parameters":null}}],)",
         R"("tools":[{"name":"f","strict":false,"type":"function"}])", true},
        {R"("temperature":1,"session_id":"x","stream_options":{},)", R"("temperature")", false},
        {R"("temperature":1,"session_id":"x","stream_options":{},)", R"("session_id")", false},
        {R"("temperature":1,"session_id":"x","stream_options":{},)", R"("stream_options")", false},
    };
    // What the rows fix: a "stream" value that is not a boolean falls back to true, while an
    // explicit false survives. A null max_tokens is passed on as null, but null for
    // parallel_tool_calls, description or parameters removes the key. An empty or non-array
    // "tools" is treated as no tools, and with the empty list "include" and parallel_tool_calls go
    // too.
    for (const auto& c : cases) {
        const std::string out = BuildChatRequest(Body(R"([{"role":"user","content":"hi"}])", c.extra), false);
        EXPECT_EQ(out.find(c.expected_fragment) != std::string::npos, c.present) << c.extra << " -> " << out;
    }
}

TEST(ResponsesRequest, ReasoningEffortMapping)
{
    // "none" becomes "low" for the model named exactly gpt-6-astra; gpt-6-astra-mini keeps "none",
    // so a prefix match would fail its row. "high" passes through unchanged.
    const struct {
        std::string model;
        std::string effort;  // JSON value
        std::string expected;
    } cases[] = {
        {"gpt-6-astra", R"("none")", R"("reasoning":{"effort":"low"})"},
        {"gpt-6-astra-mini", R"("none")", R"("reasoning":{"effort":"none"})"},
        {"other", R"("none")", R"("reasoning":{"effort":"none"})"},
        {"gpt-6-astra", R"("high")", R"("reasoning":{"effort":"high"})"},
        {"other", "null", ""},
    };
    for (const auto& c : cases) {
        // `effort` is pasted without added quotes, so a row can give a JSON string with its own
        // quotes or a bare null.
        const std::string body = R"({"model":")" + c.model + R"(","reasoning_effort":)" + c.effort +
                                 R"(,"messages":[{"role":"user","content":"hi"}]})";
        const std::string out = BuildChatRequest(body, false);
        if (c.expected.empty()) {
            // This searches for the bare word, so it would also hit "reasoning.encrypted_content"
            // in "include". The row passes because the request has no tools and "include" is not
            // added.
            EXPECT_EQ(out.find("reasoning"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.expected), std::string::npos) << c.model << " " << c.effort << " -> " << out;
        }
    }
}

TEST(ResponsesRequest, RefusalSentences)
{
    const std::string user = R"({"role":"user","content":"hi"})";
    // The rows also pin which check comes first and what counts as present. {"modalities":...}
    // without model or messages gets the modalities sentence, so that check runs ahead of the
    // other two. "modalities" and "function_call" are refused even when null: the key alone is
    // enough. An array element that is not an object, as in messages [5], is reported through the
    // first field looked for in it, "role".
    const struct {
        std::string body;
        std::string message;
    } cases[] = {
        {"[1]", "Invalid chat request."},
        {"\"text\"", "Invalid chat request."},
        {"{\"model\":", "Invalid chat request."},
        {R"({"model":"m\ud800","messages":[]})", "Invalid chat request."},
        {R"({"model":"m","modalities":null,"messages":[]})", "This Responses connection supports text chat and function tools only."},
        {R"({"modalities":["image","text"]})", "This Responses connection supports text chat and function tools only."},
        {R"({"model":"m","functions":[],"messages":[]})", "This Responses connection supports text chat and function tools only."},
        {R"({"model":5,"messages":[]})", "Invalid Responses field: model"},
        {R"({"messages":[]})", "Invalid Responses field: model"},
        {Body("[]", R"("reasoning_effort":3,)"), "Invalid Responses field: reasoning_effort"},
        {R"({"model":"m"})", "Chat request has no messages array."},
        {R"({"model":"m","messages":{}})", "Chat request has no messages array."},
        {Body("[5]"), "Invalid Responses field: role"},
        {Body(R"([{"content":"x"}])"), "Invalid Responses field: role"},
        {Body(R"([{"role":"tool","content":"x"}])"), "Invalid Responses field: tool_call_id"},
        {Body(R"([{"role":"tool","tool_call_id":"c","content":[{"type":"text","text":"x"}]}])"),
         "Tool result message has no text content."},
        {Body(R"([{"role":"tool","tool_call_id":"c"}])"), "Tool result message has no text content."},
        {Body(R"([{"role":"function","content":"x"}])"), "Unsupported message role for this Responses connection: function"},
        {Body(R"([{"role":"user","content":"x","function_call":null}])"),
         "Legacy function_call history is not supported on this Responses connection."},
        {Body(R"([{"role":"user","content":"x","tool_call_id":"c"}])"), "Unexpected tool_call_id on a non-tool message."},
        {Body(R"([{"role":"user"}])"), "Chat message has no content."},
        {Body(R"([{"role":"user","content":5}])"), "Unsupported chat content."},
        {Body(R"([{"role":"user","content":[{"text":"x"}]}])"), "Invalid Responses field: type"},
        {Body(R"([{"role":"user","content":[{"type":"text"}]}])"), "Invalid Responses field: text"},
        {Body(R"([{"role":"user","content":[{"type":"image_url","image_url":"data:x"}]}])"), "Invalid Responses field: url"},
        {Body(R"([{"role":"user","content":[{"type":"image_url","image_url":{"url":"u","detail":5}}]}])"),
         "Invalid Responses field: detail"},
        {Body(R"([{"role":"assistant","content":[{"type":"image_url","image_url":{"url":"u"}}]}])"),
         "Unsupported attachment type on this Responses connection."},
        {Body(R"([{"role":"user","content":[{"type":"input_audio","input_audio":{}}]}])"),
         "Unsupported attachment type on this Responses connection."},
        // Tool definitions.
        {Body("[" + user + "]", R"("tools":[5],)"), "Invalid tool catalog entry."},
        {Body("[" + user + "]", R"("tools":[{"type":"function","function":{"name":"a"}},{"type":"web_search"}],)"),
         "Only function tools are supported on this Responses connection."},
        {Body("[" + user + "]", R"("tools":[{"type":"function","function":"ls"}],)"), "Tool catalog entry has no function object."},
        {Body("[" + user + "]", R"("tools":[{"function":{"name":"a"}}],)"), "Invalid Responses field: type"},
        {Body("[" + user + "]", R"("tools":[{"type":"function","function":{}}],)"), "Invalid Responses field: name"},
        {Body("[" + user + "]", R"("tools":[{"type":"function","function":{"name":"a","description":5}}],)"),
         "Invalid Responses field: description"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOfResponsesRequest(c.body), c.message) << c.body;
    // A leading system message without string content is no plan instructions either.
    EXPECT_EQ(ErrorOfResponsesRequest(Body(R"([{"role":"system","content":null}])"), true), "Chat message has no content.");
}

TEST(ResponsesRequest, ToolResultsAndEmptyContent)
{
    // The tool result is accepted with no assistant call before it, and its tool_call_id becomes
    // "call_id". An empty user string is sent as "", unlike the empty assistant text of a rebuilt
    // tool turn, which is dropped.
    const std::string body =
        Body(R"([{"role":"user","content":""},{"role":"tool","tool_call_id":"call_1","content":"done"}])");
    EXPECT_EQ(BuildChatRequest(body, false),
              R"({"input":[{"content":"","role":"user"},)"
              R"({"call_id":"call_1","output":"done","type":"function_call_output"}],"model":"m","store":false,"stream":true})");
}

TEST(ResponsesRequest, IllFormedUtf8IsReplacedBeforeParsing)
{
    const std::string out = BuildChatRequest(Body(R"([{"role":"user","content":"a)" "\xff" R"(b"}])"), false);
    EXPECT_NE(out.find("\"a\xEF\xBF\xBD" "b\""), std::string::npos) << out;
}

TEST(ResponsesCache, ParseTable)
{
    // The value is a comma-separated list. Spaces and tabs around a word and its letter case do
    // not matter, and empty, repeated and unknown words have no effect. " NoKey\t, IMPLICIT " sets
    // both flags, while "nokey;implicit" is one unknown word and sets neither. A null pointer
    // counts as an unset variable.
    const struct {
        const char* value;
        bool no_key;
        bool implicit;
    } cases[] = {
        {nullptr, false, false},
        {"", false, false},
        {"nokey", true, false},
        {"implicit", false, true},
        {" NoKey\t, IMPLICIT ", true, true},
        {"implicit,nokey", true, true},
        {"nokey;implicit", false, false},
        {"implicit,,", false, true},
        {",nokey,nokey", true, false},
        {"no key", false, false},
        {"other", false, false},
    };
    for (const auto& c : cases) {
        const auto parsed = vt_responses::ParseCacheExperiment(c.value);
        EXPECT_EQ(parsed.no_key, c.no_key) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(parsed.implicit, c.implicit) << (c.value ? c.value : "(unset)");
    }
}

TEST(ResponsesCache, EnvironmentShapesTheBody)
{
    const struct {
        const char* env;
        std::string key;  // JSON value of prompt_cache_key, empty for none
        std::string expected_key;
        bool options;
    } cases[] = {
        {nullptr, R"("k")", R"("prompt_cache_key":"k")", false},
        {nullptr, "", "", false},
        {nullptr, "5", "", false},
        {"nokey", R"("k")", "", false},
        {"implicit", R"("k")", R"("prompt_cache_key":"k")", true},
        {"Implicit , NOKEY", R"("k")", "", true},
        {"bogus", R"("k")", R"("prompt_cache_key":"k")", false},
    };
    for (const auto& c : cases) {
        // The variable is changed before each conversion, so these rows hold only if it is read
        // again on each call. It keeps its value after the loop; the last row leaves "bogus",
        // which switches nothing on for tests that run later in the same process.
        if (c.env)
            setenv("VANTORELL_RESPONSES_CACHE", c.env, 1);
        else
            unsetenv("VANTORELL_RESPONSES_CACHE");
        // Key 5 is not a string; it is left out of the output silently instead of being refused.
        const std::string extra = c.key.empty() ? "" : R"("prompt_cache_key":)" + c.key + ",";
        const std::string out = BuildChatRequest(Body(R"([{"role":"user","content":"hi"}])", extra), false);
        const std::string label = std::string(c.env ? c.env : "(unset)") + " " + c.key + " -> " + out;
        EXPECT_EQ(out.find("prompt_cache_key") != std::string::npos, !c.expected_key.empty()) << label;
        if (!c.expected_key.empty()) {
            EXPECT_NE(out.find(c.expected_key), std::string::npos) << label;
        }
        // The options object depends on "implicit" alone, so it appears even where "nokey" has
        // removed the key.
        EXPECT_EQ(out.find(R"("prompt_cache_options":{"mode":"implicit"})") != std::string::npos, c.options) << label;
    }
}

TEST(ResponsesTools, FunctionCallNamespaceFollowsTarget)
{
    // The returned pointer shares ownership of the parsed object, so it stays valid after the
    // local parser is gone.
    const auto item = [](const std::string& json) {
        Poco::JSON::Parser parser;
        return parser.parse(json).extract<Poco::JSON::Object::Ptr>();
    };
    // For function calls, a plan target keeps a given namespace and fills in "vantorell" when it
    // is missing or null, while an API-key target removes it. Items of another type, or with a
    // type that is not a string, keep whatever namespace they have.
    const struct {
        std::string in;
        bool plan;
        std::string out;
    } cases[] = {
        {R"({"type":"function_call","namespace":"other"})", true, R"({"namespace":"other","type":"function_call"})"},
        {R"({"type":"function_call","namespace":"other"})", false, R"({"type":"function_call"})"},
        {R"({"type":"function_call","namespace":null})", true, R"({"namespace":"vantorell","type":"function_call"})"},
        {R"({"type":"function_call","namespace":null})", false, R"({"type":"function_call"})"},
        {R"({"type":"function_call"})", true, R"({"namespace":"vantorell","type":"function_call"})"},
        {R"({"type":"reasoning","namespace":"x"})", false, R"({"namespace":"x","type":"reasoning"})"},
        {R"({"type":"message","namespace":"x"})", true, R"({"namespace":"x","type":"message"})"},
        {R"({"type":5,"namespace":"x"})", false, R"({"namespace":"x","type":5})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt_json::Compact(vt_responses::NormalizeFunctionCallNamespace(item(c.in), c.plan)), c.out)
            << c.in << " plan=" << c.plan;
    EXPECT_TRUE(vt_responses::NormalizeFunctionCallNamespace(nullptr, true).isNull());
}

}  // namespace
