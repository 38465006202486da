// File-changing tools on large inputs: an edit in the middle of a 1 MiB CR LF file (the text
// work apart from the staged write and its flush) and a verified copy of 64 MiB (the bytes held
// once). Files live under a private HOME.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "records/tool_records.h"
#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "tools/files/copy.h"
#include "tools/files/edit.h"

namespace {

std::string Workspace()
{
    const std::string dir = vt_bench::Home().Dir() + "/Workspace";
    std::filesystem::create_directories(dir);
    return dir;
}

ToolContext Context()
{
    ToolContext ctx;
    ctx.cwd = Workspace();
    return ctx;
}

// About 1 MiB of CR LF lines with one unique passage in the middle.
std::string CrlfText()
{
    std::string text;
    int line = 0;
    while (text.size() < 1040000) {
        if (line == 6000)
            text += "the unique passage to change\r\n";
        text += "line " + std::to_string(line++) + " of a long file with CR LF endings, nothing special\r\n";
    }
    return text;
}

// Everything edit does in memory: the LF view and map, the match, the line ending, the new
// content and the preview.
void BM_EditInMemory(benchmark::State& state)
{
    const std::string bytes = CrlfText();
    const std::string args = "big.txt\r\n<<<OLD>>>\r\nthe unique passage to change\r\n<<<NEW>>>\r\nchanged\r\npassage\r\n";
    for (auto _ : state) {
        const std::string normalised = tool_edit::ToLf(args);
        const size_t old_at = tool_edit::FindOnOwnLine(normalised, tool_edit::kOldMarker, normalised.find('\n') + 1);
        const size_t new_at = tool_edit::FindOnOwnLine(normalised, tool_edit::kNewMarker, old_at + 10);
        const std::string old_text = normalised.substr(old_at + 10, new_at - old_at - 11);
        const std::string new_text = normalised.substr(new_at + 10);
        std::vector<uint64_t> map;
        const std::string view = tool_edit::ToLfWithMap(bytes, map);
        if (tool_edit::CountOccurrences(view, old_text) != 1)
            state.SkipWithError("passage not unique");
        const size_t match = view.find(old_text);
        const size_t a = map[match];
        const size_t b = map[match + old_text.size()];
        const std::string replacement =
            tool_edit::LocalLineEnding(bytes, a, b) ? tool_edit::ToCrlf(new_text) : new_text;
        std::string content;
        content.reserve(bytes.size() + replacement.size());
        content.append(bytes, 0, a).append(replacement).append(bytes, b);
        int removed = 0;
        int added = 0;
        benchmark::DoNotOptimize(tool_edit::MakeDiff(view, match, old_text.size(), new_text, removed, added));
        benchmark::DoNotOptimize(content);
    }
}
BENCHMARK(BM_EditInMemory)->Unit(benchmark::kMillisecond);

// The whole tool, staged write and flush included; the passage toggles between two texts.
void BM_EditWholeTool(benchmark::State& state)
{
    const ToolContext ctx = Context();
    std::ofstream(ctx.cwd + "/big.txt", std::ios::binary) << CrlfText();
    bool forward = true;
    for (auto _ : state) {
        const std::string from = forward ? "the unique passage to change" : "the changed passage";
        const std::string to = forward ? "the changed passage" : "the unique passage to change";
        const EditResult r = EditFile("big.txt\n<<<OLD>>>\n" + from + "\n<<<NEW>>>\n" + to, ctx);
        if (!r.error.empty())
            state.SkipWithError(r.error.c_str());
        forward = !forward;
    }
}
BENCHMARK(BM_EditWholeTool)->Unit(benchmark::kMillisecond);

constexpr size_t k64MiB = 67108864;

std::string Make64MiBSource(const std::string& folder)
{
    const std::string path = folder + "/source.bin";
    if (!std::filesystem::exists(path) || std::filesystem::file_size(path) != k64MiB) {
        std::string block(1048576, '\0');
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((i * 131) ^ (i >> 7));
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 64; ++i)
            out << block;
    }
    return path;
}

// Read, source digest, guarded write with flush, re-read digest; heap peak growth reported.
// Argument 0 works in the private HOME on disk (flush included); argument 1 in a folder on
// /dev/shm, where the flush costs nothing: that is the page-cache figure of the goal, the flush
// being reported apart by BM_Flush64MiB. A reader thread overlaps the digests, so real time is
// measured.
void BM_Copy64MiB(benchmark::State& state)
{
    const bool in_memory = state.range(0) == 1;
    const std::string folder =
        in_memory ? "/dev/shm/vt-bench-copy-" + std::to_string(::getpid()) : Workspace();
    std::filesystem::create_directories(folder);
    Make64MiBSource(folder);
    ToolContext ctx;
    ctx.cwd = folder;
    size_t growth = 0;
    for (auto _ : state) {
        const size_t before = g_heap_now.load();
        g_heap_peak = before;
        const CopyResult r = CopyFileExact("source.bin\ncopy.bin\noverwrite", ctx);
        if (!r.error.empty())
            state.SkipWithError(r.error.c_str());
        growth = std::max(growth, g_heap_peak.load() - before);
    }
    state.counters["heap_growth_MiB"] = static_cast<double>(growth) / 1048576.0;
    if (in_memory)
        std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Copy64MiB)->ArgName("tmpfs")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The flush part alone: fsync of a freshly written 64 MiB file.
void BM_Flush64MiB(benchmark::State& state)
{
    const std::string block(1048576, 'x');
    const std::string path = Workspace() + "/flush.bin";
    for (auto _ : state) {
        state.PauseTiming();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (int i = 0; i < 64; ++i)
            if (::write(fd, block.data(), block.size()) < 0)
                state.SkipWithError("write failed");
        state.ResumeTiming();
        ::fsync(fd);
        state.PauseTiming();
        ::close(fd);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Flush64MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
