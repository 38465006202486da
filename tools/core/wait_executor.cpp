/*
 * Runs one wait at a time on a one-shot timer. Start records the request and the clock, then
 * either the timer event or Cancel reaches PostResult, which builds the result and queues the
 * answer. The running_ flag makes sure each wait ends only once.
 */
#include "tools/core/wait_executor.h"

#include <memory>

#include <wx/stopwatch.h>
#include <wx/thread.h>

#include "app/base/worker_requests.h"

WaitExecutor::WaitExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                           int32_t second_ms, Clock clock)
    : owner_(owner),
      alive_(std::move(alive)),
      answer_(std::move(answer)),
      timer_(this),
      second_ms_(second_ms > 0 ? second_ms : 1000),
      clock_(std::move(clock))
{
    // The shared pointer lets every copy of the clock read the same stopwatch.
    if (!clock_) {
        auto watch = std::make_shared<wxStopWatch>();
        clock_ = [watch] { return static_cast<int64_t>(watch->Time()); };
    }
    Bind(wxEVT_TIMER, &WaitExecutor::OnTimer, this, timer_.GetId());
}

WaitExecutor::~WaitExecutor()
{
    if (timer_.IsRunning())
        timer_.Stop();
}

bool WaitExecutor::Start(int seconds, const std::string& reason)
{
    wxASSERT(wxIsMainThread());
    if (seconds <= 0 || running_)
        return false;
    running_ = true;
    seconds_ = seconds;
    reason_ = reason;
    started_ms_ = clock_();
    if (!timer_.StartOnce(seconds * second_ms_)) {
        running_ = false;
        return false;
    }
    return true;
}

void WaitExecutor::Cancel()
{
    wxASSERT(wxIsMainThread());
    if (!running_)
        return;
    if (timer_.IsRunning())
        timer_.Stop();
    PostResult(true);
}

void WaitExecutor::OnTimer(wxTimerEvent&)
{
    // Ignores a timer event that arrives after the wait has already ended.
    if (running_)
        PostResult(false);
}

void WaitExecutor::PostResult(bool cancelled)
{
    running_ = false;
    WaitResult result;
    result.seconds = seconds_;
    result.reason = reason_;
    result.cancelled = cancelled;
    // With second_ms_ at 10, 25 elapsed milliseconds are reported as 2.5 seconds.
    const int64_t elapsed_ms = clock_() - started_ms_;
    // Whole milliseconds of a real second, in the executor's seconds.
    result.elapsed_seconds = static_cast<double>(elapsed_ms) / static_cast<double>(second_ms_);
    // The lambda owns copies of the answer and result, so it does not need this executor when it
    // runs.
    vt::QueueAnswer(owner_, alive_, [answer = answer_, result = std::move(result)] {
        if (answer)
            answer(result);
    });
}
