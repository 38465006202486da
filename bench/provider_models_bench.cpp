// The provider editor's model list at catalogue scale: the check-list rows and note rebuilt per
// search keystroke and per tick over 5,000 models (300 in the picker) as the editor does it
// (its kept answer checked for changes, then the rows built), the model text's round trip, and
// the parse of a 4 MiB "data" reply.
#include <benchmark/benchmark.h>

#include "dialogs/providers/model_checklist.h"
#include "dialogs/providers/model_list_fetch.h"
#include "dialogs/providers/model_list_text.h"

namespace {

struct Catalogue {
    std::vector<EndpointStore::Model> models;
    ChecklistInput input;
    FetchedRows rows;
    Catalogue()
    {
        for (int i = 0; i < 5000; ++i) {
            const std::string id = "vendor" + std::to_string(i % 40) + "/model-" + std::to_string(i) + "-instruct";
            input.fetched_ids.push_back(id);
            input.fetched_names[id] = "Model " + std::to_string(i);
            input.fetched_sizes[id] = 131072;
            if (i % 16 == 0 && models.size() < 300)
                SetModelPickerVisibility(models, id, true);
        }
        input.models = &models;
    }
    // One refresh of the editor's list.
    Checklist Build()
    {
        rows.Update(input.fetched_ids, input.fetched_names, input.fetched_sizes);
        ChecklistInput in;
        in.models = &models;
        in.fetched = &rows;
        in.search = input.search;
        return BuildModelChecklist(in);
    }
};

void BM_ChecklistPerKeystroke(benchmark::State& state)
{
    Catalogue c;
    const std::string typed = "model-12";
    size_t n = 0;
    for (auto _ : state) {
        c.input.search = typed.substr(0, 1 + n++ % typed.size());
        benchmark::DoNotOptimize(c.Build());
    }
}
BENCHMARK(BM_ChecklistPerKeystroke)->Unit(benchmark::kMillisecond);

void BM_ChecklistPerTick(benchmark::State& state)
{
    Catalogue c;
    size_t n = 0;
    for (auto _ : state) {
        const std::string& id = c.input.fetched_ids[(n++ * 7) % c.input.fetched_ids.size()];
        SetModelPickerVisibility(c.models, id, n % 2 == 0);
        benchmark::DoNotOptimize(c.Build());
    }
}
BENCHMARK(BM_ChecklistPerTick)->Unit(benchmark::kMillisecond);

void BM_ModelTextRoundTrip(benchmark::State& state)
{
    // The picker's 300 models, and the whole catalogue of 5,000 as the worst case.
    Catalogue c;
    std::vector<EndpointStore::Model> all;
    for (const std::string& id : c.input.fetched_ids) {
        if (all.size() == static_cast<size_t>(state.range(0)))
            break;
        SetModelPickerVisibility(all, id, true);
        all.back().display_name = c.input.fetched_names[id];
        all.back().no_tools = all.size() % 2 == 0;
    }
    for (auto _ : state) {
        std::vector<EndpointStore::Model> models = all;
        MergePickerModels(models, ParseModelsText(ModelsToText(all)));
        benchmark::DoNotOptimize(models);
    }
}
BENCHMARK(BM_ModelTextRoundTrip)->Arg(300)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_ParseFourMebibyteDataReply(benchmark::State& state)
{
    std::string body = R"({"object":"list","data":[)";
    for (int i = 0; body.size() < 4 * 1024 * 1024 - 200; ++i) {
        if (i)
            body += ",";
        body += R"({"id":"vendor/model-)" + std::to_string(i) +
                R"(","object":"model","owned_by":"someone","context_length":131072,"meta":{"n_ctx":8192}})";
    }
    body += "]}";
    for (auto _ : state) {
        FetchModelsResult r;
        ParseModelListBody(body, false, r);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseFourMebibyteDataReply)->Unit(benchmark::kMillisecond);

}  // namespace
