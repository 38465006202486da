// The provider editor's model list refilled on a real display. An editor of a saved provider
// takes a catalogue of 5,000 models (300 of them in the picker) as the answer of its fetch; then the list is refilled per search keystroke and per tick, each time until
// the list has painted.
#include <benchmark/benchmark.h>
#include <wx/checklst.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/window_bench.h"
#include "dialogs/providers/gui/endpoint_edit_dialog.h"
#include "dialogs/providers/provider_presets.h"

namespace {

constexpr int kModels = 5000;

std::string ModelId(int i)
{
    return "vendor" + std::to_string(i % 40) + "/model-" + std::to_string(i) + "-instruct";
}

// The editor with its catalogue loaded; made once for all benchmarks.
EndpointEditDialog* Editor()
{
    static EndpointEditDialog* editor = [] {
        static const ThemeData theme = ThemeManager::GetDarkTheme();
        EndpointStore::Endpoint record = MakeProviderPreset(2);
        record.id = "bench";
        record.display_name = "Bench";
        record.base_url = "http://127.0.0.1:1";
        // No key is saved for it, so the editor starts no fetch of its own.
        record.auth_scheme = EndpointStore::AuthScheme::kBearer;
        FetchModelsResult catalogue;
        catalogue.ok = true;
        catalogue.status = 200;
        for (int i = 0; i < kModels; ++i) {
            catalogue.ids.push_back(ModelId(i));
            catalogue.names.push_back("Model " + std::to_string(i));
            catalogue.context_sizes[ModelId(i)] = 131072;
            if (i % 16 == 0 && record.models.size() < 300)
                SetModelPickerVisibility(record.models, ModelId(i), true);
        }
        std::sort(catalogue.ids.begin(), catalogue.ids.end());
        auto* dialog = new EndpointEditDialog(nullptr, "Edit AI provider", record, nullptr, theme, false, nullptr, "", 2);
        dialog->Show();
        dialog->ApplyFetchedModels(catalogue);
        vt_bench::Pump([dialog] { return dialog->ListedIds().size() >= static_cast<size_t>(kModels); }, 10000);
        return dialog;
    }();
    return editor;
}

void BM_ListRefillPerKeystroke(benchmark::State& state)
{
    EndpointEditDialog* editor = Editor();
    if (editor->ListedIds().size() < static_cast<size_t>(kModels)) {
        state.SkipWithError("the catalogue did not load");
        return;
    }
    const std::string typed = "model-12";
    size_t n = 0;
    for (auto _ : state) {
        editor->SearchField()->SetValue(typed.substr(0, 1 + n++ % typed.size()));
        editor->ModelList()->Update();
    }
    editor->SearchField()->SetValue(wxString());
}
BENCHMARK(BM_ListRefillPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_ListRefillPerTick(benchmark::State& state)
{
    EndpointEditDialog* editor = Editor();
    if (editor->ListedIds().size() < static_cast<size_t>(kModels)) {
        state.SkipWithError("the catalogue did not load");
        return;
    }
    VtModelCheckList* list = editor->ModelList();
    const std::string id = ModelId(4001);  // not in the picker at first
    for (auto _ : state) {
        const auto& ids = editor->ListedIds();
        const int row = static_cast<int>(std::find(ids.begin(), ids.end(), id) - ids.begin());
        list->Check(row, !list->IsChecked(row));
        wxCommandEvent tick(wxEVT_CHECKLISTBOX, list->GetId());
        tick.SetEventObject(list);
        tick.SetInt(row);
        list->GetEventHandler()->ProcessEvent(tick);
        list->Update();
    }
    state.counters["rows"] = static_cast<double>(editor->ListedIds().size());
}
BENCHMARK(BM_ListRefillPerTick)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return vt_bench::RunInWindowProcess(argc, argv, "vt-provider-list-bench-home", [&] {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        Editor()->Destroy();
        vt_bench::Pump([] { return false; }, 200);
    });
}
