// What binding an approved shell command to the files it runs costs: the card reads and digests
// each script (and searches PATH for every program), and the approved run looks at them all again
// before it starts. Both together, per approved command, for a typical script (2 KiB), a 1 MiB
// one (goal: under 10 ms), and a command running up to 50 real shell scripts of the source tree.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/real_inputs.h"
#include "tools/core/tool_approval.h"

namespace {

std::string Folder()
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vt-approved-files-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    return folder.string();
}

std::string Script(size_t bytes)
{
    const std::string chunk = "for f in ./data/*.csv; do\n  wc -l \"$f\" >> counts.txt\ndone\necho done\n";
    std::string text = "#!/bin/sh\n";
    while (text.size() < bytes)
        text += chunk;
    return text;
}

// One approved command: the card's binding, then the check before the run.
void Approve(benchmark::State& state, const std::string& command, const ToolContext& context)
{
    for (auto _ : state) {
        const tool_approval::ShellFileBinding binding = tool_approval::BindShellRunFiles(command, context);
        benchmark::DoNotOptimize(tool_approval::ChangedApprovedFile(binding.files));
    }
}

void BM_ApprovedScript(benchmark::State& state)
{
    ToolContext context;
    context.cwd = Folder();
    std::ofstream(context.cwd + "/job.sh", std::ios::binary) << Script(static_cast<size_t>(state.range(0)));
    Approve(state, "sh job.sh && ./job.sh", context);
    state.counters["goal_ms"] = 10;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0) * 2));
    std::filesystem::remove_all(context.cwd);
}

void BM_ApprovedRealScripts(benchmark::State& state)
{
    ToolContext context;
    context.cwd = Folder();
    std::string command;
    const std::vector<std::string> scripts = vt_bench::RealFiles({".sh"}, 50);
    for (const std::string& file : scripts)
        command += (command.empty() ? "sh " : " && sh ") + file;
    Approve(state, command, context);
    state.counters["scripts"] = static_cast<double>(scripts.size());
}

}  // namespace

BENCHMARK(BM_ApprovedScript)->Arg(2 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApprovedRealScripts)->Unit(benchmark::kMillisecond);
