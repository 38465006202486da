// The journal of a streaming reply: what it costs the GUI thread per streamed piece, and how
// often it writes. A reply of 1 MB (generated prose, and a real tree's Markdown) arrives in
// 40-byte pieces over a simulated 20 seconds (a fast model, about 1,300 tokens a second); the
// journal writes what waited once a second. Reported: the time per piece ("ns_per_piece"), the
// writes made ("writes", one per simulated second plus the header) and the time per write
// ("us_per_write", measured apart on a second's worth of text). Goal: under 1 µs per piece on
// average, and no more than one write a second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "bench/real_inputs.h"
#include "conversation/reply_journal.h"

namespace {

using reply_journal::Clock;

std::string TempFolder()
{
    char name[] = "/tmp/reply-journal-bench-XXXXXX";
    return ::mkdtemp(name) ? std::string(name) : std::string("/tmp");
}

std::string GeneratedReply(size_t bytes)
{
    std::string text;
    while (text.size() < bytes)
        text += "The quick brown fox jumps over the lazy dog, then rests a while in the shade. ";
    text.resize(bytes);
    return text;
}

void StreamInto(benchmark::State& state, const std::string& reply)
{
    constexpr size_t kPiece = 40;
    const std::string folder = TempFolder();
    const std::string chat = folder + "/chat_bench0001.json";
    const size_t pieces = (reply.size() + kPiece - 1) / kPiece;
    const auto span = std::chrono::seconds(20);
    uint64_t writes = 0;
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        reply_journal::Writer writer;
        const Clock::time_point start = Clock::now();
        writer.Begin(chat, 12, "model", start);
        for (size_t i = 0; i < pieces; ++i) {
            const Clock::time_point at = start + span * i / pieces;
            writer.Append(std::string_view(reply).substr(i * kPiece, kPiece), at);
        }
        writer.End();
        spent += Clock::now() - start;
        writes = writer.writes();
    }
    state.counters["ns_per_piece"] =
        static_cast<double>(spent.count()) / static_cast<double>(state.iterations() * pieces);
    state.counters["writes"] = static_cast<double>(writes);
    reply_journal::Remove(chat);
}

void BM_GeneratedReply(benchmark::State& state)
{
    StreamInto(state, GeneratedReply(1 << 20));
}
BENCHMARK(BM_GeneratedReply)->Unit(benchmark::kMillisecond);

void BM_RealMarkdownReply(benchmark::State& state)
{
    StreamInto(state, vt_bench::RealMarkdownReply(1 << 20));
}
BENCHMARK(BM_RealMarkdownReply)->Unit(benchmark::kMillisecond);

// One write of a second's worth of text of a fast model (about 52 KB) into the journal.
void BM_OneSecondWrite(benchmark::State& state)
{
    const std::string folder = TempFolder();
    const std::string chat = folder + "/chat_bench0002.json";
    const std::string second = GeneratedReply(52 * 1024);
    reply_journal::Writer writer;
    Clock::time_point at = Clock::now();
    writer.Begin(chat, 1, "model", at);
    std::chrono::nanoseconds spent{0};
    for (auto _ : state) {
        at += std::chrono::seconds(1);
        const Clock::time_point start = Clock::now();
        writer.Append(second, at);
        spent += Clock::now() - start;
    }
    state.counters["us_per_write"] = static_cast<double>(spent.count()) / 1e3 / static_cast<double>(state.iterations());
    writer.Discard();
}
BENCHMARK(BM_OneSecondWrite)->Unit(benchmark::kMicrosecond)->Iterations(300);

struct Goal {
    Goal() { std::printf("goal: under 1 us per streamed piece on average, at most one journal write a second\n"); }
} goal;

}  // namespace
