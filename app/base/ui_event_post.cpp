// Posting rule: alive check and queueing under one process-wide mutex.
#include "app/base/ui_event_post.h"

#include <wx/event.h>

#include <new>

namespace vantorell_ui_event_post {

// Serialises posting to a handler against the clearing of its alive flag. A receiver holds the
// flag and workers hold a weak reference; the check and the queueing happen under one lock, so a
// receiver that clears its flag before it goes away gets no later event.
std::mutex& UiPostMutex()
{
    // Constructed in static storage and deliberately never destructed (see the header).
    alignas(std::mutex) static unsigned char storage[sizeof(std::mutex)];
    static std::mutex* const mutex = ::new (storage) std::mutex();
    return *mutex;
}

bool QueueIfAlive(wxEvtHandler* target, const WeakAlive& alive, wxEvent* event)
{
    // An empty function tests false, so nothing counts as withdrawn.
    return QueueIfAlive(target, alive, event, {});
}

bool QueueIfAlive(wxEvtHandler* target, const WeakAlive& alive, wxEvent* event,
                  const std::function<bool()>& withdrawn)
{
    if (!event)
        return false;
    if (!target) {
        delete event;
        return false;
    }
    // Held through QueueEvent, so the flag cannot be cleared between check and queueing.
    // `withdrawn` runs under it and must not take this non-recursive mutex again.
    std::lock_guard<std::mutex> lock(UiPostMutex());
    const std::shared_ptr<std::atomic<bool>> flag = alive.lock();
    if (flag && flag->load(std::memory_order_acquire) && !(withdrawn && withdrawn())) {
        target->QueueEvent(event);
        return true;
    }
    delete event;
    return false;
}

void UnderPostingMutex(const std::function<void()>& change)
{
    // `change` must not call QueueIfAlive or ClearAliveFlag, which lock the same mutex.
    std::lock_guard<std::mutex> lock(UiPostMutex());
    change();
}

AliveFlag MakeAliveFlag() { return std::make_shared<std::atomic<bool>>(true); }

void ClearAliveFlag(const AliveFlag& alive)
{
    if (!alive)
        return;
    std::lock_guard<std::mutex> lock(UiPostMutex());
    alive->store(false, std::memory_order_release);
}

}  // namespace vantorell_ui_event_post
