// The complete types of the window's tool executors and result routing, for the source files
// that create or destroy a window.
#pragma once

#include <functional>

#include "tools/handlers/executor_ports.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/shell_web/cmd_executor.h"
#include "ui/main/gui/main_frame.h"

// The window's result router, or null before it is made or after it went.
using WindowResults = std::function<ToolResultController*()>;

// An executor's answer function: hands each answer to `handle` of the window's result router.
template <class Answer>
std::function<void(Answer)> AnswerTo(WindowResults results, void (ToolResultController::*handle)(const Answer&))
{
    return [results = std::move(results), handle](Answer answer) {
        if (ToolResultController* router = results())
            (router->*handle)(answer);
    };
}

// The Python runner and web fetch of a window, and the tool handlers' views of them and of the
// window's Python kernels.
struct WindowToolExecutors {
    WindowToolExecutors(MyFrame& frame, vantorell_ui_event_post::AliveFlag alive, PythonSessionManager* sessions,
                        const WindowResults& results)
        : runner(&frame, alive, AnswerTo(results, &ToolResultController::OnPythonComplete),
                 AnswerTo(results, &ToolResultController::OnPythonError)),
          fetch(&frame, alive, AnswerTo(results, &ToolResultController::OnWebFetchComplete),
                AnswerTo(results, &ToolResultController::OnWebFetchError)),
          runner_port(runner),
          fetch_port(fetch)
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
