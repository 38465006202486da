// Receives a runner's completion events in the GUI-free tests, as a console program would.
#pragma once

#include <chrono>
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
    Sink()
    {
        handler.Bind(wxEVT_PYTHON_COMPLETE, [this](vt::WorkerEvent& e) {
            results.push_back(e.TakeClientObject<PythonRunResultClientData>()->result);
        });
    }
    // Handles queued events until the `n`th completion (bounded only against hangs).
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
