// Speed of chat-completions decoding: 100,000 chunks in the captured llama-server format, framed,
// parsed and decoded as the worker does. Reported as chunks per second (goal: 500,000).
#include <benchmark/benchmark.h>

#include "inference/chat_stream_decoder.h"

namespace {

// Builds a complete event stream in memory, then replays it through a decoder on every benchmark
// pass. The stream is made once before timing starts, so a pass covers prefix stripping, decoding
// and the reply callback, with no socket involved. Each pass needs its own reply state, because
// the callback appends to it.
constexpr int kChunks = 100000;

std::vector<std::string> CapturedFormatStream()
{
    const char* words[] = {" their", " ", "v", " down", "n", " had", " it", " was", " out", ".", " be"};
    std::vector<std::string> lines;
    // Every chunk takes two entries, its data line and the blank line that ends the event; the
    // finish chunk and the end marker add two more, 200,002 in all.
    lines.reserve(kChunks * 2 + 4);
    for (int i = 0; i < kChunks; ++i) {
        lines.push_back(std::string(R"(data: {"choices":[{"finish_reason":null,"index":0,"delta":{"content":")") +
                        words[i % 11] +
                        R"("}}],"created":1797223616,"id":"chatcmpl-Brjx1GK0rgW3yfL80393G8kTjDGnBF4Q",)"
                        R"("model":"/home/user/models/tiny/tiny.gguf","system_fingerprint":"b0-unknown",)"
                        R"("object":"chat.completion.chunk"})");
        lines.emplace_back();
    }
    lines.push_back(R"(data: {"choices":[{"finish_reason":"length","index":0,"delta":{}}],"created":1797223618,"id":"x","object":"chat.completion.chunk"})");
    lines.push_back("data: [DONE]");
    return lines;
}

void BM_ChatChunkDecoder(benchmark::State& state)
{
    const std::vector<std::string> lines = CapturedFormatStream();
    size_t chunks = 0;
    for (auto _ : state) {
        ReplyState reply;
        std::string pending;
        // The callback holds references to reply and pending, so both are declared before the
        // decoder and outlive it.
        ChatChunkDecoder decoder(
            reply,
            [&](std::string_view piece) {
                vt_stream_guards::AppendReply(reply.full, piece, reply.in_think, reply.stats.stopped_by_repetition);
                pending.append(piece);
                if (pending.size() > 4095)
                    pending.clear();
                return true;
            },
            [] { return 1.0; });
        for (const std::string& line : lines) {
            // Blank separator lines fail this test, which also guarantees the five characters that
            // substr(5) skips.
            if (line.compare(0, 5, "data:") != 0)
                continue;
            std::string_view payload = std::string_view(line).substr(5);
            if (!payload.empty() && payload.front() == ' ')
                payload.remove_prefix(1);
            if (payload == "[DONE]")
                break;
            decoder.Decode(payload);
            ++chunks;
        }
        benchmark::DoNotOptimize(reply.full.size());
    }
    // chunks runs across all passes, 100,001 for each: the finish chunk counts, the end marker
    // does not.
    state.SetItemsProcessed(static_cast<int64_t>(chunks));
    state.counters["chunks_per_s"] = benchmark::Counter(static_cast<double>(chunks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChatChunkDecoder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
