// The one way a window hands a piece of work to a thread and takes the answer back: the work
// runs on a detached thread that holds a background-work token (exit waits for it), and its
// answer, a value the window then owns, is applied by a function on the window's thread, only
// while the window lives (the posting rule of ui_event_post.h) and only while no later request
// of the same kind was started or outdated meanwhile, so a late answer of an old request is
// dropped. A worker that streams several events, consumed in order, posts its own events instead.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/base/background_work.h"
#include "inference/ui_event_post.h"

namespace vt {

class WorkerRequests {
public:
    // Runs `body` on a new thread; throws std::system_error, as std::thread does, when none can
    // be made.
    using ThreadStarter = std::function<void(std::function<void()> body)>;

    WorkerRequests(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive)
        : target_(target), alive_(std::move(alive)), latest_(std::make_shared<std::atomic<std::uint64_t>>(0))
    {
    }
    WorkerRequests(const WorkerRequests&) = delete;
    WorkerRequests& operator=(const WorkerRequests&) = delete;

    // Outdates every earlier request and runs `work()` on a new thread; its answer is handed to
    // `apply(answer)` on the target's thread (`apply` is copied, so it captures only what may
    // be copied). False, with nothing started, when no thread could be made.
    template <class Work, class Apply>
    bool Start(Work work, Apply apply);

    // The answers of the requests started so far are dropped when they come.
    void Outdate() { latest_->fetch_add(1, std::memory_order_acq_rel); }

    // Replaces the detached std::thread of each request (tests make starting fail with it).
    void SetThreadStarter(ThreadStarter starter) { starter_ = std::move(starter); }

private:
    wxEvtHandler* target_;
    ThreadStarter starter_;
    vantorell_ui_event_post::WeakAlive alive_;
    // The number of the newest request; shared with the threads and the queued answers, which
    // may outlive this object.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_;
};

// One request of a kind that never outdates another (its owner starts no second one while it
// runs): `work()` on a new thread, `apply(answer)` on the target's thread while the target lives.
template <class Work, class Apply>
bool RunWorker(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, Work work, Apply apply)
{
    return WorkerRequests(target, std::move(alive)).Start(std::move(work), std::move(apply));
}

template <class Work, class Apply>
bool WorkerRequests::Start(Work work, Apply apply)
{
    using Answer = std::decay_t<std::invoke_result_t<Work&>>;
    const std::uint64_t request = latest_->fetch_add(1, std::memory_order_acq_rel) + 1;
    auto body = [target = target_, alive = alive_, latest = latest_, request, work = std::move(work),
                 apply = std::move(apply), token = BackgroundWorkToken()]() mutable {
        // The count ends with the thread itself, after the libraries' own thread teardown.
        token.ReleaseAtThreadExit();
        // The queued event and this thread each hold a copy of `deliver`; the answer is taken out
        // when the event is handled, so it is freed then, not whenever this thread ends.
        auto answer = std::make_shared<std::optional<Answer>>(work());
        auto current = [latest, request] { return latest->load(std::memory_order_acquire) == request; };
        auto deliver = [current, answer, apply = std::move(apply)]() mutable {
            std::optional<Answer> taken = std::exchange(*answer, std::nullopt);
            if (taken && current())
                apply(std::move(*taken));
        };
        // Queued as the toolkit queues CallAfter: the handler runs it on its own thread. An
        // answer that is not queued is freed with the event.
        vantorell_ui_event_post::QueueIfAlive(target, alive,
                                              new wxAsyncMethodCallEventFunctor<decltype(deliver)>(target, deliver),
                                              [current] { return !current(); });
    };
    try {
        if (starter_)
            starter_([shared = std::make_shared<decltype(body)>(std::move(body))] { (*shared)(); });
        else
            std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

}  // namespace vt
