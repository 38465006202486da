// Statistics logs, the context meter and the HUD model on a warm page cache, under a temporary
// HOME. Goals: one append to turn_stats.tsv holding 1,000 or 100,000 rows under 100 us; restoring
// the reply list and the last request from 100,000-row logs under 10 ms; a cached meter refresh
// on the 2,000-message conversation under 2 us; the HUD model with 1,000 chat replies under 50 us.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/base/atomic_file.h"
#include "bench/conversation_fixture.h"
#include "stats/context_calibration.h"
#include "stats/context_hud_model.h"
#include "stats/context_meter.h"
#include "stats/stats_log.h"
#include "records/turn_stats.h"

namespace {

// Builds one synthetic turn that depends only on i, so repeated runs write the same rows. Just two
// fields vary: prompt_tokens is 1000 + i, and server_timings is set for even i. Reply(0) has 1000
// prompt tokens with server timings, Reply(7) has 1007 without.
TurnStats Reply(int i)
{
    TurnStats s;
    s.model = "/models/Qwen3-8B-Q4_K_M.gguf";
    s.model_remote = 0;
    s.prompt_tokens = 1000 + i;
    s.completion_tokens = 200;
    s.first_token_ms = 300.0;
    s.first_content_ms = 300.0;
    s.last_token_ms = 4300.0;
    s.total_ms = 4400.0;
    s.server_timings = i % 2 == 0;
    s.server_predicted_per_second = 45.5;
    s.server_prompt_per_second = 900.0;
    return s;
}

// Writes the header and then one row per i, and returns the path. The stream is a local, so its
// destructor has flushed and closed the file by the time the caller opens it.
std::string Log(const std::string& name, int rows)
{
    const std::string path = vt_bench::Home().Dir() + "/" + name;
    // Truncating matters because the benchmark library may call a benchmark function several times
    // while it settles on an iteration count; each call must start from exactly `rows` rows.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << TurnStats::TsvHeader() << '\n';
    for (int i = 0; i < rows; ++i)
        out << Reply(i).TsvRow("2025-03-07 14:05:09", "") << '\n';
    return path;
}

std::string CalibrationLog(int rows)
{
    const std::string path = vt_bench::Home().Dir() + "/ctx_calibration.tsv";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << context_stats::CalibrationHeader() << '\n';
    // The four parts add up to the request size: 8000 + 12000 + 10000 + 10000 = 40000. Keep the
    // sum intact when changing one of them.
    RequestBreakdown b;
    b.req_bytes = 40000;
    b.system_bytes = 8000;
    b.tools_bytes = 12000;
    b.user_bytes = 10000;
    b.assistant_bytes = 10000;
    for (int i = 0; i < rows; ++i)
        out << context_stats::CalibrationRowText("2025-03-07 14:05:09", "m", b, 10000 + i, 13333) << '\n';
    return path;
}

void BM_AppendTurnStats(benchmark::State& state)
{
    // Each size gets its own file, such as turn_stats_1000.tsv. The argument is the starting size
    // only, as the loop appends one more row per iteration.
    const std::string path = Log("turn_stats_" + std::to_string(state.range(0)) + ".tsv", static_cast<int>(state.range(0)));
    // Formatted once ahead of the loop, so the timing covers the append and not the making of the
    // row.
    const std::string row = Reply(7).TsvRow("2025-03-07 14:05:09", "");
    for (auto _ : state)
        benchmark::DoNotOptimize(vt_stats::AppendLogRow(path, TurnStats::TsvHeader(), row));
}
BENCHMARK(BM_AppendTurnStats)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

void BM_RestoreTurnStats(benchmark::State& state)
{
    // The same path is read in every iteration, so anything the reader remembers about a file
    // counts in its favour here.
    const std::string path = Log("turn_stats_restore.tsv", 100000);
    for (auto _ : state) {
        bool ok = false;
        benchmark::DoNotOptimize(vt_stats::ReadNewestTurnStats(path, 1000, ok));
    }
}
BENCHMARK(BM_RestoreTurnStats)->Unit(benchmark::kMillisecond);

// The first restore of a log in a run: nothing is known of the file yet (each iteration reads
// it under a new name).
void BM_RestoreTurnStatsFirstTime(benchmark::State& state)
{
    const std::string path = Log("turn_stats_first.tsv", 100000);
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A hard link gives the log a new name without copying its 100,000 rows, so the data stays
        // in the page cache.
        const std::string name = path + "." + std::to_string(n++);
        ::link(path.c_str(), name.c_str());
        state.ResumeTiming();
        bool ok = false;
        benchmark::DoNotOptimize(vt_stats::ReadNewestTurnStats(name, 1000, ok));
        // The name must go before the function runs again with n back at 0, because link fails on
        // a name that exists.
        state.PauseTiming();
        ::unlink(name.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RestoreTurnStatsFirstTime)->Unit(benchmark::kMillisecond);

void BM_RestoreCalibration(benchmark::State& state)
{
    const std::string path = CalibrationLog(100000);
    for (auto _ : state) {
        std::string text;
        bool whole = false;
        // Only the last row is wanted, so 64 KB from the end is requested instead of the whole
        // log.
        vt_stats::ReadLogTail(path, 64 * 1024, text, whole);
        benchmark::DoNotOptimize(context_stats::ParseLastCalibrationRow(text));
    }
}
BENCHMARK(BM_RestoreCalibration)->Unit(benchmark::kMillisecond);

void BM_MeterRefreshPerKeystroke(benchmark::State& state)
{
    ChatHistory history;
    vt_bench::FillConversation(history);
    context_meter::EstimateCache cache;
    auto compute = [](const ChatHistory& h, bool* elided) {
        return static_cast<int64_t>(h.EstimateNextRequestTokens("m", 32768, elided, RequestBreakdown(), -1, 0.0));
    };
    // Fills the cache before timing starts. The history does not change afterwards, so the loop
    // measures refreshes with an estimate already held.
    cache.Get(&history, compute);
    TurnStats latest = Reply(1);
    int64_t draft = 0;
    for (auto _ : state) {
        const int64_t estimate = cache.Get(&history, compute);
        // The draft size cycles through 1 to 499 and then 0, so successive iterations format
        // different usage while the estimate stays the same.
        const context_meter::ContextUsage usage =
            context_meter::ComputeUsage(32768, context_meter::ContextAnchor(), estimate, ++draft % 500);
        benchmark::DoNotOptimize(context_meter::MeterLabel(usage, cache.elided()));
        benchmark::DoNotOptimize(context_meter::LevelOf(usage, 0.7));
    }
    // Shows whether the cache held: a count that grows with the iterations means the estimate was
    // recomputed inside the timed loop.
    state.counters["computations"] = static_cast<double>(cache.computations());
}
BENCHMARK(BM_MeterRefreshPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_MeterTooltip(benchmark::State& state)
{
    const TurnStats latest = Reply(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(context_meter::MeterTooltip(latest));
}
BENCHMARK(BM_MeterTooltip)->Unit(benchmark::kMicrosecond);

void BM_HudModel(benchmark::State& state)
{
    HudInputs in;
    // 23000 of 32768 tokens is about 0.702, just past the 0.7 budget fraction set below, which
    // comes to about 22938 tokens.
    in.used_tokens = 23000;
    in.window_tokens = 32768;
    in.exact = in.anchored = true;
    in.elision_budget_fraction = 0.7;
    // The five parts below sum to this total: 8000 + 20000 + 20000 + 30000 + 12000 = 90000.
    in.last_request.req_bytes = 90000;
    in.last_request.system_bytes = 8000;
    in.last_request.tools_bytes = 20000;
    in.last_request.user_bytes = 20000;
    in.last_request.assistant_bytes = 30000;
    in.last_request.tool_result_bytes = 12000;
    in.last_prompt_tokens = 22000;
    in.latest_reply = Reply(1);
    // Filled outside the timed loop; server timings alternate from reply to reply, so the model is
    // built from a mix of both kinds.
    for (int i = 0; i < 1000; ++i)
        in.chat_replies.push_back(Reply(i));
    for (auto _ : state)
        benchmark::DoNotOptimize(context_stats::BuildContextHudModel(in));
}
BENCHMARK(BM_HudModel)->Unit(benchmark::kMicrosecond);

}  // namespace
