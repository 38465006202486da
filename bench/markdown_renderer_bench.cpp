// The Markdown renderer must be linear in the reply: ProcessDelta over 250 KB, 1 MB and 4 MB of
// Markdown in 40-byte pieces, one piece per event-loop turn as while streaming (the events the
// piece left, its layout's rest among them, run before the next), generated (including a long
// line without a newline whose pieces often end inside a multi-byte character) and real (the
// Markdown of a real source tree). Reports the time per KB and the longest a single piece, an
// event after it or the end of the reply held the GUI thread. A full view of it painted again, with
// and without the measurements of earlier paints remembered, and a long line of alternating styles
// laid out again with and without those of earlier layouts. Needs a display (run under Xvfb):
//   xvfb-run -a build/bin/markdown_renderer_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "bench/real_inputs.h"
#include "bench/window_bench.h"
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

// About `bytes` of a real reply: the real tree's Markdown, over again where it is shorter.
std::string MakeRealReply(size_t bytes)
{
    const std::string prose = vt_bench::RealText(vt_bench::ProseExtensions(), bytes);
    std::string out;
    while (!prose.empty() && out.size() < bytes) out += prose + "\n";
    vt_bench::CutAtCharacter(out, bytes);
    return out;
}

// A transcript filling `frame`, shown.
ChatDisplayCtrl* ShowTranscript(wxFrame* frame)
{
    auto* ctrl = new ChatDisplayCtrl(frame);
    // The window gives the transcript its font, as here.
    ctrl->SetFont(wxFont(wxFontInfo(14).Family(wxFONTFAMILY_TELETYPE)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(ctrl, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    return ctrl;
}

// Ends the event-loop turn of a piece: what it left pending runs, then the idle pass. The longest
// of these steps (a dispatch, the queued calls, the idle pass) in ms: each holds the GUI thread
// alone, input waiting at most for the one running.
double EndTurn()
{
    using Clock = std::chrono::steady_clock;
    double longest = 0;
    const auto timed = [&longest](const auto& step) {
        const auto start = Clock::now();
        step();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    while (loop->Pending()) timed([loop] { loop->Dispatch(); });
    timed([] { wxTheApp->ProcessPendingEvents(); });
    timed([loop] { loop->ProcessIdle(); });
    return longest;
}

// Streams `text` into a fresh transcript in 40-byte pieces per iteration, as a reply arrives;
// without `remember`, every layout and paint measures each run anew.
void StreamInPieces(benchmark::State& state, const std::string& text, bool remember = true)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(900, 700));
    ChatDisplayCtrl* ctrl = ShowTranscript(frame);
    ctrl->GetPaintMeasures().enabled = remember;
    ctrl->GetLayoutMeasures().keepRuns = remember;
    {
        ChatDisplay display(ctrl);
        const wxColour colour(200, 200, 200);
        using Clock = std::chrono::steady_clock;
        // The longest call of the renderer (a piece or the end of the reply), and the longest step
        // of the turn after one (its layout's rest, a paint).
        double longest = 0;
        double longestTurn = 0;
        const auto timed = [](double& held, const auto& call) {
            const auto start = Clock::now();
            call();
            held = std::max(held, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        };
        for (auto _ : state) {
            display.Clear();
            for (size_t p = 0; p < text.size(); p += 40) {
                timed(longest, [&] { display.GetRenderer().ProcessDelta(std::string_view(text).substr(p, 40), colour); });
                longestTurn = std::max(longestTurn, EndTurn());
            }
            timed(longest, [&] { display.GetRenderer().Flush(colour); });
            // The rest of the layout runs in the turns after the end, as in the window.
            longestTurn = std::max(longestTurn, vt_bench::PumpLongest([ctrl] {
                return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred();
            }, 600000));
        }
        state.counters["longest_call_ms"] = longest;
        state.counters["longest_turn_ms"] = longestTurn;
        state.counters["us_per_KB"] = benchmark::Counter(
            static_cast<double>(text.size()) / 1024.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    // The window and its transcript are freed now, not in the first turn of the next row.
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}

void BM_ProcessDelta(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    StreamInPieces(state, state.range(1) != 0 ? MakeRealReply(bytes) : MakeReply(bytes), state.range(2) != 0);
}
// At 250 KB, the same without what earlier layouts and paints measured is the peer.
BENCHMARK(BM_ProcessDelta)
    ->ArgNames({"KB", "real", "remember"})
    ->ArgsProduct({{250, 1024, 4096}, {0, 1}, {1}})
    ->ArgsProduct({{250}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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

// Paints a full view of Markdown (generated and real, about 64 KB laid out, the view at its end)
// over and over, as the window repaints it: the time per paint and per run drawn (a run: the part
// of a piece of text in one style on one line), with the measurements of earlier paints remembered
// and, as the peer in the same run, without ("remember:0": every run measured anew).
void BM_PaintView(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(900, 700));
    ChatDisplayCtrl* ctrl = ShowTranscript(frame);
    {
        ChatDisplay display(ctrl);
        const wxColour colour(200, 200, 200);
        const std::string text = state.range(0) != 0 ? MakeRealReply(64 * 1024) : MakeReply(64 * 1024);
        display.GetRenderer().ProcessDelta(text, colour);
        display.GetRenderer().Flush(colour);
        vt_bench::Pump([ctrl] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, 600000);
        ctrl->ShowPosition(ctrl->GetLastPosition());
        vt_bench::Pump([] { return false; }, 200);
        ctrl->GetPaintMeasures().enabled = state.range(1) != 0;

        int paints = 0;
        ctrl->Bind(wxEVT_PAINT, [&paints](wxPaintEvent& event) {
            ++paints;
            event.Skip();
        });
        // The time of the dispatch that painted (the window paints at the display's next frame).
        const auto paint = [&] {
            using Clock = std::chrono::steady_clock;
            wxEventLoopBase* loop = wxEventLoopBase::GetActive();
            const int before = paints;
            ctrl->Refresh(false);
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (paints == before && Clock::now() < deadline) {
                if (!loop->Pending()) {
                    wxTheApp->ProcessPendingEvents();
                    loop->ProcessIdle();
                    continue;
                }
                const auto start = Clock::now();
                loop->Dispatch();
                if (paints > before) return std::chrono::duration<double>(Clock::now() - start).count();
            }
            return 0.0;
        };
        paint();
        for (auto _ : state) state.SetIterationTime(paint());

        // The runs a paint of the view draws.
        const wxRect view(ctrl->GetUnscaledPoint(ctrl->CalcUnscrolledPosition(wxPoint(0, 0))),
                          ctrl->GetUnscaledSize(ctrl->GetClientSize()));
        size_t runs = 0;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            auto* para = wxDynamicCast(child, wxRichTextParagraph);
            if (!para || !para->IsShown() || !wxRect(para->GetPosition(), para->GetCachedSize()).Intersects(view))
                continue;
            for (const wxRichTextLine* line : para->GetLines()) {
                for (const wxRichTextObject* run : para->GetChildren()) {
                    if (run->GetRange().GetLength() > 0 && !run->GetRange().IsOutside(line->GetAbsoluteRange())) ++runs;
                }
            }
        }
        state.counters["runs_per_paint"] = static_cast<double>(runs);
        state.counters["us_per_run"] = benchmark::Counter(
            static_cast<double>(std::max<size_t>(runs, 1)) * 1e-6,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
// Lays out again a long line of alternating styles (about 1,400 runs, as a streamed reply's last
// paragraph is laid out again at every turn): the time per run, with what earlier layouts
// measured kept and, as the peer in the same run, measured anew ("remember:0").
void BM_RelayoutStyledLine(benchmark::State& state)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(900, 700));
    ChatDisplayCtrl* ctrl = ShowTranscript(frame);
    {
        ChatDisplay display(ctrl);
        const wxColour colour(200, 200, 200);
        std::string line;
        for (int i = 0; i < 700; ++i) line += "w" + std::to_string(i) + "\xE2\x82\xAC **b" + std::to_string(i) + "** ";
        display.GetRenderer().ProcessDelta(line + "\n", colour);
        display.GetRenderer().Flush(colour);
        vt_bench::Pump([ctrl] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, 600000);
        ctrl->GetLayoutMeasures().keepRuns = state.range(0) != 0;
        wxRichTextParagraph* para = nullptr;
        for (wxRichTextObject* child : ctrl->GetBuffer().GetChildren()) {
            auto* p = wxDynamicCast(child, wxRichTextParagraph);
            if (p && (!para || p->GetChildCount() > para->GetChildCount())) para = p;
        }
        const wxRichTextRange range = para->GetRange();
        for (auto _ : state) {
            ctrl->GetBuffer().Invalidate(range);
            ctrl->LayoutContent();
        }
        state.counters["runs"] = static_cast<double>(para->GetChildCount());
        state.counters["us_per_run"] = benchmark::Counter(
            static_cast<double>(para->GetChildCount()) * 1e-6,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
BENCHMARK(BM_RelayoutStyledLine)->ArgName("remember")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_PaintView)
    ->ArgNames({"real", "remember"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace

int main(int argc, char** argv)
{
    // The benchmark's own flags are taken out first: the toolkit would reject them.
    benchmark::Initialize(&argc, argv);
    wxApp::SetInstance(new wxApp());
    wxEntryStart(argc, argv);
    wxTheApp->CallOnInit();
    wxEventLoop loop;
    wxEventLoopActivator activate(&loop);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wxEntryCleanup();
    return 0;
}
