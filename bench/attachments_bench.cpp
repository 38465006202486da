// Attachments: image parts spliced into the request-body benchmark's conversation (goal under
// 20 ms with two 4 MB images), an 8 MB 6000 x 4000 JPEG from the attach call to its chip
// thumbnail (goal under 300 ms), and the drop import of a 100 MiB PDF with a warm page cache
// (goal under 150 ms and under 2 MiB of extra heap).
#include <benchmark/benchmark.h>
#include <wx/image.h>

#include <unistd.h>

#include <fstream>
#include <random>

#include "attachments/attachment_intake.h"
#include "attachments/attachment_manager.h"
#include "attachments/drop_import.h"
#include "bench/conversation_fixture.h"
#include "bench/heap_counter.h"
#include "conversation/chat_history.h"
#include "ui/main/gui/main_frame.h"

namespace {

void BM_InjectImagesIntoRequest(benchmark::State& state)
{
    ChatHistory h;
    vt_bench::FillConversation(h);
    h.AddUserMessage("What do these show?", "", {});
    const std::string body = h.BuildChatRequestJson("local-model", true, vt_bench::Prose(4000, 0), 1 << 30,
                                                    std::string(), false, false, false);
    AttachmentManager m;
    m.m_attachments.push_back({kAttachImage, std::string(4 << 20, 'A'), "a.png", 3 << 20, {}});
    m.m_attachments.push_back({kAttachImage, std::string(4 << 20, 'B'), "b.jpg", 3 << 20, {}});
    std::string out;
    for (auto _ : state) {
        out = m.InjectImagesIntoRequest(body);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
    state.counters["grew_MB"] = static_cast<double>(out.size() - body.size()) / 1e6;
}
BENCHMARK(BM_InjectImagesIntoRequest)->Unit(benchmark::kMillisecond);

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
        wxImage thumb = MyFrame::MakeChipThumbnail(m.m_attachments.back());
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
