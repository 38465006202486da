// The system-prompt block of Skills, notes and the attached project on a warm page cache: 1,000
// Skills (200-byte descriptions), 1,000 notes in 20 subfolders and a project with 1,000 sources,
// 200 workflows and an 8 KB PROJECT.md, under a temporary HOME. Goals: the cached call under
// 10 us, the signature recomputation under 8 ms, the rebuild after Invalidate under 20 ms (it runs
// on the GUI thread before a request). The block's size is reported as the "block_bytes" counter
// (about 31 KB: the lists are capped, so it barely grows with 10,000 Skills and notes); with every
// list full it stays under 56 KB.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/base/path_text.h"
#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"
#include "projects/project_context_builder.h"
#include "projects/project_manager.h"
#include "tools/memory/notes_index.h"

namespace {

using vt_bench::WriteTree;

std::string Numbered(const char* prefix, int n)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s-%05d", prefix, n);
    return buffer;
}

// A user root of `skills` Skills and `notes` notes; the project is made once.
struct Fixture {
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    int skills = 0;
    int notes = 0;

    Fixture()
    {
        vt_bench::Home();
        ProjectInfo project;
        std::string error;
        ProjectManager::CreateProject("Bench", project, error);
        const std::string root = project.root_path;
        for (int i = 0; i < 1000; ++i)
            WriteTree(root + "/Sources/" + Numbered("source", i) + ".txt", "source text\n");
        for (int i = 0; i < 200; ++i)
            WriteTree(root + "/Workflows/" + Numbered("flow", i) + "/WORKFLOW.md", "# Flow\nSteps.\n");
        WriteTree(root + "/PROJECT.md", vt_bench::Prose(8192, 3));
        history->SetProject(project.id, project.name, root);
        Grow(1000, 1000);
        // A user root at rest: folder listings are reused only once a folder is 2 seconds old.
        std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    }

    void Grow(int toSkills, int toNotes)
    {
        const std::string description(200, 'd');
        for (; skills < toSkills; ++skills)
            WriteTree(vt_path::Join(ProjectManager::GetSkillsDir(), Numbered("skill", skills) + "/SKILL.md"),
                  "---\nname: " + Numbered("skill", skills) + "\ndescription: " + description + "\n---\n\nBody.\n");
        for (; notes < toNotes; ++notes)
            WriteTree(vt_path::Join(GetNotesRootDir(), Numbered("folder", notes % 20) + "/" + Numbered("note", notes) + ".md"),
                  "A note.\n");
    }
};

Fixture& Shared()
{
    static Fixture fixture;
    return fixture;
}

void BM_CachedBlock(benchmark::State& state)
{
    ProjectContextBuilder builder(*Shared().history, [] { return int64_t{0}; });
    std::string block = builder.BuildActiveProjectContextBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(block = builder.BuildActiveProjectContextBlock());
    state.counters["block_bytes"] = static_cast<double>(block.size());
}
BENCHMARK(BM_CachedBlock)->Unit(benchmark::kMicrosecond);

// Every call is 2 seconds after the last: the signature is computed again (nothing changed).
void BM_SignatureRecomputation(benchmark::State& state)
{
    int64_t now = 0;
    ProjectContextBuilder builder(*Shared().history, [&now] { return now; });
    builder.BuildActiveProjectContextBlock();
    for (auto _ : state) {
        now += 2'000'000'000;
        benchmark::DoNotOptimize(builder.BuildCacheSignature());
    }
}
BENCHMARK(BM_SignatureRecomputation)->Unit(benchmark::kMillisecond);

// Lists and builds everything on every iteration.
void RebuildEachTime(benchmark::State& state)
{
    ProjectContextBuilder builder(*Shared().history, [] { return int64_t{0}; });
    std::string block;
    for (auto _ : state) {
        builder.Invalidate();
        benchmark::DoNotOptimize(block = builder.BuildActiveProjectContextBlock());
    }
    state.counters["block_bytes"] = static_cast<double>(block.size());
}

void BM_RebuildAfterInvalidate(benchmark::State& state)
{
    RebuildEachTime(state);
}
BENCHMARK(BM_RebuildAfterInvalidate)->Unit(benchmark::kMillisecond);

// The size with 10,000 Skills and 10,000 notes in the same subfolders (runs last: it grows the
// fixture).
void BM_BlockSizeWithTenThousand(benchmark::State& state)
{
    Shared().Grow(10000, 10000);
    RebuildEachTime(state);
}
BENCHMARK(BM_BlockSizeWithTenThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every list of the block full: the 30 listed Skills with 500-byte descriptions (the longest
// read), 30 workflow scripts, notes in the folder root past the root budget, besides the 1,000
// sources, 200 workflows and the 8 KB PROJECT.md. The block must stay under 56 KB (runs last).
void BM_BlockSizeWithEveryListFull(benchmark::State& state)
{
    Fixture& f = Shared();
    const std::string description(500, 'w');
    for (int i = 0; i < 31; ++i)
        WriteTree(vt_path::Join(ProjectManager::GetSkillsDir(), Numbered("skill", i) + "/SKILL.md"),
                  "---\nname: " + Numbered("skill", i) + "\ndescription: " + description + "\n---\n\nBody.\n");
    for (int i = 0; i < 40; ++i) {
        WriteTree(f.history->Settings().project_root + "/Workflows/" + Numbered("flow", i) + "/" +
                      Numbered("helper", i) + ".py",
                  "print(1)\n");
        WriteTree(vt_path::Join(GetNotesRootDir(), Numbered("root-note", i) + ".md"),
                  "---\ndescription: " + std::string(300, 'n') + "\n---\n");
    }
    RebuildEachTime(state);
    constexpr size_t kLimit = 56 * 1024;
    ProjectContextBuilder builder(*f.history, [] { return int64_t{0}; });
    if (builder.BuildActiveProjectContextBlock().size() >= kLimit)
        state.SkipWithError("the block is 56 KB or more");
}
BENCHMARK(BM_BlockSizeWithEveryListFull)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
