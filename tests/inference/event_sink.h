// A receiver of request events for tests: queued events are collected under a mutex and can be
// awaited with a deadline, so no test sleeps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>

#include "inference/chat_events.h"
#include "app/base/ui_event_post.h"
#include "tests/support/taken_event.h"

namespace vt_test {

class EventSink : public wxEvtHandler {
public:
    EventSink() : alive(vantorell_ui_event_post::MakeAliveFlag()) {}
    ~EventSink() override
    {
        vantorell_ui_event_post::ClearAliveFlag(alive);
        std::lock_guard<std::mutex> lock(mutex_);
        for (wxEvent* e : events_)
            DeleteTakenEvent(e);
    }

    void QueueEvent(wxEvent* event) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events_.push_back(event);
        }
        cv_.notify_all();
    }

    // Waits until an event of `type` has arrived (or `timeout` passed); true when one did.
    bool WaitFor(wxEventType type, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] {
            for (wxEvent* e : events_)
                if (e->GetEventType() == type)
                    return true;
            return false;
        });
    }

    // Waits for the request's final event (complete or error).
    bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return FinalLocked() != nullptr; });
    }

    size_t Count(wxEventType type)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t n = 0;
        for (wxEvent* e : events_)
            n += e->GetEventType() == type;
        return n;
    }

    size_t Total()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_.size();
    }

    // Texts of the deltas, in order.
    std::vector<std::string> Deltas()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (wxEvent* e : events_)
            if (e->GetEventType() == wxEVT_ASSISTANT_DELTA)
                out.push_back(EventText(*static_cast<vt::WorkerEvent*>(e)));
        return out;
    }

    // The final event (complete or error), or null.
    vt::WorkerEvent* Final()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return FinalLocked();
    }

    std::string ErrorText()
    {
        vt::WorkerEvent* e = Final();
        return e && e->GetEventType() == wxEVT_ASSISTANT_ERROR ? EventText(*e) : std::string();
    }

    AssistantCompletePayload* Payload()
    {
        vt::WorkerEvent* e = Final();
        return e && e->GetEventType() == wxEVT_ASSISTANT_COMPLETE
                   ? static_cast<AssistantCompletePayload*>(e->GetClientObject())
                   : nullptr;
    }

    vantorell_ui_event_post::AliveFlag alive;

private:
    vt::WorkerEvent* FinalLocked()
    {
        for (wxEvent* e : events_)
            if (e->GetEventType() == wxEVT_ASSISTANT_COMPLETE || e->GetEventType() == wxEVT_ASSISTANT_ERROR)
                return static_cast<vt::WorkerEvent*>(e);
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<wxEvent*> events_;
};

}  // namespace vt_test
