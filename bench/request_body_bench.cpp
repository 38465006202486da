// Request building speed: BuildChatRequestJson on a generated 2,000-message conversation of
// about 8 MB (300 tool results of 20 KB) with elision engaged, for context windows of 8,192 and
// 131,072 tokens (goal under 50 ms per build), and the streaming append of a 1 MB reply in
// 40-byte deltas (goal under 20 ms in all).
#include <benchmark/benchmark.h>

#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"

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
    state.counters["results_elided"] = h.last_request_results_elided;
}
BENCHMARK(BM_BuildChatRequestJson)->Arg(8192)->Arg(131072)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(h.messages.back().get());
    }
}
BENCHMARK(BM_StreamOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
