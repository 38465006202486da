// The main window under the test display: a keystroke in a composer holding 1 MB of text, a paste
// of 128 KB to 1 MB into the composer with the caret left at its end, as the window opens or once
// it has settled (generated lines and real source; "input_wait_ms", the longest a key pressed
// meanwhile would wait, over the 5 s after the paste and the 3 s after the window is made
// narrower; "idle_wait_ms", the same window's wait once emptied, is their peer),
// and a new window (Ctrl+Shift+N) constructed, shown and focused. Run under Xvfb:
//   xvfb-run -a build/bin/main_window_bench
#include <benchmark/benchmark.h>
#include "bench/window_bench.h"
#include "bench/real_inputs.h"
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "conversations/conversation_registry.h"
#include "server/model_service.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace {

using vt_bench::OpenWindow;
using vt_bench::Pump;

void BM_KeystrokeInOneMegabyteComposer(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    std::string text;
    while (text.size() < (1u << 20))
        text += "A fairly ordinary line of pasted text, long enough to wrap once or twice in the box.\n";
    Internals(frame).inputWidgets.input->ChangeValue(wxString::FromUTF8(text));
    Internals(frame).inputWidgets.input->SetInsertionPointEnd();
    for (auto _ : state) {
        state.PauseTiming();
        // The keystroke's own edit; its text event is counted below.
        Internals(frame).inputWidgets.input->WriteText("x");
        state.ResumeTiming();
        Internals(frame).NotifyComposerChanged();
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_KeystrokeInOneMegabyteComposer)->Unit(benchmark::kMillisecond)->Iterations(50);

// The longest wait of an input event while the window's events run for `ms`.
double InputWait(int ms)
{
    vt_bench::TickGap gap;
    Pump([] { return false; }, ms);
    return gap.LongestMs();
}

void BM_PasteIntoComposer(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    std::string text;
    if (state.range(1) == 0) {
        while (text.size() < bytes)
            text += "A fairly ordinary line of pasted text, long enough to wrap once or twice in the box.\n";
    } else {
        text = vt_bench::RealText(vt_bench::CodeExtensions(), bytes);
    }
    MyFrame* frame = OpenWindow();
    auto* input = Internals(frame).inputWidgets.input;
    // Pasted as soon as the window has the focus, or once it has settled.
    const bool settled = state.range(2) != 0;
    if (settled)
        InputWait(500);
    for (auto _ : state) {
        // As a paste does: the text goes in at the caret, which stays at its end.
        input->WriteText(wxString::FromUTF8(text));
        Internals(frame).NotifyComposerChanged();
        state.counters["input_wait_ms"] = InputWait(5000);
        frame->SetSize(frame->GetSize().x - 120, frame->GetSize().y);
        state.counters["narrower_input_wait_ms"] = InputWait(3000);
    }
    input->ChangeValue("");
    state.counters["idle_wait_ms"] = InputWait(1000);
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_PasteIntoComposer)
    ->ArgNames({"KB", "real", "settled"})
    ->Args({128, 0, 0})
    ->Args({1024, 0, 0})
    ->Args({1024, 1, 0})
    ->Args({1024, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_NewWindowConstructedShownAndFocused(benchmark::State& state)
{
    MyFrame* first = OpenWindow();
    MyFrame* opened = nullptr;
    MyFrame::frameFactory = [&opened] { return opened = new MyFrame(); };
    for (auto _ : state) {
        opened = nullptr;
        Internals(first).OpenNewWindow();
        Pump([&opened] { return opened && wxWindow::FindFocus() == Internals(opened).inputWidgets.input; }, 3000);
        state.PauseTiming();
        opened->Destroy();
        Pump([] { return false; }, 30);
        state.ResumeTiming();
    }
    MyFrame::frameFactory = nullptr;
    first->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_NewWindowConstructedShownAndFocused)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return vt_bench::RunWindowBenchmarks(argc, argv, "vt-main-window-bench-home"); }
