// The shell policy and the sandbox: the policy answers every shell call (before its card and
// again at dispatch), so a mix of 1,000 commands must stay well under 20 ms; starting `true` in
// the sandbox must cost under 15 ms more than starting it outside. And the runner's watch of the
// working folder: `true` run through the runner in a 10,000-file folder and in real source trees
// (this repository's, and the llama.cpp source the set-up keeps when it is there) beside plain
// `zsh -c true` in the same folder, and beside the two full scans the watch replaced. And the walk
// of the system's folders for secrets known by their bytes: its first run, the real /etc,
// /usr/local, /opt, /var and /usr beside a generated tree, and what each command pays for it.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/base/vt_process.h"
#include "tools/shell_web/workspace_delta.h"
#include "tools/shell_web/workspace_watch.h"

#include "bench/busy_loops.h"
#include "bench/real_tree.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"
#include "tools/shell_web/shell_sandbox_spare.h"

namespace {

// The first walk of the system's folders as the program starts it, from its start to the first
// command's hidden list; registered first, so that no other benchmark of the run started it.
// Goal: within the minute a first command waits for it ("goal_met").
void BM_FirstSystemWalk(benchmark::State& state)
{
    bool ended = false;
    for (auto _ : state) {
        shell_sandbox::StartSystemWalk();
        std::vector<shell_sandbox::HiddenPath> hidden;
        ended = shell_sandbox::SystemHiddenPaths(shell_sandbox::EmptiedFolders(), hidden);
        state.counters["hidden"] = static_cast<double>(hidden.size());
    }
    state.counters["goal_met"] = ended ? 1 : 0;
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_FirstSystemWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// What a model sends: inspections, pipelines, globs, home paths, changes, attacks.
std::vector<std::string> CommandMix()
{
    const std::vector<std::string> kinds = {
        "ls -la",
        "ls -la ~/Documents | grep report | wc -l",
        "cat src/main.cpp",
        "grep -rn 'TODO' src include",
        "rg -n --type cpp 'EvaluateZshCommand' .",
        "find . -name '*.txt' -not -path './build/*'",
        "head -n 40 README.md",
        "tail -n 100 build.log 2>&1 | grep -i error",
        "sort -u names.txt | uniq -c | sort -rn | head",
        "wc -l ./*.cpp",
        "du -sh ~/Downloads",
        "df -h",
        "git status",
        "git log --oneline -n 20",
        "cmake --build build -j 8",
        "python3 -m pytest -q tests",
        "rm -rf build",
        "echo $HOME",
        "printf '%s\\n' hello",
        "find . -maxdepth 0 $TERM:s/dumb/-exec/ touch MARK \\;",
        "printf -v 'a[$(touch MARK)]' x",
        "rg -l . *",
        "uniq /etc/hostname -- -out",
        "cat ~/.s?h/id_?sa",
        "grep -r -A 40 'BEGIN OPENSSH' ~",
        "cat ~/.aws/credentials",
        "xxd -l 64 /bin/ls | head",
        "date +%Y-%m-%d",
        "sed -n '1,20p' file.txt",
        "echo 'a; b | c' && ls",
    };
    std::vector<std::string> mix;
    for (size_t i = 0; mix.size() < 1000; ++i)
        mix.push_back(kinds[i % kinds.size()]);
    return mix;
}

void BM_PolicyMix1000(benchmark::State& state)
{
    const std::vector<std::string> mix = CommandMix();
    shell_sandbox::Available();  // the one trial run, outside the measurement
    int automatic = 0;
    for (auto _ : state) {
        automatic = 0;
        for (const std::string& command : mix)
            automatic += EvaluatePowerShellCommand(command).auto_run ? 1 : 0;
        benchmark::DoNotOptimize(automatic);
    }
    state.counters["automatic"] = automatic;
}
BENCHMARK(BM_PolicyMix1000)->Unit(benchmark::kMillisecond);

void RunTrue(benchmark::State& state, ShellSandbox sandbox)
{
    static wxInitializer wx;  // the sandbox asks the toolkit where the settings file is
    ShellRunRequest request;
    request.command = "true";
    request.sandbox = sandbox;
    request.timeout_ms = 20000;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    // The CPU time of the children as well: on a loaded machine the wall time mostly measures
    // waiting for a core, once per process started.
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    for (auto _ : state) {
        CmdResult result;
        RunOnePosix(request, result);
        if (result.exit_code != 0)
            state.SkipWithError(("true failed: " + result.stderr).c_str());
    }
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    const double children = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
    state.counters["child_cpu_ms"] = children / static_cast<double>(state.iterations());
}

void BM_StartTrueOutside(benchmark::State& state) { RunTrue(state, ShellSandbox::kNever); }
void BM_StartTrueSandboxed(benchmark::State& state)
{
    if (!shell_sandbox::Available()) {
        state.SkipWithError("no sandbox on this system");
        return;
    }
    RunTrue(state, ShellSandbox::kAlways);
}
BENCHMARK(BM_StartTrueOutside)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);
BENCHMARK(BM_StartTrueSandboxed)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

// `true` started five ways in alternating rounds, so a change of load hits each alike: `sh -c true`
// started directly; through the runner outside the sandbox (zsh); bubblewrap alone with the
// sandbox's namespaces, filter, /dev, /proc and /tmp and the whole file system bound read-only in
// one (the least a bubblewrap sandbox costs); through the runner in a sandbox started for it, its
// view of the account's files and the system's built; and through the runner handed to the chat's
// spare sandbox, as a chat's commands run once one has run (the view built and checked, the
// spare started after the command before). Each start is timed alone after a pause, as a chat's
// commands come with the model's turn between them, not back to back. The argument is the busy
// loops of this process beside it (0: the machine as other work leaves it). Reports the median
// time of a start of each ("sh_ms", "plain_ms", "bwrap_ms", "fresh_ms", "sandbox_ms"), the
// sandbox's cost over each ("over_sh_ms", "over_ms", "over_bwrap_ms"; "fresh_over_ms" for one
// started for the command), the children's CPU per start, and the load. Goal: the sandboxed start
// under 15 ms over the plain one ("goal_met").
void BM_SandboxBesidePlainTrue(benchmark::State& state)
{
    static wxInitializer wx;
    if (!shell_sandbox::Available()) {
        state.SkipWithError("no sandbox on this system");
        return;
    }
    ShellRunRequest request;
    request.command = "true";
    request.timeout_ms = 20000;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    vt_process::Options sh;
    sh.argv = {"/bin/sh", "-c", "true"};
    vt_process::Options bare;
    const std::string bwrap = shell_sandbox::BwrapPath();
    bare.argv = {bwrap,      "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc", "--unshare-uts",
                 "--ro-bind", "/",              "/",             "--dev",         "/dev",          "--proc",
                 "/proc",     "--tmpfs",        "/tmp",          "--die-with-parent",              "--new-session",
                 "--cap-drop", "ALL",           "--as-pid-1",    "--seccomp",     std::to_string(shell_sandbox::kFilterFd),
                 "--",        "/bin/zsh",       "-f",            "-c",            "true"};
    const auto children_ms = [] {
        rusage usage{};
        ::getrusage(RUSAGE_CHILDREN, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    };
    enum Kind { kSh, kPlain, kBwrap, kFresh, kSpare, kKinds };
    constexpr int kRounds = 7;
    constexpr int kRuns = 10;
    constexpr auto kPause = std::chrono::milliseconds(40);
    std::vector<double> wall[kKinds];
    std::vector<double> cpu[kKinds];
    const auto spare = std::make_shared<shell_sandbox::SpareSandbox>();
    const auto run_once = [&](int kind) {
        if (kind == kSh)
            return vt_process::Run(sh).exitCode == 0;
        if (kind == kBwrap) {
            const shell_sandbox::SocketFilterFile filter;  // read once by bubblewrap
            bare.passAsFd3 = filter.Fd();
            return vt_process::Run(bare).exitCode == 0;
        }
        request.sandbox = kind == kPlain ? ShellSandbox::kNever : ShellSandbox::kAlways;
        request.spare = kind == kSpare ? spare : nullptr;
        CmdResult result;
        RunOnePosix(request, result);
        return result.exit_code == 0;
    };
    const vt_bench::BusyLoops busy(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        run_once(kSpare);  // the first command of the chat starts its spare
        for (int round = 0; round < kRounds; ++round) {
            for (int kind = 0; kind < kKinds; ++kind) {
                double took_ms = 0, cpu_ms = 0;
                for (int i = 0; i < kRuns; ++i) {
                    std::this_thread::sleep_for(kPause);
                    const double cpu_before = children_ms();
                    const auto start = std::chrono::steady_clock::now();
                    if (!run_once(kind))
                        state.SkipWithError("true failed");
                    took_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                    cpu_ms += children_ms() - cpu_before;
                }
                wall[kind].push_back(took_ms / kRuns);
                cpu[kind].push_back(cpu_ms / kRuns);
            }
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double sandbox = median(wall[kSpare]);
    state.counters["sh_ms"] = median(wall[kSh]);
    state.counters["plain_ms"] = median(wall[kPlain]);
    state.counters["bwrap_ms"] = median(wall[kBwrap]);
    state.counters["fresh_ms"] = median(wall[kFresh]);
    state.counters["sandbox_ms"] = sandbox;
    state.counters["over_sh_ms"] = sandbox - median(wall[kSh]);
    state.counters["over_ms"] = sandbox - median(wall[kPlain]);
    state.counters["over_bwrap_ms"] = sandbox - median(wall[kBwrap]);
    state.counters["fresh_over_ms"] = median(wall[kFresh]) - median(wall[kPlain]);
    state.counters["goal_met"] = sandbox - median(wall[kPlain]) < 15 ? 1 : 0;
    state.counters["spares_used"] = static_cast<double>(spare->Handed());
    state.counters["sh_cpu_ms"] = median(cpu[kSh]);
    state.counters["plain_cpu_ms"] = median(cpu[kPlain]);
    state.counters["bwrap_cpu_ms"] = median(cpu[kBwrap]);
    state.counters["fresh_cpu_ms"] = median(cpu[kFresh]);
    state.counters["sandbox_cpu_ms"] = median(cpu[kSpare]);
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_SandboxBesidePlainTrue)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// A generated folder of 10,000 small files, removed when the program ends.
class GeneratedFolder {
public:
    explicit GeneratedFolder(const std::string& suffix = {})
    {
        const char* tmp = std::getenv("TMPDIR");
        path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-bench-10k-" + std::to_string(::getpid()) + suffix;
        for (int d = 0; d < 10; ++d) {
            const std::string folder = path_ + "/d" + std::to_string(d);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < 1000; ++f)
                std::ofstream(folder + "/f" + std::to_string(f) + ".txt") << "line " << f << "\n";
        }
    }
    ~GeneratedFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// 0: the generated folder; 1: this repository's source; 2: the llama.cpp source of the set-up's
// cache, or this repository's source where the set-up kept none.
std::string Folder(int64_t which)
{
    if (which == 0) {
        static const GeneratedFolder generated;
        return generated.Path();
    }
    if (which == 1)
        return VT_BENCH_SOURCE_DIR;
    return vt_bench::RealTreeRoot();
}

bool UseFolder(benchmark::State& state, std::string& folder)
{
    folder = Folder(state.range(0));
    if (folder.empty())
        state.SkipWithError("no such folder");
    return !folder.empty();
}

// `true` run through the runner in `folder`.
ShellRunRequest TrueIn(const std::string& folder, ShellSandbox sandbox)
{
    ShellRunRequest request;
    request.command = "true";
    request.cwd = folder;
    request.sandbox = sandbox;
    request.timeout_ms = 20000;
    request.cancel = std::make_shared<std::atomic<bool>>(false);
    return request;
}

void BM_RunnerTrueInFolder(benchmark::State& state)
{
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    ShellRunRequest request = TrueIn(folder, ShellSandbox::kNever);
    // As a window keeps it: the first command lists the folder, the ones measured do not.
    request.watch = std::make_shared<workspace_delta::FolderWatch>();
    CmdResult first;
    RunOnePosix(request, first);
    for (auto _ : state) {
        CmdResult result;
        RunOnePosix(request, result);
        if (result.exit_code != 0 || !result.stdout.empty())
            state.SkipWithError(("true printed or failed: " + result.stdout + result.stderr).c_str());
    }
}

// The peer: zsh itself, started the same way in the same folder.
void BM_ZshTrueInFolder(benchmark::State& state)
{
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    vt_process::Options options;
    options.argv = {"/bin/zsh", "-c", "true"};
    options.cwd = folder;
    for (auto _ : state) {
        const vt_process::Result run = vt_process::Run(options);
        if (run.exitCode != 0)
            state.SkipWithError("zsh -c true failed");
    }
}

// What the runner did before: a full scan before and after.
void BM_TwoScansOfFolder(benchmark::State& state)
{
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    for (auto _ : state) {
        const workspace_delta::Snapshot before = workspace_delta::Take(folder);
        const workspace_delta::Snapshot after = workspace_delta::Take(folder);
        benchmark::DoNotOptimize(workspace_delta::Diff(before, after));
    }
}
// The first command in a folder: the whole tree listed and watched, read back with nothing changed.
void BM_FirstWatchOfFolder(benchmark::State& state)
{
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    for (auto _ : state) {
        workspace_delta::FolderWatch watch;
        if (!watch.Begin(folder))
            state.SkipWithError("no watch");
        benchmark::DoNotOptimize(watch.Collect());
    }
}
// The first view of a folder, with the kept tables it starts (the stores, and running as root the
// system's folders), built outside the measurement.
void WarmView(const std::string& folder)
{
    shell_sandbox::View view;
    std::string error;
    shell_sandbox::BuildView({folder}, view, error);
}

// `true` run in the sandbox with the folder as the chat's workspace: its view built (the folder
// walked for what the guard refuses) and bubblewrap started. The peer is BM_ZshTrueInFolder.
void BM_SandboxedTrueInFolder(benchmark::State& state)
{
    static wxInitializer wx;
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    if (!shell_sandbox::Available()) {
        state.SkipWithError("no sandbox on this system");
        return;
    }
    const ShellRunRequest request = TrueIn(folder, ShellSandbox::kAlways);
    WarmView(folder);
    for (auto _ : state) {
        CmdResult result;
        RunOnePosix(request, result);
        if (result.exit_code != 0)
            state.SkipWithError(("true failed: " + result.stderr).c_str());
    }
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The view alone, the part of a sandboxed start that grows with the workspace.
void BM_ViewOfFolder(benchmark::State& state)
{
    std::string folder;
    if (!UseFolder(state, folder))
        return;
    WarmView(folder);
    for (auto _ : state) {
        shell_sandbox::View view;
        std::string error;
        if (!shell_sandbox::BuildView({folder}, view, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(view);
    }
}

// The same after something changed in the generated folder between two commands: 0, a file
// written (the file looked at); 1, a folder renamed and back (the whole folder walked again, each
// file's name and identity, as for a chat's first command).
void BM_ViewOfFolderAfterChange(benchmark::State& state)
{
    const std::string folder = Folder(0);
    const std::string marker = folder + "/.vt-bench-change";
    WarmView(folder);
    for (auto _ : state) {
        state.PauseTiming();
        if (state.range(0) == 0) {
            std::ofstream(marker) << "x";
            std::filesystem::remove(marker);
        } else {
            std::filesystem::rename(folder + "/d0", folder + "/d0-moved");
            std::filesystem::rename(folder + "/d0-moved", folder + "/d0");
        }
        state.ResumeTiming();
        shell_sandbox::View view;
        std::string error;
        if (!shell_sandbox::BuildView({folder}, view, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(BM_ViewOfFolderAfterChange)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// The view of a 10,000-file folder never seen before, as for a chat's first command: every
// file's name, identity and first bytes looked at.
void BM_ViewOfNewFolder(benchmark::State& state)
{
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto fresh = std::make_unique<GeneratedFolder>("-new" + std::to_string(++round));
        state.ResumeTiming();
        shell_sandbox::View view;
        std::string error;
        if (!shell_sandbox::BuildView({fresh->Path()}, view, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(view);
        state.PauseTiming();
        fresh.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ViewOfNewFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The view of a folder of large logs no walk has looked at yet, as for a chat's first command: 16
// logs of 8 MiB, renamed and their times touched before each round so that no kept answer serves,
// read from the page cache. Every file's bytes are looked at for a key as far as the file tools
// look.
void BM_ViewOfNewLogFolder(benchmark::State& state)
{
    constexpr int kLogs = 16;
    constexpr size_t kLogBytes = 8u << 20;
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-bench-logs-" + std::to_string(::getpid());
    std::string path = base + "-0";
    std::filesystem::create_directories(path);
    std::string text;
    for (size_t n = 0; text.size() < kLogBytes; ++n)
        text += "2026-12-17T19:40:00Z worker[" + std::to_string(n) + "] GET /api/items?page=" + std::to_string(n % 977) +
                " 200 12ms\n";
    for (int f = 0; f < kLogs; ++f)
        std::ofstream(path + "/app" + std::to_string(f) + ".log") << text;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string next = base + "-" + std::to_string(++round);
        std::filesystem::rename(path, next);
        path = next;
        for (const auto& entry : std::filesystem::directory_iterator(path))
            ::utimensat(AT_FDCWD, entry.path().c_str(), nullptr, 0);
        state.ResumeTiming();
        shell_sandbox::View view;
        std::string error;
        if (!shell_sandbox::BuildView({path}, view, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(view);
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kLogs * static_cast<int64_t>(text.size()));
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_ViewOfNewLogFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

// What each sandboxed command paid before the table was kept: the stores placed, listed and
// looked at again. Beside it, the kept table's hidden list.
void BM_StoreLocationsRebuilt(benchmark::State& state)
{
    for (auto _ : state) {
        const SecretStorePaths stores = SecretStorePaths::ForCurrentUser();
        benchmark::DoNotOptimize(stores.ExistingLocations());
    }
}
void BM_StoreLocationsKept(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(shell_sandbox::HiddenPaths());
}
// The hidden list of the system's folders (files whose bytes are a secret; running as root, what
// others may not read) as a command asks for it: walked anew (0: what a command pays where no watch
// can be set, or after the watch lost events; the bytes of files already looked at are not read
// again) and kept (1: what each command pays while the watch saw nothing change there: the added
// cost per command).
void BM_SystemHiddenPaths(benchmark::State& state)
{
    const std::vector<std::string> emptied = shell_sandbox::EmptiedFolders();
    std::vector<std::string> other = emptied;
    other.push_back("/nonexistent-vt-bench");
    bool flip = false;
    std::vector<shell_sandbox::HiddenPath> hidden;
    if (!shell_sandbox::SystemHiddenPaths(emptied, hidden))
        state.SkipWithError("the first walk did not end");
    for (auto _ : state) {
        flip = !flip;
        hidden.clear();
        shell_sandbox::SystemHiddenPaths(state.range(0) == 0 && flip ? other : emptied, hidden);
    }
    state.counters["hidden"] = static_cast<double>(hidden.size());
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_SystemHiddenPaths)->ArgName("anew/kept")->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// A system tree of generated files no walk has looked at: 20 folders of 500 files, each tenth one
// a PEM block that is not a key, and one private key.
class GeneratedSystemTree {
public:
    GeneratedSystemTree()
    {
        // Not below /tmp: the sandbox has a /tmp of its own and the walk passes it over.
        static int round = 0;
        path_ = "/var/tmp/vt-bench-system-" + std::to_string(::getpid()) + "-" + std::to_string(++round);
        for (int d = 0; d < 20; ++d) {
            const std::string folder = path_ + "/lib" + std::to_string(d);
            std::filesystem::create_directories(folder);
            for (int f = 0; f < 500; ++f)
                std::ofstream(folder + "/file" + std::to_string(f) + ".conf")
                    << (f % 10 == 0 ? "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"
                                    : "key = value " + std::to_string(f) + "\n");
        }
        std::ofstream(path_ + "/lib7/server.txt")
            << "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
               "MQswCQYDVQQGEwJVUzETMBEGA1UECAwKQ2FsaWZvcm5pYTEWMBQGA1UEBwwNTW91\n-----END PRIVATE KEY-----\n";
    }
    ~GeneratedSystemTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The first walk of one system tree, as the background walk does it, each file's bytes read the
// first time (the real trees once per run: a second walk would find their verdicts kept). 0: a
// generated tree of 10,000 files; 1: /etc; 2: /usr/local; 3: /opt; 4: /var; 5: /usr, the files
// dpkg installed unchanged passed over; 6: /usr, every file read. Counters: files, those read,
// hidden, and the package lists' files.
void BM_FirstWalkOfSystemTree(benchmark::State& state)
{
    const char* const kReal[] = {"", "/etc", "/usr/local", "/opt", "/var", "/usr", "/usr"};
    shell_sandbox::SystemWalkCount count;
    for (auto _ : state) {
        if (state.range(0) == 0) {
            state.PauseTiming();
            auto tree = std::make_unique<GeneratedSystemTree>();
            state.ResumeTiming();
            count = shell_sandbox::WalkSystemFolderOnce(tree->Path(), true);
            state.PauseTiming();
            tree.reset();
            state.ResumeTiming();
        } else {
            count = shell_sandbox::WalkSystemFolderOnce(kReal[state.range(0)], state.range(0) != 6);
        }
    }
    state.counters["files"] = static_cast<double>(count.files);
    state.counters["read"] = static_cast<double>(count.read);
    state.counters["hidden"] = static_cast<double>(count.hidden);
    state.counters["listed"] = static_cast<double>(count.packaged);
    double load[1] = {0};
    state.counters["load"] = ::getloadavg(load, 1) == 1 ? load[0] : -1;
}
BENCHMARK(BM_FirstWalkOfSystemTree)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StoreLocationsRebuilt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreLocationsKept)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SandboxedTrueInFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ViewOfFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunnerTrueInFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ZshTrueInFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_TwoScansOfFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstWatchOfFolder)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
