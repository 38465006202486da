// What the benchmarks of windows share: a wx process on a fresh temporary home under the test
// display, an event pump, a shown main window, and the application services a window needs.
#pragma once

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "app/app_state.h"
#include "app/base/background_work.h"
#include "app/base/user_folders.h"
#include "server/model_service.h"
#include "tests/support/my_frame_test_access.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"

namespace vt_bench {

class BenchApp : public wxApp {
public:
    bool OnInit() override { return true; }

    // An event handler that ran outside any other: its object's class, the event and its id, the
    // window's own name of the handler (when it gave one) and how long it took.
    struct Handled {
        const wxChar* className = nullptr;
        wxEventType type = wxEVT_NULL;
        int id = 0;
        std::string probe;
        double ms = 0;
        // Of that, on the processor.
        double cpuMs = 0;

        std::string Name() const
        {
            const std::string who = probe.empty() ? wxString(className).ToStdString() : probe;
            if (type == wxEVT_TIMER) return who + "/timer#" + std::to_string(id);
            if (type == wxEVT_PAINT) return who + "/paint";
            if (type == wxEVT_IDLE) return who + "/idle";
            if (type == wxEVT_UPDATE_UI) return who + "/update-ui#" + std::to_string(id);
            if (type == wxEVT_ASYNC_METHOD_CALL) return who + "/queued-call";
            if (type == wxEVT_SIZE) return who + "/size";
            if (type == wxEVT_ERASE_BACKGROUND) return who + "/erase";
            return who + "/event" + std::to_string(type);
        }
    };
    // Told of each such handler while set (a benchmark's step recorder).
    std::function<void(const Handled&)> onHandled;
    // The name the running handler gave itself, if any.
    mutable std::string probe;

    void CallEventHandler(wxEvtHandler* handler, wxEventFunctor& functor, wxEvent& event) const override
    {
        if (!onHandled || nested_) {
            wxApp::CallEventHandler(handler, functor, event);
            return;
        }
        // Read before the call: a handler may destroy its object.
        Handled handled{handler->GetClassInfo()->GetClassName(), event.GetEventType(), event.GetId()};
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = ThreadCpuMs();
        probe.clear();
        nested_ = true;
        struct Unnest {
            bool& nested;
            ~Unnest() { nested = false; }
        } unnest{nested_};
        wxApp::CallEventHandler(handler, functor, event);
        handled.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        handled.cpuMs = ThreadCpuMs() - cpuStart;
        handled.probe = probe;
        if (onHandled) onHandled(handled);
    }

private:
    static double ThreadCpuMs()
    {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }

    mutable bool nested_ = false;
};

// The active event loop, or one of its own made active for the lifetime of this object (a
// benchmark body runs outside any loop).
class ActiveLoop {
public:
    ActiveLoop() : loop_(wxEventLoopBase::GetActive())
    {
        if (!loop_) {
            own_ = std::make_unique<wxEventLoop>();
            loop_ = own_.get();
            activate_ = std::make_unique<wxEventLoopActivator>(own_.get());
        }
    }
    wxEventLoopBase* operator->() const { return loop_; }

private:
    wxEventLoopBase* loop_;
    std::unique_ptr<wxEventLoop> own_;
    std::unique_ptr<wxEventLoopActivator> activate_;
};

// Runs events until `done` or the time-out.
inline void Pump(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ActiveLoop loop;
    // The deadline holds inside a turn too: a toolkit that keeps posting events must not hold the
    // pump past it.
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        while (loop->Pending() && std::chrono::steady_clock::now() < deadline)
            loop->Dispatch();
        wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
    }
}

// Runs events until `done` or the time-out; the longest single dispatch (or idle pass) in ms.
inline double PumpLongest(const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ActiveLoop loop;
    double longest = 0;
    while (!done() && Clock::now() < deadline) {
        while (loop->Pending() && !done() && Clock::now() < deadline) {
            const auto start = Clock::now();
            loop->Dispatch();
            longest = std::max(longest, since(start));
        }
        const auto start = Clock::now();
        wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
        longest = std::max(longest, since(start));
    }
    return longest;
}

// The longest time between two ticks of a 5 ms timer while it lives, less the 5 ms: how long an
// input event would have waited for the window. (PumpLongest counts a dispatch that waits for the
// next event as held, which this does not.)
class TickGap : public wxTimer {
public:
    TickGap() { Start(5); }
    ~TickGap() override { Stop(); }
    void Notify() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (last_ != std::chrono::steady_clock::time_point{})
            longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(now - last_).count() - 5.0);
        last_ = now;
    }
    double LongestMs() const { return longest_; }

private:
    std::chrono::steady_clock::time_point last_{};
    double longest_ = 0;
};

// A shown main window with the composer focused.
inline MyFrame* OpenWindow()
{
    MyFrame* frame = CreateMainFrame();
    frame->Show();
    Pump([frame] { return wxWindow::FindFocus() == Internals(frame).inputWidgets.input; }, 2000);
    return frame;
}

// Starts wx on an empty temporary home named `homeName`, runs `body` and cleans up; 2 when the
// toolkit does not start.
inline int RunInWindowProcess(int argc, char** argv, const char* homeName, const std::function<void()>& body)
{
    setenv("GTK_OVERLAY_SCROLLING", "0", 1);
    // A folder of this process's own: two runs of one bench at once must not share a home.
    std::string templ = (std::filesystem::temp_directory_path() / (std::string(homeName) + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data()))
        return 2;
    const std::string home = templ;
    setenv("HOME", home.c_str(), 1);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        unsetenv(v);
    wxApp::SetInstance(new BenchApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 2;
    delete wxLog::SetActiveTarget(new wxLogStderr());
    VtUseXdgFileLayout();
    wxTheApp->SetAppName("Vantorell");
    body();
    // As the program does at exit: detached workers winding down (a stopped server's readiness
    // thread) finish before the toolkit is torn down under them.
    vt::DrainBackgroundWork(std::chrono::milliseconds(5000));
    wxTheApp->OnExit();
    wxEntryCleanup();
    // A write still finishing in the background may add a file while the folder goes: try again.
    std::error_code ec;
    for (int attempt = 0; attempt < 20 && std::filesystem::exists(home, ec); ++attempt)
        std::filesystem::remove_all(home, ec);
    return 0;
}

// Runs the program's benchmarks with the settings and model service main windows use (no local
// server is started); `ready` sees the settings first.
inline int RunWindowBenchmarks(int argc, char** argv, const char* homeName,
                               const std::function<void(AppState&)>& ready = {})
{
    return RunInWindowProcess(argc, argv, homeName, [&] {
        AppState appState;
        appState.InitializeLogger();
        appState.LoadSettings();
        ModelService service(appState);
        service.SetInitialServerStarted();
        FixedAppServices services;
        services.state = &appState;
        services.service = &service;
        VtSetAppServicesForTesting(&services);
        if (ready)
            ready(appState);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        VtSetAppServicesForTesting(nullptr);
        service.Shutdown();
    });
}

}  // namespace vt_bench
