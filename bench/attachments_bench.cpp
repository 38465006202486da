// Attachments: a row of ten chips rebuilt in a real window with cached thumbnails (goal under
// 10 ms, with its paint), the turn's request of the request-body benchmark's conversation built
// with two pending 4 MB images (goal: the images add under 20 ms), an 8 MB 6000 x 4000 JPEG from the attach call to its
// chip thumbnail (goal under 300 ms), and the drop import of a 100 MiB PDF with a warm page
// cache (goal under 150 ms and under 2 MiB of extra heap). Run under Xvfb:
//   xvfb-run -a build/bin/attachments_bench
#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/wrapsizer.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>

#include "attachments/attachment_intake.h"
#include "attachments/attachment_manager.h"
#include "attachments/drop_import.h"
#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "bench/real_inputs.h"
#include "bench/window_bench.h"
#include "conversation/chat_history.h"
#include "conversation/chat_request.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/main_frame.h"

namespace {

// First, while the window process's own home is still in place (the cases below each make a
// temporary home of their own).
void BM_RebuildTenChipsWithCachedThumbnails(benchmark::State& state)
{
    wxInitAllImageHandlers();
    MyFrame* frame = vt_bench::OpenWindow();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vt-chip-row-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    // Seven photos of 1600 x 1200 and three documents: ten chips, the most a message takes.
    for (int i = 0; i < 7; ++i) {
        wxImage image(1600, 1200);
        unsigned char* p = image.GetData();
        for (size_t k = 0; k < size_t{1600} * 1200 * 3; ++k)
            p[k] = static_cast<unsigned char>(k / 3 % 1600 / 8 + i * 20);
        const std::string path = (dir / ("photo" + std::to_string(i) + ".png")).string();
        image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG);
        Internals(frame).attachmentManager->AttachImageFromFile(path);
    }
    for (const char* name : {"report.pdf", "notes.md", "table.csv"}) {
        const std::string path = (dir / name).string();
        std::ofstream(path) << "some content\n";
        if (std::string(name).ends_with(".pdf"))
            Internals(frame).attachmentManager->AttachPdfFile(path, path);
        else if (std::string(name).ends_with(".csv"))
            Internals(frame).attachmentManager->AttachCsvFile(path, path);
        else
            Internals(frame).attachmentManager->AttachTextFile(path);
    }
    Internals(frame).RebuildAttachmentChips();  // the thumbnails are made and cached here
    vt_bench::Pump([] { return false; }, 200);
    for (auto _ : state) {
        Internals(frame).RebuildAttachmentChips();
        frame->Update();  // with its paint
    }
    state.counters["chips"] = static_cast<double>(Internals(frame).inputWidgets.chipsSizer->GetItemCount());
    state.counters["cached"] = static_cast<double>(Internals(frame).chipThumbnails.size());
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 200);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RebuildTenChipsWithCachedThumbnails)->Unit(benchmark::kMillisecond)->Iterations(50);

// The largest picture of the real tree, as a user would attach it; empty when it has none.
std::string LargestRealPicture()
{
    std::string largest;
    std::uintmax_t size = 0;
    for (const std::string& path : vt_bench::RealFiles({".png", ".jpg", ".jpeg"})) {
        std::error_code ec;
        const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
        if (!ec && bytes > size) {
            size = bytes;
            largest = path;
        }
    }
    return largest;
}

// Argument 0: the generated conversation; 1: the same shape with real text (Markdown and source
// code of the real tree), where the second image is the tree's largest real picture. The turn's request is
// built with two pending 4 MB images in it, as the window sends them; "without_ms" is the same
// build without them, "added_ms" what the images add (the goal), and "copy_ms" the floor of
// putting them anywhere: the body and both images copied once into one string.
void BM_BuildWithPendingImages(benchmark::State& state)
{
    ChatHistory h;
    if (state.range(0) == 0)
        vt_bench::FillConversation(h);
    else
        vt_bench::FillRealConversation(h);
    h.AddUserMessage("What do these show?", "", {});
    AttachmentManager m;
    m.m_attachments.push_back({kAttachImage, std::string(4 << 20, 'A'), "a.png", 3 << 20, {}});
    m.m_attachments.push_back({kAttachImage, std::string(4 << 20, 'B'), "b.jpg", 3 << 20, {}});
    if (state.range(0) == 1) {
        const std::string photo = LargestRealPicture();
        if (!photo.empty())
            m.m_attachments[1] = {kAttachImage, AttachmentManager::FileToBase64(photo), photo, 0, {}};
    }
    TurnRequest turn;
    turn.shape = RequestShape{"local-model", vt_bench::Prose(4000, 0), 1 << 30, std::string(), false, false, false};
    const TurnRequest plain = turn;
    turn.pending_images = m.ImagesToSend(m.GetAttachmentInfo());
    std::string body;
    double with_ms = 0;
    double without_ms = 0;
    double copy_ms = 0;
    size_t plain_size = 0;
    for (auto _ : state) {
        const auto built = std::chrono::steady_clock::now();
        body = h.BuildRequest(turn).body;
        benchmark::DoNotOptimize(body.data());
        with_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - built).count();
        state.PauseTiming();
        auto start = std::chrono::steady_clock::now();
        const std::string without = h.BuildRequest(plain).body;
        without_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        plain_size = without.size();
        start = std::chrono::steady_clock::now();
        std::string floor;
        floor.reserve(without.size() + m.m_attachments[0].data.size() + m.m_attachments[1].data.size());
        floor += without;
        floor += m.m_attachments[0].data;
        floor += m.m_attachments[1].data;
        benchmark::DoNotOptimize(floor.data());
        copy_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["without_ms"] = without_ms / n;
    state.counters["added_ms"] = (with_ms - without_ms) / n;
    state.counters["copy_ms"] = copy_ms / n;
    state.counters["body_MB"] = static_cast<double>(plain_size) / 1e6;
    state.counters["grew_MB"] = static_cast<double>(body.size() - plain_size) / 1e6;
    state.counters["goal_added_ms"] = 20;
}
BENCHMARK(BM_BuildWithPendingImages)->ArgName("real")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LargeJpegToChipThumbnail(benchmark::State& state)
{
    wxInitAllImageHandlers();
    vt_bench::TemporaryHome home;
    const std::string path = home.Dir() + "/photo.jpg";
    {
        wxImage image(6000, 4000);
        std::mt19937 random(7);
        unsigned char* p = image.GetData();
        for (size_t i = 0; i < size_t{6000} * 4000 * 3; ++i)
            p[i] = static_cast<unsigned char>((i / 3 % 6000) / 24 + (random() & 31));
        image.SetOption(wxIMAGE_OPTION_QUALITY, 80);
        image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_JPEG);
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        AttachmentManager m;
        m.AttachImageFromFile(path);
        wxImage thumb = MyFrameTestAccess::MakeChipThumbnail(m.m_attachments.back());
        benchmark::DoNotOptimize(thumb.GetData());
        bytes = static_cast<int64_t>(m.m_attachments.back().size);
    }
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LargeJpegToChipThumbnail)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DropImport100MiBPdf(benchmark::State& state)
{
    vt_bench::TemporaryHome home;
    const std::string source = home.Dir() + "/report.pdf";
    {
        std::ofstream out(source, std::ios::binary);
        const std::string block(1 << 20, 'p');
        for (int i = 0; i < 100; ++i)
            out << block;
    }
    const std::string cwd = home.Dir() + "/Workspace";
    std::filesystem::create_directories(cwd);
    DropImportControllerCallbacks cb;
    cb.currentWorkingDirectory = [cwd] { return cwd; };
    cb.attachPdf = [](const std::string&, const std::string&) { return true; };
    const DropImportController controller(std::move(cb));
    // Warm the page cache.
    controller.QueuePdfAttachmentFromDrop(source);
    std::filesystem::remove(cwd + "/report.pdf");
    size_t extra = 0;
    for (auto _ : state) {
        const size_t before = g_heap_now.load();
        g_heap_peak = before;
        controller.QueuePdfAttachmentFromDrop(source);
        extra = std::max(extra, g_heap_peak.load() - before);
        state.PauseTiming();
        std::filesystem::remove(cwd + "/report.pdf");
        state.ResumeTiming();
    }
    state.counters["extra_heap_KiB"] = static_cast<double>(extra) / 1024.0;
}
BENCHMARK(BM_DropImport100MiBPdf)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-attachments-bench-home"); }
