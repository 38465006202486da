// The shell tool's capture and the grep engine under load.
// - Grep beside ripgrep (one thread, the same files): a generated tree of 3,000 text files,
//   200 MB, the literal on about 100 lines, warm cache, with 0 and 2 context lines. Goal: at
//   most 3x ripgrep. The ripgrep rows are skipped when `rg` is missing; scripts/bench-shell-grep.sh
//   installs Debian's ripgrep and runs this program.
// - Capture: 25 to 200 MB of 100-byte lines through the runner and the live-line reporter (100 MB
//   under 1 s, time per MB flat, resident growth under 32 MiB); post-processing two capped 4 MiB
//   streams (under 60 ms); a 2,000-file workspace snapshot (under 10 ms). The lines come from one
//   small process (dd over a prepared file). Each row shows its time per MB both raw and with the
//   fixed cost of one run taken off: zsh and dd starting, dd's first copy into its fresh 1 MB
//   buffer, the workspace scans (the same command sending one block to /dev/null). Rows past the
//   cap also show it per MB beyond a 5 MB run, which saves the same capped stream as they do.
//   The 0 MB row is a run that copies nothing at all.
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "app/base/vt_process.h"
#include "bench/conversation_fixture.h"
#include "tools/files/tool_grep.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/workspace_delta.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLiteral = "qZrare_literal_7";

// The grep tree, built once per machine under the temporary folder and reused.
const std::string& GrepTree()
{
    static const std::string root = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorell-grep-bench-tree";
        if (fs::exists(dir + "/complete"))
            return dir;
        fs::remove_all(dir);
        std::string line(99, 'a');
        line += '\n';
        const int files = 3000;
        const size_t per_file = 200u * 1000 * 1000 / files;
        int literal_lines = 0;
        for (int f = 0; f < files; ++f) {
            const std::string folder = dir + "/d" + std::to_string(f % 30) + "/e" + std::to_string(f % 7);
            fs::create_directories(folder);
            std::string content;
            content.reserve(per_file + 100);
            size_t n = 0;
            while (content.size() < per_file) {
                std::string l = line;
                for (size_t k = 0; k < 90; k += 9)
                    l[k] = static_cast<char>('a' + (n * 7 + k + f) % 26);
                if (n == 333 && f % 30 == 0 && literal_lines < 100) {
                    l.replace(20, std::strlen(kLiteral), kLiteral);
                    ++literal_lines;
                }
                content += l;
                ++n;
            }
            std::ofstream(folder + "/f" + std::to_string(f) + ".txt", std::ios::binary) << content;
        }
        std::ofstream(dir + "/complete") << "ok";
        return dir;
    }();
    return root;
}

void BM_GrepTree(benchmark::State& state)
{
    const std::string& root = GrepTree();
    ToolContext ctx;
    ctx.context_tokens = 200000;
    ctx.timeout_ms = 0;
    const int context = static_cast<int>(state.range(0));
    RunGrepSearch(kLiteral, root, "", ctx, context, std::make_shared<std::atomic<bool>>(false));  // warm
    for (auto _ : state) {
        GrepResult r = RunGrepSearch(kLiteral, root, "", ctx, context, std::make_shared<std::atomic<bool>>(false));
        benchmark::DoNotOptimize(r);
        if (r.chips.empty() || r.chips[0] != "100 matches")
            state.SkipWithError(("unexpected " + (r.chips.empty() ? std::string() : r.chips[0])).c_str());
    }
}
BENCHMARK(BM_GrepTree)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepTree(benchmark::State& state)
{
    const std::string rg = vt_process::FindExecutable("rg");
    if (rg.empty()) {
        state.SkipWithError("rg is not installed (scripts/bench-shell-grep.sh installs it)");
        return;
    }
    const std::string& root = GrepTree();
    vt_process::Options o;
    o.argv = {rg, "-F", "--no-ignore", "-j1", "-n"};
    if (state.range(0) > 0) {
        o.argv.push_back("-C");
        o.argv.push_back(std::to_string(state.range(0)));
    }
    o.argv.push_back(kLiteral);
    o.argv.push_back(root);
    vt_process::Run(o);  // warm
    for (auto _ : state) {
        vt_process::Result r = vt_process::Run(o);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_RipgrepTree)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

long ResidentKb()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        long value = 0;
        if (key == "VmRSS:" && in >> value)
            return value;
    }
    return 0;
}

// 200 MB of 100-byte lines, written once per machine under the temporary folder and reused.
const std::string& CaptureLines()
{
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string file = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorell-capture-lines.txt";
        const uintmax_t size = 200u * 1000 * 1000;
        std::error_code ec;
        if (fs::file_size(file, ec) == size)
            return file;
        std::string line(99, 'x');
        line += '\n';
        std::string block;
        for (int i = 0; i < 10000; ++i)
            block += line;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        for (uintmax_t written = 0; written < size; written += block.size())
            out << block;
        return file;
    }();
    return path;
}

struct CaptureRun {
    ShellRunRequest request;
    long posts = 0;
    bool saves;           // every MB is 10,000 lines: past the inline limits, so it is saved
    bool faulty = false;  // a run saved other than expected
    LiveLineReporter live;

    CaptureRun(const std::string& cwd, long mb)
        : saves(mb > 0),
          live([] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
               [this](const std::string&) { ++posts; })
    {
        // Whole 1,000,000-byte blocks, so every block ends on a line end.
        request.command = "dd if='" + CaptureLines() + "' bs=1000000 count=" + std::to_string(mb) +
                          " iflag=fullblock status=none";
        request.cwd = cwd;
        request.cancel = std::make_shared<std::atomic<bool>>(false);
        request.on_output = [this](const char* d, size_t n) { live.Feed(d, n); };
    }

    // Seconds for one run; the output it saved is removed afterwards, outside the time.
    double Once()
    {
        CmdResult result;
        const auto start = std::chrono::steady_clock::now();
        RunOnePosix(request, result);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The saved output goes to the shared lanes folder, not beside the working folder:
        // removing the files it names keeps every run saving under the same free name.
        for (const PresentedFile& f : result.presented_files)
            fs::remove(f.disk_path);
        if (result.presented_files.size() != (saves ? 1u : 0u))
            faulty = true;
        return seconds;
    }
};

// The median of eleven runs, in seconds: a few milliseconds of noise in a fixed cost would move
// the 25 MB row's time per MB by a tenth.
double FixedCost(CaptureRun& run)
{
    std::vector<double> times;
    for (int i = 0; i < 11; ++i)
        times.push_back(run.Once());
    std::sort(times.begin(), times.end());
    return times[5];
}

// Runs just past the capture cap: every larger run saves the same capped stream.
constexpr long kPastCapMb = 5;

// N MB of 100-byte lines through zsh, the capture and the live-line reporter.
void BM_ShellCapture(benchmark::State& state)
{
    const long mb = state.range(0);
    const std::string cwd = vt_bench::Home().Dir() + "/capture";
    fs::create_directories(cwd);
    // The fixed cost of a run: the same command sending one block nowhere, median of eleven. dd
    // touches its buffer only once it copies, and that first touch of a fresh 1 MB (about 250
    // page faults) is a cost of the producer's start, not of any MB captured.
    CaptureRun empty(cwd, 1);
    empty.request.command += " of=/dev/null";
    empty.saves = false;
    const double start_cost = FixedCost(empty);
    // The fixed cost of a capped run on top: the capped 4 MiB kept, folded, saved and previewed.
    CaptureRun capped(cwd, kPastCapMb);
    const double capped_cost = mb > kPastCapMb ? FixedCost(capped) : 0;

    CaptureRun run(cwd, mb);
    const long rss0 = ResidentKb();
    long growth = 0;
    double seconds = 0;
    for (auto _ : state) {
        const double once = run.Once();
        state.SetIterationTime(once);
        seconds += once;
        growth = std::max(growth, ResidentKb() - rss0);
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["start_ms"] = start_cost * 1000;
    if (mb > 0) {
        state.counters["ms_per_MB"] = per_run * 1000 / static_cast<double>(mb);
        state.counters["ms_per_MB_after_start"] = (per_run - start_cost) * 1000 / static_cast<double>(mb);
    }
    if (mb > kPastCapMb) {
        state.counters["capped_run_ms"] = capped_cost * 1000;
        state.counters["ms_per_MB_past_cap"] = (per_run - capped_cost) * 1000 / static_cast<double>(mb - kPastCapMb);
    }
    state.counters["rss_growth_KiB"] = static_cast<double>(growth);
    state.counters["live_posts"] = static_cast<double>(run.posts);
    if (run.faulty || empty.faulty || capped.faulty)
        state.SkipWithError("a run did not save its output as expected");
}
BENCHMARK(BM_ShellCapture)->Arg(0)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->UseManualTime();

// Steps after the run for two capped 4 MiB streams: folding, notes, announced lines, saving.
void BM_PostProcessCappedStreams(benchmark::State& state)
{
    const std::string cwd = vt_bench::Home().Dir() + "/post";
    fs::create_directories(cwd);
    std::string stream;
    while (stream.size() < kShellCaptureCap)
        stream += "progress 42% of the build, step " + std::to_string(stream.size()) + "\n";
    stream.resize(kShellCaptureCap);
    ShellRunRequest request;
    request.command = "make all";
    request.cwd = cwd;
    for (auto _ : state) {
        state.PauseTiming();
        vt_process::Result run;
        run.started = true;
        run.exitCode = 0;
        run.truncated = true;
        run.out = stream;
        run.err = stream;
        CmdResult result;
        state.ResumeTiming();
        FinishCapturedOutput(request, std::move(run), result);
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        for (const PresentedFile& f : result.presented_files)
            fs::remove(f.disk_path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PostProcessCappedStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkspaceSnapshot2000(benchmark::State& state)
{
    const std::string root = vt_bench::Home().Dir() + "/snap";
    for (int d = 0; d < 20; ++d) {
        fs::create_directories(root + "/d" + std::to_string(d));
        for (int f = 0; f < 100; ++f)
            std::ofstream(root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt") << "x";
    }
    for (auto _ : state) {
        workspace_delta::Snapshot s = workspace_delta::Take(root);
        benchmark::DoNotOptimize(s);
        if (s.files.size() != 2000)
            state.SkipWithError("expected 2000 files");
    }
}
BENCHMARK(BM_WorkspaceSnapshot2000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
