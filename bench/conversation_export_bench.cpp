// The Markdown export of the 2,000-message, 8 MB benchmark conversation: time to build the
// document, and the heap it needs at its peak beyond what was in use before, as a multiple of
// the document's own size.
#include <benchmark/benchmark.h>

#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "conversations/conversation_markdown.h"

namespace {

const ChatHistory& Conversation()
{
    static const ChatHistory history = [] {
        vt_bench::Home();
        ChatHistory h;
        vt_bench::FillConversation(h);
        return h;
    }();
    return history;
}

void BM_ExportMarkdown(benchmark::State& state)
{
    const ChatHistory& h = Conversation();
    size_t documentBytes = 0;
    double peakRatio = 0;
    for (auto _ : state) {
        const size_t before = g_heap_now.load();
        g_heap_peak.store(before);
        std::string document = BuildConversationMarkdown(h, "local-model", "2026-01-01 00:00");
        const size_t peak = g_heap_peak.load() - before;
        documentBytes = document.size();
        peakRatio = static_cast<double>(peak) / static_cast<double>(document.size());
        benchmark::DoNotOptimize(document);
    }
    state.counters["document_MB"] = static_cast<double>(documentBytes) / 1e6;
    state.counters["peak_heap_x_document"] = peakRatio;
}
BENCHMARK(BM_ExportMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace
