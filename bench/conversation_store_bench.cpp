// Conversation store speed on the generated 2,000-message conversation of about 8 MB (300 tool
// results of 20 KB): a save as the autosave does it (snapshot, write, commit; goal under 80 ms)
// and a load of the written file (goal under 150 ms). Also what makes a sent message durable
// before its request leaves, by chat size: the journal record (flushed to storage), beside the
// durable full save it spares. Runs under a temporary HOME.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"
#include "tests/support/chat_history_test_access.h"

namespace {

namespace fs = std::filesystem;

size_t HeapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

ChatHistory& Conversation()
{
    static ChatHistory h = [] {
        vt_bench::Home();
        ChatHistory filled;
        vt_bench::FillConversation(filled);
        return filled;
    }();
    return h;
}

std::string ConversationFile()
{
    return vt_bench::Home().Dir() + "/chat_ab12cd34.json";
}

void BM_SaveConversation(benchmark::State& state)
{
    ChatHistory& h = Conversation();
    const std::vector<std::string> models = {"local-model"};
    for (auto _ : state) {
        ChatHistory::SaveSnapshot snapshot;
        if (!h.CreateSaveSnapshot(ConversationFile(), models, snapshot, true) ||
            !ChatHistory::WriteSaveSnapshot(snapshot, state.range(0) != 0)) {
            state.SkipWithError("save failed");
            break;
        }
        h.MoveToFile(snapshot.path);
        h.CommitSaveSnapshot(snapshot);
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ConversationFile())) / 1e6;
}
// Argument 0: the background autosave; 1: a durable save (file and folder flushed to storage).
BENCHMARK(BM_SaveConversation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The first save after the chat is opened, when nothing of an earlier save can be reused: every
// message is captured and written afresh (goal under 80 ms as well).
void BM_FirstSaveAfterOpen(benchmark::State& state)
{
    const std::string file = vt_bench::Home().Dir() + "/chat_ef56ab78.json";
    if (!fs::exists(file) && !Conversation().SaveToFile(file, std::string("local-model"), false, true)) {
        state.SkipWithError("could not write the conversation");
        return;
    }
    const std::vector<std::string> models = {"local-model"};
    std::unique_ptr<ChatHistory> holder;  // the chat opened last goes untimed
    for (auto _ : state) {
        state.PauseTiming();
        holder = std::make_unique<ChatHistory>();
        ChatHistory& opened = *holder;
        std::vector<std::string> stored;
        if (!opened.LoadFromFile(file, stored)) {
            state.SkipWithError("load failed");
            break;
        }
        state.ResumeTiming();
        ChatHistory::SaveSnapshot snapshot;
        if (!opened.CreateSaveSnapshot(file, models, snapshot, true) || !ChatHistory::WriteSaveSnapshot(snapshot, false)) {
            state.SkipWithError("save failed");
            break;
        }
        opened.CommitSaveSnapshot(snapshot);
    }
}
BENCHMARK(BM_FirstSaveAfterOpen)->Unit(benchmark::kMillisecond);

void BM_LoadConversation(benchmark::State& state)
{
    if (!fs::exists(ConversationFile()) &&
        !Conversation().SaveToFile(ConversationFile(), std::string("local-model"), false, true)) {
        state.SkipWithError("could not write the conversation");
        return;
    }
    for (auto _ : state) {
        ChatHistory loaded;
        std::vector<std::string> models;
        if (!loaded.LoadFromFile(ConversationFile(), models) || loaded.GetMessageCount() != 2000) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loaded.GetMessages().data());
    }
}
BENCHMARK(BM_LoadConversation)->Unit(benchmark::kMillisecond);

// The heap a loaded chat of 100,000 short messages holds per byte of its file: the conversation's
// own share of what opening such a chat costs (the window's goal for the whole open chat is 10x
// the file).
void BM_LoadManyShortMessages(benchmark::State& state)
{
    const std::string file = vt_bench::Home().Dir() + "/chat_0100cafe.json";
    if (!fs::exists(file)) {
        ChatHistory h;
        vt_bench::FillShortMessages(h);
        if (!h.SaveToFile(file, std::string("tiny"), false, true)) {
            state.SkipWithError("could not write the conversation");
            return;
        }
    }
    double heap = 0;
    for (auto _ : state) {
        const size_t before = HeapBytes();
        auto loaded = std::make_unique<ChatHistory>();
        std::vector<std::string> models;
        if (!loaded->LoadFromFile(file, models)) {
            state.SkipWithError("load failed");
            break;
        }
        heap = static_cast<double>(HeapBytes() - before);
        state.PauseTiming();
        loaded.reset();
        state.ResumeTiming();
    }
    state.counters["heap_per_file_byte"] = heap / static_cast<double>(fs::file_size(file));
    state.counters["heap_per_message"] = heap / 100000.0;
}
BENCHMARK(BM_LoadManyShortMessages)->Unit(benchmark::kMillisecond);

// A chat of about `kilobytes` KB in 100 KB answers (a 10 KB one for the smallest size).
ChatHistory ChatOfSize(int64_t kilobytes)
{
    vt_bench::Home();
    const size_t answer = kilobytes < 100 ? static_cast<size_t>(kilobytes) * 1000 / 2 : 100 * 1000;
    ChatHistory h;
    for (int64_t done = 0; done < kilobytes * 1000; done += static_cast<int64_t>(answer) + 20) {
        h.AddUserMessage("question", "", {});
        h.AddAssistantMessage(std::string(answer, 'a'), "local-model");
    }
    h.MoveToFile(vt_bench::Home().Dir() + "/chat_5e4d0000.json");
    return h;
}

// Argument: the chat's size in KB. 0: the journal record; 1: the durable full save instead.
void BM_SentMessageDurable(benchmark::State& state)
{
    ChatHistory h = ChatOfSize(state.range(0));
    const std::vector<std::string> models = {"local-model"};
    for (auto _ : state) {
        h.AddUserMessage("[Session context: now]\n\nthe message just sent", "", {});
        int error = 0;
        const bool ok = state.range(1) == 0 ? h.JournalLastMessage(models, error)
                                            : h.SaveToFile(h.FilePath(), models, true, true);
        state.PauseTiming();
        ChatHistoryTestAccess::Messages(h).pop_back();
        ChatHistoryTestAccess::JournalRecords(h) = 0;
        std::filesystem::remove(vt_bench::Home().Dir() + "/chat_5e4d0000.journal");
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("write failed");
            break;
        }
    }
}
BENCHMARK(BM_SentMessageDurable)
    ->ArgsProduct({{10, 5000, 20000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
