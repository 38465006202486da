// Responses speed: the request of a 2,000-message conversation of about 8 MB (replayed tool turns,
// forty tools, a pending image), and one of real text, written in the Responses shape (goal: under
// 100 ms), and a 50,000-event reply stream through the converter (goal: at least 300,000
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
#include "app/base/json_write.h"
#include "conversation/chat_history.h"
#include "conversation/chat_request.h"

#include "inference/responses_request.h"
#include "inference/responses_stream.h"
#include "tests/support/chat_history_test_access.h"

namespace {

// The generated conversation of the request-body benchmark (2,000 messages, about 8 MB) as a
// Responses chat keeps it: each tool call with its saved output items (encrypted reasoning and
// the call), forty tools, and a newest message with a pending 80 KB image.
void FillResponsesConversation(ChatHistory& h)
{
    vt_bench::FillConversation(h);
    for (ChatHistory::MessagePtr& message : ChatHistoryTestAccess::Messages(h)) {
        if (!message->has("tool_calls"))
            continue;
        const Poco::JSON::Object::Ptr call = message->getArray("tool_calls")->getObject(0);
        const std::string id = call->getValue<std::string>("id");
        const std::string arguments = call->getObject("function")->getValue<std::string>("arguments");
        Poco::JSON::Parser parser;
        message->set("vt_responses_output",
                     parser.parse(R"([{"type":"reasoning","id":"rs","encrypted_content":")" + std::string(600, 'E') +
                                  R"(","summary":[]},{"type":"function_call","id":"fc","call_id":")" + id +
                                  R"(","name":"read_file","arguments":)" + vt_json::Quoted(arguments) + "}]"));
    }
    h.AddUserMessage("Which of these files changed most?", "", {});
}

std::string FortyTools()
{
    std::string tools = "[";
    for (int t = 0; t < 40; ++t) {
        if (t)
            tools += ",";
        tools += R"({"type":"function","function":{"name":"tool_)" + std::to_string(t) +
                 R"(","description":"Does one thing well.","parameters":{"type":"object","properties":{"path":{"type":"string"}}}}})";
    }
    return tools + "]";
}

// Argument 0: the generated conversation; 1: the same shape with real text (Markdown and source
// code of the real tree). The turn's request for a Responses connection, written in its shape
// from the conversation (the goal: under 100 ms); beside it "convert_ms", the chat-completions body
// built and then rewritten by the connection's converter, as bodies from elsewhere still are,
// and "json_ms", RapidJSON reading the body and writing it back.
void BM_BuildResponsesRequest(benchmark::State& state)
{
    ChatHistory h;
    if (state.range(0) == 0) {
        FillResponsesConversation(h);
    } else {
        vt_bench::FillRealConversation(h);
        h.AddUserMessage("Which of these files changed most?", "", {});
    }
    h.UseRequestForm(h.RequestReasoningDialect(), true);
    h.UseRequestForm(1, h.RequestUsesResponsesApi());
    ChatHistoryTestAccess::Settings(h).thinking = ChatHistory::kThinkMedium;
    const std::string image(80000, 'Q');  // stands for base64 PNG data
    TurnRequest turn;
    turn.shape = RequestShape{"gpt-x", vt_bench::Prose(4000, 0), 1 << 30, FortyTools(), true, true, false};
    turn.pending_images = {{"image/png", image, false}};
    turn.responses.write = true;
    std::string body;
    double convert_ms = 0;
    double json_ms = 0;
    for (auto _ : state) {
        body = h.BuildRequest(turn).body;
        benchmark::DoNotOptimize(body.data());
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(vt_responses::BuildChatRequest(h.BuildChatRequestJson(turn.shape), false));
        convert_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        rapidjson::Document doc;
        doc.Parse(body.data(), body.size());
        rapidjson::StringBuffer out;
        rapidjson::Writer<rapidjson::StringBuffer> writer(out);
        doc.Accept(writer);
        benchmark::DoNotOptimize(out.GetString());
        json_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["convert_ms"] = convert_ms / n;
    state.counters["json_ms"] = json_ms / n;
    state.counters["goal_ms"] = 100;
}
BENCHMARK(BM_BuildResponsesRequest)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
