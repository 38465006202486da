// The receipt check at its limits: five unbacked tokens, 400 saved tool outputs holding 48 MiB in
// all (read from a warm cache), checked as the window does when an agent turn ends. Goal: under
// 100 ms on the GUI thread. Argument 0: generated hex-heavy outputs; 1: real source code (the
// real tree's files back to back). Beside it in the same rounds, the peer: ripgrep on one thread
// looking for the same tokens as whole words in any case ("rg_ms", "ratio_to_rg").
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "app/base/vt_process.h"
#include "bench/conversation_fixture.h"
#include "bench/real_inputs.h"
#include "ui/main/answer_receipts.h"

namespace {

// The 400 files of one kind, made once.
std::string ToolOutputs(bool real)
{
    const std::string folder = vt_bench::Home().Dir() + (real ? "/real/ToolOutputs" : "/chat/ToolOutputs");
    if (std::filesystem::exists(folder))
        return folder;
    std::filesystem::create_directories(folder);
    const size_t perFile = answer_receipts::kMaxBytesRead / 400;
    if (real) {
        std::string code = vt_bench::RealText(vt_bench::CodeExtensions(), answer_receipts::kMaxBytesRead);
        while (!code.empty() && code.size() < answer_receipts::kMaxBytesRead)
            code += code.substr(0, answer_receipts::kMaxBytesRead - code.size());
        for (int i = 0; i < 400; ++i)
            std::ofstream(folder + "/out_" + std::to_string(i) + ".txt", std::ios::binary)
                << std::string_view(code).substr(i * perFile, perFile);
        return folder;
    }
    // Hex-heavy text: the worst case for the token search.
    std::string body;
    body.reserve(perFile);
    uint64_t x = 88172645463325252ull;
    while (body.size() < perFile) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        char line[40];
        std::snprintf(line, sizeof line, "%016llx %016llx\n", static_cast<unsigned long long>(x),
                      static_cast<unsigned long long>(x * 31));
        body += line;
    }
    body.resize(perFile);
    for (int i = 0; i < 400; ++i)
        std::ofstream(folder + "/out_" + std::to_string(i) + ".txt", std::ios::binary) << body;
    return folder;
}

double Ms(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReceiptCheckAtItsLimits(benchmark::State& state)
{
    const std::string folder = ToolOutputs(state.range(0) != 0);
    std::string answer = "The digests are";
    std::vector<std::string> hexes;
    for (int i = 0; i < 5; ++i) {
        hexes.push_back(std::string(39, static_cast<char>('a' + i)) + std::to_string(i));
        answer += " " + hexes.back();
    }
    const std::vector<std::string> evidence = {answer_receipts::EvidenceFromMessage("user", vt_bench::Prose(20000, 1))};
    const std::string rg = vt_process::FindInFolders("rg", "/usr/bin:/bin:/usr/local/bin");
    vt_process::Options peer;
    peer.argv = {rg, "-j1", "-F", "-i", "-w", "-q", "--no-ignore", "--hidden"};
    for (const std::string& hex : hexes)
        peer.argv.insert(peer.argv.end(), {"-e", hex});
    peer.argv.push_back(folder);
    double check_ms = 0;
    double rg_ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> tokens = answer_receipts::FindUnbacked(
            answer_receipts::ExtractHexTokens(answer_receipts::StripThinkBlocks(answer)), evidence);
        answer_receipts::RemoveTokensFoundInFiles(tokens, {folder + "/../Vars", folder});
        const std::string notice = answer_receipts::FormatNotice(tokens);
        check_ms += Ms(start);
        if (tokens.size() != 5)
            state.SkipWithError("tokens were found");
        benchmark::DoNotOptimize(notice);
        if (!rg.empty()) {
            state.PauseTiming();
            const auto rg_start = std::chrono::steady_clock::now();
            if (vt_process::Run(peer).exitCode != 1)
                state.SkipWithError("ripgrep found a token or failed");
            rg_ms += Ms(rg_start);
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer_receipts::kMaxBytesRead));
    if (!rg.empty()) {
        state.counters["rg_ms"] = rg_ms / static_cast<double>(state.iterations());
        state.counters["ratio_to_rg"] = check_ms / rg_ms;
    }
    state.counters["ratio_to_goal"] = check_ms / static_cast<double>(state.iterations()) / 100.0;
}
BENCHMARK(BM_ReceiptCheckAtItsLimits)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
