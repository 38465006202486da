// Transcript blocks under a real window (run under Xvfb): toggling a tool block and inserting a
// notice in a transcript of 2,000 tool blocks (each with a card and details) and 2,000 code boxes,
// pointer motion across it, and thumbnail loads of a 6000 x 4000 JPEG.
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

#include "bench/transcript_frame.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/thumbnail_cache.h"

namespace {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

void Pump()
{
    while (wxTheApp->Pending())
        wxTheApp->Dispatch();
    wxTheApp->ProcessIdle();
}

// Tool blocks (and as many code boxes) in the transcript; VT_BENCH_BLOCKS overrides 2,000.
int BlockCount()
{
    const char* value = std::getenv("VT_BENCH_BLOCKS");
    const int count = value ? std::atoi(value) : 0;
    return count > 0 ? count : 2000;
}

struct Transcript {
    wxFrame* frame = nullptr;
    ChatDisplayCtrl* ctrl = nullptr;
    std::unique_ptr<ChatDisplay> display;
    std::string dir;

    Transcript()
    {
        ctrl = vt_bench::NewTranscriptFrame(frame);
        frame->Show();
        display = std::make_unique<ChatDisplay>(ctrl);
        dir = std::string(std::getenv("HOME")) + "/files";  // the process's own home
        std::filesystem::create_directories(dir);
        const auto started = std::chrono::steady_clock::now();
        display->BeginReplayBatch();
        for (int i = 0; i < BlockCount(); ++i) {
            ToolBlock block;
            block.icon = "$";
            block.title = "Shell";
            block.chips = {"exit 0", "0.1 s"};
            block.command_echo = "ls -la /tmp/folder" + std::to_string(i);
            block.output = "total 8\ndrwxr-xr-x 2 user user 4096 .\ndrwxr-xr-x 9 user user 4096 ..\n";
            PresentedFile file;
            file.disk_path = dir + "/report" + std::to_string(i) + ".pdf";
            file.size_bytes = 4096;
            block.presented_files = {file};
            display->DisplayToolBlock(block, false);
            display->DisplayAssistantMessage("AI", "```python\nprint(" + std::to_string(i) + ")\n```\n",
                                             wxColour(125, 212, 160));
        }
        display->EndReplayBatch();
        // The older part of a replay is laid out over the following turns: wait for all of it.
        for (int i = 0; i < 200 || display->IsReplayPending() || ctrl->IsStagedLayoutPending(); ++i)
            Pump();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "transcript of %d blocks and %d code boxes built in %.1f s\n", BlockCount(),
                     BlockCount(), seconds);
    }
    ~Transcript()
    {
        display.reset();
        frame->Destroy();
        Pump();
    }
};

// Built by the first benchmark that needs it, destroyed before the toolkit shuts down.
std::unique_ptr<Transcript>& SharedSlot()
{
    static std::unique_ptr<Transcript> slot;
    return slot;
}

Transcript& Shared()
{
    if (!SharedSlot())
        SharedSlot() = std::make_unique<Transcript>();
    return *SharedSlot();
}

// Expanding or collapsing the first block: the whole edit, laid out and painted.
void BM_ToggleFirstBlock(benchmark::State& state)
{
    Transcript& t = Shared();
    for (auto _ : state) {
        t.display->HandleToolBlockAffordanceClick(0);
        t.ctrl->Update();
        Pump();
    }
}
BENCHMARK(BM_ToggleFirstBlock)->Unit(benchmark::kMillisecond)->Iterations(20);

// The region bookkeeping alone: every recorded position after the top moved and back.
void BM_ShiftRegions(benchmark::State& state)
{
    Transcript& t = Shared();
    for (auto _ : state) {
        t.display->ShiftOtherRegions(nullptr, 10, 5);
        t.display->ShiftOtherRegions(nullptr, 15, -5);
    }
    state.SetLabel("two shifts per iteration");
}
BENCHMARK(BM_ShiftRegions)->Unit(benchmark::kMicrosecond);

// A notice inserted above a running tool at the end.
void BM_NoticeAboveRunningTool(benchmark::State& state)
{
    Transcript& t = Shared();
    ToolBlock running;
    running.title = "Shell";
    running.chips = {"running"};
    running.running = true;
    running.command_echo = "sleep 10";
    t.display->DisplayToolBlock(running, false);
    Pump();
    for (auto _ : state) {
        t.display->DisplaySystemNotice("Model is still loading.");
        t.ctrl->Update();
        Pump();
    }
    t.display->ClearPendingToolProgress();
}
BENCHMARK(BM_NoticeAboveRunningTool)->Unit(benchmark::kMillisecond)->Iterations(20);

// Pointer motion across the visible transcript, one text position after another.
void BM_PointerMotion(benchmark::State& state)
{
    Transcript& t = Shared();
    int y = 0;
    for (auto _ : state) {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetEventObject(t.ctrl);
        y = (y + 7) % 650;
        motion.m_x = 40 + (y % 300);
        motion.m_y = y;
        t.ctrl->GetEventHandler()->ProcessEvent(motion);
    }
}
BENCHMARK(BM_PointerMotion)->Unit(benchmark::kMicrosecond);

std::string BigJpeg()
{
    static const std::string path = [] {
        const std::string p = std::string(std::getenv("HOME")) + "/6000x4000.jpg";
        if (!std::filesystem::exists(p)) {
            wxImage image(6000, 4000);
            unsigned char* data = image.GetData();
            for (size_t i = 0; i < size_t(6000) * 4000 * 3; ++i)
                data[i] = static_cast<unsigned char>((i * 31) >> 7);
            image.SaveFile(wxString::FromUTF8(p), wxBITMAP_TYPE_JPEG);
        }
        return p;
    }();
    return path;
}

void BM_ThumbnailFirstLoad(benchmark::State& state)
{
    const std::string source = BigJpeg();
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(ThumbCachePath(source, 440, 440));
        state.ResumeTiming();
        wxImage image;
        benchmark::DoNotOptimize(LoadImageThumbnailCached(source, 440, 440, image));
    }
}
BENCHMARK(BM_ThumbnailFirstLoad)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ThumbnailCachedLoad(benchmark::State& state)
{
    const std::string source = BigJpeg();
    wxImage image;
    LoadImageThumbnailCached(source, 440, 440, image);
    for (auto _ : state) {
        wxImage again;
        benchmark::DoNotOptimize(LoadImageThumbnailCached(source, 440, 440, again));
    }
}
BENCHMARK(BM_ThumbnailCachedLoad)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    // The thumbnail cache goes below HOME: keep it out of the user's folders.
    const std::string home =
        (std::filesystem::temp_directory_path() / ("vt-transcript-bench-home-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    wxInitAllImageHandlers();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SharedSlot().reset();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return 0;
}
