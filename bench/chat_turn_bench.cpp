// The chat turn in a window under the test display: the completion handler on a 2,000-message,
// about 8 MB conversation (history update, statistics, autosave). Run under Xvfb:
//   xvfb-run -a build/bin/chat_turn_bench
#include <benchmark/benchmark.h>
#include "bench/window_bench.h"
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "bench/conversation_fixture.h"
#include "inference/chat_events.h"
#include "server/model_service.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

using vt_bench::OpenWindow;
using vt_bench::Pump;

using Clock = std::chrono::steady_clock;

void BM_CompletionOnLargeConversation(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    vt_bench::FillConversation(*Internals(frame).chatHistory);
    Internals(frame).chatHistory->file_path = ChatHistory::GenerateFilePath();
    const std::string reply = vt_bench::Prose(2600, 7);
    for (auto _ : state) {
        state.PauseTiming();
        Internals(frame).chatHistory->AddUserMessage("One more question.", "", {});
        Internals(frame).chatHistory->AddAssistantPlaceholder("local-model");
        Internals(frame).chatDisplay->DisplayAssistantPrefix("local-model");
        Internals(frame).currentRequestId += 1;
        frame->SetStreamingState(true);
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

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-chat-turn-bench-home"); }
