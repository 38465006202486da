// Receivers of worker answers for tests without an event loop: what a worker queues to the
// receiver runs at once on the worker's own thread, and the answers handed over are kept, each
// in the order it came, for the test to wait for and read.
#pragma once

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vt_test {

class RunQueuedAtOnce : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        if (event->GetEventType() == wxEVT_ASYNC_METHOD_CALL)
            static_cast<wxAsyncMethodCallEvent*>(event)->Execute();
        delete event;
    }
};

template <class T>
class AnswerCapture : public RunQueuedAtOnce {
public:
    // The answer function an executor is given; it must not outlive this capture.
    std::function<void(T)> Answer()
    {
        return [this](T answer) {
            {
                std::lock_guard lock(mutex_);
                answers_.push_back(std::move(answer));
            }
            arrived_.notify_all();
        };
    }
    bool WaitFor(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
    }
    std::vector<T> Results()
    {
        std::lock_guard lock(mutex_);
        return answers_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<T> answers_;
};

}  // namespace vt_test
