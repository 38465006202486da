// Saved conversations on the 2,000-message, 8 MB benchmark conversation: the GUI thread's share
// of a background autosave, coalescing of a burst of autosaves, the replay walk without drawing,
// and the metrics report of 10,000 turn and 10,000 calibration rows; loading a 28 MB,
// 3,000-message conversation file (and the JSON library's tree of it, for comparison).
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <wx/colour.h>

#include "bench/conversation_fixture.h"
#include "conversation/conversation_file_json.h"
#include "conversations/async_save_state.h"
#include "conversations/conversation_replay.h"
#include "conversations/export_metrics.h"

namespace {

ChatHistory& Conversation()
{
    static ChatHistory history = [] {
        vt_bench::Home();
        ChatHistory h;
        vt_bench::FillConversation(h);
        h.MoveToFile(ChatHistory::GetConversationsDir() + "/chat_be0c0001.json");
        return h;
    }();
    return history;
}

// Snapshot and queue, as the window does for every autosave; the writes run on the writer thread.
void BM_AutosaveGuiShare(benchmark::State& state)
{
    ChatHistory& h = Conversation();
    AsyncSaveState writer(nullptr, {});
    for (auto _ : state) {
        h.MarkChanged();
        ChatHistory::SaveSnapshot snapshot;
        if (!h.CreateSaveSnapshot("", {"local-model"}, snapshot, true))
            state.SkipWithError("no snapshot");
        writer.Queue(std::move(snapshot), false);
    }
    writer.WaitUntilIdle();
}
BENCHMARK(BM_AutosaveGuiShare)->Unit(benchmark::kMillisecond);

// 100 autosaves while one write is held: the file is written at most twice.
void BM_AutosaveBurstWrites(benchmark::State& state)
{
    ChatHistory& h = Conversation();
    int64_t writes = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable changed;
        bool open = false;
        int started = 0;
        {
            AsyncSaveState writer(nullptr, {}, [&](const ChatHistory::SaveSnapshot&, bool) {
                std::unique_lock<std::mutex> lock(mutex);
                ++started;
                changed.notify_all();
                changed.wait(lock, [&] { return open; });
                return true;
            });
            for (int i = 0; i < 101; ++i) {
                h.MarkChanged();
                ChatHistory::SaveSnapshot snapshot;
                h.CreateSaveSnapshot("", {"local-model"}, snapshot, true);
                writer.Queue(std::move(snapshot), false);
                if (i == 0) {
                    std::unique_lock<std::mutex> lock(mutex);
                    changed.wait(lock, [&] { return started == 1; });
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                open = true;
            }
            changed.notify_all();
        }
        writes = started;
    }
    state.counters["writes"] = static_cast<double>(writes);
}
BENCHMARK(BM_AutosaveBurstWrites)->Unit(benchmark::kMillisecond)->Iterations(3);

class NullDisplay : public ReplayDisplay {
public:
    void BeginReplayBatch() override {}
    void EndReplayBatch() override {}
    void Clear() override {}
    void DisplayUserMessage(const std::string&, const std::string&, const std::vector<std::string>&) override {}
    void DisplayAssistantMessage(const std::string&, const std::string&, const vt::Rgb&) override {}
    void DisplayInlineImages(const std::vector<std::string>&) override {}
    void DisplaySystemMessage(const std::string&) override {}
    void DisplayToolBlock(const ToolBlock&, bool) override {}
};

void BM_ReplayWalk(benchmark::State& state)
{
    ChatHistory& h = Conversation();
    NullDisplay display;
    const vt::Rgb colour = vt::Rgb::Of(125, 212, 160);
    for (auto _ : state)
        ReplayConversation(h, display, "local-model", colour, nullptr);
}
BENCHMARK(BM_ReplayWalk)->Unit(benchmark::kMillisecond);

// The 28 MB, 3,000-message conversation file, written once.
const std::string& LongChatFile()
{
    static const std::string path = [] {
        vt_bench::Home();
        ChatHistory h;
        vt_bench::FillConversation(h, 3000, 375, 64000);
        const std::string file = ChatHistory::GetConversationsDir() + "/chat_be0c0028.json";
        h.SaveToFile(file, std::vector<std::string>{}, false, true);
        return file;
    }();
    return path;
}

// Loading it as the worker of an open does, with the streamed reader.
void BM_LoadLongChat(benchmark::State& state)
{
    const std::string& path = LongChatFile();
    for (auto _ : state) {
        ChatHistory h;
        std::vector<std::string> models;
        if (!h.LoadFromFile(path, models))
            state.SkipWithError("not loaded");
    }
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LoadLongChat)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The GUI thread's share of Ctrl+S on it, right after it was opened (nothing captured yet, the
// worst case): the snapshot and the queueing; the durable write runs on the writer thread.
void BM_SaveCommandGuiShareLongChat(benchmark::State& state)
{
    AsyncSaveState writer(nullptr, {});
    for (auto _ : state) {
        state.PauseTiming();
        writer.WaitUntilIdle();
        ChatHistory h;
        std::vector<std::string> models;
        h.LoadFromFile(LongChatFile(), models);
        h.AddUserMessage("one more question", "", {});
        state.ResumeTiming();
        ChatHistory::SaveSnapshot snapshot;
        if (!h.CreateSaveSnapshot("", models, snapshot, true))
            state.SkipWithError("no snapshot");
        writer.Queue(std::move(snapshot), false, true);
        state.PauseTiming();
        writer.WaitUntilIdle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SaveCommandGuiShareLongChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// For comparison: only building the JSON library's tree of the same file.
void BM_LibraryTreeOfLongChat(benchmark::State& state)
{
    std::string text;
    {
        std::ifstream in(LongChatFile(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(conversation_json::ParseFileText(text));
}
BENCHMARK(BM_LibraryTreeOfLongChat)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MetricsReport(benchmark::State& state)
{
    std::string turns = "time\tmodel\tprompt_tokens\tcached_tokens\tcompletion_tokens\tfirst_token_ms\ttotal_ms\t"
                        "finish_reason\tcost_usd\n";
    std::string calibration = "time\tmodel\tprompt_tokens\treq_bytes\telided\tsystem_bytes\ttools_bytes\tuser_bytes\t"
                              "assistant_bytes\ttool_result_bytes\tprefix_hash\tcache_control\n";
    char line[512];
    for (int i = 0; i < 10000; ++i) {
        const int prompt = 1000 + i * 3;
        std::snprintf(line, sizeof line, "2026-11-03 %02d:%02d:%02d\tmodel-%d\t%d\t%d\t%d\t%d\t%d\tstop\t0.%05d\n",
                      i / 3600 % 24, i / 60 % 60, i % 60, i % 2, prompt, prompt / 2, 100 + i % 50, 400 + i % 300,
                      3000 + i % 900, i % 1000);
        turns += line;
        std::snprintf(line, sizeof line, "2026-11-03 %02d:%02d:%02d\tmodel-%d\t%d\t%d\t%d\t4000\t3000\t%d\t%d\t%d\t%08x\t1\n",
                      i / 3600 % 24, i / 60 % 60, i % 60, i % 2, i % 10 == 9 ? prompt + 1 : prompt, prompt * 3, i % 3,
                      prompt, prompt / 2, prompt / 4, i / 2500);
        calibration += line;
    }
    size_t bytes = 0;
    for (auto _ : state)
        bytes = vt_export_metrics::BuildMetricsMarkdown(turns, calibration).size();
    state.counters["report_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MetricsReport)->Unit(benchmark::kMillisecond);

}  // namespace
