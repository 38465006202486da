// SHA-256 throughput: vt_sha256::Hasher beside OpenSSL's SHA-256 on the same 64 MiB buffer,
// followed by the ratio of the two (the goal is at least half of OpenSSL's speed).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/base/vt_sha256.h"

namespace {

// Built on the first call and then shared by all three benchmarks. Each one calls it before its
// timing loop, so the fill is not measured.
const std::vector<uint8_t>& Buffer()
{
    static const std::vector<uint8_t> buffer = [] {
        // 64 << 20 is 67,108,864 bytes, a multiple of 8, so the 8-byte copies below end exactly at
        // the buffer's end.
        std::vector<uint8_t> b(64u << 20);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i < b.size(); i += 8) {
            const uint64_t v = rng();
            std::memcpy(b.data() + i, &v, 8);
        }
        return b;
    }();
    return buffer;
}

void BM_VtSha256(benchmark::State& state)
{
    const auto& buf = Buffer();
    vt_sha256::Hasher hasher;
    for (auto _ : state) {
        // One hasher serves all iterations, so it must start afresh before each pass over the
        // buffer.
        hasher.Reset();
        hasher.Update(buf.data(), buf.size());
        benchmark::DoNotOptimize(hasher.HexDigest());
    }
    // The library turns this total into the "bytes_per_second" counter that RateReporter reads.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void BM_VtSha256Portable(benchmark::State& state)
{
    const auto& buf = Buffer();
    for (auto _ : state) {
        uint32_t words[8];
        std::memcpy(words, vt_sha256::kInit, sizeof words);
        // Works on whole 64-byte blocks, here 1,048,576 with no remainder. No padding block is
        // added, so the words are not the buffer's SHA-256 digest.
        vt_sha256::detail::CompressBlocksPortable(words, buf.data(), buf.size() / 64);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void BM_OpenSslSha256(benchmark::State& state)
{
    const auto& buf = Buffer();
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(buf.data(), buf.size(), md, &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(md);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// The function names become the keys main looks up; adding arguments or options that extend a
// benchmark's name would make its lookup yield 0.
BENCHMARK(BM_VtSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtSha256Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenSslSha256)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the measured rates kept for the ratio.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto it = run.counters.find("bytes_per_second");
            // Aggregate rows such as mean and median are skipped. With repetitions, a later run
            // overwrites the earlier rate under the same name.
            if (run.run_type == Run::RT_Iteration && it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // A benchmark left out by a filter has no entry, so operator[] gives 0 and the checks below
    // drop its ratio, also avoiding a division by zero.
    const double ours = reporter.rates["BM_VtSha256"];
    const double portable = reporter.rates["BM_VtSha256Portable"];
    const double openssl = reporter.rates["BM_OpenSslSha256"];
    if (openssl > 0 && ours > 0) {
        std::printf("\nvt_sha256::Hasher / OpenSSL SHA-256 = %.2f (goal >= 0.50)\n", ours / openssl);
        if (portable > 0)
            std::printf("portable compression / OpenSSL SHA-256 = %.2f\n", portable / openssl);
    }
    return 0;
}
