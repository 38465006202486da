// Reading tools on large files: range reads cost what they show, not the file; hashing streams
// one 1 MiB buffer; recent listings over a long conversation stay cheap for the GUI thread.
// Makes a 1 GB and a 64 MiB text file of 80-byte lines under a private HOME.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/base/vt_sha256.h"
#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "bench/real_inputs.h"
#include "tools/files/hash.h"
#include "tools/files/read.h"
#include "tools/files/read_head.h"
#include "tools/files/read_range.h"
#include "tools/files/recent_listings.h"

namespace {

// A text file of `bytes` made of 80-byte lines (79 characters and a line feed).
std::string MakeLinesFile(const std::string& name, size_t bytes)
{
    const std::string path = vt_bench::Home().Dir() + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string block;
    for (int i = 0; i < 13107; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(79, 'x');
        block += line + "\n";
    }
    for (size_t written = 0; written < bytes; written += block.size())
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), bytes - written)));
    return path;
}

const std::string& HugeFile()
{
    static const std::string path = MakeLinesFile("huge.txt", 1000u * 1000u * 1000u);
    return path;
}

const std::string& MediumFile()
{
    static const std::string path = MakeLinesFile("medium.txt", 64u << 20);
    return path;
}

ToolContext Context(int32_t tokens)
{
    ToolContext ctx;
    ctx.cwd = vt_bench::Home().Dir();
    ctx.context_tokens = tokens;
    return ctx;
}

void BM_ReadOneGigabyte(benchmark::State& state)
{
    const std::string path = HugeFile();
    const ToolContext ctx = Context(200000);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(ReadFile(path, ctx));
            break;
        case 1:
            benchmark::DoNotOptimize(ReadFileHead(path, ctx, 40));
            break;
        default:
            benchmark::DoNotOptimize(ReadFileRange(path, ctx, 1, 1000));
            break;
        }
    }
}
BENCHMARK(BM_ReadOneGigabyte)->ArgName("read/head/range")->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void BM_ReadHead64MiB(benchmark::State& state)
{
    const std::string path = MediumFile();
    const ToolContext ctx = Context(8192);
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFileHead(path, ctx, 40));
}
BENCHMARK(BM_ReadHead64MiB)->Unit(benchmark::kMicrosecond);

void BM_Read64MiB(benchmark::State& state)
{
    const std::string path = MediumFile();
    const ToolContext ctx = Context(static_cast<int32_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFile(path, ctx));
}
BENCHMARK(BM_Read64MiB)->ArgName("tokens")->Arg(8192)->Arg(200000)->Unit(benchmark::kMicrosecond);

void BM_ReadRange64MiB(benchmark::State& state)
{
    const std::string path = MediumFile();
    const ToolContext ctx = Context(200000);
    size_t extra = 0;
    for (auto _ : state) {
        const size_t before = g_heap_now.load();
        g_heap_peak = before;
        ReadResult r = ReadFileRange(path, ctx, 101, 1100);
        extra = std::max(extra, g_heap_peak.load() - before);
        benchmark::DoNotOptimize(r);
    }
    state.counters["peak_extra_KiB"] = static_cast<double>(extra) / 1024.0;
}
BENCHMARK(BM_ReadRange64MiB)->Unit(benchmark::kMillisecond);

void BM_HashOneGigabyte(benchmark::State& state)
{
    const std::string path = HugeFile();
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::string digest;
        std::string error;
        tool_hash::HashFileAt(path, digest, bytes, error);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Real time: a reader thread copies the next half-buffer in while this one digests. The raw
// digest ceiling of the CPU is printed by sha256_bench.
BENCHMARK(BM_HashOneGigabyte)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same file through the portable compression function, read the same way.
void BM_HashOneGigabytePortable(benchmark::State& state)
{
    const std::string path = HugeFile();
    std::vector<uint8_t> buffer(1u << 20);
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        uint32_t words[8];
        std::memcpy(words, vt_sha256::kInit, sizeof words);
        bytes = 0;
        size_t got = 0;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) {
            vt_sha256::detail::CompressBlocksPortable(words, buffer.data(), got / 64);
            bytes += got;
        }
        std::fclose(f);
        benchmark::DoNotOptimize(words);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_HashOneGigabytePortable)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CollectRecentLsListings(benchmark::State& state)
{
    vt_bench::Home();
    ChatHistory history;
    vt_bench::FillConversation(history);
    for (auto _ : state)
        benchmark::DoNotOptimize(CollectRecentLsListings(history, vt_bench::Home().Dir(), 3));
    state.counters["messages"] = static_cast<double>(history.GetMessageCount());
}
BENCHMARK(BM_CollectRecentLsListings)->Unit(benchmark::kMicrosecond);

// A small file read from a chat whose project is the real source tree: with one name (what nearly
// every read is), and with a second name, which has the chat's folders and the project walked for
// refused names before the file is read. Generated peer: the same with an empty project.
void BM_ReadSmallFileByNames(benchmark::State& state)
{
    const std::string workspace = vt_bench::Home().Dir() + "/Chats/2026-12-14_bench_0badcafe/Workspace";
    std::filesystem::create_directories(workspace);
    const std::string path = workspace + "/notes.txt";
    const std::string other = workspace + "/notes-too.txt";
    std::ofstream(path) << "a small file\n";
    std::filesystem::remove(other);
    if (state.range(0) == 1)
        std::filesystem::create_hard_link(path, other);
    ToolContext ctx = Context(8192);
    ctx.cwd = workspace;
    ctx.project_root = state.range(1) == 1 ? vt_bench::RealTreeRoot() : workspace;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadFile(path, ctx));
}
BENCHMARK(BM_ReadSmallFileByNames)
    ->ArgNames({"second_name", "real_project"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
