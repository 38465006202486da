// Opening and saving a 28 MB, 3,000-message conversation in the real main window: how long the
// GUI thread is held at a time (the call, then every event until the chat is the window's, the
// transcript's own writing excluded) and the wall time until the chat is open; for Ctrl+S the
// call itself and the time until "Conversation saved." shows. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/conversation_open_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/conversation_fixture.h"
#include "bench/window_bench.h"
#include "conversations/gui/conversation_controller.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The 28 MB conversation file, written once.
const std::string& LongChatFile(uint64_t* bytes = nullptr)
{
    static const std::string path = [] {
        ChatHistory h;
        vt_bench::FillConversation(h, 3000, 375, 64000);
        const std::string file = ChatHistory::GetConversationsDir() + "/chat_be0c0028.json";
        ChatHistory::EnsureChatFolder(file, h.GetChatFolderTitle());
        h.SaveToFile(file, std::vector<std::string>{}, false, true);
        return file;
    }();
    if (bytes)
        *bytes = std::filesystem::file_size(path);
    return path;
}

bool Opened(MyFrame* frame, const std::string& path)
{
    return !frame->conversationController->IsOpening() && frame->chatHistory->file_path == path;
}

void BM_OpenLongChat(benchmark::State& state)
{
    uint64_t bytes = 0;
    const std::string& path = LongChatFile(&bytes);
    MyFrame* frame = vt_bench::OpenWindow();
    double call = 0;
    double held = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        frame->conversationController->LoadConversationFromPath(path);
        call = MsSince(start);
        held = std::max(call, vt_bench::PumpLongest([&] { return Opened(frame, path); }, 60000));
        wall = MsSince(start);
        if (!Opened(frame, path))
            state.SkipWithError("not opened");
        vt_bench::Pump([&] { return !frame->chatDisplay->IsReplayPending(); }, 60000);
    }
    state.counters["call_ms"] = call;
    state.counters["gui_longest_ms"] = held;
    state.counters["opened_ms"] = wall;
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 100);
}
BENCHMARK(BM_OpenLongChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

void BM_SaveCommandOnLongChat(benchmark::State& state)
{
    const std::string& path = LongChatFile();
    MyFrame* frame = vt_bench::OpenWindow();
    frame->conversationController->LoadConversationFromPath(path);
    vt_bench::Pump([&] { return Opened(frame, path) && !frame->chatDisplay->IsReplayPending(); }, 60000);
    double call = 0;
    double saved = 0;
    int round = 0;
    for (auto _ : state) {
        frame->chatHistory->AddUserMessage("one more question " + std::to_string(++round), "", {});
        const auto start = Clock::now();
        frame->conversationController->OnSaveConversation();
        call = MsSince(start);
        vt_bench::Pump([&] { return !frame->chatHistory->changed; }, 60000);
        saved = MsSince(start);
        if (frame->chatHistory->changed)
            state.SkipWithError("not saved");
    }
    state.counters["call_ms"] = call;
    state.counters["saved_ms"] = saved;
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 100);
}
BENCHMARK(BM_SaveCommandOnLongChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

int main(int argc, char** argv)
{
    return vt_bench::RunWindowBenchmarks(argc, argv, "vt-conversation-open-bench");
}
