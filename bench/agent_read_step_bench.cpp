// One read step of an agent turn: the reply's call dispatched to the generic tool worker thread,
// the file read there, the answer queued back and routed into the loop, the result stored and
// the next request body built. Text files of 1 MiB and 16 MiB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <wx/app.h>
#include <wx/init.h>

#include "agent/agent_controller.h"
#include "bench/conversation_fixture.h"
#include "conversation/chat_history.h"
#include "tools/handlers/tool_families.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/tool_dispatch.h"

namespace {

class NullSink : public AgentEventSink {
public:
    void OnAgentEvent(const AgentEvent&) override {}
    void OnAgentIterationBegin() override {}
    void OnAgentToolBlock(const ToolBlock&, bool) override {}
    void OnAgentApprovalRequired(const ToolBlock&) override {}
    void OnAgentTurnComplete(const std::string&) override {}
    void OnAgentLoopEnd(AgentEndReason, const std::string&) override {}
};

// The window: wakes the benchmark's thread when the worker queues its answer.
class Window : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        // Queued before the flag is raised, so a woken waiter finds the event already pending.
        wxEvtHandler::QueueEvent(event);
        {
            std::lock_guard<std::mutex> lock(mutex);
            queued = true;
        }
        cv.notify_all();
    }
    void WaitForEvent()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The flag also covers an event that arrived before the wait began; a bare notify would be
        // lost then. Several events may collapse into one wake, which is enough because the caller
        // processes what is pending.
        cv.wait(lock, [this] { return queued; });
        queued = false;
    }

private:
    std::mutex mutex;
    std::condition_variable cv;
    bool queued = false;
};

void BM_AgentReadStep(benchmark::State& state)
{
    // Static, because the library calls this function several times and wxWidgets should stay up
    // between them.
    static wxInitializer wx;
    tool_handlers::InstallBuiltinTools();
    const std::string workspace = vt_bench::Home().Dir() + "/Vantorell/chats/2026-01-02_read_1a2b3c4d/Workspace";
    std::filesystem::create_directories(workspace);
    const size_t bytes = static_cast<size_t>(state.range(0)) << 20;
    {
        std::ofstream out(workspace + "/big.txt", std::ios::binary);
        const std::string line = "a line of ordinary text that the model asked to read, with some words in it\n";
        // Writes whole lines, so the file runs slightly over: at 1 MiB, 13798 lines of 76 bytes
        // make 1048648 bytes, 72 more than asked.
        for (size_t written = 0; written < bytes; written += line.size())
            out << line;
    }

    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    NullSink sink;
    AgentAppServices app;
    Window window;
    auto alive = vantorell_ui_event_post::MakeAliveFlag();
    // Breaks a circle: the worker's callback needs the result controller, which needs the agent
    // controller, which needs the worker. The lambda captures this pointer by reference, and it is
    // set before the first call is dispatched.
    ToolResultController* routed = nullptr;
    ToolWorkerExecutor worker(&window, alive,
                              [&routed](ToolWorkerResult result) { routed->OnToolWorkerComplete(result); });
    AgentController controller(*history, &sink, &app, AgentExecutors{{}, &worker, nullptr});
    ToolResultController results(nullptr, *history, controller);
    routed = &results;
    size_t sent = 0;
    AgentController::Callbacks cb;
    // Stands in for the network: counting the body and returning true marks the end of a step.
    cb.send_request = [&](const std::string&, const BuiltRequest& request, uint64_t) {
        benchmark::DoNotOptimize(request.body.data());
        ++sent;
        return true;
    };
    cb.tool_context = [&] {
        ToolContext context;
        context.cwd = workspace;
        context.context_tokens = 131072;
        return context;
    };
    cb.system_prompt = [] { return std::string("You are an agent."); };
    cb.tool_protocol = [] { return kToolProtocolXml; };
    cb.wire_model = [] { return std::string("m"); };
    controller.SetCallbacks(std::move(cb));
    const std::string reply = "<tool_call><name>read</name><args>big.txt</args></tool_call>";

    for (auto _ : state) {
        state.PauseTiming();
        // A fresh conversation per round keeps earlier results out of the next body. The
        // assignment destroys the old history, so both controllers are switched to the new one
        // before the turn begins.
        history = std::make_unique<ChatHistory>();
        controller.OnChatSwitched(*history);
        results.OnChatSwitched(*history);
        history->AddUserMessage("read it", "", {});
        history->AddAssistantPlaceholder("m");
        controller.Begin();
        history->AppendToLastAssistantMessage(reply);
        history->FlushStreamBuffer();
        // Taken after the setup, so only a request sent by this step ends the wait below.
        const size_t before = sent;
        state.ResumeTiming();
        controller.HandleAssistantComplete(reply, "");
        // One wake need not bring the final answer, so it loops until a request goes out. The
        // running check ends the wait when the turn stops without sending one.
        while (sent == before && controller.running()) {
            window.WaitForEvent();
            // No wxWidgets main loop runs here, so the queued answer is delivered by hand, on this
            // thread.
            wxTheApp->ProcessPendingEvents();
        }
    }
    // Done while the window and worker still exist; on return the result controller goes first,
    // then the agent controller, the worker and the window.
    vantorell_ui_event_post::ClearAliveFlag(alive);
}

// The arguments are MiB. Wall time is used because the file is read on the worker thread, whose
// work this thread's CPU time would miss.
BENCHMARK(BM_AgentReadStep)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
