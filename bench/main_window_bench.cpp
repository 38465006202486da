// The main window under the test display: a keystroke in a composer holding 1 MB of text, and a
// new window (Ctrl+Shift+N) constructed, shown and focused. Run under Xvfb:
//   xvfb-run -a build/bin/main_window_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "conversations/conversation_registry.h"
#include "server/model_service.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void Pump(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    if (!loop) {
        own = std::make_unique<wxEventLoop>();
        loop = own.get();
    }
    wxEventLoopActivator activate(own ? own.get() : nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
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

void BM_KeystrokeInOneMegabyteComposer(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    std::string text;
    while (text.size() < (1u << 20))
        text += "A fairly ordinary line of pasted text, long enough to wrap once or twice in the box.\n";
    frame->userInput->ChangeValue(wxString::FromUTF8(text));
    frame->userInput->SetInsertionPointEnd();
    for (auto _ : state) {
        state.PauseTiming();
        frame->userInput->WriteText("x");  // the keystroke's own edit; its text event is counted below
        state.ResumeTiming();
        frame->NotifyComposerChanged();
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_KeystrokeInOneMegabyteComposer)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_NewWindowConstructedShownAndFocused(benchmark::State& state)
{
    MyFrame* first = OpenWindow();
    MyFrame* opened = nullptr;
    MyFrame::frameFactory = [&opened] { return opened = new MyFrame(); };
    for (auto _ : state) {
        opened = nullptr;
        first->OpenNewWindow();
        Pump([&opened] { return opened && wxWindow::FindFocus() == opened->userInput; }, 3000);
        state.PauseTiming();
        opened->Destroy();
        Pump([] { return false; }, 30);
        state.ResumeTiming();
    }
    MyFrame::frameFactory = nullptr;
    first->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_NewWindowConstructedShownAndFocused)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    const std::string home = (std::filesystem::temp_directory_path() / "vt-main-window-bench-home").string();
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
    int rc = 0;
    {
        AppState appState;
        appState.InitializeLogger();
        appState.LoadSettings();
        ModelService service(appState);
        service.SetInitialServerStarted();  // no server for the measurement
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
    return rc;
}
