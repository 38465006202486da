// Notes, reminders and tool-output variables on a warm page cache, under a temporary HOME.
// Goals: the 2,000th demotion of one tool and hint (2,000 such files already in the Vars folder)
// under 2 ms; a handle card for a 32 MiB body under 30 ms; the notes index over 1,000 notes files
// under 40 ms; ListPending and ClaimDue over 10,000 stored reminders under 10 ms each.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/base/json_write.h"
#include "app/base/path_text.h"
#include "bench/conversation_fixture.h"
#include "tools/memory/notes_index.h"
#include "tools/memory/reminder_store.h"
#include "tools/memory/var_store.h"

namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, because an output stream does not make them. A file
// already at the path is replaced, so set-up code that runs again leaves the same tree.
void Write(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Pads the number to at least four digits, so names sort in numeric order up to 9999: prefix
// "grep_", 7 and suffix "_report-md.txt" give "grep_0007_report-md.txt". The result is cut at 63
// characters.
std::string Numbered(const char* prefix, int n, const char* suffix)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s%04d%s", prefix, n, suffix);
    return buffer;
}

void BM_DemoteIntoAFullVarsFolder(benchmark::State& state)
{
    const std::string ws = vt_bench::Home().Dir() + "/ws-demote";
    // Takes numbers 1 to 1999, which leaves 2000 as the next one for the timed call.
    for (int i = 1; i <= 1999; ++i)
        Write(ws + "/Vars/" + Numbered("grep_", i, "_report-md.txt"), "x");
    const std::string body = vt_bench::Prose(13000, 1);
    for (auto _ : state) {
        const varstore::DemoteOutcome out = varstore::MaybeDemoteToolBody("grep", "/grep TODO docs/report.md", body, ws, {});
        state.PauseTiming();
        // The name proves that the numbering went past all the existing files. The new file is
        // then deleted off the clock, so every iteration starts from the same 1,999 files and gets
        // number 2000 again.
        if (out.relative_path != "Vars/grep_2000_report-md.txt")
            state.SkipWithError("unexpected file name");
        ::unlink(out.full_path.c_str());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DemoteIntoAFullVarsFolder)->Unit(benchmark::kMicrosecond);

// A 32 MiB body: log lines (no shape report), a Markdown document, a JSON array of objects.
void BM_HandleCardFor32MiB(benchmark::State& state)
{
    // The argument picks both the hint and the matching body: 0 is the log, 1 the Markdown, 2 the
    // JSON.
    const int kind = static_cast<int>(state.range(0));
    const char* hints[] = {"/shell cat build.log", "/read guide.md", "/read dump.json"};
    std::string body;
    body.reserve(32u << 20);
    // Whole lines are added until the size is reached, so the body ends just past 32 MiB and never
    // in the middle of a line.
    for (int i = 0; body.size() < (32u << 20); ++i) {
        if (kind == 0)
            body += "2026-08-07 09:30:00 INFO worker " + std::to_string(i) + " finished step with status ok\n";
        else if (kind == 1)
            body += (i % 500 == 0 ? "## Section " + std::to_string(i) + "\n" : "") + vt_bench::Prose(70, i) + "\n";
        else
            body += (i == 0 ? "[" : ",") + std::string("{\"id\": ") + std::to_string(i) +
                    ", \"name\": \"item \\\"quoted\\\"\", \"tags\": [\"a\", \"b\"]}\n";
    }
    // Closes the array opened at item 0, so that the body is complete JSON.
    if (kind == 2)
        body += "]\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(varstore::BuildHandleCard("Vars/x.txt", body, hints[kind], {}, false, false));
}
BENCHMARK(BM_HandleCardFor32MiB)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_NotesIndexOf1000Files(benchmark::State& state)
{
    // Called for its effect alone: the temporary home has to be in place before the notes root is
    // asked for.
    vt_bench::Home();
    const std::string notes = GetNotesRootDir();
    for (int i = 0; i < 1000; ++i) {
        // The first 400 files lie in the root itself, the rest in six folders of 100: file 400
        // goes to "topic-0004/", file 999 to "topic-0009/".
        const std::string folder = i < 400 ? "" : Numbered("topic-", i / 100, "/");
        // Odd files carry a front matter description and even ones only a heading, so the index
        // meets both forms.
        const std::string text = i % 2 ? "---\ndescription: Notes about subject " + std::to_string(i) + "\n---\n\n" +
                                             vt_bench::Prose(1500, i)
                                       : "# Subject " + std::to_string(i) + "\n\n" + vt_bench::Prose(1500, i);
        Write(vt_path::Join(notes, folder + Numbered("note-", i, ".md")), text);
    }
    // One build off the clock, so that the cost of a first call stays out of the figures.
    BuildNotesIndexBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildNotesIndexBlock());
}
BENCHMARK(BM_NotesIndexOf1000Files)->Unit(benchmark::kMillisecond);

// 10,000 stored reminders, all due and all already shown in this run: every claim looks at each.
vt_reminders::ReminderStore& TenThousandReminders()
{
    // Built once, at the first call, and shared by both reminder benchmarks; it is never deleted
    // and lives until the process ends.
    static vt_reminders::ReminderStore* store = [] {
        const std::string path = vt_bench::Home().Dir() + "/reminders-bench/REMINDERS.json";
        std::string text = "{\"version\": 1, \"reminders\": [";
        for (int i = 0; i < 10000; ++i) {
            text += (i ? "," : "") + std::string("{\"id\": \"rem_1786109400000_") + std::to_string(i + 1) +
                    "\", \"due_epoch\": " + std::to_string(1786109400 + i % 977) +
                    ", \"due_local\": \"Friday, August 07, 2026 at 09:30 AM\", \"message\": " +
                    vt_json::Quoted(vt_bench::Prose(150, i) + " call the office") + "}";
        }
        Write(path, text + "]}");
        // The clock is fixed at 1786200000. The latest due time is 1786109400 + 976 = 1786110376,
        // so every reminder is due whenever the benchmark runs.
        auto* made = new vt_reminders::ReminderStore(path, [] { return int64_t {1786200000}; });
        // Claims and releases until a claim comes back empty, so the timed claims find nothing new
        // to hand out.
        while (!made->ClaimDue(0).empty())
            made->ReleaseClaim();
        if (made->ListPending().chips != std::vector<std::string>{"10000 pending"})
            std::fprintf(stderr, "the reminder fixture did not load\n");
        return made;
    }();
    return *store;
}

void BM_ListPending10000(benchmark::State& state)
{
    // Fetched before the loop, so building the fixture is not timed.
    vt_reminders::ReminderStore& store = TenThousandReminders();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.ListPending());
}
BENCHMARK(BM_ListPending10000)->Unit(benchmark::kMillisecond);

void BM_ClaimDue10000(benchmark::State& state)
{
    vt_reminders::ReminderStore& store = TenThousandReminders();
    // Each claim comes back empty after the fixture's draining, so no release is needed between
    // iterations and all of them do the same work.
    for (auto _ : state)
        benchmark::DoNotOptimize(store.ClaimDue(0));
}
BENCHMARK(BM_ClaimDue10000)->Unit(benchmark::kMillisecond);

}  // namespace
