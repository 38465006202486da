// Recognising tool calls in one finished reply and in one stream, on replies of 256 KiB, 1 MiB
// and 4 MiB: 0 plain prose; 1 prose with one call block at the very end; 2 twenty thousand short
// reasoning spans with a call at the end; 3 a call opener inside leaked reasoning every 64 bytes,
// never closed; 4 a real reply (the real tree's Markdown and source files, full of '<'; from 1 MiB
// on, its first call block, quoted from the source, ends the parse and the stream a third of a MiB
// in). Goals: each function under 5 ms at 1 MiB, the whole reply handling under 15 ms, the detector
// under 10 ms for 1 MiB in 16-byte pieces, and 4 MiB within five times 1 MiB.
//
// Each row calls what the agent loop calls, and each iteration starts with the reply out of the
// caches: a reply of megabytes streams for minutes and is read long after it arrived. A core's
// own cache (2 MiB on the machine this was written on) holds a 1 MiB reply read over and over
// but never a 4 MiB one, so warm rows would compare cache with memory, not 1 MiB with 4 MiB. The
// peer BM_OneRead reads the reply once from memory the same way; BM_OneReadInCache reads it over
// and over and shows the difference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "agent/agent_controller.h"
#include "agent/announced_step.h"
#include "conversation/records/think_strip.h"
#include "agent/tool_call_parser.h"
#include "agent/tool_call_stream_detector.h"
#include "bench/real_inputs.h"
#include "conversation/chat_history.h"
#include "conversation/chat_history_internal.h"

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

#if defined(__x86_64__)
bool HasFlushOpt()
{
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & (1u << 23)) != 0;
}

__attribute__((target("clflushopt"))) void FlushLinesOpt(const char* data, size_t size)
{
    for (size_t at = 0; at < size; at += 64)
        _mm_clflushopt(const_cast<char*>(data + at));
    _mm_clflushopt(const_cast<char*>(data + size - 1));
}

void FlushLines(const char* data, size_t size)
{
    for (size_t at = 0; at < size; at += 64)
        _mm_clflush(data + at);
    _mm_clflush(data + size - 1);
}
#endif

// Sends `text` out of every cache level to memory (elsewhere than x86-64 it stays where it is).
void Evict(std::string_view text)
{
#if defined(__x86_64__)
    static const bool opt = HasFlushOpt();
    if (text.empty())
        return;
    if (opt)
        FlushLinesOpt(text.data(), text.size());
    else
        FlushLines(text.data(), text.size());
    _mm_mfence();
#else
    (void)text;
#endif
}

const std::string& ReplyOf(const benchmark::State& state)
{
    return Reply(static_cast<int>(state.range(1)), static_cast<size_t>(state.range(0)));
}

void Label(benchmark::State& state)
{
    state.SetLabel(std::string(kKindNames[state.range(1)]) + "/" + std::to_string(state.range(0) >> 10) + "KiB");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// One call on the reply per iteration, the reply coming from memory.
template <typename Call>
void FromMemory(benchmark::State& state, Call call)
{
    const std::string& reply = ReplyOf(state);
    for (auto _ : state) {
        state.PauseTiming();
        Evict(reply);
        state.ResumeTiming();
        benchmark::DoNotOptimize(call(reply));
    }
    Label(state);
}

// The peer: one read of the reply, looking for a byte it does not hold.
const void* ReadOnce(const std::string& reply)
{
    return std::memchr(reply.data(), '\x01', reply.size());
}

void BM_OneRead(benchmark::State& state)
{
    FromMemory(state, ReadOnce);
}

// The same read with the reply left in the caches from the last iteration.
void BM_OneReadInCache(benchmark::State& state)
{
    const std::string& reply = ReplyOf(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadOnce(reply));
    Label(state);
}

// As the agent loop calls it: the text without the block is cut from the reply where it is
// stored, not copied by the parser.
void BM_ParseAssistantResponse(benchmark::State& state)
{
    FromMemory(state, [](const std::string& reply) { return ParseAssistantResponse(reply, false).cut_begin; });
}

// As the agent loop strips reasoning: only to ask whether anything is left outside it (the
// stripped text itself is made for requests).
void BM_StripThinkBlocks(benchmark::State& state)
{
    FromMemory(state, [](const std::string& reply) { return vt_think::StripsToBlank(reply); });
}

void BM_AnnouncedNextStep(benchmark::State& state)
{
    FromMemory(state, [](const std::string& reply) { return vt_announced_step::LooksLikeAnnouncedNextStep(reply); });
}

void BM_HasCallInsideLeakedReasoning(benchmark::State& state)
{
    FromMemory(state,
               [](const std::string& reply) { return vt_announced_step::HasCallInsideLeakedReasoning(reply); });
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
    const std::string& reply = ReplyOf(state);
    auto history = std::make_unique<ChatHistory>();
    CountingDispatcher dispatcher;
    AgentController controller(*history, nullptr, nullptr, {});
    controller.SetDispatcher(&dispatcher);
    AgentController::Callbacks callbacks;
    callbacks.send_request = [](const std::string&, const BuiltRequest&, uint64_t) { return true; };
    callbacks.tool_protocol = [] { return kToolProtocolXml; };
    controller.SetCallbacks(std::move(callbacks));
    history->AddUserMessage("hi", "", {});
    for (auto _ : state) {
        state.PauseTiming();
        history->AddAssistantPlaceholder("m");
        history->UpdateLastAssistantMessage(reply);
        controller.Begin();
        controller.set_last_protocol(kToolProtocolXml);
        // The window stored the reply as it streamed: both copies come from memory.
        Evict(reply);
        if (const std::string* held = chat_detail::FindStringMember(*history->GetMessages().back(), "content"))
            Evict(*held);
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

// As the window streams: each piece arrives in a buffer of its own, goes through the detector,
// and the prose it releases is shown and forgotten.
void FeedDetector(benchmark::State& state, size_t piece_size)
{
    const std::string& reply = ReplyOf(state);
    ToolCallStreamDetector detector;
    std::string piece;
    size_t shown = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Evict(reply);
        state.ResumeTiming();
        detector.Reset();
        for (size_t at = 0; at < reply.size(); at += piece_size) {
            piece.assign(reply, at, piece_size);
            detector.Feed(piece);
            shown += detector.visible_prose().size();
            detector.ForgetVisibleProse();
        }
    }
    benchmark::DoNotOptimize(shown);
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

// Each row runs for 50 ms even in the short runs: one iteration of a 4 MiB row set against a
// hundred of a 1 MiB one would tell the noise of the moment, not the growth.
void Sizes(benchmark::internal::Benchmark* b)
{
    b->ArgsProduct({{256 << 10, 1 << 20, 4 << 20}, {0, 1, 2, 3, 4}})->MinTime(0.05)->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_OneRead)->Apply(Sizes);
BENCHMARK(BM_OneReadInCache)->Apply(Sizes);
BENCHMARK(BM_ParseAssistantResponse)->Apply(Sizes);
BENCHMARK(BM_StripThinkBlocks)->Apply(Sizes);
BENCHMARK(BM_AnnouncedNextStep)->Apply(Sizes);
BENCHMARK(BM_HasCallInsideLeakedReasoning)->Apply(Sizes);
BENCHMARK(BM_HandleAssistantComplete)->Apply(Sizes);
BENCHMARK(BM_Detector16)->Apply(Sizes);
BENCHMARK(BM_Detector4K)->Apply(Sizes);
