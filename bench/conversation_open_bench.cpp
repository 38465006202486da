// Opening and saving a 28 MB, 3,000-message conversation in the real main window: how long the
// GUI thread is held at a time (the call, then every event until the chat is the window's, the
// transcript's own writing excluded) and the wall time until the chat is open; for Ctrl+S the
// call itself and the time until "Conversation saved." shows. A 200 MB chat of 160,000 messages
// opens with the same stalls, takes memory within 10x its size on disk, and a message written
// below it costs what it costs in a short chat. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/conversation_open_bench
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "bench/step_recorder.h"
#include "bench/window_bench.h"
#include "conversations/gui/conversation_controller.h"
#include "server/gui/model_switcher.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The conversation `fill` writes, saved as chat_<id>.json, written once per id; its size in
// `bytes`.
std::string GeneratedChatFile(const std::string& id, const std::function<void(ChatHistory&)>& fill, uint64_t* bytes)
{
    const std::string file = ChatHistory::GetConversationsDir() + "/chat_" + id + ".json";
    if (!std::filesystem::exists(file)) {
        ChatHistory h;
        fill(h);
        ChatHistory::EnsureChatFolder(file, h.GetChatFolderTitle());
        h.SaveToFile(file, std::vector<std::string>{}, false, true);
    }
    if (bytes)
        *bytes = std::filesystem::file_size(file);
    return file;
}

// The 28 MB conversation file.
std::string LongChatFile(uint64_t* bytes = nullptr)
{
    return GeneratedChatFile("be0c0028", [](ChatHistory& h) { vt_bench::FillConversation(h, 3000, 375, 64000); }, bytes);
}

bool Opened(MyFrame* frame, const std::string& path)
{
    return !Internals(frame).conversationController->IsOpening() && Internals(frame).chatHistory->FilePath() == path;
}

void BM_OpenLongChat(benchmark::State& state)
{
    uint64_t bytes = 0;
    const std::string path = LongChatFile(&bytes);
    MyFrame* frame = vt_bench::OpenWindow();
    double call = 0;
    double held = 0;
    double wall = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        Internals(frame).conversationController->LoadConversationFromPath(path);
        call = MsSince(start);
        held = std::max(call, vt_bench::PumpLongest([&] { return Opened(frame, path); }, 60000));
        wall = MsSince(start);
        if (!Opened(frame, path))
            state.SkipWithError("not opened");
        vt_bench::Pump([&] { return !Internals(frame).chatDisplay->IsReplayPending(); }, 60000);
    }
    state.counters["call_ms"] = call;
    state.counters["gui_longest_ms"] = held;
    state.counters["opened_ms"] = wall;
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 100);
}
BENCHMARK(BM_OpenLongChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Opens `path` in `frame` and runs events until its transcript is all laid out: the longest hold
// of the GUI thread (the call included).
double OpenAndLayOut(MyFrame* frame, const std::string& path)
{
    const auto start = Clock::now();
    Internals(frame).conversationController->LoadConversationFromPath(path);
    const double call = MsSince(start);
    ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
    return std::max(call, vt_bench::PumpLongest(
                              [&] {
                                  return Opened(frame, path) && !Internals(frame).chatDisplay->IsReplayPending() &&
                                         !ctrl->IsStagedLayoutPending();
                              },
                              300000));
}

// The 4 MB chat of 40 turns whose replies are 100 KB of 1,000-character paragraphs, written once.
const std::string& LongParagraphChatFile()
{
    static const std::string path = [] {
        std::string paragraph;
        while (paragraph.size() < 1000)
            paragraph += "The quick brown fox jumps over the lazy dog. ";
        std::string answer;
        while (answer.size() < 100 * 1000)
            answer += paragraph + "\n\n";
        ChatHistory h;
        for (int i = 0; i < 40; ++i) {
            h.AddUserMessage("question " + std::to_string(i), "", {});
            h.AddAssistantMessage(answer, "tiny");
        }
        ChatHistoryTestAccess::Settings(h).title = "Long paragraphs";
        const std::string file = ChatHistory::GetConversationsDir() + "/chat_be0c0004.json";
        ChatHistory::EnsureChatFolder(file, h.GetChatFolderTitle());
        h.SaveToFile(file, std::vector<std::string>{}, false, true);
        return file;
    }();
    return path;
}

// Opening a chat of long paragraphs: the longest time the GUI thread is held at a time from the
// call until the whole transcript is laid out for the window's final width and a second more has
// passed (a key typed meanwhile waits that long).
void BM_OpenLongParagraphChat(benchmark::State& state)
{
    const std::string& path = LongParagraphChatFile();
    double held = 0;
    double wall = 0;
    for (auto _ : state) {
        state.PauseTiming();
        MyFrame* frame = vt_bench::OpenWindow();
        state.ResumeTiming();
        const auto start = Clock::now();
        held = OpenAndLayOut(frame, path);
        wall = MsSince(start);
        held = std::max(held, vt_bench::PumpLongest([] { return false; }, 1000));
        if (!Opened(frame, path))
            state.SkipWithError("not opened");
        state.PauseTiming();
        frame->Destroy();
        vt_bench::Pump([] { return false; }, 100);
        state.ResumeTiming();
    }
    state.counters["gui_longest_ms"] = held;
    state.counters["laid_out_ms"] = wall;
}
BENCHMARK(BM_OpenLongParagraphChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_SaveCommandOnLongChat(benchmark::State& state)
{
    const std::string path = LongChatFile();
    MyFrame* frame = vt_bench::OpenWindow();
    Internals(frame).conversationController->LoadConversationFromPath(path);
    vt_bench::Pump([&] { return Opened(frame, path) && !Internals(frame).chatDisplay->IsReplayPending(); }, 60000);
    double call = 0;
    double saved = 0;
    int round = 0;
    for (auto _ : state) {
        Internals(frame).chatHistory->AddUserMessage("one more question " + std::to_string(++round), "", {});
        const auto start = Clock::now();
        Internals(frame).conversationController->OnSaveConversation();
        call = MsSince(start);
        vt_bench::Pump([&] { return !Internals(frame).chatHistory->HasUnsavedChanges(); }, 60000);
        saved = MsSince(start);
        if (Internals(frame).chatHistory->HasUnsavedChanges())
            state.SkipWithError("not saved");
    }
    state.counters["call_ms"] = call;
    state.counters["saved_ms"] = saved;
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 100);
}
BENCHMARK(BM_SaveCommandOnLongChat)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

// Heap in use, in all arenas and in mapped blocks.
double HeapMB()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The 200 MB chat of 160,000 messages.
std::string HugeChatFile(uint64_t* bytes)
{
    return GeneratedChatFile("be0c0200", [](ChatHistory& h) { vt_bench::FillConversation(h, 160000, 0, 20000); }, bytes);
}

// A 14 MB chat of 100,000 short messages: the cost of each message's bookkeeping shows.
std::string ManyShortMessagesFile(uint64_t* bytes)
{
    return GeneratedChatFile(
        "be0c0100",
        [](ChatHistory& h) {
            ChatHistoryTestAccess::Settings(h).title = "Trails";
            vt_bench::FillShortMessages(h);
        },
        bytes);
}

// A chat of a few turns whose last reply is one huge Markdown answer of `megabytes` MB: generated
// (headings, lists, code boxes) or real (the Markdown of a real source tree, over again).
std::string OneHugeReplyFile(const std::string& id, size_t megabytes, bool real, uint64_t* bytes)
{
    return GeneratedChatFile(
        id,
        [&](ChatHistory& h) {
            ChatHistoryTestAccess::Settings(h).title = "One huge reply";
            for (int i = 0; i < 3; ++i) {
                h.AddUserMessage("Question " + std::to_string(i) + ": what changed?", "", {});
                h.AddAssistantMessage(vt_bench::Prose(2000, i), "tiny");
            }
            const size_t size = megabytes << 20;
            std::string unit;
            if (real) {
                unit = vt_bench::RealText(vt_bench::ProseExtensions(), size) + "\n";
            } else {
                unit = "## Step\nSome **bold** text, `code` and _italics_.\n- item one\n  - nested item\n1. numbered\n"
                       "```cpp\nint main() { return 0; }\n```\n" +
                       vt_bench::Prose(1500, 9) + "\n\n";
            }
            std::string reply;
            reply.reserve(size + unit.size());
            while (reply.size() < size) reply += unit;
            vt_bench::CutAtCharacter(reply, size);
            h.AddUserMessage("Write it all out.", "", {});
            h.AddAssistantMessage(reply, "tiny");
        },
        bytes);
}

std::string HugeReply5MB(uint64_t* bytes) { return OneHugeReplyFile("be0c1005", 5, false, bytes); }
std::string HugeReply50MB(uint64_t* bytes) { return OneHugeReplyFile("be0c1050", 50, false, bytes); }
std::string RealHugeReply5MB(uint64_t* bytes) { return OneHugeReplyFile("be0c2005", 5, true, bytes); }
std::string RealHugeReply50MB(uint64_t* bytes) { return OneHugeReplyFile("be0c2050", 50, true, bytes); }

// Opening a huge chat: the longest an input event would have waited for the window until the
// transcript is laid out and a second more passed, the heap the open chat takes against the
// file's size, a question and an answer written below it afterwards (the calls and the longest
// hold until they are painted), and the requests the first and the next question would send, in
// the shape the window sends. The first request is built ahead on a worker while the chat opens
// (warmed_ms: from the open until that is done); cold_request_ms is the same request built
// without it. Goal: input waits at most 50 ms ("goal_met"); the idle window below is its peer.
void BM_OpenHugeChat(benchmark::State& state, std::string (*chatFile)(uint64_t*), const char* name)
{
    uint64_t bytes = 0;
    const std::string path = chatFile(&bytes);
    double wall = 0;
    double heap = 0;
    double written = 0;
    double writtenHeld = 0;
    double requestMs = 0;
    double requestKB = 0;
    double nextRequestMs = 0;
    double coldRequestMs = 0;
    double warmedMs = 0;
    double tickGap = 0;
    double longestStep = 0;
    double callMs = 0;
    for (auto _ : state) {
        MyFrame* frame = vt_bench::OpenWindow();
        vt_bench::Pump([] { return false; }, 200);
        const double heapBefore = HeapMB();
        const auto start = Clock::now();
        {
            // The events run as in the application's loop, asleep while nothing is due (a pump
            // that never waits is shared out as a busy loop on a loaded machine); the steps over
            // 16 ms are printed with the handlers that ran in them.
            vt_bench::TickGap ticks;
            vt_bench::StepRecorder steps;
            MyFrame::handlerProbe = [&](const std::string& name) { steps.Probed(name); };
            Internals(frame).conversationController->LoadConversationFromPath(path);
            callMs = MsSince(start);
            ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
            steps.Run(
                [&] {
                    return Opened(frame, path) && !Internals(frame).chatDisplay->IsReplayPending() &&
                           !ctrl->IsStagedLayoutPending();
                },
                300000);
            const auto settled = Clock::now() + std::chrono::seconds(1);
            steps.Run([&] { return Clock::now() >= settled; }, 2000);
            MyFrame::handlerProbe = nullptr;
            tickGap = ticks.LongestMs();
            longestStep = steps.LongestMs();
            // Of the longest step, the time on the processor and waiting for one.
            steps.Report(state);
            steps.Print(name);
        }
        wall = MsSince(start);
        // A chat whose request leaves nothing out keeps no warm-up: the wait ends when the
        // warm-up is kept or none runs any longer (warmed_ms -1: nothing built ahead).
        vt_bench::Pump([&] {
            return ChatHistoryTestAccess::Requests(*Internals(frame).chatHistory).pending_warmup != nullptr ||
                   !Internals(frame).requestWarmupRunning;
        }, 60000);
        warmedMs = ChatHistoryTestAccess::Requests(*Internals(frame).chatHistory).pending_warmup ? MsSince(start) : -1;
        heap = HeapMB() - heapBefore;
        if (!Opened(frame, path))
            state.SkipWithError("not opened");
        const auto write = Clock::now();
        Internals(frame).chatDisplay->DisplayUserMessage("And the trail after the bridge?", "");
        Internals(frame).chatDisplay->DisplayAssistantMessage("tiny", "The **ridge** trail, by half a mile.", *wxGREEN);
        written = MsSince(write);
        writtenHeld = std::max(written, vt_bench::PumpLongest([] { return false; }, 500));
        // What sending a question costs the window: the request to the model.
        Internals(frame).chatHistory->AddUserMessage("And the trail after the bridge?", "", {});
        const InferenceTarget target = Internals(frame).modelSwitcher->ResolveTargetForConversation();
        Internals(frame).SetRequestTarget(*Internals(frame).chatHistory, target);
        const RequestShape shape = Internals(frame).NextRequestShape(target);
        {
            ChatHistory cold(*Internals(frame).chatHistory);
            ChatHistoryTestAccess::Requests(cold).pending_warmup.reset();
            const auto request = Clock::now();
            cold.BuildChatRequestJson(shape);
            coldRequestMs = MsSince(request);
        }
        const auto request = Clock::now();
        const std::string body = Internals(frame).chatHistory->BuildChatRequestJson(shape);
        requestMs = MsSince(request);
        requestKB = static_cast<double>(body.size()) / 1024.0;
        // The next question: the oldest turns the first request left out stay out unbuilt.
        Internals(frame).chatHistory->AddAssistantMessage("The **ridge** trail, by half a mile.", "tiny");
        Internals(frame).chatHistory->AddUserMessage("And after the ridge?", "", {});
        const auto next = Clock::now();
        Internals(frame).chatHistory->BuildChatRequestJson(shape);
        nextRequestMs = MsSince(next);
        frame->Destroy();
        vt_bench::Pump([] { return false; }, 100);
    }
    state.counters["MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
    state.counters["laid_out_ms"] = wall;
    state.counters["heap_per_file_byte"] = heap * 1024.0 * 1024.0 / static_cast<double>(std::max<uint64_t>(bytes, 1));
    state.counters["write_ms"] = written;
    state.counters["write_longest_ms"] = writtenHeld;
    state.counters["input_wait_ms"] = tickGap;
    state.counters["longest_step_ms"] = std::max(longestStep, callMs);
    state.counters["call_ms"] = callMs;
    state.counters["goal_ms"] = 50;
    state.counters["goal_met"] = tickGap <= 50 ? 1 : 0;
    state.counters["request_ms"] = requestMs;
    state.counters["request_KB"] = requestKB;
    state.counters["next_request_ms"] = nextRequestMs;
    state.counters["cold_request_ms"] = coldRequestMs;
    state.counters["warmed_ms"] = warmedMs;
}
BENCHMARK_CAPTURE(BM_OpenHugeChat, long_messages_200MB, &HugeChatFile, "long_messages_200MB")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenHugeChat, short_messages_100k, &ManyShortMessagesFile, "short_messages_100k")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// The peer of the rows above: the longest an input event waits for an idle window over three
// seconds (the machine's own share of the figure).
void BM_IdleInputWait(benchmark::State& state)
{
    MyFrame* frame = vt_bench::OpenWindow();
    vt_bench::Pump([] { return false; }, 200);
    double tickGap = 0;
    for (auto _ : state) {
        vt_bench::TickGap ticks;
        vt_bench::StepRecorder steps;
        const auto until = Clock::now() + std::chrono::seconds(3);
        steps.Run([&] { return Clock::now() >= until; }, 4000);
        tickGap = ticks.LongestMs();
    }
    state.counters["input_wait_ms"] = tickGap;
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 100);
}
BENCHMARK(BM_IdleInputWait)->Unit(benchmark::kMillisecond)->Iterations(1);
// One huge reply, whatever its size: input waits no longer than in any other chat.
BENCHMARK_CAPTURE(BM_OpenHugeChat, one_reply_5MB, &HugeReply5MB, "one_reply_5MB")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenHugeChat, one_reply_50MB, &HugeReply50MB, "one_reply_50MB")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenHugeChat, one_real_reply_5MB, &RealHugeReply5MB, "one_real_reply_5MB")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_OpenHugeChat, one_real_reply_50MB, &RealHugeReply50MB, "one_real_reply_50MB")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return vt_bench::RunWindowBenchmarks(argc, argv, "vt-conversation-open-bench");
}
