// What the model is told, per request: the cached tools array after its first build (goal under
// 100 ns: no copy, no rebuild), one build of the array (reported), each agent prompt with a 20 KB
// project block (goal under 50 us), and a native request body against a text-protocol one on a
// 200-message conversation (goal: native within 100 us of xml).
#include <benchmark/benchmark.h>

#include "agent/agent_controller.h"
#include "agent/system_prompt.h"
#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_registry.h"
#include "tools/core/tools_array.h"

namespace {

void BM_GetCachedToolsArrayJson(benchmark::State& state)
{
    GetCachedToolsArrayJson();
    for (auto _ : state)
        benchmark::DoNotOptimize(&GetCachedToolsArrayJson());
}
BENCHMARK(BM_GetCachedToolsArrayJson);

void BM_BuildToolsArrayJson(benchmark::State& state)
{
    const ToolRouter& router = GetGlobalRouter();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = BuildToolsArrayJson(router);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["array_KB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_BuildToolsArrayJson)->Unit(benchmark::kMicrosecond);

AgentPromptBuilderInput PromptInput()
{
    AgentPromptBuilderInput input;
    input.workspace_default = true;
    input.working_directory = "/home/ada/.local/share/Vantorell/Chats/c1/Workspace";
    input.project_context_block = vt_bench::Prose(20 * 1024, 3);
    input.tool_safety_summary = BuildToolSafetySummaryText(GetGlobalRouter());
    return input;
}

template <std::string (*Build)(const AgentPromptBuilderInput&)>
void BM_AgentPrompt(benchmark::State& state)
{
    const AgentPromptBuilderInput input = PromptInput();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string prompt = Build(input);
        bytes = prompt.size();
        benchmark::DoNotOptimize(prompt.data());
    }
    state.counters["prompt_KB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_AgentPrompt<BuildAgentSystemPromptXml>)->Name("BM_AgentPromptXml")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AgentPrompt<BuildAgentSystemPromptNative>)->Name("BM_AgentPromptNative")->Unit(benchmark::kMicrosecond);

// A controller over a 200-message conversation, sending with the given protocol.
void BM_BuildRequestBody(benchmark::State& state)
{
    const bool native = state.range(0) == 1;
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    vt_bench::FillConversation(*history, 200, 20, 4000);
    AgentAppServices app;
    AgentController controller(*history, nullptr, &app, {});
    AgentController::Callbacks callbacks;
    const std::string prompt = native ? BuildAgentSystemPromptNative(PromptInput())
                                      : BuildAgentSystemPromptXml(PromptInput());
    callbacks.system_prompt = [&prompt] { return prompt; };
    callbacks.tool_protocol = [native] { return native ? kToolProtocolNative : kToolProtocolXml; };
    callbacks.wire_model = [] { return std::string("local-model"); };
    controller.SetCallbacks(std::move(callbacks));
    controller.set_context_tokens(131072);
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string body = controller.BuildRequest().body;
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_KB"] = static_cast<double>(bytes) / 1e3;
}
BENCHMARK(BM_BuildRequestBody)->ArgName("native")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
