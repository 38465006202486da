// The model pill under the test display: opening the picker over 500 model files and 1,000
// connection models (the folder scan included), and a model-service state event's label and
// tooltip update. Run under Xvfb:
//   xvfb-run -a build/bin/model_pill_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <fstream>
#include <thread>

#include <wx/menu.h>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "inference/endpoint_store.h"
#include "server/gui/model_switcher.h"
#include "conversations/conversation_registry.h"
#include "server/model_service.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace {

// The benchmark program's settings object, for the connection store.
AppState* g_appState = nullptr;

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

void BM_OpenPickerWith500FilesAnd1000ConnectionModels(benchmark::State& state)
{
    const std::string models = ServerManager::GetModelsDir();
    std::filesystem::create_directories(models);
    for (int i = 0; i < 500; ++i)
        std::ofstream(models + "/Model " + std::to_string(i) + " 8B Q4_K_M.gguf") << "GGUF";
    EndpointStore& store = g_appState->GetEndpointStore();
    store.endpoints.clear();
    for (int c = 0; c < 20; ++c) {
        EndpointStore::Endpoint e;
        e.id = "c" + std::to_string(c);
        e.display_name = "Connection " + std::to_string(c);
        e.base_url = "http://127.0.0.1:9";
        for (int m = 0; m < 50; ++m)
            e.models.push_back({"model-" + std::to_string(m), "Model " + std::to_string(m), false, false, true, 0});
        store.endpoints.push_back(e);
    }
    MyFrame* frame = OpenWindow();
    ModelSwitcher::Picker shown;
    for (auto _ : state) {
        // The menu of the previous opening goes away after its popup closed, not while the next opens.
        state.PauseTiming();
        shown = {};
        state.ResumeTiming();
        shown = frame->modelSwitcher->BuildModelPicker(ServerManager::ScanModelPaths());
        benchmark::DoNotOptimize(shown.menu->GetMenuItemCount());
    }
    shown = {};
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_OpenPickerWith500FilesAnd1000ConnectionModels)->Unit(benchmark::kMillisecond)->Iterations(20);

// The folder scan alone, to tell it from building the menu.
void BM_ScanOf500ModelFiles(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerManager::ScanModelPaths().size());
}
BENCHMARK(BM_ScanOf500ModelFiles)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_StateEventLabelAndTooltip(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    const std::string models = ServerManager::GetModelsDir();
    const std::string paths[] = {models + "/Alpha Beta 30B Q4_K_M.gguf", models + "/Gamma 8B IQ4_XS.gguf"};
    int flip = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame->modelSwitcher->SetConversationPreferredLocalModel(paths[flip++ % 2]);
        wxCommandEvent event(wxEVT_MODEL_SERVICE_STATE_CHANGED);
        event.SetInt(LocalLoading);
        event.SetExtraLong(static_cast<long>(frame->modelService->GetStateSeq()));
        state.ResumeTiming();
        frame->OnModelServiceStateChanged(event);
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_StateEventLabelAndTooltip)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    const std::string home = (std::filesystem::temp_directory_path() / "vt-model-pill-bench-home").string();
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
        g_appState = &appState;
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
