// A 48 MiB image returned inline by a model: decoded from Base64, written to the chat's artifacts
// folder and shown under the reply in a real window. Reported, no goal.
#include <Poco/Base64Encoder.h>
#include <wx/mstream.h>

#include <filesystem>
#include <sstream>

#include "bench/window_bench.h"
#include "conversation/chat_history.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/generated_images.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

namespace {

// A noisy PNG of about 48 MiB, as a data URI.
const std::string& BigImageUri()
{
    // Built on first use and then shared by both benchmarks, so the costly noise, PNG and Base64
    // steps run once per process. The image handlers must be registered before SaveFile can write
    // a PNG.
    static const std::string uri = [] {
        wxInitAllImageHandlers();
        // 4096 x 4096 pixels at 3 bytes each is 50331648 bytes, exactly 48 MiB of raw data; noise
        // hardly compresses, so the PNG stays about that size.
        const int side = 4096;
        wxImage image(side, side, false);
        unsigned char* data = image.GetData();
        // A xorshift generator with a fixed seed gives the same pixels on every run. The seed must
        // not be zero, or every value after it would be zero too.
        uint32_t x = 2463534242u;
        for (size_t i = 0; i < size_t(side) * side * 3; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            data[i] = static_cast<unsigned char>(x);
        }
        wxMemoryOutputStream out;
        image.SaveFile(out, wxBITMAP_TYPE_PNG);
        std::string png(out.GetSize(), '\0');
        out.CopyTo(png.data(), png.size());
        std::ostringstream encoded;
        Poco::Base64Encoder encoder(encoded);
        // Zero turns off line breaks, which keeps the data URI in one piece.
        encoder.rdbuf()->setLineLength(0);
        encoder << png;
        // Closing writes out the last partial group and its padding, so it has to come before
        // encoded.str().
        encoder.close();
        return "data:image/png;base64," + encoded.str();
    }();
    return uri;
}

size_t ShownSources(MyFrame* frame)
{
    size_t shown = 0;
    // Counts text positions that carry an image source, not distinct images; the caller only tests
    // for zero.
    for (int64_t p = 0; p <= Internals(frame).transcriptCtrl->GetLastPosition(); ++p)
        shown += !Internals(frame).chatDisplay->ImageSrcAtPosition(p).empty();
    return shown;
}

void BM_StoreAndShowA48MiBImage(benchmark::State& state)
{
    const std::string& uri = BigImageUri();
    MyFrame* frame = vt_bench::OpenWindow();
    Internals(frame).chatHistory->MoveToFile(
        std::filesystem::path(getenv("HOME")).string() + "/Vantorell/chats/2026-01-02_bench_1a2b3c4d/conversation.json");
    Internals(frame).chatHistory->AddUserMessage("draw", "", {});
    Internals(frame).chatHistory->AddAssistantMessage("here", "m");
    const std::string folder = ChatHistory::GetGeneratedFilesDir(Internals(frame).chatHistory->FilePath());
    for (auto _ : state) {
        state.PauseTiming();
        // The call below takes the vector by move, so each pass needs a fresh copy, made off the
        // clock.
        std::vector<std::string> images = {uri};
        state.ResumeTiming();
        Internals(frame).HandleGeneratedImages(std::move(images));
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
    // The prefix "data:image/png;base64," is 22 characters long, and every 4 Base64 characters
    // after it stand for 3 bytes.
    state.counters["image_MiB"] = static_cast<double>(uri.size() - 22) * 3 / 4 / (1024.0 * 1024.0);
    if (ShownSources(frame) == 0)
        state.SkipWithError("the image was not shown");
    frame->Destroy();
    // Destroy only queues a top-level window for deletion, so events are pumped afterwards.
    vt_bench::Pump([] { return false; }, 20);
}
BENCHMARK(BM_StoreAndShowA48MiBImage)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same image decoded and written only, without a window.
void BM_StoreA48MiBImageOnly(benchmark::State& state)
{
    const std::string& uri = BigImageUri();
    const std::string folder = std::filesystem::path(getenv("HOME")).string() + "/artifacts";
    const std::vector<std::string> images = {uri};
    for (auto _ : state) {
        // Needed in each pass, because the previous one removed the folder.
        std::filesystem::create_directories(folder);
        const auto result = generated_images::StoreImages(images, folder, "artifacts", "20260102_000000");
        benchmark::DoNotOptimize(result);
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StoreA48MiBImageOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-generated-images-bench-home"); }
