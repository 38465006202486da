// The executors this window's tool handlers start for Python and web pages: the one-shot Python
// runner, the web fetch and the persistent Python sessions (made in main_frame_python.cpp), seen
// through the handlers' interfaces. Their completions come back through the window's result
// router (main_frame_tools.cpp).
#include "app/app_state.h"
#include "projects/python_script_resolvers.h"
#include "tools/core/handlers/executor_ports.h"
#include "ui/main/gui/main_frame.h"

struct WindowToolExecutors {
    WindowToolExecutors(MyFrame& frame, vantorell_ui_event_post::AliveFlag alive, PythonSessionManager* sessions)
        : runner(&frame, alive), fetch(&frame, alive), runner_port(runner), fetch_port(fetch)
    {
        if (sessions)
            session_port = std::make_unique<tool_handlers::PythonSessionPort>(*sessions);
    }
    ~WindowToolExecutors()
    {
        runner.Cancel();
        fetch.Cancel();
    }

    PythonRunner runner;
    WebFetchExecutor fetch;
    tool_handlers::PythonRunnerPort runner_port;
    tool_handlers::WebFetchPort fetch_port;
    std::unique_ptr<tool_handlers::PythonSessionPort> session_port;
};

void MyFrame::AddPythonAndWebExecutors(AgentExecutors& executors)
{
    toolExecutors = {new WindowToolExecutors(*this, alive, pySessions.get()),
                     [](WindowToolExecutors* e) { delete e; }};
    toolExecutors->runner.SetSecretsStore(&appState->GetSecretsStore());
    toolExecutors->runner.SetScriptResolvers(std::make_shared<ProjectPythonScriptResolvers>());
    executors.handlers.python = &toolExecutors->runner_port;
    executors.handlers.web_fetch = &toolExecutors->fetch_port;
    executors.handlers.py_session = toolExecutors->session_port.get();
}
