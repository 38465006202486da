// Conversation store speed on the generated 2,000-message conversation of about 8 MB (300 tool
// results of 20 KB): a save as the autosave does it (snapshot, write, commit; goal under 80 ms)
// and a load of the written file (goal under 150 ms). Runs under a temporary HOME.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"

namespace {

namespace fs = std::filesystem;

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
        h.file_path = snapshot.path;
        h.CommitSaveSnapshot(snapshot);
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ConversationFile())) / 1e6;
}
// Argument 0: the background autosave; 1: a durable save (file and folder flushed to storage).
BENCHMARK(BM_SaveConversation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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
        benchmark::DoNotOptimize(loaded.messages.data());
    }
}
BENCHMARK(BM_LoadConversation)->Unit(benchmark::kMillisecond);

}  // namespace
