// Every reader of JSON from a server, provider or model given a megabyte of nesting: each one
// refuses it with its ordinary failure instead of exhausting the stack.
#include <gtest/gtest.h>

#include <functional>

#include <rapidjson/document.h>

#include "app/base/json_read.h"
#include "dialogs/providers/local_server_scan.h"
#include "dialogs/providers/model_list_fetch.h"
#include "dialogs/providers/model_probe.h"
#include "dialogs/providers/provider_json.h"
#include "inference/chat_stream_decoder.h"
#include "inference/chatgpt_errors.h"
#include "records/turn_stats.h"
#include "tests/support/local_web_server.h"

namespace {

using vt_test::LocalWebServer;
using vt_test::WebExchange;

// Feeds JSON nested far past the read cap to the readers of outside input and checks that they
// turn it down in their normal way. HostileBodies builds the bodies, Readers wraps the entry
// points in lambdas that return true on a refusal, and the first test runs the two lists against
// each other. A lambda uses either the body itself or the URL of a loopback server that serves the
// same body, so the routes must be set before the readers run. The second test pins the cap from
// both sides, with its error text and byte position.
constexpr size_t kMegabyte = 1 << 20;

// Half a megabyte of openers and their closers: well-formed, and a megabyte deep in brackets.
std::string Balanced(const std::string& open, const std::string& close)
{
    std::string text;
    // Half a megabyte is shared out by the opener's length, so the opener must not be empty. A
    // one-byte bracket gives 524288 levels; the five-byte opener of an object gives 104857 levels,
    // which is 629142 bytes with the closers.
    const size_t levels = kMegabyte / 2 / open.size();
    text.reserve(levels * (open.size() + close.size()));
    for (size_t i = 0; i < levels; ++i)
        text += open;
    for (size_t i = 0; i < levels; ++i)
        text += close;
    return text;
}

std::vector<std::pair<const char*, std::string>> HostileBodies()
{
    // The first body never closes a bracket. The last one hides the nesting one level down, under
    // the key that a model list is read from.
    return {{"open brackets", std::string(kMegabyte, '[')},
            {"balanced arrays", Balanced("[", "]")},
            {"nested objects", Balanced(R"({"a":)", "}")},
            {"arrays under a model list", R"({"data":)" + Balanced("[", "]") + "}"}};
}

struct Reader {
    const char* name;
    // Reads `body`; true when it was refused the ordinary way.
    std::function<bool(const std::string& body, const std::string& url)> refuses;
};

// A lambda that ignores the URL reads the body in process. One that ignores the body gets it over
// HTTP, so the path it asks for has to be among the routes the test sets up.
std::vector<Reader> Readers()
{
    return {
        {"capped parse", [](const std::string& body, const std::string&) {
             rapidjson::Document doc;
             const vt_json::ReadResult read = vt_json::ParseCapped(doc, body);
             // A refusal must also leave the document null, so that no half-built tree is left to
             // read.
             return !read.ok && doc.IsNull();
         }},
        {"provider parse", [](const std::string& body, const std::string&) {
             rapidjson::Document doc;
             std::string error;
             return !vt_provider_json::Parse(body, doc, error) && error.starts_with("JSON syntax error: ");
         }},
        {"model list body", [](const std::string& body, const std::string&) {
             FetchModelsResult result;
             ParseModelListBody(body, false, result);
             return !result.ok && result.ids.empty();
         }},
        {"model list fetch", [](const std::string&, const std::string& url) {
             const FetchModelsResult result = FetchModelIds(url + "/v1/models", "", "", {}, false, 10);
             return !result.ok && result.error.find("JSON") != std::string::npos;
         }},
        {"props probe", [](const std::string&, const std::string& url) { return FetchPropsContext(url) == 0; }},
        {"local server scan", [](const std::string&, const std::string& url) {
             // The scan takes port numbers, so the port is cut from the URL after its last colon.
             // A refusal shows as the server missing from the result.
             return ScanLocalServers({std::stoi(url.substr(url.rfind(':') + 1))}).empty();
         }},
        {"model test reply", [](const std::string&, const std::string& url) {
             const ProbeOutcome outcome = PostChatProbe(url + "/v1/chat/completions", "{}", "", "", {});
             // The status must still be 200: the exchange worked and only its body was turned
             // down.
             return !outcome.ok && outcome.status == 200;
         }},
        {"model test error reply", [](const std::string&, const std::string& url) {
             const ProbeOutcome outcome = PostChatProbe(url + "/fail", "{}", "", "", {});
             return !outcome.ok && outcome.status == 500;
         }},
        {"ping call arguments", [](const std::string& body, const std::string&) {
             // The message itself is shallow and parses normally. The nesting sits inside a string
             // value, the form in which tool call arguments travel, and a refusal shows as an
             // empty call id.
             rapidjson::Document message;
             message.Parse(R"({"tool_calls":[{"type":"function","id":"c1","function":{"name":"ping"}}]})");
             rapidjson::Value& function = message["tool_calls"][0]["function"];
             function.AddMember("arguments", rapidjson::Value(body.data(), static_cast<rapidjson::SizeType>(body.size()),
                                                               message.GetAllocator()),
                                message.GetAllocator());
             return ValidPingCallId(&message).empty();
         }},
        {"stream chunk", [](const std::string& body, const std::string&) {
             ReplyState state;
             ChatChunkDecoder decoder(state, [](std::string_view) { return true; }, [] { return 0.0; });
             const ChatChunkDecoder::Outcome outcome = decoder.Decode(body);
             // Ending with an error and passing over the chunk both count as a refusal; an outcome
             // that accepts the chunk does not.
             return outcome == ChatChunkDecoder::Outcome::kError || outcome == ChatChunkDecoder::Outcome::kSkipped;
         }},
        {"reply tool calls", [](const std::string& body, const std::string&) {
             TurnStats stats;
             FillReplyCounts(stats, "answer", body);
             return stats.tool_calls == 0;
         }},
        {"plan error body", [](const std::string& body, const std::string&) {
             return vt_chatgpt::ParseObject(body).isNull() && !vt_chatgpt::DescribePlanHttpError(500, body).empty();
         }},
    };
}

TEST(HostileJson, EveryReaderRefusesAMegabyteOfNesting)
{
    for (const auto& [shape, body] : HostileBodies()) {
        LocalWebServer server;
        ASSERT_TRUE(server.Ready());
        // The handlers capture this string by value, so each route holds its own copy of the body.
        const std::string reply = body;
        for (const char* target : {"/v1/models", "/props", "/v1/chat/completions"})
            server.Route(target, [reply](WebExchange& x) { x.Respond(200, "Content-Type: application/json\r\n", reply); });
        server.Route("/fail", [reply](WebExchange& x) { x.Respond(500, "Content-Type: application/json\r\n", reply); });
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port());
        for (const Reader& reader : Readers())
            EXPECT_TRUE(reader.refuses(body, url)) << reader.name << " / " << shape;
    }
}

TEST(HostileJson, NestingUpToTheCapStillReads)
{
    rapidjson::Document doc;
    // This is 256 openers and as many closers, exactly at the cap. One more pair around them makes
    // 257 levels, which must set too_deep.
    const std::string deepest = std::string(vt_json::kMaxReadDepth, '[') + std::string(vt_json::kMaxReadDepth, ']');
    EXPECT_TRUE(vt_json::ParseCapped(doc, deepest).ok);
    EXPECT_TRUE(doc.IsArray());
    const vt_json::ReadResult deeper = vt_json::ParseCapped(doc, "[" + deepest + "]");
    EXPECT_TRUE(deeper.too_deep);
    std::string error;
    EXPECT_FALSE(vt_json::ParseCapped(doc, "[" + deepest + "]", error));
    // The expected prefix stops inside the byte position and leaves its last digit open.
    EXPECT_EQ(error.rfind("JSON syntax error: arrays and objects nest more than 256 levels deep (at byte 25", 0), 0u)
        << error;
    EXPECT_FALSE(vt_json::ParseCapped(doc, "{\"a\":", error));
    EXPECT_EQ(error.rfind("JSON syntax error: ", 0), 0u);
    // The broken text is five bytes long, so byte 5 is the end of the input, where the value is
    // missing.
    EXPECT_NE(error.find("(at byte 5)"), std::string::npos);
}

}  // namespace
