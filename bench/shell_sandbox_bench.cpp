// The shell policy and the sandbox: the policy answers every shell call (before its card and
// again at dispatch), so a mix of 1,000 commands must stay well under 20 ms; starting `true` in
// the sandbox must cost under 15 ms more than starting it outside.
#include <benchmark/benchmark.h>
#include <wx/init.h>

#include <sys/resource.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "tools/shell_web/cmd_runner.h"
#include "tools/shell_web/shell_policy.h"
#include "tools/shell_web/shell_sandbox.h"

namespace {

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

}  // namespace
