#include "inference/detached_job.h"

#include <wx/event.h>

#include "app/base/background_work.h"

DetachedJobRunner::DetachedJobRunner(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : handler_(handler),
      alive_(std::move(alive)),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      busy_(std::make_shared<std::atomic<bool>>(false))
{
}

bool DetachedJobRunner::Start(Job job)
{
    if (busy_->load(std::memory_order_acquire))
        return false;
    cancel_->store(false, std::memory_order_release);
    busy_->store(true, std::memory_order_release);
    const bool started = vt::StartBackgroundThread(
        [handler = handler_, alive = alive_, cancel = cancel_, busy = busy_, job = std::move(job)] {
            vantorell_ui_event_post::QueueIfAlive(handler, alive, job(cancel));
            busy->store(false, std::memory_order_release);
        });
    if (!started)
        busy_->store(false, std::memory_order_release);
    return started;
}
