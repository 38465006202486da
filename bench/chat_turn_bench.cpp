// The chat turn in a window under the test display: the completion handler on a 2,000-message,
// about 8 MB conversation (history update, statistics, autosave). Run under Xvfb:
//   xvfb-run -a build/bin/chat_turn_bench
#include <benchmark/benchmark.h>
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
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

// Runs events until `done` or the time-out.
void Pump(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    if (!loop) {
        own = std::make_unique<wxEventLoop>();
        loop = own.get();
    }
    wxEventLoopActivator activate(own ? own.get() : nullptr);
    while (!done() && Clock::now() < deadline) {
        while (loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
    }
}

MyFrame* OpenWindow()
{
    MyFrame* frame = CreateMainFrame();
    frame->Show();
    Pump([frame] { return wxWindow::FindFocus() == frame->userInput; }, 2000);
    return frame;
}

void BM_CompletionOnLargeConversation(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    vt_bench::FillConversation(*frame->chatHistory);
    frame->chatHistory->file_path = ChatHistory::GenerateFilePath();
    const std::string reply = vt_bench::Prose(2600, 7);
    for (auto _ : state) {
        state.PauseTiming();
        frame->chatHistory->AddUserMessage("One more question.", "", {});
        frame->chatHistory->AddAssistantPlaceholder("local-model");
        frame->chatDisplay->DisplayAssistantPrefix("local-model");
        frame->currentRequestId += 1;
        frame->SetStreamingState(true);
        std::unique_ptr<wxCommandEvent> event(MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, reply, frame->currentRequestId));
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

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    const std::string home = (std::filesystem::temp_directory_path() / "vt-chat-turn-bench-home").string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(v);
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr());
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    {
        AppState appState;
        appState.InitializeLogger();
        appState.LoadSettings();
        ModelService service(appState);
        service.SetInitialServerStarted();
        FixedAppServices services;
        services.state = &appState;
        services.service = &service;
        VtSetAppServicesForTesting(&services);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        VtSetAppServicesForTesting(nullptr);
        service.Shutdown();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
