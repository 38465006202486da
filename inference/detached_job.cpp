/*
 * Builds an idle runner whose shared cancel and busy flags can outlive it in a job.
 */
#include "inference/detached_job.h"

DetachedJobRunner::DetachedJobRunner(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : handler_(handler),
      alive_(std::move(alive)),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      busy_(std::make_shared<std::atomic<bool>>(false))
{
}
