// Opening the Manage Models window on a large models folder (scan, sizes, list fill, column
// fit), and choosing where a link's file goes in the same tree.
#include <benchmark/benchmark.h>
#include <wx/listctrl.h>

#include <fstream>

#include "bench/window_bench.h"
#include "models/gui/model_manager_dialog.h"
#include "models/link_destinations.h"
#include "server/server_manager.h"

namespace {

// Stays empty until MakeTree fills it, so a benchmark that ran earlier would build paths such as
// "/Model-7/..." from the file system root.
std::string g_models;

// 1,000 GGUF files: 300 model folders with a model and a projector each, and 400 loose models.
void MakeTree()
{
    g_models = ServerManager::GetModelsDir();
    auto write = [](const std::string& path) {
        // An ofstream creates no folders: without this step the open would fail silently and the
        // file would be missing from the tree.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << "GGUF";
    };
    for (int i = 0; i < 300; ++i) {
        const std::string folder = g_models + "/Model-" + std::to_string(i);
        write(folder + "/Model-" + std::to_string(i) + "-Q4_K_M.gguf");
        write(folder + "/mmproj-Model-" + std::to_string(i) + "-f16.gguf");
    }
    for (int i = 0; i < 400; ++i)
        write(g_models + "/Loose-" + std::to_string(i) + "-Q8_0.gguf");
}

void BM_OpenManagerOn1000Files(benchmark::State& state)
{
    for (auto _ : state) {
        // Built and destroyed within the iteration, so closing the window counts in the time too.
        // The path names a file MakeTree wrote (i = 7).
        ModelManagerDialog dialog(nullptr, nullptr, g_models + "/Model-7/Model-7-Q4_K_M.gguf", "", nullptr);
        benchmark::DoNotOptimize(dialog.List()->GetItemCount());
    }
}
BENCHMARK(BM_OpenManagerOn1000Files)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RefreshListOf700Models(benchmark::State& state)
{
    // Built once before the loop, which keeps the window's construction out of the refresh time.
    ModelManagerDialog dialog(nullptr, nullptr, "", "", nullptr);
    for (auto _ : state) {
        dialog.RefreshModelList();
        benchmark::DoNotOptimize(dialog.List()->GetItemCount());
    }
}
BENCHMARK(BM_RefreshListOf700Models)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ScanOf1000Files(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(ServerManager::ScanModelPaths());
}
BENCHMARK(BM_ScanOf1000Files)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LinkDestinationIn300Folders(benchmark::State& state)
{
    // Arg(1) asks for a name that is in the tree, in the folder made last (i = 299); Arg(0) asks
    // for one that MakeTree never writes.
    const bool existing = state.range(0) != 0;
    const std::string name = existing ? "Model-299-Q4_K_M.gguf" : "Fresh-Model-Q4.gguf";
    for (auto _ : state) {
        // Both calls run in each iteration, so the reported time is their sum.
        benchmark::DoNotOptimize(model_links::FindExistingCopy(g_models, name, false, false));
        benchmark::DoNotOptimize(ChooseLinkDestPath(g_models, name, false));
    }
}
BENCHMARK(BM_LinkDestinationIn300Folders)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

int main(int argc, char** argv)
{
    return vt_bench::RunInWindowProcess(argc, argv, "vt-model-manager-bench-home", [&] {
        // The BENCHMARK lines only register their functions; the tree has to be there before
        // RunSpecifiedBenchmarks calls them, and making it is not timed.
        MakeTree();
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    });
}
