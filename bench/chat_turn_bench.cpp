// The chat turn in a window under the test display: the completion handler on a 2,000-message,
// about 8 MB conversation (history update, statistics, autosave), and a reply of 100,000 small
// pieces streamed by the stand-in llama-server (the window keeps up: no backlog of pieces, and
// the longest pause of the GUI thread is reported as "max_stall_ms"). Run under Xvfb:
//   xvfb-run -a build/bin/chat_turn_bench
#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/wx.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/app_state.h"
#include "app/base/user_folders.h"
#include "bench/conversation_fixture.h"
#include "inference/chat_events.h"
#include "server/model_service.h"
#include "server/server_manager.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }
};

ModelService* g_service = nullptr;
AppState* g_state = nullptr;

// Runs events until `done` or the time-out; answers the longest gap between two turns of the loop.
double Pump(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    std::unique_ptr<wxEventLoop> own;
    if (!loop) {
        own = std::make_unique<wxEventLoop>();
        loop = own.get();
    }
    wxEventLoopActivator activate(own ? own.get() : nullptr);
    double longest = 0.0;
    auto last = Clock::now();
    while (!done() && Clock::now() < deadline) {
        while (loop->Pending())
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
        const auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    return longest;
}

int FreeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

MyFrame* OpenWindow()
{
    MyFrame* frame = CreateMainFrame();
    frame->Show();
    Pump([frame] { return wxWindow::FindFocus() == frame->userInput; }, 2000);
    return frame;
}

void BM_CompletionOnLargeConversation(benchmark::State& state)
{
    MyFrame* frame = OpenWindow();
    vt_bench::FillConversation(*frame->chatHistory);
    frame->chatHistory->file_path = ChatHistory::GenerateFilePath();
    const std::string reply = vt_bench::Prose(2600, 7);
    for (auto _ : state) {
        state.PauseTiming();
        frame->chatHistory->AddUserMessage("One more question.", "", {});
        frame->chatHistory->AddAssistantPlaceholder("local-model");
        frame->chatDisplay->DisplayAssistantPrefix("local-model");
        frame->currentRequestId += 1;
        frame->SetStreamingState(true);
        std::unique_ptr<wxCommandEvent> event(MakeRequestEvent(wxEVT_ASSISTANT_COMPLETE, reply, frame->currentRequestId));
        auto* payload = new AssistantCompletePayload("", 90000, 700, {}, "");
        payload->stats.total_ms = 1500.0;
        payload->stats.prompt_tokens = 90000;
        event->SetClientObject(payload);
        state.ResumeTiming();
        frame->ProcessWindowEvent(*event);
    }
    frame->Destroy();
    Pump([] { return false; }, 50);
}
BENCHMARK(BM_CompletionOnLargeConversation)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_StreamHundredThousandPieces(benchmark::State& state)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "vt-chat-turn-bench").string();
    std::filesystem::create_directories(dir + "/resources");
    std::filesystem::remove(dir + "/resources/llama-server");
    std::filesystem::create_symlink(std::filesystem::canonical("/proc/self/exe").parent_path() / "llama-server",
                                    dir + "/resources/llama-server");
    setenv("VANTORELL_RESOURCES_DIR", (dir + "/resources").c_str(), 1);
    std::ofstream(dir + "/scenario.json")
        << R"({"routes": {"POST /v1/chat/completions": [{"batch_bytes": 4096, "chat": {"content_repeat":
              {"text": "ab ", "count": 100000}, "finish_reason": "stop", "usage": true, "done": true}}]}})";
    setenv("VT_STANDIN_SCENARIO", (dir + "/scenario.json").c_str(), 1);
    const std::string model = ServerManager::GetModelsDir() + "/bench.gguf";
    std::filesystem::create_directories(ServerManager::GetModelsDir());
    std::ofstream(model) << "GGUF";
    ServerConfig config = g_state->MakeServerConfig();
    config.port = FreeLoopbackPort();
    g_service->RequestLocalModel(model, config);
    Pump([] { return g_service->IsReady(); }, 20000);

    MyFrame* frame = OpenWindow();
    double stall = 0.0;
    size_t backlog = 0;
    for (auto _ : state) {
        frame->chatHistory->Clear();
        frame->PrepareAndRecordUserTurn("stream please", false);
        frame->StartAssistantResponseForPreparedTurn();
        size_t worst = 0;
        stall = std::max(stall, Pump(
                                    [&] {
                                        worst = std::max(worst, frame->pendingReplyText.size());
                                        return frame->turnState == 0;
                                    },
                                    120000));
        backlog = std::max(backlog, worst);
    }
    state.counters["max_stall_ms"] = stall;
    state.counters["max_buffered_bytes"] = static_cast<double>(backlog);
    frame->Destroy();
    Pump([] { return false; }, 50);
    g_service->StopLocalServer();
}
BENCHMARK(BM_StreamHundredThousandPieces)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    const std::string home = (std::filesystem::temp_directory_path() / "vt-chat-turn-bench-home").string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(v);
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr());
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    {
        AppState appState;
        appState.InitializeLogger();
        appState.LoadSettings();
        ModelService service(appState);
        service.SetInitialServerStarted();
        g_service = &service;
        g_state = &appState;
        FixedAppServices services;
        services.state = &appState;
        services.service = &service;
        VtSetAppServicesForTesting(&services);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        VtSetAppServicesForTesting(nullptr);
        service.Shutdown();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
