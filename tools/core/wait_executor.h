// The wait tool's one-shot timer on the GUI thread: a wait runs for its seconds (or until it is
// cancelled) and then hands exactly one WaitResult to its window's answer function, always
// through the window's queue (vt::QueueAnswer: never inside the Cancel that ended it) and only
// while the window lives. No thread is involved.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <wx/timer.h>

#include "app/base/ui_event_post.h"
#include "tools/core/tool_executors.h"

struct WaitResult {
    int32_t seconds = 0;
    // Millisecond resolution.
    double elapsed_seconds = 0;
    std::string reason;
    bool cancelled = false;
};

class WaitExecutor : public wxEvtHandler, public WaitExecutorInterface {
public:
    // Milliseconds since some fixed point; the default is a stopwatch.
    using Clock = std::function<int64_t()>;

    // Runs on the window's thread with each wait's result.
    using Answer = std::function<void(WaitResult)>;

    // `second_ms` is the length of one second (tests shorten it); elapsed times are reported in
    // those seconds.
    WaitExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                 int32_t second_ms = 1000, Clock clock = {});
    ~WaitExecutor() override;
    WaitExecutor(const WaitExecutor&) = delete;
    WaitExecutor& operator=(const WaitExecutor&) = delete;

    // False for 0 or fewer seconds, while a wait runs, or when the timer does not start.
    bool Start(int seconds, const std::string& reason) override;
    // Ends a running wait early with a cancelled result; nothing when idle.
    void Cancel() override;
    bool IsRunning() const { return running_; }

    void OnTimer(wxTimerEvent& event);

private:
    void PostResult(bool cancelled);

    wxEvtHandler* owner_;
    vantorell_ui_event_post::WeakAlive alive_;
    Answer answer_;
    wxTimer timer_;
    bool running_ = false;
    int32_t seconds_ = 0;
    std::string reason_;
    int32_t second_ms_;
    Clock clock_;
    int64_t started_ms_ = 0;
};
