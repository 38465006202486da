// Conversation store speed on a 2,000-message conversation of about 8 MB (300 tool results of
// 20 KB): a save as the autosave does it (snapshot, write, commit; goal under 80 ms) and a load
// of the written file (goal under 150 ms). Runs under a temporary HOME.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "conversation/chat_history.h"

namespace {

namespace fs = std::filesystem;

// A private HOME for the chat folders the save looks up; removed at exit.
class TemporaryHome {
public:
    TemporaryHome()
    {
        std::string templ = (fs::temp_directory_path() / "vt-bench-home-XXXXXX").string();
        if (::mkdtemp(templ.data()) != nullptr) {
            dir_ = templ;
            ::setenv("HOME", dir_.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir_ + "/.local/share").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir_ + "/.config").c_str(), 1);
        }
    }
    ~TemporaryHome()
    {
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string dir_;
};

const TemporaryHome& Home()
{
    static TemporaryHome home;
    return home;
}

std::string Prose(size_t bytes, int seed)
{
    const std::string words = "The quarterly figures show a \"steady\" rise in orders from the northern region,\n"
                              "while returns fell by a fifth after the packaging change. ";
    std::string text = "Note " + std::to_string(seed) + ": ";
    while (text.size() < bytes)
        text += words;
    text.resize(bytes);
    return text;
}

// 2,000 messages: user turns, assistant turns with native tool calls, tool results (300 of
// them 20 KB long) and replies; about 8 MB of text.
void FillConversation(ChatHistory& h)
{
    h.title = "Quarterly report review";
    int big_results = 0;
    for (int i = 0; h.GetMessageCount() < 2000; ++i) {
        h.AddUserMessage(Prose(1500, i), "", {});
        h.AddAssistantMessage("", "local-model");
        std::string call_id = "call_" + std::to_string(i);
        h.SetLastAssistantToolCalls(R"([{"id":")" + call_id +
                                    R"(","type":"function","function":{"name":"read_file","arguments":"{\"path\":\"/data/report_)" +
                                    std::to_string(i) + R"(.csv\"}"}}])");
        bool big = big_results < 300 && i % 2 == 0;
        big_results += big ? 1 : 0;
        h.AddToolResultMessage(call_id, Prose(big ? 20000 : 1250, i), {});
        h.AddAssistantMessage(Prose(2600, i), "local-model");
    }
}

ChatHistory& Conversation()
{
    static ChatHistory h = [] {
        ChatHistory filled;
        FillConversation(filled);
        return filled;
    }();
    return h;
}

std::string ConversationFile()
{
    return Home().Dir() + "/chat_ab12cd34.json";
}

void BM_SaveConversation(benchmark::State& state)
{
    ChatHistory& h = Conversation();
    const std::vector<std::string> models = {"local-model"};
    for (auto _ : state) {
        ChatHistory::SaveSnapshot snapshot;
        if (!h.CreateSaveSnapshot(ConversationFile(), models, snapshot, true) ||
            !ChatHistory::WriteSaveSnapshot(snapshot, false)) {
            state.SkipWithError("save failed");
            break;
        }
        h.file_path = snapshot.path;
        h.CommitSaveSnapshot(snapshot);
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(ConversationFile())) / 1e6;
}
BENCHMARK(BM_SaveConversation)->Unit(benchmark::kMillisecond);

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
