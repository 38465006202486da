// Receives a runner's outcomes in the GUI-free tests, as a console program would.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#include <wx/app.h>
#include <wx/event.h>

#include "app/base/ui_event_post.h"
#include "tools/python/python_run_result.h"

namespace python_test {

class Sink {
public:
    // The answer function a runner is given.
    std::function<void(PythonRunResult)> Answer()
    {
        return [this](PythonRunResult result) { results.push_back(std::move(result)); };
    }
    // Handles queued answers until the `n`th (bounded only against hangs).
    bool WaitFor(size_t n)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (results.size() < n && std::chrono::steady_clock::now() < deadline) {
            wxTheApp->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return results.size() >= n;
    }
    const PythonRunResult& Last() const { return results.back(); }

    wxEvtHandler handler;
    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();
    std::vector<PythonRunResult> results;
};

}  // namespace python_test
