// The executors this window's tool handlers start for Python and web pages: the one-shot Python
// runner, the web fetch and the persistent Python sessions (made in main_frame_python.cpp), seen
// through the handlers' interfaces; and the router that hands their completion events back to
// the agent loop.
#include "app/app_state.h"
#include "conversations/gui/conversation_controller.h"
#include "projects/python_script_resolvers.h"
#include "tools/core/handlers/executor_ports.h"
#include "tools/core/handlers/tool_result_controller.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

class TranscriptNotices : public ToolResultView {
public:
    explicit TranscriptNotices(ChatDisplay* display) : display_(display) {}
    void DisplaySystemMessage(const std::string& text) override { display_->DisplaySystemMessage(text); }
    void ClearFilePersistenceContext() override { display_->ClearFilePersistenceContext(); }

private:
    ChatDisplay* display_;
};

}  // namespace

struct WindowToolExecutors {
    WindowToolExecutors(MyFrame& frame, vantorell_ui_event_post::AliveFlag alive, PythonSessionManager* sessions,
                        ChatDisplay* display)
        : frame(frame), runner(&frame, alive), fetch(&frame, alive), runner_port(runner), fetch_port(fetch),
          notices(display)
    {
        if (sessions)
            session_port = std::make_unique<tool_handlers::PythonSessionPort>(*sessions);
    }
    ~WindowToolExecutors()
    {
        if (results)
            results->UnbindFrom(frame);
        runner.Cancel();
        fetch.Cancel();
    }

    MyFrame& frame;
    PythonRunner runner;
    WebFetchExecutor fetch;
    tool_handlers::PythonRunnerPort runner_port;
    tool_handlers::WebFetchPort fetch_port;
    std::unique_ptr<tool_handlers::PythonSessionPort> session_port;
    TranscriptNotices notices;
    std::unique_ptr<ToolResultController> results;
};

void MyFrame::CreateToolExecutors()
{
    toolExecutors = {new WindowToolExecutors(*this, alive, pySessions.get(), chatDisplay.get()),
                     [](WindowToolExecutors* e) { delete e; }};
    toolExecutors->runner.SetSecretsStore(&appState->GetSecretsStore());
    toolExecutors->runner.SetScriptResolvers(std::make_shared<ProjectPythonScriptResolvers>());
}

AgentExecutors MyFrame::AgentToolExecutors()
{
    AgentExecutors executors;
    executors.handlers.python = &toolExecutors->runner_port;
    executors.handlers.web_fetch = &toolExecutors->fetch_port;
    executors.handlers.py_session = toolExecutors->session_port.get();
    return executors;
}

void MyFrame::BindToolResults()
{
    auto& results = toolExecutors->results;
    results = std::make_unique<ToolResultController>(&toolExecutors->notices, chatHistory, *agentController);
    ToolResultController::Callbacks callbacks;
    callbacks.set_streaming_state = [this](bool on) { SetStreamingState(on); };
    callbacks.is_closing = [this] { return closing; };
    callbacks.autosave = [this] { conversationController->AutoSaveConversation(true, false, true); };
    results->SetCallbacks(std::move(callbacks));
    results->BindTo(*this);
}
