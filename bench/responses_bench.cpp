// Responses conversion speed: a 2,000-message conversation body of about 8 MB (images as data
// URIs, replayed tool turns), and one of real text, rewritten into a Responses request (goal:
// under 100 ms), and a 50,000-event reply stream through the converter (goal: at least 300,000
// events/s), once with events already parsed and once with the JSON parsing the worker also does
// per event.
#include <benchmark/benchmark.h>

#include <Poco/JSON/Parser.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "conversation/chat_history.h"

#include "inference/responses_request.h"
#include "inference/responses_stream.h"

namespace {

std::string ConversationBody()
{
    const std::string image(80000, 'Q');  // stands for base64 PNG data
    const std::string prose =
        "The quarterly figures show a steady rise in orders from the northern region, while returns "
        "fell by a fifth after the packaging change. ";
    std::string body = R"({"model":"gpt-x","stream":true,"prompt_cache_key":"conv-42","reasoning_effort":"medium",)"
                       R"("max_completion_tokens":8192,"parallel_tool_calls":true,"tools":[)";
    for (int t = 0; t < 40; ++t) {
        if (t)
            body += ",";
        body += R"({"type":"function","function":{"name":"tool_)" + std::to_string(t) +
                R"(","description":"Does one thing well.","parameters":{"type":"object","properties":{"path":{"type":"string"}}}}})";
    }
    body += R"(],"messages":[{"role":"system","content":"You are a careful assistant."})";
    for (int i = 1; i < 2000; ++i) {
        std::string text;
        for (int k = 0; k < 18; ++k)
            text += prose;
        switch (i % 4) {
        case 1:
            if (i % 40 == 1)
                body += R"(,{"role":"user","content":[{"type":"text","text":")" + text +
                        R"("},{"type":"image_url","image_url":{"url":"data:image/png;base64,)" + image + R"(","detail":"auto"}}]})";
            else
                body += R"(,{"role":"user","content":")" + text + R"("})";
            break;
        case 2: {
            const std::string id = "call_" + std::to_string(i);
            body += R"(,{"role":"assistant","content":"Reading it.","tool_calls":[{"id":")" + id +
                    R"(","type":"function","function":{"name":"tool_1","arguments":"{\"path\":\"a.txt\"}"}}],)"
                    R"("vt_responses_output":[{"type":"reasoning","id":"rs","encrypted_content":"ENCRYPTED","summary":[]},)"
                    R"({"type":"function_call","id":"fc","call_id":")" + id +
                    R"(","name":"tool_1","arguments":"{\"path\":\"a.txt\"}"}]})";
            break;
        }
        case 3:
            body += R"(,{"role":"tool","tool_call_id":"call_)" + std::to_string(i - 1) + R"(","content":")" + text + R"("})";
            break;
        default:
            body += R"(,{"role":"assistant","content":")" + text + R"("})";
        }
    }
    body += "]}";
    return body;
}

// A request body of the real conversation: the request-body benchmark's shape with real text
// (Markdown and source code of the real tree), as the chat builds it.
std::string RealConversationBody()
{
    ChatHistory h;
    vt_bench::FillRealConversation(h);
    h.AddUserMessage("Which of these files changed most?", "", {});
    return h.BuildChatRequestJson("gpt-x", true, vt_bench::Prose(4000, 0), 1 << 30, std::string(), true, false, false);
}

// Argument 0: the generated body; 1: the real one. Beside it, the floor of any rewrite of the
// body: RapidJSON reading it and writing it back ("json_ms").
void BM_BuildChatRequest(benchmark::State& state)
{
    const std::string body = state.range(0) == 0 ? ConversationBody() : RealConversationBody();
    double json_ms = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vt_responses::BuildChatRequest(body, false));
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        rapidjson::Document doc;
        doc.Parse(body.data(), body.size());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        doc.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
        json_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["json_ms"] = json_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildChatRequest)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 50,000 events: reasoning deltas, answer deltas, a function call's argument pieces, the done
// events and the completion repeating every text and the call.
std::vector<std::string> ReplyEvents()
{
    std::vector<std::string> events;
    std::string reasoning, answer, arguments;
    const auto delta = [](const char* type, int output, const char* index_name, const std::string& piece) {
        return std::string(R"({"type":")") + type + R"(","item_id":"x","output_index":)" + std::to_string(output) +
               R"(,")" + index_name + R"(":0,"delta":")" + piece + R"("})";
    };
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = " step" + std::to_string(i);
        reasoning += piece;
        events.push_back(delta("response.reasoning_summary_text.delta", 0, "summary_index", piece));
    }
    events.push_back(R"({"type":"response.reasoning_summary_text.done","output_index":0,"summary_index":0,"text":")" +
                     reasoning + R"("})");
    for (int i = 0; i < 39990; ++i) {
        const std::string piece = " word" + std::to_string(i % 1000);
        answer += piece;
        events.push_back(delta("response.output_text.delta", 1, "content_index", piece));
    }
    events.push_back(R"({"type":"response.output_text.done","output_index":1,"content_index":0,"text":")" + answer + R"("})");
    events.push_back(
        R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","id":"fc","call_id":"c1","name":"write","arguments":""}})");
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = "line " + std::to_string(i) + " of the new file\\n";
        arguments += piece;
        events.push_back(R"({"type":"response.function_call_arguments.delta","item_id":"fc","output_index":2,"delta":")" +
                         piece + R"("})");
    }
    events.push_back(R"({"type":"response.function_call_arguments.done","item_id":"fc","output_index":2,"arguments":")" +
                     arguments + R"("})");
    const std::string output =
        R"([{"type":"reasoning","id":"rs","summary":[{"type":"summary_text","text":")" + reasoning + R"("}]},)"
        R"({"type":"message","id":"msg","role":"assistant","content":[{"type":"output_text","text":")" + answer + R"("}]},)"
        R"({"type":"function_call","id":"fc","call_id":"c1","name":"write","status":"completed","arguments":")" +
        arguments + R"("}])";
    while (events.size() < 49999)
        events.push_back(R"({"type":"response.in_progress"})");
    events.push_back(R"({"type":"response.completed","response":{"status":"completed","output":)" + output +
                     R"(,"usage":{"input_tokens":1200,"output_tokens":52000}}})");
    return events;
}

std::vector<Poco::JSON::Object::Ptr> Parsed(const std::vector<std::string>& events)
{
    std::vector<Poco::JSON::Object::Ptr> parsed;
    for (const auto& e : events) {
        Poco::JSON::Parser parser;
        parsed.push_back(parser.parse(e).extract<Poco::JSON::Object::Ptr>());
    }
    return parsed;
}

void BM_StreamConvert(benchmark::State& state)
{
    const auto events = Parsed(ReplyEvents());
    for (auto _ : state) {
        vt_responses::ChatStream stream;
        for (const auto& e : events)
            benchmark::DoNotOptimize(stream.Consume(e));
        if (!stream.closed())
            state.SkipWithError("stream did not complete");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_StreamConvert)->Unit(benchmark::kMillisecond);

void BM_StreamParseAndConvert(benchmark::State& state)
{
    const auto events = ReplyEvents();
    for (auto _ : state) {
        vt_responses::ChatStream stream;
        Poco::JSON::Parser parser;
        for (const auto& e : events) {
            parser.reset();
            benchmark::DoNotOptimize(stream.Consume(parser.parse(e).extract<Poco::JSON::Object::Ptr>()));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * events.size()));
}
BENCHMARK(BM_StreamParseAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace
