// The shell tool's capture and the grep engine under load.
// - Grep beside ripgrep in the same run (one thread, the same files, warm cache): two generated
//   trees of 200 MB, 3,000 files of 66 KB and 30 files of 6.7 MB, the literal on 100 lines, with
//   0 and 2 context lines. Each row times seven alternating runs of each and reports the medians
//   ("grep_ms", "rg_ms"), their ratio (goal: at most 1.5), whether both found the same matching
//   lines ("same_output") and the machine's load average when the row ran. Without `rg` the
//   ratio is left out and the row says so; scripts/bench-shell-grep.sh installs Debian's ripgrep
//   and runs this program.
// - Grep beside ripgrep on real trees: the llama.cpp source the set-up keeps (or this project's
//   own source when it is missing), this project's build folder and 4,000 tiny files, with a
//   literal that matches a few lines, one found in most headers and one that matches none, warm
//   and with the page cache dropped (root only). Reports the medians of wall and CPU time of each and their ratios (goal:
//   at most 1.3), and whether both found the same lines; ripgrep is given the grep tool's walk
//   (no hidden or pruned folders, the same size limit).
// - Capture: 25 to 200 MB of 100-byte lines through the runner and the live-line reporter (100 MB
//   under 1 s, time per MB flat, resident growth under 32 MiB); post-processing two capped 4 MiB
//   streams (under 60 ms); a 2,000-file workspace snapshot (under 10 ms). The lines come from one
//   small process (dd over a prepared file). Each row shows its time per MB both raw and with the
//   fixed cost of one run taken off: zsh and dd starting, dd's first copy into its fresh 1 MB
//   buffer, the workspace scans (the same command sending one block to /dev/null). Rows past the
//   cap also show it per MB beyond a 5 MB run, which saves the same capped stream as they do.
//   The 0 MB row is a run that copies nothing at all.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "app/base/vt_process.h"
#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "tools/files/tool_grep.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/workspace_delta.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLiteral = "qZrare_literal_7";

// A grep tree of about 200 MB in `files` files, built once per machine under the temporary
// folder and reused.
std::string GrepTree(int files)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorell-grep-bench-tree-" +
                            std::to_string(files);
    if (fs::exists(dir + "/complete"))
        return dir;
    fs::remove_all(dir);
    std::string line(99, 'a');
    line += '\n';
    const size_t per_file = 200u * 1000 * 1000 / static_cast<size_t>(files);
    // The literal on 100 lines: in every `every`-th file, on up to `quota` lines each.
    const int every = std::max(1, files / 100);
    const size_t quota = static_cast<size_t>((100 + files / every - 1) / (files / every));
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
            if (f % every == 0 && n % 333 == 332 && n / 333 < quota && literal_lines < 100) {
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
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    double load = 0;
    in >> load;
    return load;
}

// The number that starts the first of `lines` ending in `tail` ("3940 files searched"), or -1.
double CountBefore(const std::vector<std::string>& lines, std::string_view tail)
{
    for (const std::string& line : lines)
        if (line.ends_with(tail))
            return std::atof(line.c_str());
    return -1;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// "path:line" of every matching line, sorted: from the tool's report ("path:N: text") or from
// ripgrep's output ("root/path:N:text"); context lines ("path-N-") and "--" are left out.
std::vector<std::string> MatchKeys(const std::string& text, const std::string& root)
{
    std::vector<std::string> keys;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string_view l(text.data() + at, end - at);
        at = end + 1;
        if (!root.empty() && l.starts_with(root + "/"))
            l.remove_prefix(root.size() + 1);
        const size_t colon = l.find(':');
        if (colon == std::string_view::npos)
            continue;
        const size_t second = l.find(':', colon + 1);
        if (second == std::string_view::npos || second == colon + 1)
            continue;
        const std::string_view number = l.substr(colon + 1, second - colon - 1);
        if (number.find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        keys.emplace_back(l.substr(0, second));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The grep tool and `rg -F -j1` on the same tree, alternating, seven runs each.
void BM_GrepBesideRipgrep(benchmark::State& state)
{
    const std::string root = GrepTree(static_cast<int>(state.range(0)));
    const int context = static_cast<int>(state.range(1));
    ToolContext ctx;
    ctx.context_tokens = 200000;
    ctx.timeout_ms = 0;
    auto search = [&] {
        return RunGrepSearch(kLiteral, root, "", ctx, context, std::make_shared<std::atomic<bool>>(false));
    };
    const std::string rg = vt_process::FindExecutable("rg");
    vt_process::Options o;
    o.argv = {rg, "-F", "--no-ignore", "-j1", "-n"};
    if (context > 0) {
        o.argv.push_back("-C");
        o.argv.push_back(std::to_string(context));
    }
    o.argv.push_back(kLiteral);
    o.argv.push_back(root);

    GrepResult ours = search();  // warm
    vt_process::Result theirs;
    if (!rg.empty())
        theirs = vt_process::Run(o);
    std::vector<double> grep_ms, rg_ms;
    const double load = LoadAverage();
    for (auto _ : state) {
        for (int rep = 0; rep < 7; ++rep) {
            auto start = std::chrono::steady_clock::now();
            ours = search();
            grep_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            if (rg.empty())
                continue;
            start = std::chrono::steady_clock::now();
            theirs = vt_process::Run(o);
            rg_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    }
    if (ours.chips.empty() || ours.chips[0] != "100 matches")
        state.SkipWithError(("unexpected " + (ours.chips.empty() ? std::string() : ours.chips[0])).c_str());
    state.counters["grep_ms"] = Median(grep_ms);
    state.counters["load"] = load;
    if (rg.empty()) {
        state.SetLabel("rg is not installed: no ratio (scripts/bench-shell-grep.sh installs it)");
        return;
    }
    state.counters["rg_ms"] = Median(rg_ms);
    state.counters["ratio"] = Median(grep_ms) / std::max(Median(rg_ms), 1e-6);
    state.counters["same_output"] = MatchKeys(ours.body, "") == MatchKeys(theirs.out, root) ? 1 : 0;
}
BENCHMARK(BM_GrepBesideRipgrep)
    ->Args({3000, 0})
    ->Args({3000, 2})
    ->Args({30, 0})
    ->Args({30, 2})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The real trees: the llama.cpp source the set-up keeps (when it is there), else this project's
// own source, and this project's build folder.
std::string RealTree(int which)
{
    if (which == 0)
        return vt_bench::RealTreeRoot();  // found through the account's home, not the bench's own
    if (which == 1)
        return VT_BENCH_BUILD_DIR;
    // 4,000 tiny files of two lines in 40 folders, the literal in every tenth, made once per machine.
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/vantorell-grep-bench-tiny2";
    if (!fs::exists(dir + "/complete")) {
        fs::remove_all(dir);
        for (int f = 0; f < 4000; ++f) {
            const std::string folder = dir + "/d" + std::to_string(f % 40);
            fs::create_directories(folder);
            std::ofstream(folder + "/f" + std::to_string(f) + ".txt", std::ios::binary)
                << "line one of file " << f << "\n" << (f % 10 == 0 ? "GetBuffer() is called here\n" : "nothing here\n");
        }
        std::ofstream(dir + "/complete") << "ok";
    }
    return dir;
}

// ripgrep's arguments for the files the grep tool searches: hidden files but no hidden folder,
// none of the folders it prunes, no file over its 10 MiB limit.
std::vector<std::string> RipgrepArgs(const std::string& rg, const std::string& literal, const std::string& root)
{
    std::vector<std::string> argv = {rg, "-F", "--no-ignore", "-j1", "-n", "--hidden", "--max-filesize", "10M",
                                     "--iglob", "!.*/"};
    for (const char* name : {"node_modules", "x64", "x86", "Win32", "Debug", "Release", "bin", "obj", "vcpkg_installed",
                             "target", "build", "cmake-build-debug", "cmake-build-release", "dist", "out", "__pycache__"}) {
        argv.push_back("--iglob");
        argv.push_back(std::string("!") + name + "/");
    }
    argv.push_back(literal);
    argv.push_back(root);
    return argv;
}

double CpuSeconds(int who)
{
    rusage u {};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Empties the page cache (root only); false when the machine does not allow it.
bool DropPageCache()
{
    sync();
    std::ofstream drop("/proc/sys/vm/drop_caches");
    drop << "3\n";
    drop.flush();
    return static_cast<bool>(drop);
}

// The grep tool beside `rg -F -j1` on a real tree (0: source, 1: build folder; 2: 4,000 tiny
// generated files), with a literal that matches a few lines (0), none (1) or one line in most
// headers ("#pragma once", 2: a few hundred lines in as many files, under the tool's match cap so
// that both sides read the whole tree), warm (0) or after the page cache was dropped (1).
// Reports the medians of the wall time and of the CPU time of each, their ratios, and whether
// both found the same lines.
void BM_GrepRealTree(benchmark::State& state)
{
    const std::string root = RealTree(static_cast<int>(state.range(0)));
    // Built at run time, so that no file of the trees holds the literal that must not match.
    const bool llama = root.find("/llama-server-") != std::string::npos;
    const std::string literal = state.range(1) == 1 ? std::string("qZ") + std::to_string(7 * 6) + "never_seen"
                                : state.range(1) == 2 ? "#pragma once"
                                : llama             ? "n_threads_batch"
                                                    : "GetBuffer()";
    const bool cold = state.range(2) == 1;
    const std::string rg = vt_process::FindExecutable("rg");
    ToolContext ctx;
    ctx.context_tokens = 200000;
    ctx.timeout_ms = 0;
    auto search = [&] {
        return RunGrepSearch(literal, root, "", ctx, 0, std::make_shared<std::atomic<bool>>(false));
    };
    vt_process::Options o;
    o.argv = RipgrepArgs(rg, literal, root);
    vt_process::Options version;
    version.argv = {rg, "--version"};
    GrepResult ours = search();
    vt_process::Result theirs;
    if (!rg.empty())
        theirs = vt_process::Run(o);
    if (cold && !DropPageCache()) {
        state.SkipWithError("the page cache cannot be dropped here (needs root)");
        return;
    }
    std::vector<double> grep_ms, rg_ms, grep_cpu, rg_cpu;
    const double load = LoadAverage();
    const int rounds = cold ? 3 : 7;
    for (auto _ : state) {
        for (int rep = 0; rep < rounds; ++rep) {
            if (cold)
                DropPageCache();
            double cpu = CpuSeconds(RUSAGE_SELF);
            auto start = std::chrono::steady_clock::now();
            ours = search();
            grep_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            grep_cpu.push_back((CpuSeconds(RUSAGE_SELF) - cpu) * 1000);
            if (rg.empty())
                continue;
            if (cold) {
                DropPageCache();
                vt_process::Run(version);  // ripgrep's own program is read back first
            }
            cpu = CpuSeconds(RUSAGE_CHILDREN);
            start = std::chrono::steady_clock::now();
            theirs = vt_process::Run(o);
            rg_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            rg_cpu.push_back((CpuSeconds(RUSAGE_CHILDREN) - cpu) * 1000);
        }
    }
    state.counters["grep_ms"] = Median(grep_ms);
    state.counters["grep_cpu_ms"] = Median(grep_cpu);
    state.counters["load"] = load;
    state.SetLabel(root);
    if (rg.empty())
        return;  // no ratio without ripgrep (scripts/setup.sh installs it)
    state.counters["rg_ms"] = Median(rg_ms);
    state.counters["rg_cpu_ms"] = Median(rg_cpu);
    state.counters["ratio"] = Median(grep_ms) / std::max(Median(rg_ms), 1e-6);
    state.counters["cpu_ratio"] = Median(grep_cpu) / std::max(Median(rg_cpu), 1e-6);
    state.counters["matches"] = static_cast<double>(MatchKeys(ours.body, "").size());
    state.counters["same_output"] = MatchKeys(ours.body, "") == MatchKeys(theirs.out, root) ? 1 : 0;
    // The files each side opened: the tool's "N files searched" and "N skipped" (binary, too large
    // or unreadable), ripgrep's own count (--stats), which takes in the binary files it gave up on.
    state.counters["grep_files"] =
        CountBefore(ours.chips, " files searched") + std::max(0.0, CountBefore(ours.chips, " skipped"));
    o.argv.insert(o.argv.end() - 2, "--stats");
    const vt_process::Result stats = vt_process::Run(o);
    state.counters["rg_files"] = CountBefore(Lines(stats.out), " files searched");
}
BENCHMARK(BM_GrepRealTree)
    ->ArgNames({"tree", "literal", "cold"})
    ->Args({0, 0, 0})
    ->Args({0, 1, 0})
    ->Args({0, 2, 0})
    ->Args({1, 0, 0})
    ->Args({1, 1, 0})
    ->Args({2, 0, 0})
    ->Args({0, 0, 1})
    ->Args({0, 1, 1})
    ->Args({0, 2, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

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

// The floor of a snapshot: the same walk's listings and status calls to the same cap, nothing
// kept. Returns the files seen.
int WalkFloor(const std::string& folder, int budget)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (seen >= budget)
            break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode) && !workspace_delta::detail::ShouldSkipScanDir(std::string(name)))
            seen += WalkFloor(folder + "/" + std::string(name), budget - seen);
        else if (S_ISREG(st.st_mode))
            ++seen;
    }
    ::closedir(dir);
    return seen;
}

// Argument 0: 2,000 generated files; 1: the real tree (the llama.cpp source the set-up keeps, or
// this project's own source), where the scan stops at its cap of 2,000. Beside it, the walk's
// floor ("floor_ms").
void BM_WorkspaceSnapshot2000(benchmark::State& state)
{
    std::string root = vt_bench::Home().Dir() + "/snap";
    if (state.range(0) == 0) {
        for (int d = 0; d < 20; ++d) {
            fs::create_directories(root + "/d" + std::to_string(d));
            for (int f = 0; f < 100; ++f)
                std::ofstream(root + "/d" + std::to_string(d) + "/f" + std::to_string(f) + ".txt") << "x";
        }
    } else {
        root = vt_bench::RealTreeRoot();
    }
    double floor_ms = 0;
    for (auto _ : state) {
        workspace_delta::Snapshot s = workspace_delta::Take(root);
        benchmark::DoNotOptimize(s);
        if (s.files.size() != 2000)
            state.SkipWithError("expected 2000 files");
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(WalkFloor(root, workspace_delta::kScanCap));
        floor_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.counters["floor_ms"] = floor_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WorkspaceSnapshot2000)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
