// One-shot Python runs: a script flooding standard output keeps the program's memory flat and its
// saved output capped, the work after the child ends stays small, and the created-file snapshots
// of a large chat folder stay cheap. Runs under a private HOME with Debian's python3.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/conversation_fixture.h"
#include "tools/python/created_files.h"
#include "tools/python/python_env.h"
#include "tools/python/python_worker.h"
#include "tools/python/run_output.h"
#include "tools/shell_web/progress_fold.h"

namespace {

// Highest resident size in kB, or 0 when the line can't be read. Writing 5 to clear_refs first
// lowers the kernel's mark to the present size, so a call with true gives a baseline and a later
// one with false, less that, the growth in between.
long PeakResidentKb(bool reset)
{
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Makes the parent folders and replaces a file that is already there.
void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the path without creating it. The benchmarks here share this one chat, so files left
// behind by one would be seen by the next.
std::string ChatFolder()
{
    return vt_bench::Home().Dir() + "/Vantorell/chats/2026-01-02_bench_1a2b3c4d";
}

// 256 MiB of 40-byte lines on standard output: memory, the saved file and the cap note.
void BM_FloodingScript(benchmark::State& state)
{
    vt_python::SetRuntimeCandidatesForTesting({"/usr"});
    const std::string chat = ChatFolder();
    // A block is 26,214 lines of 40 bytes, 1,048,560 bytes; 256 of them fall 4,096 bytes short of
    // 256 MiB.
    WriteFile(chat + "/Scripts/flood.py",
              "import sys\nblock = ('x' * 39 + '\\n') * 26214\nfor _ in range(256):\n    sys.stdout.write(block)\n");
    std::filesystem::create_directories(chat + "/Workspace");
    for (auto _ : state) {
        const long before = PeakResidentKb(true);
        PythonJob job;
        job.kind = "python_run_script";
        job.input = "flood.py";
        job.cwd = chat + "/Workspace";
        job.timeout_ms = 120000;
        job.cancel_flag = std::make_shared<std::atomic<bool>>(false);
        job.busy_flag = std::make_shared<std::atomic<bool>>(true);
        // The job is moved into the worker and must not be used afterwards.
        PythonWorkerThread worker(std::move(job));
        PythonRunResult result("python_run_script");
        // Called directly on this thread, so the result is filled before the output rule is
        // applied to it.
        worker.RunOne(result);
        ApplyOversizedOutputRule(result, chat + "/Workspace");
        const long after = PeakResidentKb(false);
        state.counters["peak_growth_MiB"] = (after - before) / 1024.0;
        state.counters["truncated"] = result.truncated;
        // Without a saved file the size and cap note counters are not set at all.
        if (!result.artifacts.empty()) {
            const std::string saved = result.artifacts[0].disk_path;
            state.counters["saved_MiB"] = std::filesystem::file_size(saved) / 1048576.0;
            std::ifstream in(saved, std::ios::binary);
            // The note is looked for in the last 100 bytes. In a shorter file the seek fails, the
            // buffer keeps its zeros and the counter is 0.
            in.seekg(-100, std::ios::end);
            std::string tail(100, '\0');
            in.read(tail.data(), 100);
            state.counters["cap_note"] = tail.find("capture cap reached") != std::string::npos;
            std::filesystem::remove(saved);
        }
    }
}
BENCHMARK(BM_FloodingScript)->Iterations(1)->Unit(benchmark::kMillisecond);

// What follows the child on a capped 4 MiB capture: UTF-8 check, folds, save and preview.
void BM_WorkAfterTheChild(benchmark::State& state)
{
    const std::string chat = ChatFolder();
    std::string captured;
    // Whole lines up to the cap: 104,857 of them make 4,194,280 bytes, 24 short of it.
    while (captured.size() + 40 <= 4194304)
        captured += std::string(39, 'x') + "\n";
    for (auto _ : state) {
        PythonRunResult result("python_run_script");
        result.command = "python_run_script flood.py";
        // No child ran, so the mark of a capped capture is set by hand.
        result.truncated = true;
        result.stdout_text = NormalizeProcessOutputUtf8(captured);
        vt_progressfold::CollapseCarriageReturns(result.stdout_text);
        vt_progressfold::CollapseCarriageReturns(result.stderr_text);
        ApplyOversizedOutputRule(result, chat + "/Workspace");
        state.PauseTiming();
        // Each pass saves a file, removed untimed so they don't pile up; at() throws if the rule
        // saved none.
        std::filesystem::remove(result.artifacts.at(0).disk_path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WorkAfterTheChild)->Unit(benchmark::kMillisecond);

// A chat folder of 10,000 files over its Workspace, lanes and 200 subfolders.
const std::string& BigChat()
{
    // Built once, on the first call. Both callers ask for it before their loops, so making the
    // files is not timed. Folder 7 goes to lane 7 % 5 = 2, Spreadsheets/sub7; each lane gets 40
    // folders of 50 files.
    static const std::string chat = [] {
        const std::string c = ChatFolder();
        const char* lanes[] = {"Workspace", "Documents", "Spreadsheets", "PDFs", "Word"};
        int n = 0;
        for (int folder = 0; folder < 200; ++folder) {
            const std::string dir = c + "/" + lanes[folder % 5] + "/sub" + std::to_string(folder);
            std::filesystem::create_directories(dir);
            for (int i = 0; i < 50; ++i, ++n)
                std::ofstream(dir + "/file" + std::to_string(i) + ".txt") << "x\n";
        }
        return c;
    }();
    return chat;
}

void BM_SnapshotOfALargeChat(benchmark::State& state)
{
    const std::string workspace = BigChat() + "/Workspace";
    SnapshotPythonRunArtifactFiles(workspace, "");  // warm
    size_t files = 0;
    for (auto _ : state)
        files = SnapshotPythonRunArtifactFiles(workspace, "").size();
    state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(BM_SnapshotOfALargeChat)->Unit(benchmark::kMillisecond);

// Times the two walks around a run, the snapshot before it and the search for new files after it;
// writing and removing those files is paused out.
void BM_CreatedFilesOfARun(benchmark::State& state)
{
    const std::string workspace = BigChat() + "/Workspace";
    for (auto _ : state) {
        const PythonRunSnapshot before = SnapshotPythonRunArtifactFiles(workspace, "");
        state.PauseTiming();
        for (int i = 0; i < 15; ++i)
            std::ofstream(workspace + "/new" + std::to_string(i) + ".md") << "# new\n";
        state.ResumeTiming();
        PythonRunResult result("python_run_script");
        result.exit_code = 0;
        AttachNewFilesUnderVantorell(result, before, workspace, "");
        state.PauseTiming();
        // Fifteen files are new but twelve cards are expected, so this also checks that the number
        // of cards is limited.
        if (result.artifacts.size() != 12)
            state.SkipWithError("expected 12 cards");
        // Left in place, these files would be in the next pass's first snapshot and no longer
        // count as new.
        for (int i = 0; i < 15; ++i)
            std::filesystem::remove(workspace + "/new" + std::to_string(i) + ".md");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CreatedFilesOfARun)->Unit(benchmark::kMillisecond);

}  // namespace
