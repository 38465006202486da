// The Markdown renderer must be linear in the reply: ProcessDelta over 250 KB, 1 MB and 4 MB of
// the same Markdown in 40-byte pieces, one piece per update as while streaming, including a long
// line without a newline whose pieces often end inside a multi-byte character. Reports the time
// per KB and the longest a single piece (or the end of the reply) held the GUI thread. Needs a display (run under Xvfb):
//   xvfb-run -a build/bin/markdown_renderer_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

namespace {

std::string MakeReply(size_t bytes)
{
    const std::string block =
        "## Step\n"
        "Some **bold** text, `code`, _italics_ and caf\xC3\xA9 \xE2\x82\xAC signs.\n"
        "- item one\n  - nested item\n1. numbered\n"
        "```cpp\nint main() { return 0; }\n```\n\n";
    std::string out;
    while (out.size() + 1024 < bytes) {
        out += block;
        if (out.size() % 65536 < block.size()) {
            // A long line without a newline, full of three-byte characters.
            for (int i = 0; i < 2000; ++i) out += "ab\xE2\x82\xAC";
            out += "\n";
        }
    }
    return out;
}

// Streams `text` into a fresh transcript in 40-byte pieces per iteration, as a reply arrives.
void StreamInPieces(benchmark::State& state, const std::string& text)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(900, 700));
    auto* ctrl = new ChatDisplayCtrl(frame);
    // The window gives the transcript its font, as here.
    ctrl->SetFont(wxFont(wxFontInfo(14).Family(wxFONTFAMILY_TELETYPE)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    {
        ChatDisplay display(ctrl);
        const wxColour colour(200, 200, 200);
        using Clock = std::chrono::steady_clock;
        double longest = 0;
        const auto timed = [&longest](const auto& call) {
            const auto start = Clock::now();
            call();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        for (auto _ : state) {
            display.Clear();
            for (size_t p = 0; p < text.size(); p += 40) {
                timed([&] { display.GetRenderer().ProcessDelta(std::string_view(text).substr(p, 40), colour); });
            }
            timed([&] {
                display.GetRenderer().Flush(colour);
                ctrl->LayoutContent();
            });
        }
        // The longest the GUI thread was held by one piece, or by the end of the reply.
        state.counters["longest_call_ms"] = longest;
        state.counters["us_per_KB"] = benchmark::Counter(
            static_cast<double>(text.size()) / 1024.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    frame->Destroy();
}

void BM_ProcessDelta(benchmark::State& state)
{
    StreamInPieces(state, MakeReply(static_cast<size_t>(state.range(0)) * 1024));
}
BENCHMARK(BM_ProcessDelta)->Arg(250)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond)->Iterations(1);

// One line without a newline (256 KB and 1 MB) of two- and three-byte characters, so that most
// 40-byte pieces end inside a character; the provisional line grows by every piece.
void BM_LongLine(benchmark::State& state)
{
    std::string line;
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    while (line.size() < bytes) line += "ab \xE2\x82\xAC caf\xC3\xA9 *x ";
    line += "\n";
    StreamInPieces(state, line);
}
BENCHMARK(BM_LongLine)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp());
    wxEntryStart(argc, argv);
    wxTheApp->CallOnInit();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
