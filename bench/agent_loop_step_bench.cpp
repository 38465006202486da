// One step of an agent turn on the generated 2,000-message conversation (about 8 MB): a finished
// call's result is fed back - loop-guard hash, handle card for the large body, step counter,
// stored message - and the next request body is built and handed to a recording sender.
//   BM_BuildAlone      BuildChatRequestJson alone on the same conversation, as the step builds it
//   BM_LoopStep/64     the whole step with a 64 KiB result (goal: within 10 ms of BM_BuildAlone)
//   BM_FeedBack/4096/r a 4 MiB result fed back with a pending notice, no body built (goal 20 ms);
//                      r 0: generated text, 1: real source code
// "faults" counts the minor page faults per build or step: fresh memory is most of what a step
// pays beyond the build itself. BM_FeedBack splits its CPU time into "user_ms" and "sys_ms": the
// kernel's part is mostly placing the 4 MB handle file in the page cache, which on a virtual
// machine costs as much as the host takes to hand over fresh pages.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <utility>

#include "agent/agent_controller.h"
#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace {

long MinorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// This thread's user and system CPU time so far, in milliseconds.
std::pair<double, double> ThreadCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {ms(usage.ru_utime), ms(usage.ru_stime)};
}

const std::string kModel = "local-model";
const std::string kTools =
    R"([{"type":"function","function":{"name":"read","description":"Read a file.","parameters":)"
    R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]}}}])";

// Receives the tool block, which carries the whole output, as the window does.
class KeepingSink : public AgentEventSink {
public:
    void OnAgentEvent(const AgentEvent& event) override { block_bytes = event.block.output.size(); }
    void OnAgentIterationBegin() override {}
    void OnAgentToolBlock(const ToolBlock&, bool) override {}
    void OnAgentApprovalRequired(const ToolBlock&) override {}
    void OnAgentTurnComplete(const std::string&) override {}
    void OnAgentLoopEnd(AgentEndReason, const std::string&) override {}
    size_t block_bytes = 0;
};

// The conversation, the controller on it and a sender that records the body it is handed.
struct Turn {
    Turn()
    {
        vt_bench::FillConversation(*history);
        history->AddUserMessage("Check the newest report as well.", "", {});
        history->AddAssistantMessage("", kModel);
        history->SetLastAssistantToolCalls(
            R"([{"id":"call_step","type":"function","function":{"name":"read","arguments":"{\"path\":\"new.csv\"}"}}])");
        base_messages = history->GetMessageCount();
        workspace = vt_bench::Home().Dir() + "/Vantorell/chats/2026-01-02_review_1a2b3c4d/Workspace";
        std::filesystem::create_directories(workspace);

        AgentController::Callbacks cb;
        cb.send_request = [this](const std::string&, const BuiltRequest& request, uint64_t) {
            sent_bytes = request.body.size();
            benchmark::DoNotOptimize(request.body.data());
            return true;
        };
        cb.tool_context = [this] { return Context(); };
        cb.system_prompt = [] { return vt_bench::Prose(4000, 0); };
        cb.tool_protocol = [] { return kToolProtocolNative; };
        cb.wire_model = [] { return kModel; };
        controller.SetCallbacks(std::move(cb));
        controller.SetToolsArraySource([] { return kTools; });
        controller.set_context_tokens(131072);
        // The first build spools the elided results; a chat pays that once, not per step.
        history->SetElisionSpoolWorkspace(workspace);
        benchmark::DoNotOptimize(controller.BuildRequest());
    }

    ToolContext Context() const
    {
        ToolContext context;
        context.cwd = workspace;
        context.context_tokens = 131072;
        return context;
    }

    // Back to the call just dispatched: the turn running, the call's signature recorded.
    void Rewind()
    {
        while (history->GetMessageCount() > base_messages) {
            if (history->IsLastMessageRole("assistant"))
                history->RemoveLastAssistantMessage();
            else
                ChatHistoryTestAccess::Messages(*history).pop_back();
        }
        controller.Begin();
        controller.set_last_protocol(kToolProtocolNative);
        controller.RecordToolSignature(AgentController::BuildToolSignature(call));
        controller.set_current_call_id("call_step");
    }

    static ToolInvocationResult Result(size_t bytes, bool real = false)
    {
        ToolInvocationResult result;
        result.tool_kind = "read";
        result.title = "Read";
        result.command_echo = "/read new.csv";
        result.chips = {"read", "csv"};
        result.output_language = "csv";
        result.output = real ? vt_bench::RealText(vt_bench::CodeExtensions(), bytes) : vt_bench::Prose(bytes, 7);
        return result;
    }

    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    size_t base_messages = 0;
    std::string workspace;
    KeepingSink sink;
    AgentController controller{*history, &sink, nullptr, {}};
    ToolInvocation call = [] {
        ToolInvocation c;
        c.name = "read";
        c.args = "new.csv";
        c.valid = true;
        c.call_id = "call_step";
        return c;
    }();
    size_t sent_bytes = 0;
};

Turn& SharedTurn()
{
    static Turn turn;
    return turn;
}

void BM_BuildAlone(benchmark::State& state)
{
    Turn& turn = SharedTurn();
    turn.Rewind();
    DispatchOutcome outcome;
    outcome.result = Turn::Result(64 << 10);
    turn.controller.FinishDispatchedInvocation(turn.call, turn.Context(), outcome);
    const std::string prompt = vt_bench::Prose(4000, 0);
    std::string body;
    const long faults = MinorFaults();
    for (auto _ : state) {
        body = turn.history->BuildChatRequestJson(kModel, true, prompt, 131072, kTools, true, true, false);
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["faults"] = static_cast<double>(MinorFaults() - faults) / static_cast<double>(state.iterations());
    state.counters["body_KB"] = static_cast<double>(body.size()) / 1e3;
    state.counters["step_body_KB"] = static_cast<double>(turn.sent_bytes) / 1e3;
}

void BM_LoopStep(benchmark::State& state)
{
    Turn& turn = SharedTurn();
    DispatchOutcome outcome;
    outcome.result = Turn::Result(static_cast<size_t>(state.range(0)) << 10);
    const ToolContext context = turn.Context();
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        turn.Rewind();
        const long before = MinorFaults();
        state.ResumeTiming();
        turn.controller.FinishDispatchedInvocation(turn.call, context, outcome);
        state.PauseTiming();
        faults += MinorFaults() - before;
        state.ResumeTiming();
    }
    state.counters["faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
    state.counters["body_KB"] = static_cast<double>(turn.sent_bytes) / 1e3;
    state.counters["steps"] = turn.controller.steps_used();
}

// Argument 1: the result's text is generated (0) or real source code (1). Beside it, the floor
// of feeding such a result back: its bytes copied once for the window's block and written once to
// a file of the workspace for the handle card ("copy_ms").
void BM_FeedBack(benchmark::State& state)
{
    Turn& turn = SharedTurn();
    const ToolInvocationResult result = Turn::Result(static_cast<size_t>(state.range(0)) << 10, state.range(1) != 0);
    const std::string floor_path = turn.workspace + "/floor.txt";
    double copy_ms = 0;
    double user_ms = 0;
    double sys_ms = 0;
    for (auto _ : state) {
        state.PauseTiming();
        turn.Rewind();
        turn.controller.AppendPendingNotice("\n\n[notice: the workspace changed while this call ran]");
        const auto [user_before, sys_before] = ThreadCpuMs();
        state.ResumeTiming();
        turn.controller.ResolveToolSignatureOutcome(turn.call, false, result.output);
        turn.controller.FeedResultOnly(result, true);
        state.PauseTiming();
        const auto [user_after, sys_after] = ThreadCpuMs();
        user_ms += user_after - user_before;
        sys_ms += sys_after - sys_before;
        const auto start = std::chrono::steady_clock::now();
        const std::string copy = result.output;
        std::ofstream(floor_path, std::ios::binary | std::ios::trunc) << copy;
        copy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["copy_ms"] = copy_ms / static_cast<double>(state.iterations());
    state.counters["user_ms"] = user_ms / static_cast<double>(state.iterations());
    state.counters["sys_ms"] = sys_ms / static_cast<double>(state.iterations());
    state.counters["block_MB"] = static_cast<double>(turn.sink.block_bytes) / 1e6;
    state.counters["stored_KB"] =
        static_cast<double>(turn.history->GetMessages().back()->getValue<std::string>("content").size()) / 1e3;
}

}  // namespace

BENCHMARK(BM_BuildAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopStep)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FeedBack)->Args({4096, 0})->Args({4096, 1})->Unit(benchmark::kMillisecond);
