// One job at a time for a window, on a background thread that posts exactly one completion event.
// Cancelling only raises the job's flag, and nothing waits for the thread; the program's exit
// does (the thread holds a background-work token).
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "app/base/ui_event_post.h"

class DetachedJobRunner {
public:
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;
    // Runs on the job's thread and returns the completion event, its client data filled in.
    using Job = std::function<wxEvent*(const CancelFlag& cancel)>;

    DetachedJobRunner(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive);
    DetachedJobRunner(const DetachedJobRunner&) = delete;
    DetachedJobRunner& operator=(const DetachedJobRunner&) = delete;

    // False while a job runs or when no thread starts. Otherwise clears the cancel flag and runs
    // `job` on a detached thread, which posts the event it returns while the receiver lives.
    bool Start(Job job);
    bool IsBusy() const { return busy_->load(std::memory_order_acquire); }
    // The flag the running (or the last) job is given.
    const CancelFlag& Cancel() const { return cancel_; }

private:
    wxEvtHandler* handler_;
    vantorell_ui_event_post::WeakAlive alive_;
    CancelFlag cancel_;
    std::shared_ptr<std::atomic<bool>> busy_;
};
