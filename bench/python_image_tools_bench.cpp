// view_image over 32 entries (eight sparse 20 MiB images and a folder of 500 files, the rest
// repeats), with the bytes the process read per call as a counter; and python_create_script of a
// 512 KiB script into a folder already holding report.py to report_200.py, with the number of
// syntax checks per call and the CPU time of the checking interpreter as counters (what the wall
// time spends beyond it is waiting: for a processor on a loaded machine, or for the disk), and the
// same with the check left out (the staged write of the same script, and the name search with a
// one-line script). The checker's interpreter started on an empty script with the same flags is
// timed apart: what each check pays to Python itself, before any of the project's work.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <wx/init.h>

#include "app/base/vt_process.h"
#include "bench/conversation_fixture.h"
#include "tools/handlers/python_script_create.h"
#include "tools/handlers/tool_families.h"
#include "tools/core/tool_dispatch.h"

namespace {

namespace fs = std::filesystem;

const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// CPU time (user and system) of the child processes collected so far, in milliseconds.
double ChildCpuMsSoFar()
{
    rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Bytes this process has read through read() and friends so far.
long long ReadBytesSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

std::string ChatWorkspace(const std::string& name)
{
    const std::string workspace = vt_bench::Home().Dir() + "/Vantorell/chats/2026-01-02_" + name + "_1a2b3c4d/Workspace";
    fs::create_directories(workspace);
    return workspace;
}

void BM_ViewImage32Entries(benchmark::State& state)
{
    static wxInitializer wx;
    tool_handlers::InstallBuiltinTools();
    const std::string workspace = ChatWorkspace("images");
    std::string args;
    for (int i = 0; i < 8; ++i) {
        const std::string path = workspace + "/big" + std::to_string(i) + ".png";
        {
            std::ofstream out(path, std::ios::binary);
            out << kPng;
        }
        fs::resize_file(path, 20u * 1024 * 1024);
        args += path + "\n";
    }
    fs::create_directories(workspace + "/many");
    for (int i = 0; i < 500; ++i) {
        std::ofstream out(workspace + "/many/f" + std::to_string(i) + (i % 2 ? ".png" : ".txt"), std::ios::binary);
        out << kPng;
    }
    args += "many\n";
    for (int i = 0; i < 23; ++i)
        args += workspace + "/big" + std::to_string(i % 8) + ".png\n";

    ToolInvocation call;
    call.name = "view_image";
    call.args = args;
    call.raw = args;
    call.valid = true;
    ToolContext context;
    context.cwd = workspace;
    long long read_bytes = 0;
    size_t queued = 0;
    for (auto _ : state) {
        const long long before = ReadBytesSoFar();
        const DispatchOutcome o = DispatchInvocation(call, context, nullptr, nullptr, nullptr, nullptr, nullptr);
        read_bytes += ReadBytesSoFar() - before;
        queued = o.result.images.size();
        benchmark::DoNotOptimize(o.result.output.data());
    }
    state.counters["images"] = static_cast<double>(queued);
    // Includes the /proc read of the counter itself and the folder listing.
    state.counters["read_bytes_per_call"] = static_cast<double>(read_bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ViewImage32Entries)->Unit(benchmark::kMillisecond);

void CreateInCrowdedFolder(benchmark::State& state, bool with_check, bool big)
{
    const std::string workspace = ChatWorkspace(with_check ? "scripts" : big ? "writes" : "names");
    const std::string scripts = fs::path(workspace).parent_path().string() + "/Scripts";
    fs::create_directories(scripts);
    for (int i = 1; i <= 200; ++i) {
        std::ofstream out(scripts + "/report" + (i == 1 ? std::string() : "_" + std::to_string(i)) + ".py");
        out << "x = 1\n";
    }
    std::string code;
    if (big)
        while (code.size() + 64 <= 512 * 1024)
            code += "value_" + std::to_string(code.size()) + " = 'some ordinary python text'\n";
    else
        code = "x = 1\n";
    const std::string args = "report.py\n" + code;
    long long checks = 0;
    const double child_cpu_before = ChildCpuMsSoFar();
    for (auto _ : state) {
        const long long before = checks;
        const auto r = tool_handlers::CreatePythonScriptArtifact(
            args, workspace, "", [&](const std::string& source, const std::string& path, std::string& message) {
                ++checks;
                return with_check ? tool_handlers::DefaultPythonSyntaxCheck(source, path, message) : true;
            });
        state.PauseTiming();
        if (r.final_name != "report_201.py" || checks != before + 1)
            state.SkipWithError(("unexpected result: " + r.final_name + " " + r.error).c_str());
        fs::remove(r.path);
        state.ResumeTiming();
    }
    state.counters["syntax_checks_per_call"] = static_cast<double>(checks) / static_cast<double>(state.iterations());
    state.counters["checker_cpu_ms_per_call"] =
        (ChildCpuMsSoFar() - child_cpu_before) / static_cast<double>(state.iterations());
}

void BM_CreateScript512KiB(benchmark::State& state)
{
    CreateInCrowdedFolder(state, true, true);
}
BENCHMARK(BM_CreateScript512KiB)->Unit(benchmark::kMillisecond);

// The part the check overlaps: the name search, the staged write and its flushes.
void BM_CreateScript512KiBWithoutCheck(benchmark::State& state)
{
    CreateInCrowdedFolder(state, false, true);
}
BENCHMARK(BM_CreateScript512KiBWithoutCheck)->Unit(benchmark::kMillisecond);

void BM_CreateScriptNameSearchOnly(benchmark::State& state)
{
    CreateInCrowdedFolder(state, false, false);
}
BENCHMARK(BM_CreateScriptNameSearchOnly)->Unit(benchmark::kMillisecond);

void BM_CheckerInterpreterStartOnly(benchmark::State& state)
{
    vt_process::Options options;
    options.argv = {"python3", "-s", "-S", "-B", "-c", "pass"};
    for (auto _ : state)
        if (vt_process::Run(options).exitCode != 0)
            state.SkipWithError("python3 did not run");
}
BENCHMARK(BM_CheckerInterpreterStartOnly)->Unit(benchmark::kMillisecond);

}  // namespace
