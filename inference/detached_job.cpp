#include "inference/detached_job.h"

#include <wx/event.h>
#include <wx/thread.h>

#include "app/base/background_work.h"

namespace {

class JobThread : public wxThread {
public:
    JobThread(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive, DetachedJobRunner::CancelFlag cancel,
              std::shared_ptr<std::atomic<bool>> busy, DetachedJobRunner::Job job)
        : wxThread(wxTHREAD_DETACHED),
          handler_(handler),
          alive_(std::move(alive)),
          cancel_(std::move(cancel)),
          busy_(std::move(busy)),
          job_(std::move(job))
    {
    }

    ExitCode Entry() override
    {
        // Running as the detached thread: the count ends with the thread itself, after its
        // object is deleted and the toolkit has let go of it.
        if (wxThread::This() == this)
            work_.ReleaseAtThreadExit();
        vantorell_ui_event_post::QueueIfAlive(handler_, alive_, job_(cancel_));
        busy_->store(false, std::memory_order_release);
        return 0;
    }

private:
    // Exit waits for a job still running. Declared first: released last.
    vt::BackgroundWorkToken work_;
    wxEvtHandler* handler_;
    vantorell_ui_event_post::WeakAlive alive_;
    DetachedJobRunner::CancelFlag cancel_;
    std::shared_ptr<std::atomic<bool>> busy_;
    DetachedJobRunner::Job job_;
};

}  // namespace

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
    auto* thread = new JobThread(handler_, alive_, cancel_, busy_, std::move(job));
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        busy_->store(false, std::memory_order_release);
        delete thread;
        return false;
    }
    return true;
}
