// The model pill under the test display: opening the picker over 500 model files and 1,000
// connection models (the folder scan included), and a model-service state event's label and
// tooltip update. Run under Xvfb:
//   xvfb-run -a build/bin/model_pill_bench
#include <benchmark/benchmark.h>
#include "bench/window_bench.h"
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
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace {

using vt_bench::OpenWindow;
using vt_bench::Pump;

// The benchmark program's settings object, for the connection store.
AppState* g_appState = nullptr;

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
        shown = Internals(frame).modelSwitcher->BuildModelPicker(ServerManager::ScanModelPaths());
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
        Internals(frame).modelSwitcher->SetConversationPreferredLocalModel(paths[flip++ % 2]);
        vt::WorkerEvent event(wxEVT_MODEL_SERVICE_STATE_CHANGED);
        event.SetInt(LocalLoading);
        event.SetExtraLong(static_cast<long>(Internals(frame).modelService->GetStateSeq()));
        state.ResumeTiming();
        Internals(frame).OnModelServiceStateChanged(event);
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_StateEventLabelAndTooltip)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-model-pill-bench-home", [](AppState& state) { g_appState = &state; }); }
