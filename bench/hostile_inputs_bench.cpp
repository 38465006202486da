// Outside input at its worst: what each case costs the thread that meets it, in time and in
// peak heap, under a temporary HOME. Goals: nothing over 250 ms on the window's thread, no crash,
// and peak heap under twice the input's size ("peak_per_input" below 2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <wx/init.h>

#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "bench/real_inputs.h"
#include "conversations/sidebar_scan.h"
#include "dialogs/providers/provider_json.h"
#include "inference/chat_request_control.h"
#include "inference/chat_worker.h"
#include "inference/stream_guards.h"
#include "server/gguf_probe.h"
#include "tests/inference/event_sink.h"
#include "tests/support/local_web_server.h"
#include "tools/files/open.h"
#include "tools/memory/notes_append.h"
#include "tools/memory/notes_index.h"

namespace {

namespace fs = std::filesystem;

// Starts counting the heap's peak from what is in use now.
size_t ResetPeak()
{
    const size_t now = g_heap_now.load();
    g_heap_peak.store(now);
    return now;
}

void ReportPeak(benchmark::State& state, size_t base, double input_bytes)
{
    const double peak = static_cast<double>(g_heap_peak.load() - base);
    state.counters["peak_MiB"] = peak / (1 << 20);
    state.counters["peak_per_input"] = peak / input_bytes;
}

// A megabyte of nesting from a provider: open brackets, or well-formed and as deep.
void BM_ProviderJsonNesting(benchmark::State& state)
{
    const size_t size = 1 << 20;
    const std::string body = state.range(0) == 0 ? std::string(size, '[')
                                                 : std::string(size / 2, '[') + std::string(size / 2, ']');
    size_t base = 0;
    for (auto _ : state) {
        base = ResetPeak();
        rapidjson::Document doc;
        std::string error;
        if (vt_provider_json::Parse(body, doc, error))
            state.SkipWithError("a megabyte of nesting was read");
    }
    ReportPeak(state, base, static_cast<double>(body.size()));
}
BENCHMARK(BM_ProviderJsonNesting)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The open tool with a launcher that stays until its viewer closes (xdg-open on a desktop it does
// not know): the time the calling thread is held.
void BM_OpenWithALauncherThatStays(benchmark::State& state)
{
    const std::string dir = vt_bench::Home().Dir() + "/open";
    fs::create_directories(dir);
    const std::string launcher = dir + "/stays-open";
    std::ofstream(launcher) << "#!/bin/sh\nexec sleep 3\n";
    fs::permissions(launcher, fs::perms::owner_all);
    const std::string target = dir + "/photo.png";
    std::ofstream(target) << "png";
    const OpenLauncher previous = SetOpenLauncher({launcher, OpenLauncher{}.grace_ms});
    for (auto _ : state) {
        if (!ShellOpenFile(target).empty())
            state.SkipWithError("the launch was reported as failed");
    }
    SetOpenLauncher(previous);
}
BENCHMARK(BM_OpenWithALauncherThatStays)->Iterations(3)->Unit(benchmark::kMillisecond);

// notes_append to a 50 MB notes file (the tool runs on the background worker). Argument 0: generated
// facts; 1: real lines, the Markdown of the real source tree as bullets. Beside it, the floor of
// any atomic rewrite of the file: the same bytes written to a fresh file, flushed and renamed
// into place ("copy_ms").
void BM_NotesAppendTo50MB(benchmark::State& state)
{
    const std::string path = GetNotesRootDir() + "/paths.md";
    fs::create_directories(GetNotesRootDir());
    std::string notes = "---\ndescription: Saved paths\n---\n\n";
    if (state.range(0) == 0) {
        for (int i = 0; notes.size() < (50u << 20); ++i)
            notes += "- a saved fact number " + std::to_string(i) + " about a path /home/user/projects/p\n";
    } else {
        const std::string prose = vt_bench::RealText(vt_bench::ProseExtensions(), 8 << 20);
        if (prose.find_first_not_of(" \t\n#-*") == std::string::npos) {
            state.SkipWithError("no Markdown in the real tree");
            return;
        }
        for (size_t at = 0; notes.size() < (50u << 20);) {
            const size_t lf = prose.find('\n', at);
            const std::string line = prose.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
            at = lf == std::string::npos ? 0 : lf + 1;
            if (line.find_first_not_of(" \t#-*") != std::string::npos)
                notes += "- " + line + "\n";
        }
    }
    std::ofstream(path, std::ios::binary) << notes;
    int n = 0;
    size_t base = 0;
    double copy_ms = 0;
    for (auto _ : state) {
        base = ResetPeak();
        const NotesResult result = NotesAppend("fresh fact " + std::to_string(n++), ToolContext{});
        if (!result.error.empty())
            state.SkipWithError(result.error.c_str());
        state.PauseTiming();
        const auto start = std::chrono::steady_clock::now();
        const std::string staged = path + ".copy";
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool copied = fd >= 0 && ::write(fd, notes.data(), notes.size()) == static_cast<ssize_t>(notes.size()) &&
                            ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        fs::rename(staged, GetNotesRootDir() + "/copy.bin");
        copy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (!copied)
            state.SkipWithError("the plain copy failed");
        state.ResumeTiming();
    }
    ReportPeak(state, base, static_cast<double>(notes.size()));
    state.counters["copy_ms"] = copy_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_NotesAppendTo50MB)->ArgName("real")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Model start-up's metadata read on a 2 GiB sparse model file of 128 lists of 2M empty strings:
// the walk itself (off the window's thread) and what the launch waits for it.
void BM_GgufHugeStringLists(benchmark::State& state)
{
    const std::string path = vt_bench::Home().Dir() + "/lists.gguf";
    if (!fs::exists(path)) {
        std::ofstream out(path, std::ios::binary);
        auto le = [&](uint64_t v, int width) {
            for (int i = 0; i < width; ++i)
                out.put(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        auto str = [&](const std::string& s) {
            le(s.size(), 8);
            out << s;
        };
        out << "GGUF";
        le(3, 4);
        le(0, 8);
        le(129, 8);
        for (int a = 0; a < 128; ++a) {
            str("list" + std::to_string(a));
            le(9, 4);
            le(8, 4);
            le(2000000, 8);
            out.seekp(2000000 * 8, std::ios::cur);
        }
        str("x.nextn_predict_layers");
        le(4, 4);
        le(1, 4);
    }
    const bool within = state.range(0) == 1;
    for (auto _ : state) {
        const int layers = within ? GgufNextnPredictLayersWithin(path, std::chrono::milliseconds(200))
                                  : GgufNextnPredictLayers(path);
        benchmark::DoNotOptimize(layers);
    }
}
BENCHMARK(BM_GgufHugeStringLists)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// The sidebar's scan of a folder holding one 200 MB conversation written on a single line.
void BM_SidebarScanOfAOneLineConversation(benchmark::State& state)
{
    const std::string dir = vt_bench::Home().Dir() + "/Chats";
    fs::create_directories(dir);
    const size_t size = 200u << 20;
    {
        std::ofstream out(dir + "/chat_oneline.json", std::ios::binary);
        out << R"({"title":"One line","messages":[{"role":"user","content":")" << std::string(size, 'x')
            << R"("}]})";
    }
    size_t base = 0;
    for (auto _ : state) {
        base = ResetPeak();
        sidebar_scan::ConversationScanner scanner;  // a fresh cache: the file is read each time
        benchmark::DoNotOptimize(scanner.Scan(dir));
    }
    ReportPeak(state, base, static_cast<double>(size));
}
BENCHMARK(BM_SidebarScanOfAOneLineConversation)->Iterations(3)->Unit(benchmark::kMillisecond);

// One 60 MiB Responses event from a server, through the chat worker (a thread of its own).
void BM_ResponsesHugeEvent(benchmark::State& state)
{
    static wxInitializer init;
    const size_t size = 60u << 20;
    const std::string event = "data: {\"type\":\"response.output_text.delta\",\"output_index\":0,\"content_index\":0,"
                              "\"delta\":\"" + std::string(size, 'x') + "\"}\n\n";
    vt_test::LocalWebServer server;
    server.Route("/v1/responses", [&event](vt_test::WebExchange& x) {
        x.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
        x.Write(event);
    });
    InferenceTarget target;
    target.base_url = "http://127.0.0.1:" + std::to_string(server.Port());
    target.api_path = "/v1/responses";
    target.model = "m";
    size_t base = 0;
    for (auto _ : state) {
        base = ResetPeak();
        vt_test::EventSink sink;
        auto worker = std::make_unique<ChatWorkerThread>(
            &sink, target, R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})",
            std::make_shared<ChatRequestControl>(), sink.alive, 1);
        worker->Entry();
        if (sink.ErrorText() != "Responses event exceeded the maximum buffered size.")
            state.SkipWithError(("unexpected end: " + sink.ErrorText()).c_str());
    }
    ReportPeak(state, base, static_cast<double>(event.size()));
}
BENCHMARK(BM_ResponsesHugeEvent)->Iterations(3)->Unit(benchmark::kMillisecond);

// English-like sentences, each with its own figures, so that no stretch of text repeats.
std::string ProseThatNeverRepeats(size_t bytes)
{
    std::string text;
    for (unsigned i = 0, x = 12345; text.size() < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        text += "Order " + std::to_string(i) + " from the northern region rose by " + std::to_string(x % 97) +
                " units, while returns fell to " + std::to_string((x >> 8) % 1013) + ".\n";
    }
    text.resize(bytes);
    return text;
}

// The repetition guard over a 1 MiB answer streamed in small pieces: nearly constant text (long
// runs of one letter with the odd other byte), and prose that never repeats.
void BM_RepeatGuardOver1MiB(benchmark::State& state)
{
    std::string text(1 << 20, 'a');
    if (state.range(0) == 0) {
        for (size_t i = 0, step = 1; i < text.size(); i += 3000 + (step = step * 7919 % 2003))
            text[i] = 'b';
    } else {
        text = ProseThatNeverRepeats(1 << 20);
    }
    size_t base = 0;
    for (auto _ : state) {
        base = ResetPeak();
        vt_stream_guards::GuardedReply guarded;
        bool stop = false;
        for (size_t pos = 0; pos < text.size() && !stop; pos += 6)
            vt_stream_guards::AppendReply(guarded, std::string_view(text).substr(pos, 6), false, stop);
        if (stop)
            state.SkipWithError("the guard fired");
    }
    ReportPeak(state, base, static_cast<double>(text.size()));
}
BENCHMARK(BM_RepeatGuardOver1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
