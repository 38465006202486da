// One job at a time for a window, on a background thread whose one answer reaches the window's
// thread through vt::RunWorker (and what it throws, the fail function). Cancelling only raises the
// job's flag, and nothing waits for the thread; the program's exit does.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "app/base/ui_event_post.h"
#include "app/base/worker_requests.h"

class DetachedJobRunner {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    DetachedJobRunner(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive);
    DetachedJobRunner(const DetachedJobRunner&) = delete;
    DetachedJobRunner& operator=(const DetachedJobRunner&) = delete;

    // False while a job runs or when no thread starts. Otherwise clears the cancel flag and runs
    // `job(cancel)` on a background thread; its answer goes to `apply`, or the message of what it
    // threw to `fail`, on the handler's thread while the handler lives. The job is no longer busy
    // once it returned or threw, before its answer is queued.
    template <class Job, class Apply, class Fail>
    bool Start(Job job, Apply apply, Fail fail);
    bool IsBusy() const { return busy_->load(std::memory_order_acquire); }
    // The flag the running (or the last) job is given.
    const CancelFlag& Cancel() const { return cancel_; }

private:
    // Clears the busy flag however the job ends.
    struct BusyUntilEnd {
        std::shared_ptr<std::atomic<bool>> busy;
        ~BusyUntilEnd() { busy->store(false, std::memory_order_release); }
    };

    wxEvtHandler* handler_;
    vantorell_ui_event_post::WeakAlive alive_;
    CancelFlag cancel_;
    std::shared_ptr<std::atomic<bool>> busy_;
};

template <class Job, class Apply, class Fail>
bool DetachedJobRunner::Start(Job job, Apply apply, Fail fail)
{
    if (busy_->load(std::memory_order_acquire))
        return false;
    cancel_->store(false, std::memory_order_release);
    busy_->store(true, std::memory_order_release);
    const bool started = vt::RunWorker(
        handler_, alive_,
        [cancel = cancel_, busy = busy_, job = std::move(job)]() mutable {
            const BusyUntilEnd ending{busy};
            return job(cancel);
        },
        std::move(apply), std::move(fail));
    if (!started)
        busy_->store(false, std::memory_order_release);
    return started;
}
