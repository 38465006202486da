// The end of a chat turn and the close of a window, in real main windows under the test display.
// The completion handler on a 2,000-message, about 8 MB conversation (history update, statistics,
// autosave); the longest the GUI thread is held at a time from a reply's completion until its
// save is on disk and the sent message's journal is gone, for a small chat, a 4 MB one (generated
// and real) and a 28 MB one, on an idle disk and behind a backlog of writes waiting to be flushed;
// and the close (as Ctrl+W closes it) of a window showing such a chat, measured as the longest
// wait of another window's input. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/chat_turn_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "bench/window_bench.h"
#include "conversation/chat_journal.h"
#include "conversations/gui/conversation_controller.h"
#include "inference/chat_events.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

using vt_bench::OpenWindow;
using vt_bench::Pump;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void BM_CompletionOnLargeConversation(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    vt_bench::FillConversation(*Internals(frame).chatHistory);
    Internals(frame).chatHistory->MoveToFile(ChatHistory::GenerateFilePath());
    const std::string reply = vt_bench::Prose(2600, 7);
    for (auto _ : state) {
        state.PauseTiming();
        Internals(frame).chatHistory->AddUserMessage("One more question.", "", {});
        Internals(frame).chatHistory->AddAssistantPlaceholder("local-model");
        Internals(frame).chatDisplay->DisplayAssistantPrefix("local-model");
        Internals(frame).currentRequestId += 1;
        Internals(frame).SetStreamingState(true);
        std::unique_ptr<vt::WorkerEvent> event(MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, reply, Internals(frame).currentRequestId));
        auto* payload = new AssistantCompletePayload("", 90000, 700, {}, "");
        payload->stats.total_ms = 1500.0;
        payload->stats.prompt_tokens = 90000;
        event->SetClientObject(payload);
        state.ResumeTiming();
        frame->ProcessWindowEvent(*event);
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_CompletionOnLargeConversation)->Unit(benchmark::kMillisecond)->Iterations(10);

enum ChatKind { kSmallChat, kGenerated4MB, kReal4MB, kGenerated28MB };

// The chat of `kind` saved once as a conversation file of the bench's home; its size in `bytes`.
std::string ChatFile(int kind, uint64_t* bytes)
{
    const std::string file = ChatHistory::GetConversationsDir() + "/chat_e0d0000" + std::to_string(kind) + ".json";
    if (!std::filesystem::exists(file)) {
        ChatHistory h;
        if (kind == kSmallChat) {
            ChatHistoryTestAccess::Settings(h).title = "A short chat";
            for (int i = 0; i < 5; ++i) {
                h.AddUserMessage("Question " + std::to_string(i) + ": which trail is shortest?", "", {});
                h.AddAssistantMessage(vt_bench::Prose(1200, i), "local-model");
            }
        } else if (kind == kGenerated4MB) {
            vt_bench::FillConversation(h, 1200, 120, 20000);
        } else if (kind == kReal4MB) {
            vt_bench::FillRealConversation(h, 1600, 200, 20000);
        } else {
            vt_bench::FillConversation(h, 3000, 375, 64000);
        }
        ChatHistory::EnsureChatFolder(file, h.GetChatFolderTitle());
        h.SaveToFile(file, std::vector<std::string>{"local-model"}, false, true);
    }
    if (bytes)
        *bytes = std::filesystem::file_size(file);
    return file;
}

// A shown window with the chat at `path` open and its transcript laid out.
MyFrame* WindowWithChat(const std::string& path)
{
    MyFrame* frame = OpenWindow();
    Internals(frame).conversationController->LoadConversationFromPath(path);
    ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
    Pump(
        [&] {
            return !Internals(frame).conversationController->IsOpening() &&
                   Internals(frame).chatHistory->FilePath() == path &&
                   !Internals(frame).chatDisplay->IsReplayPending() && !ctrl->IsStagedLayoutPending();
        },
        120000);
    return frame;
}

// Writes that pile up in the page cache and are flushed again and again beside the measured work,
// so that the file system's commits wait for them: the disk of a machine busy with other work.
class DiskBacklog {
public:
    explicit DiskBacklog(const std::string& folder) : path_(folder + "/backlog.bin")
    {
        thread_ = std::thread([this] {
            const std::string block(1 << 20, 'b');
            const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0)
                return;
            while (!stop_) {
                for (int i = 0; i < 64 && !stop_; ++i)
                    if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(i) << 20) < 0)
                        break;
                ::fsync(fd);
            }
            ::close(fd);
            ::unlink(path_.c_str());
        });
    }
    ~DiskBacklog()
    {
        stop_ = true;
        thread_.join();
    }
    DiskBacklog(const DiskBacklog&) = delete;
    DiskBacklog& operator=(const DiskBacklog&) = delete;

private:
    std::string path_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool FileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The end of a reply as the window meets it: the user's message was journaled and sent, the reply
// completes at once (its save then carries the journal), with statistics and a request measured.
// Timed: the completion handler, then every event until the reply's save is committed and the
// journal is gone.
void BM_EndOfReply(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool slowDisk = state.range(1) != 0;
    uint64_t bytes = 0;
    const std::string path = ChatFile(kind, &bytes);
    MyFrame* frame = WindowWithChat(path);
    auto in = Internals(frame);
    const std::string reply = vt_bench::Prose(2600, 7);
    std::unique_ptr<DiskBacklog> backlog;
    if (slowDisk) {
        backlog = std::make_unique<DiskBacklog>(ChatHistory::GetConversationsDir());
        Pump([] { return false; }, 300);
    }
    double call = 0;
    double longest = 0;
    double saved = 0;
    double wait = 0;
    int round = 0;
    for (auto _ : state) {
        in.chatHistory->AddUserMessage("One more question " + std::to_string(++round) + ".", "", {});
        in.conversationController->JournalSentMessage();
        in.chatHistory->AddAssistantPlaceholder("local-model");
        in.chatDisplay->DisplayAssistantPrefix("local-model");
        ChatHistoryTestAccess::Requests(*in.chatHistory).last_request_bytes = 4 * bytes / 5 + 1000;
        in.currentRequestId += 1;
        Internals(frame).SetStreamingState(true);
        std::unique_ptr<vt::WorkerEvent> event(MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, reply, in.currentRequestId));
        auto* payload = new AssistantCompletePayload("", static_cast<int64_t>(bytes / 4), 700, {}, "");
        payload->stats.total_ms = 1500.0;
        payload->stats.prompt_tokens = static_cast<int64_t>(bytes / 4);
        payload->stats.model = "local-model";
        event->SetClientObject(payload);

        const std::string journal = chat_journal::PathFor(in.chatHistory->FilePath());
        const auto done = [&] { return !in.chatHistory->HasUnsavedChanges() && !FileExists(journal); };
        {
            vt_bench::TickGap ticks;
            Pump([] { return false; }, 20);
            const auto start = Clock::now();
            frame->ProcessWindowEvent(*event);
            call = MsSince(start);
            longest = std::max(call, vt_bench::PumpLongest(done, 60000));
            saved = MsSince(start);
            Pump([] { return false; }, 20);
            wait = ticks.LongestMs();
        }
        if (!done())
            state.SkipWithError("the reply was not saved");
    }
    backlog.reset();
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["call_ms"] = call;
    state.counters["gui_longest_ms"] = longest;
    state.counters["input_wait_ms"] = wait;
    state.counters["saved_ms"] = saved;
    frame->Destroy();
    Pump([] { return false; }, 100);
}
BENCHMARK(BM_EndOfReply)
    ->ArgNames({"chat", "slow_disk"})
    ->ArgsProduct({{kSmallChat, kGenerated4MB, kReal4MB, kGenerated28MB}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// Closing a window that shows the chat while another window stays open: the close call, the
// longest an input event of the other window waited until the closed window was gone, and the
// time until then.
void BM_CloseWindow(benchmark::State& state)
{
    const int kind = static_cast<int>(state.range(0));
    const bool slowDisk = state.range(1) != 0;
    uint64_t bytes = 0;
    const std::string path = ChatFile(kind, &bytes);
    MyFrame* other = OpenWindow();
    double call = 0;
    double wait = 0;
    double gone = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MyFrame* frame = WindowWithChat(path);
        // The chat changed since it was opened: the close saves it.
        Internals(frame).chatHistory->AddUserMessage("A last word before closing.", "", {});
        std::unique_ptr<DiskBacklog> backlog;
        if (slowDisk) {
            backlog = std::make_unique<DiskBacklog>(ChatHistory::GetConversationsDir());
            Pump([] { return false; }, 300);
        }
        state.ResumeTiming();
        const auto isGone = [frame] {
            return std::find(wxTopLevelWindows.begin(), wxTopLevelWindows.end(), frame) == wxTopLevelWindows.end();
        };
        {
            vt_bench::TickGap ticks;
            Pump([] { return false; }, 50);
            const auto start = Clock::now();
            // As the close button and Ctrl+W close it.
            frame->Close(false);
            call = MsSince(start);
            Pump(isGone, 60000);
            gone = MsSince(start);
            Pump([] { return false; }, 50);
            wait = ticks.LongestMs();
        }
        if (!isGone())
            state.SkipWithError("the window did not close");
        state.PauseTiming();
        backlog.reset();
        state.ResumeTiming();
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["call_ms"] = call;
    state.counters["input_wait_ms"] = wait;
    state.counters["gone_ms"] = gone;
    other->Destroy();
    Pump([] { return false; }, 100);
}
BENCHMARK(BM_CloseWindow)
    ->ArgNames({"chat", "slow_disk"})
    ->ArgsProduct({{kSmallChat, kGenerated4MB, kReal4MB, kGenerated28MB}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The peer of the rows above: the longest an input event waits for an idle window over a second.
void BM_IdleInputWait(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    Pump([] { return false; }, 200);
    double wait = 0;
    for (auto _ : state) {
        vt_bench::TickGap ticks;
        Pump([] { return false; }, 1000);
        wait = ticks.LongestMs();
    }
    state.counters["input_wait_ms"] = wait;
    frame->Destroy();
    Pump([] { return false; }, 100);
}
BENCHMARK(BM_IdleInputWait)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-chat-turn-bench-home"); }
