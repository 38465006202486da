// The receipt check at its limits: five unbacked tokens, 400 saved tool outputs holding 48 MiB in
// all (read from a warm cache), checked as the window does when an agent turn ends. Goal: under
// 100 ms on the GUI thread.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "bench/conversation_fixture.h"
#include "ui/main/answer_receipts.h"

namespace {

const std::string& ToolOutputs()
{
    static const std::string dir = [] {
        const std::string folder = vt_bench::Home().Dir() + "/chat/ToolOutputs";
        std::filesystem::create_directories(folder);
        const size_t perFile = answer_receipts::kMaxBytesRead / 400;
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
    }();
    return dir;
}

void BM_ReceiptCheckAtItsLimits(benchmark::State& state)
{
    const std::string folder = ToolOutputs();
    std::string answer = "The digests are";
    for (int i = 0; i < 5; ++i)
        answer += " " + std::string(39, static_cast<char>('a' + i)) + std::to_string(i);
    const std::vector<std::string> evidence = {answer_receipts::EvidenceFromMessage("user", vt_bench::Prose(20000, 1))};
    for (auto _ : state) {
        std::vector<std::string> tokens = answer_receipts::FindUnbacked(
            answer_receipts::ExtractHexTokens(answer_receipts::StripThinkBlocks(answer)), evidence);
        answer_receipts::RemoveTokensFoundInFiles(tokens, {folder + "/../Vars", folder});
        const std::string notice = answer_receipts::FormatNotice(tokens);
        if (tokens.size() != 5)
            state.SkipWithError("tokens were found");
        benchmark::DoNotOptimize(notice);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(answer_receipts::kMaxBytesRead));
}
BENCHMARK(BM_ReceiptCheckAtItsLimits)->Unit(benchmark::kMillisecond);

}  // namespace
