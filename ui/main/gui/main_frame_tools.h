// The complete types of the window's tool executors and result routing, for the source files
// that create or destroy a window.
#pragma once

#include "tools/handlers/executor_ports.h"
#include "tools/handlers/tool_result_controller.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"
#include "tools/shell_web/cmd_executor.h"
#include "ui/main/gui/main_frame.h"

// The Python runner and web fetch of a window, and the tool handlers' views of them and of the
// window's Python kernels.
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
