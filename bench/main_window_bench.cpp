// The main window under the test display: a keystroke in a composer holding 1 MB of text, and a
// new window (Ctrl+Shift+N) constructed, shown and focused. Run under Xvfb:
//   xvfb-run -a build/bin/main_window_bench
#include <benchmark/benchmark.h>
#include "bench/window_bench.h"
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
        Internals(frame).inputWidgets.input->WriteText("x");  // the keystroke's own edit; its text event is counted below
        state.ResumeTiming();
        frame->NotifyComposerChanged();
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_KeystrokeInOneMegabyteComposer)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_NewWindowConstructedShownAndFocused(benchmark::State& state)
{
    MyFrame* first = OpenWindow();
    MyFrame* opened = nullptr;
    MyFrame::frameFactory = [&opened] { return opened = new MyFrame(); };
    for (auto _ : state) {
        opened = nullptr;
        first->OpenNewWindow();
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
