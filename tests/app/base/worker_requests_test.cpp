// Background requests: the newest answer (or the error its job threw) reaches its function on the
// receiver's thread as an owned value; outdated answers and answers to a receiver that went away
// are freed unapplied, their jobs see they are cancelled, and exit's drain waits for the threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <stdexcept>

#include "app/base/worker_requests.h"

// Named: the test programs are built in unity batches.
namespace worker_requests_test {

using namespace std::chrono_literals;

// A receiver that keeps queued events until the test delivers them on its own thread.
class Receiver : public wxEvtHandler {
public:
    ~Receiver() override
    {
        for (wxEvent* e : queued_)
            delete e;
    }
    void QueueEvent(wxEvent* event) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queued_.push_back(event);
        }
        arrived_.notify_all();
    }
    bool WaitForQueued(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, 20s, [&] { return queued_.size() >= n; });
    }
    // Processes what was queued, as the event loop would.
    void Deliver()
    {
        std::deque<wxEvent*> events;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            events.swap(queued_);
        }
        for (wxEvent* e : events) {
            ProcessEvent(*e);
            delete e;
        }
    }
    size_t Queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_.size();
    }

    vantorell_ui_event_post::AliveFlag alive = vantorell_ui_event_post::MakeAliveFlag();

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<wxEvent*> queued_;
};

// An answer that says when it is freed.
struct Answer {
    std::string text;
    std::shared_ptr<int> freed;
    ~Answer()
    {
        if (freed)
            ++*freed;
    }
};
using Owned = std::unique_ptr<Answer>;

Owned MakeAnswer(std::string text, const std::shared_ptr<int>& freed)
{
    return Owned(new Answer{std::move(text), freed});
}

TEST(WorkerRequests, OnlyTheNewestAnswerIsAppliedOnTheReceiversThread)
{
    Receiver receiver;
    vt::WorkerRequests requests(&receiver, receiver.alive);
    auto freed = std::make_shared<int>(0);
    std::vector<std::string> applied;
    std::vector<std::thread::id> appliedOn;
    auto apply = [&](Owned answer) {
        applied.push_back(answer->text);
        appliedOn.push_back(std::this_thread::get_id());
    };

    // The first request's worker waits until the second has been started, so its answer
    // comes late.
    std::promise<void> secondStarted;
    std::shared_future<void> gate = secondStarted.get_future().share();
    ASSERT_TRUE(requests.Start(
        [gate, freed] {
            gate.wait();
            return MakeAnswer("old", freed);
        },
        apply));
    ASSERT_TRUE(requests.Start([freed] { return MakeAnswer("new", freed); }, apply));
    secondStarted.set_value();
    ASSERT_TRUE(receiver.WaitForQueued(1));
    receiver.Deliver();
    EXPECT_EQ(vt::DrainBackgroundWork(20s), 0);
    receiver.Deliver();

    EXPECT_EQ(applied, std::vector<std::string>{"new"});
    EXPECT_EQ(appliedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(*freed, 2);  // the applied answer and the outdated one, neither kept

    // An answer outdated after it was queued is dropped when it is handled.
    ASSERT_TRUE(requests.Start([freed] { return MakeAnswer("queued", freed); }, apply));
    ASSERT_TRUE(receiver.WaitForQueued(1));
    requests.Outdate();
    receiver.Deliver();
    EXPECT_EQ(applied, std::vector<std::string>{"new"});
    EXPECT_EQ(*freed, 3);
}

TEST(WorkerRequests, AnswersToAGoneReceiverAreFreedUnapplied)
{
    auto freed = std::make_shared<int>(0);
    bool applied = false;
    {
        Receiver receiver;
        vt::WorkerRequests requests(&receiver, receiver.alive);
        vantorell_ui_event_post::ClearAliveFlag(receiver.alive);
        ASSERT_TRUE(requests.Start([freed] { return MakeAnswer("late", freed); }, [&](Owned) { applied = true; }));
        EXPECT_EQ(vt::DrainBackgroundWork(20s), 0);
        EXPECT_EQ(receiver.Queued(), 0u);
    }
    EXPECT_FALSE(applied);
    EXPECT_EQ(*freed, 1);
}

TEST(WorkerRequests, WhatAJobThrowsReachesTheErrorFunctionOnTheReceiversThread)
{
    // Each row: what the job throws, and the message the error function gets.
    struct Row {
        std::function<int()> job;
        std::string message;
    };
    const std::vector<Row> rows = {
        {[]() -> int { throw std::runtime_error("disk full"); }, "disk full"},
        {[]() -> int { throw 7; }, "unknown error"},
    };
    for (const Row& row : rows) {
        Receiver receiver;
        bool applied = false;
        std::vector<std::string> errors;
        std::vector<std::thread::id> failedOn;
        ASSERT_TRUE(vt::RunWorker(&receiver, receiver.alive, row.job, [&](int) { applied = true; },
                                  [&](const std::string& message) {
                                      errors.push_back(message);
                                      failedOn.push_back(std::this_thread::get_id());
                                  }));
        ASSERT_TRUE(receiver.WaitForQueued(1));
        receiver.Deliver();
        EXPECT_FALSE(applied);
        EXPECT_EQ(errors, std::vector<std::string>{row.message});
        EXPECT_EQ(failedOn, std::vector<std::thread::id>{std::this_thread::get_id()});
    }
    EXPECT_EQ(vt::DrainBackgroundWork(20s), 0);
}

TEST(WorkerRequests, ARunningJobSeesItIsCancelledWhenOutdatedOrItsReceiverGoes)
{
    // Each row: how the job's answer stops being wanted while it runs.
    const std::vector<std::string> rows = {"outdated", "receiver gone"};
    for (const std::string& row : rows) {
        Receiver receiver;
        vt::WorkerRequests requests(&receiver, receiver.alive);
        std::promise<bool> seenAtStart;
        std::promise<void> stop;
        std::shared_future<void> stopped = stop.get_future().share();
        std::promise<bool> seenAfter;
        bool applied = false;
        ASSERT_TRUE(requests.Start(
            [&seenAtStart, &seenAfter, stopped](const vt::JobCancel& cancel) {
                seenAtStart.set_value(cancel.Requested());
                stopped.wait();
                seenAfter.set_value(cancel.Requested());
                return 1;
            },
            [&](int) { applied = true; }));
        EXPECT_FALSE(seenAtStart.get_future().get()) << row;
        if (row == "outdated")
            requests.Outdate();
        else
            vantorell_ui_event_post::ClearAliveFlag(receiver.alive);
        stop.set_value();
        EXPECT_TRUE(seenAfter.get_future().get()) << row;
        EXPECT_EQ(vt::DrainBackgroundWork(20s), 0);
        receiver.Deliver();
        EXPECT_FALSE(applied) << row;
    }
}

TEST(WorkerRequests, JobsRunWithoutAWindowReportAnswerOrError)
{
    // The part that runs on the worker needs no receiver: it turns a job into its outcome.
    auto alive = vantorell_ui_event_post::MakeAliveFlag();
    auto latest = std::make_shared<std::atomic<std::uint64_t>>(1);
    const vt::JobCancel cancel(alive, latest, 1);
    auto answers = [] { return std::string("ok"); };
    auto outcome = vt::RunJobCatching(answers, cancel);
    ASSERT_EQ(outcome.index(), 0u);
    EXPECT_EQ(std::get<0>(outcome), "ok");
    auto throws = [](const vt::JobCancel&) -> std::string { throw std::invalid_argument("bad url"); };
    auto failed = vt::RunJobCatching(throws, cancel);
    ASSERT_EQ(failed.index(), 1u);
    EXPECT_EQ(std::get<1>(failed).message, "bad url");
}

}  // namespace worker_requests_test
