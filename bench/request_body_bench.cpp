// Request building speed: BuildChatRequestJson on a generated 2,000-message conversation of
// about 8 MB (300 tool results of 20 KB) with elision engaged, for context windows of 8,192 and
// 131,072 tokens (goal under 50 ms per build), and the streaming append of a 1 MB reply in
// 40-byte deltas (goal under 20 ms in all). An agent step in a chat of 2,000, 20,000 and 160,000
// messages (up to 233 MB) whose oldest turns stay out of the request: the step adds a call and
// its result and builds the request again, for as many steps as one turn may take; its time must
// not grow with the chat.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace {

const std::string kTools =
    R"([{"type":"function","function":{"name":"read_file","description":"Read a file.","parameters":)"
    R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}}])";

void BM_BuildChatRequestJson(benchmark::State& state)
{
    const auto context = static_cast<int32_t>(state.range(0));
    ChatHistory h;
    vt_bench::FillConversation(h);
    h.SetElisionSpoolWorkspace(vt_bench::Home().Dir() + "/Workspace");
    // The first build spools the elided results; a chat pays that once, not per request.
    std::string body = h.BuildChatRequestJson("local-model", true, vt_bench::Prose(4000, 0), context, kTools, true,
                                              true, false);
    for (auto _ : state) {
        body = h.BuildChatRequestJson("local-model", true, vt_bench::Prose(4000, 0), context, kTools, true, true,
                                      false);
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["history_MB"] = static_cast<double>(h.EstimateHistoryBytes(h.GetMessageCount())) / 1e6;
    state.counters["body_KB"] = static_cast<double>(body.size()) / 1e3;
    state.counters["results_elided"] = ChatHistoryTestAccess::Requests(h).last_request_results_elided;
}
BENCHMARK(BM_BuildChatRequestJson)->Arg(8192)->Arg(131072)->Unit(benchmark::kMillisecond);

void BM_AgentStepInLongChat(benchmark::State& state)
{
    const auto messages = static_cast<size_t>(state.range(0));
    ChatHistory h;
    vt_bench::FillConversation(h, messages, 0, 20000);
    h.SetElisionSpoolWorkspace(vt_bench::Home().Dir() + "/Workspace");
    const std::string prompt = vt_bench::Prose(4000, 0);
    const auto build = [&] {
        return h.BuildChatRequestJson("local-model", true, prompt, 32768, kTools, true, true, false);
    };
    auto start = std::chrono::steady_clock::now();
    std::string body = build();
    state.counters["first_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    int step = 0;
    for (auto _ : state) {
        const std::string id = "step_" + std::to_string(++step);
        h.AddAssistantMessage("", "local-model");
        h.SetLastAssistantToolCalls(R"([{"id":")" + id + R"(","type":"function","function":{"name":"read_file",)"
                                    R"("arguments":"{\"path\":\"/a\"}"}}])");
        const std::string result = ChatHistory::FormatToolBlockAsUserMessage(
            "read_file", "read_file /a", vt_bench::Prose(1250, step), "", {"exit 0"}, "csv", {});
        h.AddToolResultMessage(id, result, {});
        body = build();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["history_MB"] = static_cast<double>(h.EstimateHistoryBytes(h.GetMessageCount())) / 1e6;
    state.counters["body_KB"] = static_cast<double>(body.size()) / 1e3;
    state.counters["dropped"] = ChatHistoryTestAccess::Requests(h).last_request_messages_dropped;
}
BENCHMARK(BM_AgentStepInLongChat)->Arg(2000)->Arg(20000)->Arg(160000)->Iterations(60)->Unit(benchmark::kMillisecond);

void BM_StreamOneMegabyte(benchmark::State& state)
{
    const std::string delta = vt_bench::Prose(40, 1);
    constexpr size_t kDeltas = (1u << 20) / 40;
    for (auto _ : state) {
        ChatHistory h;
        h.AddUserMessage("q", "", {});
        h.AddAssistantPlaceholder("local-model");
        for (size_t i = 0; i < kDeltas; ++i)
            h.AppendToLastAssistantMessage(delta);
        h.FlushStreamBuffer();
        benchmark::DoNotOptimize(h.GetMessages().back().get());
    }
}
BENCHMARK(BM_StreamOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
