// Recognising tool calls in one finished reply and in one stream, on replies of 256 KiB, 1 MiB
// and 4 MiB: 0 plain prose; 1 prose with one call block at the very end; 2 twenty thousand short
// reasoning spans with a call at the end; 3 a call opener inside leaked reasoning every 64 bytes,
// never closed; 4 a real reply (the real tree's Markdown and source files, full of '<'). Goals:
// each function under 5 ms at 1 MiB, the whole reply handling under 15 ms, the detector under
// 10 ms for 1 MiB in 16-byte pieces, and 4 MiB within five times 1 MiB. The peer BM_OneRead reads
// each reply once: where the cache holds 1 MiB but not 4 MiB (8 MiB shared by busy cores), that
// read alone grows by more than five, and a row's growth is read against it.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "agent/agent_controller.h"
#include "agent/announced_step.h"
#include "conversation/records/think_strip.h"
#include "agent/tool_call_parser.h"
#include "agent/tool_call_stream_detector.h"
#include "bench/real_inputs.h"
#include "conversation/chat_history.h"

namespace {

const std::string kBlock = "<tool_call><name>read</name><args>notes.txt</args></tool_call>";
const char* const kKindNames[] = {"prose", "call_at_end", "think_spans", "leaked_openers", "real_reply"};

std::string Prose(size_t size)
{
    static const std::string sentence = "The quick brown fox jumps over the lazy dog, then rests a while. ";
    std::string out;
    out.reserve(size);
    while (out.size() < size)
        out += sentence;
    out.resize(size);
    return out;
}

std::string MakeReply(int kind, size_t size)
{
    switch (kind) {
    case 0:
        return Prose(size);
    case 1:
        return Prose(size - kBlock.size()) + kBlock;
    case 2: {
        const size_t spans = 20000;
        const size_t unit = (size - kBlock.size()) / spans;
        const std::string span = "<think>" + std::string(unit > 20 ? unit - 20 : 1, 'r') + "</think>" + "ok. ";
        std::string out;
        out.reserve(size);
        for (size_t i = 0; i < spans; ++i)
            out += span;
        return out + kBlock;
    }
    case 4:
        return vt_bench::RealMarkdownReply(size);
    default: {
        std::string unit = "<tool_call> thinking about which file to read";
        unit += std::string(64 - unit.size() - 8, ' ') + "</think>";
        std::string out;
        out.reserve(size);
        while (out.size() + unit.size() <= size)
            out += unit;
        return out;
    }
    }
}

const std::string& Reply(int kind, size_t size)
{
    static std::map<std::pair<int, size_t>, std::string> cache;
    auto& slot = cache[{kind, size}];
    if (slot.empty())
        slot = MakeReply(kind, size);
    return slot;
}

void Label(benchmark::State& state)
{
    state.SetLabel(std::string(kKindNames[state.range(1)]) + "/" + std::to_string(state.range(0) >> 10) + "KiB");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The peer: one read of the reply, looking for a byte it does not hold.
void BM_OneRead(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(std::memchr(reply.data(), '\x01', reply.size()));
    Label(state);
}

// As the agent loop calls it: the text without the block is cut from the reply where it is
// stored, not copied by the parser.
void BM_ParseAssistantResponse(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ParseAssistantResponse(reply, false));
    Label(state);
}

void BM_StripThinkBlocks(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vt_think::StripThinkBlocks(reply));
    Label(state);
}

void BM_AnnouncedNextStep(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        {
            std::string storage;
            benchmark::DoNotOptimize(vt_announced_step::VisibleText(reply, storage));
        }
        benchmark::DoNotOptimize(vt_announced_step::LooksLikeAnnouncedNextStep(reply));
    }
    Label(state);
}

void BM_HasCallInsideLeakedReasoning(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(vt_announced_step::HasCallInsideLeakedReasoning(reply));
    Label(state);
}

class CountingDispatcher : public AgentCallDispatcher {
public:
    bool DispatchAndContinue(AgentController&, ToolInvocation invocation) override
    {
        benchmark::DoNotOptimize(invocation.name);
        return true;
    }
};

void BM_HandleAssistantComplete(benchmark::State& state)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    auto history = std::make_unique<ChatHistory>();
    CountingDispatcher dispatcher;
    AgentController controller(history, nullptr, nullptr, {});
    controller.SetDispatcher(&dispatcher);
    AgentController::Callbacks callbacks;
    callbacks.send_request = [](const std::string&, const std::string&, uint64_t) { return true; };
    callbacks.tool_protocol = [] { return kToolProtocolXml; };
    controller.SetCallbacks(std::move(callbacks));
    history->AddUserMessage("hi", "", {});
    for (auto _ : state) {
        state.PauseTiming();
        history->AddAssistantPlaceholder("m");
        history->UpdateLastAssistantMessage(reply);
        controller.Begin();
        controller.set_last_protocol(kToolProtocolXml);
        state.ResumeTiming();
        benchmark::DoNotOptimize(controller.HandleAssistantComplete(reply, ""));
        // Back to the user message alone: a reasoning-only reply stays stored behind the next
        // request's placeholder, and every iteration measures one reply on the same history.
        state.PauseTiming();
        while (history->IsLastMessageRole("assistant"))
            history->RemoveLastAssistantMessage();
        state.ResumeTiming();
    }
    Label(state);
}

void FeedDetector(benchmark::State& state, size_t piece)
{
    const std::string& reply = Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
    std::vector<std::string> pieces;
    for (size_t at = 0; at < reply.size(); at += piece)
        pieces.push_back(reply.substr(at, piece));
    ToolCallStreamDetector detector;
    for (auto _ : state) {
        detector.Reset();
        for (const std::string& p : pieces)
            detector.Feed(p);
        benchmark::DoNotOptimize(detector.visible_prose().size());
    }
    Label(state);
}

void BM_Detector16(benchmark::State& state)
{
    FeedDetector(state, 16);
}

void BM_Detector4K(benchmark::State& state)
{
    FeedDetector(state, 4096);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgsProduct({{256 << 10, 1 << 20, 4 << 20}, {0, 1, 2, 3, 4}})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_OneRead)->Apply(Sizes);
BENCHMARK(BM_ParseAssistantResponse)->Apply(Sizes);
BENCHMARK(BM_StripThinkBlocks)->Apply(Sizes);
BENCHMARK(BM_AnnouncedNextStep)->Apply(Sizes);
BENCHMARK(BM_HasCallInsideLeakedReasoning)->Apply(Sizes);
BENCHMARK(BM_HandleAssistantComplete)->Apply(Sizes);
BENCHMARK(BM_Detector16)->Apply(Sizes);
BENCHMARK(BM_Detector4K)->Apply(Sizes);
