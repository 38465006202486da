// A window taking a fast stream: the stand-in llama-server sends 100,000 small chunks as fast as
// it can and the window shows them. Reported: the longest step of the GUI thread while the reply
// streams ("max_stall_ms"), the time from the last piece of text shown to the finished reply
// ("tail_ms": a backlog of queued pieces would show here), the time from the server's end of the
// reply to the finished reply in the window ("drain_ms": the backlog shown after the server is done)
// and the pieces the window handled. A second case streams a 1 MiB reply that is one line without
// a break, in numbered pieces of about 20 bytes full of two- and three-byte characters and
// emphasis; "whole_ms" is the time from the send to the finished reply (goal: under 1 s, no step
// over 50 ms; "goal_met"), "laid_out_ms" the time until all of it is laid out as well;
// "first_piece_ms" and "server_done_ms" say when the first piece and the server's end reached the
// window, "after_server_ms" the window's time from then on. Markdown
// replies of 256 KB, 1 MB and 4 MB (generated: headings, lists, code boxes, long lines; real: a
// real source tree's files in code boxes under its own prose), in 40-byte pieces: the time per KB
// from the send until the reply is finished and laid out stays flat across the sizes; at 256 KB
// the same reply again with the transcript measuring every run anew at each layout and paint
// ("remember:0", as it did before it remembered them) is the peer of what is remembered. Every case
// reports "input_wait_ms", the longest a key pressed meanwhile would have waited for the window;
// an idle window's figures are their peer in the same run. The window's events run as in the
// application's own loop (see step_recorder.h): each step over 16 ms is counted
// ("steps_over_budget") and printed with the handlers that ran in it; of the longest, the time on
// the processor, in the run queue and asleep ("worst_step_cpu_ms", "worst_step_runq_ms",
// "worst_step_asleep_ms") says whether the program or the machine held it. Of the Markdown rows,
// "complete_ms" is the finished reply's own work on the GUI thread (storing it, the statistics, the
// estimate, the autosave) and "complete_step_ms" the step it ran in (goal: well under 16 ms).
// The window runs as on a desktop, under a window manager (openbox is started when the display
// has none). Without one the toolkit asks the display server at every frame whether a manager
// has come: a round trip per paint, which a busy display server answers tens of milliseconds later.
// Run under Xvfb:
//   xvfb-run -a build/bin/chat_stream_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "bench/real_inputs.h"
#include "bench/step_recorder.h"
#include "bench/window_bench.h"
#include "server/server_manager.h"
#include "tests/support/my_frame_test_access.h"
#include "tests/support/test_env.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

#include <X11/Xatom.h>  // last: its macros would clash with the headers above
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kChunks = 100000;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

fs::path StandInDir()
{
    return fs::temp_directory_path() / ("vt-chat-stream-bench-standin-" + std::to_string(::getpid()));
}

// The answer the stand-in gives the window's tool-protocol probe.
constexpr const char* kProbeAnswer = "no tools here";

// The stand-in's scenario: the tool-protocol probe's answer, then `reply` (a chat reply) for
// every later request.
void WriteScenario(const std::string& reply)
{
    std::ofstream(StandInDir() / "scenario.json")
        << R"({"routes": {"POST /v1/chat/completions": [)"
        << R"({"chat": {"content": [")" << kProbeAnswer << R"("], "finish_reason": "stop", "done": true}},)" << reply
        << "]}}";
}

// The stand-in as the program's server, answering the tool-protocol probe and then one long
// stream of numbered words ("w1 ", "w2 ", ...), a paragraph break every 80 of them.
void UseStandIn()
{
    const fs::path dir = StandInDir();
    fs::create_directories(dir / "resources");
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    fs::create_symlink(exe.parent_path() / "llama-server", dir / "resources" / "llama-server");
    setenv("VANTORELL_RESOURCES_DIR", (dir / "resources").c_str(), 1);
    WriteScenario(R"({"chat": {"content_repeat": {"text": "w{n} ", "count": )" + std::to_string(kChunks) +
                  R"(, "paragraph_every": 80}, "finish_reason": "stop", "timings": true, "done": true}})");
    setenv("VT_STANDIN_SCENARIO", (dir / "scenario.json").c_str(), 1);
}

// Starts the stand-in on a model file of its own. The window keeps the tool-protocol answer for a
// model file by its path, size and second of change: a second start on the same file within that
// second would skip the probe, and the reply would get the scenario's first answer, the probe's.
bool StartServer(ModelService& service, AppState& state)
{
    const std::string model = ServerManager::GetModelsDir() + "/tiny-" +
                              std::to_string(Clock::now().time_since_epoch().count()) + ".gguf";
    fs::create_directories(ServerManager::GetModelsDir());
    std::ofstream(model) << "GGUF";
    ServerTimings timings;
    timings.pollWaitStepMs = 5;
    service.Server().SetTimings(timings);
    ServerConfig config = state.MakeServerConfig();
    config.port = vt_test::FreePort();
    if (!service.RequestLocalModel(model, config))
        return false;
    vt_bench::Pump([&] { return service.IsReady(); }, 20000);
    return service.IsReady();
}

// Waits for the window's tool-protocol probe, which takes the scenario's first answer: a message
// sent before it ends would take that answer instead. False (the state skipped) when it does not end.
bool WaitForProtocol(benchmark::State& state, MyFrame* frame)
{
    vt_bench::Pump([frame] { return Internals(frame).toolProtocol != kToolProtocolUnknown; }, 15000);
    if (Internals(frame).toolProtocol != kToolProtocolUnknown)
        return true;
    state.SkipWithError("the tool-protocol probe did not end");
    return false;
}

// Runs the window's events as the application's loop does until `done` (or two minutes pass),
// each step of the GUI thread recorded into `steps`.
template <typename Done>
void PumpTimed(Done done, vt_bench::StepRecorder& steps)
{
    steps.Run(done, 120000);
}

// Sends `text` and runs the window's events until the turn ends.
void SendAndPump(MyFrame* frame, const char* text, vt_bench::StepRecorder& steps)
{
    Internals(frame).inputWidgets.input->ChangeValue(text);
    wxCommandEvent click(wxEVT_BUTTON, Internals(frame).inputWidgets.sendButton->GetId());
    Internals(frame).OnSendMessage(click);
    PumpTimed([frame] { return Internals(frame).turnState == 0; }, steps);
}

// The longest step of the row and, for each step over 16 ms, what it did (printed).
// `row` names the row in what is printed.
void ReportSteps(benchmark::State& state, const vt_bench::StepRecorder& steps, const std::string& row)
{
    state.counters["max_stall_ms"] = steps.LongestMs();
    steps.Report(state);
    steps.Print(row);
}

void BM_StreamHundredThousandChunks(benchmark::State& state)
{
    AppServices* services = VtGetAppServices();
    if (!StartServer(*services->GetModelService(), *services->GetAppState())) {
        state.SkipWithError("the stand-in server did not start");
        return;
    }
    MyFrame* frame = vt_bench::OpenWindow();
    if (!WaitForProtocol(state, frame)) {
        frame->Destroy();
        return;
    }

    int pieces = 0;
    Clock::time_point lastPiece{};
    Clock::time_point completed{};
    vt_bench::StepRecorder steps;
    MyFrame::handlerProbe = [&](const std::string& name) {
        steps.Probed(name);
        if (name == "OnAssistantDeltaFlushTimer") {
            ++pieces;
            lastPiece = Clock::now();
        } else if (name == "OnAssistantComplete" && completed == Clock::time_point{}) {
            completed = Clock::now();
        }
    };
    double tail = 0, drain = 0;
    for (auto _ : state) {
        pieces = 0;
        completed = {};
        SendAndPump(frame, "Stream please", steps);
        tail = Ms(Clock::now() - lastPiece);
        drain = completed == Clock::time_point{} ? 0 : Ms(Clock::now() - completed);
        if (Internals(frame).turnState != 0)
            state.SkipWithError("the reply did not finish");
    }
    MyFrame::handlerProbe = nullptr;
    ReportSteps(state, steps, "hundred thousand chunks");
    state.counters["tail_ms"] = tail;
    state.counters["drain_ms"] = drain;
    state.counters["pieces_shown"] = pieces;
    state.counters["reply_bytes"] = static_cast<double>(Internals(frame).chatHistory->GetLastAssistantMessage().size());
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
BENCHMARK(BM_StreamHundredThousandChunks)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Starts the stand-in afresh with the scenario `write` writes (a server started afresh reads the
// new scenario) and opens a window on it; null (the state skipped) when the server did not start.
MyFrame* OpenOnScenario(benchmark::State& state, const std::function<void()>& write)
{
    AppServices* services = VtGetAppServices();
    services->GetModelService()->StopLocalServer();
    vt_bench::Pump([&] { return !services->GetModelService()->IsReady(); }, 20000);
    write();
    if (!StartServer(*services->GetModelService(), *services->GetAppState())) {
        state.SkipWithError("the stand-in server did not start");
        return nullptr;
    }
    MyFrame* frame = vt_bench::OpenWindow();
    if (!WaitForProtocol(state, frame)) {
        frame->Destroy();
        return nullptr;
    }
    return frame;
}

void BM_StreamOneMebibyteLine(benchmark::State& state)
{
    // Numbered pieces: the same piece over and over is a loop the program stops.
    constexpr int kPieces = 50000;
    MyFrame* frame = OpenOnScenario(state, [] {
        WriteScenario(R"({"chat": {"content_repeat": {"text": "ab \u20ac caf\u00e9 *x{n} ", "count": )" +
                      std::to_string(kPieces) + R"(}, "finish_reason": "stop", "timings": true, "done": true}})");
    });
    if (!frame)
        return;
    double whole = 0;
    double settled = 0;
    double inputWait = 0;
    // When the first piece reached the window and when the server's end did.
    Clock::time_point firstPiece{};
    Clock::time_point serverDone{};
    vt_bench::StepRecorder steps;
    MyFrame::handlerProbe = [&](const std::string& name) {
        steps.Probed(name);
        if (name == "OnAssistantDelta" && firstPiece == Clock::time_point{}) firstPiece = Clock::now();
        if (name == "OnAssistantComplete" && serverDone == Clock::time_point{}) serverDone = Clock::now();
    };
    for (auto _ : state) {
        vt_bench::TickGap ticks;
        const auto start = Clock::now();
        SendAndPump(frame, "One long line please", steps);
        whole = Ms(Clock::now() - start);
        state.counters["first_piece_ms"] = Ms(firstPiece - start);
        state.counters["server_done_ms"] = Ms(serverDone - start);
        if (Internals(frame).turnState != 0)
            state.SkipWithError("the reply did not finish");
        // Until the whole reply is laid out as well.
        ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
        PumpTimed([ctrl] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, steps);
        settled = Ms(Clock::now() - start);
        inputWait = ticks.LongestMs();
    }
    MyFrame::handlerProbe = nullptr;
    state.counters["whole_ms"] = whole;
    state.counters["laid_out_ms"] = settled;
    ReportSteps(state, steps, "one mebibyte line");
    // The window's share: from the server's end to the finished reply (the stand-in's own time to
    // build and send the stream is the rest of whole_ms).
    state.counters["after_server_ms"] = whole - state.counters["server_done_ms"];
    state.counters["goal_ms"] = 1000;
    state.counters["goal_met"] = whole <= 1000 && steps.LongestMs() <= 50 ? 1 : 0;
    state.counters["input_wait_ms"] = inputWait;
    state.counters["reply_bytes"] = static_cast<double>(Internals(frame).chatHistory->GetLastAssistantMessage().size());
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
BENCHMARK(BM_StreamOneMebibyteLine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// About `bytes` of generated Markdown, every block numbered (the same text over and over is a loop
// the program stops): a heading, prose with emphasis, nested lists, a code box, and now and then
// a long line without a break.
std::string GeneratedMarkdownReply(size_t bytes)
{
    std::string out;
    for (int i = 1; out.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        out += "## Step " + n + "\nSome **bold** text " + n + ", `code`, _italics_ and caf\xC3\xA9 \xE2\x82\xAC signs.\n"
               "- item " + n + "\n  - nested item\n1. numbered " + n + "\n```cpp\nint step" + n +
               "() { return " + n + "; }\n```\n\n";
        if (i % 300 == 0) {
            for (int w = 0; w < 700; ++w) out += "w" + std::to_string(w) + "\xE2\x82\xAC ";
            out += "\n";
        }
    }
    vt_bench::CutAtCharacter(out, bytes);
    return out;
}

// The stand-in's scenario streaming `text` in pieces of about 40 bytes, each ending on a
// character.
void WriteMarkdownScenario(const std::string& text)
{
    std::string pieces;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.size(), at + 40);
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            ++end;
        std::string piece;
        for (const char c : text.substr(at, end - at)) {
            switch (c) {
            case '"': piece += "\\\""; break;
            case '\\': piece += "\\\\"; break;
            case '\n': piece += "\\n"; break;
            case '\t': piece += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                    piece += escaped;
                } else {
                    piece += c;
                }
            }
        }
        pieces += (pieces.empty() ? "\"" : ",\"") + piece + "\"";
        at = end;
    }
    WriteScenario(R"({"chat": {"content": [)" + pieces + R"(], "finish_reason": "stop", "timings": true, "done": true}})");
}

void BM_StreamMarkdownReply(benchmark::State& state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * 1024;
    const std::string reply = state.range(1) != 0 ? vt_bench::RealMarkdownReply(bytes) : GeneratedMarkdownReply(bytes);
    MyFrame* frame = OpenOnScenario(state, [&] { WriteMarkdownScenario(reply); });
    if (!frame)
        return;
    const bool remember = state.range(2) != 0;
    Internals(frame).transcriptCtrl->GetPaintMeasures().enabled = remember;
    Internals(frame).transcriptCtrl->GetLayoutMeasures().keepRuns = remember;
    double settled = 0;
    double inputWait = 0;
    vt_bench::StepRecorder steps;
    steps.Watch("OnAssistantComplete");
    MyFrame::handlerProbe = [&](const std::string& name) { steps.Probed(name); };
    for (auto _ : state) {
        vt_bench::TickGap ticks;
        const auto start = Clock::now();
        SendAndPump(frame, "Walk me through it", steps);
        if (Internals(frame).turnState != 0)
            state.SkipWithError("the reply did not finish");
        ChatDisplayCtrl* ctrl = Internals(frame).transcriptCtrl;
        PumpTimed([ctrl] { return !ctrl->GetBuffer().IsDirty() && !ctrl->IsLayoutDeferred(); }, steps);
        settled = Ms(Clock::now() - start);
        inputWait = ticks.LongestMs();
    }
    const std::string stored = Internals(frame).chatHistory->GetLastAssistantMessage();
    const double shown = static_cast<double>(stored.size());
    if (stored == kProbeAnswer)
        state.SkipWithError("the reply was the tool-protocol probe's answer: the probe sent no request");
    else if (shown < static_cast<double>(reply.size()) * 0.99)
        state.SkipWithError("the reply was cut short");
    state.counters["laid_out_ms"] = settled;
    MyFrame::handlerProbe = nullptr;
    state.counters["ms_per_KB"] = settled / (static_cast<double>(reply.size()) / 1024.0);
    ReportSteps(state, steps,
                "markdown " + std::to_string(state.range(0)) + " KB" + (state.range(1) != 0 ? " real" : "") +
                    (remember ? "" : " remember:0"));
    state.counters["input_wait_ms"] = inputWait;
    state.counters["complete_ms"] = steps.LongestHandlerMs("OnAssistantComplete");
    state.counters["complete_step_ms"] = steps.LongestStepWithMs("OnAssistantComplete");
    state.counters["reply_bytes"] = shown;
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
// The peer of the rows above: the longest an input event waits for the same window while idle
// (the machine's own share of "input_wait_ms"), and the longest step of its event loop.
void BM_IdleWindow(benchmark::State& state)
{
    MyFrame* frame = vt_bench::OpenWindow();
    vt_bench::Pump([] { return false; }, 200);
    double inputWait = 0;
    vt_bench::StepRecorder steps;
    for (auto _ : state) {
        vt_bench::TickGap ticks;
        const auto until = Clock::now() + std::chrono::seconds(3);
        PumpTimed([until] { return Clock::now() >= until; }, steps);
        inputWait = ticks.LongestMs();
    }
    state.counters["input_wait_ms"] = inputWait;
    ReportSteps(state, steps, "idle window");
    frame->Destroy();
    vt_bench::Pump([] { return false; }, 50);
}
BENCHMARK(BM_IdleWindow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

BENCHMARK(BM_StreamMarkdownReply)
    ->ArgNames({"KB", "real", "remember"})
    ->ArgsProduct({{256, 1024, 4096}, {0, 1}, {1}})
    ->ArgsProduct({{256}, {0, 1}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Whether a window manager manages the display (it names its check window on the root).
bool DisplayManaged(Display* display)
{
    const Atom check = ::XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const int rc = ::XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &after, &data);
    if (data)
        ::XFree(data);
    return rc == Success && type == XA_WINDOW && count == 1;
}

// openbox on the display while this lives, unless a manager runs there already.
class WindowManager {
public:
    WindowManager()
    {
        Display* display = ::XOpenDisplay(nullptr);
        if (!display)
            return;
        if (!DisplayManaged(display)) {
            char name[] = "openbox";
            char noSession[] = "--sm-disable";
            char* argv[] = {name, noSession, nullptr};
            if (::posix_spawnp(&pid_, name, nullptr, nullptr, argv, environ) != 0) {
                pid_ = -1;
                std::fprintf(stderr, "openbox cannot start (scripts/setup.sh installs it): no window manager\n");
            }
            for (int i = 0; pid_ > 0 && i < 500 && !DisplayManaged(display); ++i)
                ::usleep(10000);
        }
        ::XCloseDisplay(display);
    }
    ~WindowManager()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The keyboard follows the pointer again, as before the manager came: a manager leaves
        // the focus on no window, where the windows of later programs on the display could not
        // take it.
        if (Display* display = ::XOpenDisplay(nullptr)) {
            ::XSetInputFocus(display, PointerRoot, RevertToPointerRoot, CurrentTime);
            ::XCloseDisplay(display);
        }
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    fs::remove_all(StandInDir());
    UseStandIn();
    int rc = 0;
    {
        const WindowManager manager;
        rc = vt_bench::RunWindowBenchmarks(argc, argv, "vt-chat-stream-bench-home");
    }
    fs::remove_all(StandInDir());
    return rc;
}
