// The one way a window hands a job to a thread and takes its one answer back: the job runs on a
// background thread (exit waits for it, see background_work.h), and its answer, a value the
// window then owns, is applied by a function on the window's thread, only while the window lives
// (the posting rule of ui_event_post.h) and only while no later request of the same kind was
// started or outdated meanwhile, so a late answer of an old request is dropped. A job that
// throws hands its message to the error function instead, under the same rule. A worker that
// streams several events, consumed in order (chat, download, command output), posts its own
// events instead.
#pragma once

#include <wx/event.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/base/background_work.h"
#include "app/base/ui_event_post.h"

namespace vt {

// What a running job may ask: whether its answer is still wanted. It is not once a later request
// of its kind started or outdated it, or once its window went away; a long job polls it and
// returns early (what it returns then is dropped).
class JobCancel {
public:
    JobCancel(vantorell_ui_event_post::WeakAlive alive, std::shared_ptr<const std::atomic<std::uint64_t>> latest,
              std::uint64_t request)
        : alive_(std::move(alive)), latest_(std::move(latest)), request_(request)
    {
    }
    bool Requested() const
    {
        if (latest_->load(std::memory_order_acquire) != request_)
            return true;
        const auto flag = alive_.lock();
        return !flag || !flag->load(std::memory_order_acquire);
    }

private:
    vantorell_ui_event_post::WeakAlive alive_;
    std::shared_ptr<const std::atomic<std::uint64_t>> latest_;
    std::uint64_t request_;
};

// How a job that threw ended: its exception's message.
struct JobError {
    std::string message;
};

// The answer of `work()` or `work(cancel)`, or the error it threw. Runs on the calling thread.
template <class Work>
auto RunJobCatching(Work& work, const JobCancel& cancel)
{
    constexpr bool takesCancel = std::is_invocable_v<Work&, const JobCancel&>;
    using Answer = std::decay_t<typename std::conditional_t<takesCancel, std::invoke_result<Work&, const JobCancel&>,
                                                            std::invoke_result<Work&>>::type>;
    using Outcome = std::variant<Answer, JobError>;
    try {
        if constexpr (takesCancel)
            return Outcome(std::in_place_index<0>, work(cancel));
        else
            return Outcome(std::in_place_index<0>, work());
    } catch (const std::exception& e) {
        return Outcome(std::in_place_index<1>, JobError{e.what()});
    } catch (...) {
        return Outcome(std::in_place_index<1>, JobError{"unknown error"});
    }
}

class WorkerRequests {
public:
    using ThreadStarter = vt::ThreadStarter;

    WorkerRequests(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive)
        : target_(target), alive_(std::move(alive)), latest_(std::make_shared<std::atomic<std::uint64_t>>(0))
    {
    }
    WorkerRequests(const WorkerRequests&) = delete;
    WorkerRequests& operator=(const WorkerRequests&) = delete;

    // Outdates every earlier request and runs `work()` (or `work(const JobCancel&)`) on a new
    // thread; its answer is handed to `apply(answer)` on the target's thread, or the message of
    // what it threw to `fail(message)` (nothing without `fail`). Both are copied, so they capture
    // only what may be copied. False, with nothing started, when no thread could be made.
    template <class Work, class Apply, class Fail = void (*)(const std::string&)>
    bool Start(Work work, Apply apply, Fail fail = [](const std::string&) {});

    // The answers of the requests started so far are dropped when they come, and their jobs are
    // told they are cancelled.
    void Outdate() { latest_->fetch_add(1, std::memory_order_acq_rel); }

    // Replaces the background thread of each request (tests make starting fail with it).
    void SetThreadStarter(ThreadStarter starter) { starter_ = std::move(starter); }
    // How long exit waits for the jobs started from now on (bounded by its drain unless told).
    void SetExitWait(ExitWait wait) { exitWait_ = wait; }

private:
    wxEvtHandler* target_;
    ThreadStarter starter_;
    ExitWait exitWait_ = ExitWait::kBounded;
    vantorell_ui_event_post::WeakAlive alive_;
    // The number of the newest request; shared with the threads and the queued answers, which
    // may outlive this object.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_;
};

// Hands `answer()` to `target`'s thread, queued as the toolkit queues CallAfter, while `alive`
// holds when it is queued (and `withdrawn`, when given, answers false then); what is not queued
// is freed. For answers that come from no job of this helper: a thread that answers several
// receivers, a refusal given without a thread, or a timer's outcome that must not be applied
// inside the call that caused it. True when queued.
template <class Answer>
bool QueueAnswer(wxEvtHandler* target, const vantorell_ui_event_post::WeakAlive& alive, Answer answer,
                 const std::function<bool()>& withdrawn = {})
{
    if (!target)
        return false;
    return vantorell_ui_event_post::QueueIfAlive(
        target, alive, new wxAsyncMethodCallEventFunctor<Answer>(target, std::move(answer)), withdrawn);
}

// One request of a kind that never outdates another (its owner starts no second one while it
// runs): `work()` on a background thread, `apply(answer)` (or `fail(message)`) on the target's
// thread while the target lives.
template <class Work, class Apply, class Fail = void (*)(const std::string&)>
bool RunWorker(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, Work work, Apply apply,
               Fail fail = [](const std::string&) {})
{
    return WorkerRequests(target, std::move(alive)).Start(std::move(work), std::move(apply), std::move(fail));
}

template <class Work, class Apply, class Fail>
bool WorkerRequests::Start(Work work, Apply apply, Fail fail)
{
    const std::uint64_t request = latest_->fetch_add(1, std::memory_order_acq_rel) + 1;
    auto body = [target = target_, alive = alive_, latest = latest_, request, work = std::move(work),
                 apply = std::move(apply), fail = std::move(fail)]() mutable {
        const JobCancel cancel(alive, latest, request);
        using Outcome = decltype(RunJobCatching(work, cancel));
        // The queued event and this thread each hold a copy of `deliver`; the outcome is taken
        // out when the event is handled, so it is freed then, not whenever this thread ends.
        auto outcome = std::make_shared<std::optional<Outcome>>(RunJobCatching(work, cancel));
        auto current = [latest, request] { return latest->load(std::memory_order_acquire) == request; };
        auto deliver = [current, outcome, apply = std::move(apply), fail = std::move(fail)]() mutable {
            std::optional<Outcome> taken = std::exchange(*outcome, std::nullopt);
            if (!taken || !current())
                return;
            if (taken->index() == 0)
                apply(std::move(std::get<0>(*taken)));
            else
                fail(std::get<1>(*taken).message);
        };
        // An outcome that is not queued is freed with the event.
        QueueAnswer(target, alive, std::move(deliver), [current] { return !current(); });
    };
    return StartBackgroundThread(std::move(body), exitWait_, starter_);
}

}  // namespace vt
