// The executors this window's tool handlers start for Python and web pages: the one-shot Python
// runner, the web fetch and the persistent Python sessions (made in main_frame_python.cpp), seen
// through the handlers' interfaces. Their completions come back through the window's result
// router (main_frame_tools.cpp).
#include "app/app_state.h"
#include "projects/python_script_resolvers.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/main_frame_tools.h"

void MyFrame::AddPythonAndWebExecutors(AgentExecutors& executors)
{
    toolExecutors = std::make_unique<WindowToolExecutors>(*this, alive, pySessions.get(),
                                                          [this] { return toolResults.get(); });
    toolExecutors->runner.SetSecretsStore(&appState->GetSecretsStore());
    toolExecutors->runner.SetScriptResolvers(std::make_shared<ProjectPythonScriptResolvers>());
    executors.handlers.python = &toolExecutors->runner_port;
    executors.handlers.web_fetch = &toolExecutors->fetch_port;
    executors.handlers.py_session = toolExecutors->session_port.get();
}
