/*
 * Writes conversation snapshots to disk on one background thread and reports the outcome to a
 * window, if there is one. Queue and QueueTask put jobs into queue_, Run takes them from the front
 * one at a time, and Write stores a snapshot, releases its journals and posts the event. mutex_
 * guards queue_, writing_ and stop_; work_ wakes the thread and idle_ wakes callers of
 * WaitUntilIdle. Jobs run outside the lock, so queuing does not wait for the disk.
 */
#include "conversations/async_save_state.h"

#include <utility>

#include "conversation/reply_journal.h"

wxDEFINE_EVENT(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, ConversationSaveCompleteEvent);

namespace {
// Relaxed order is enough: this is a bare count, and no other data is published through it.
std::atomic<int64_t> g_liveResults{0};
}  // namespace

ConversationSaveResultData::ConversationSaveResultData(ChatHistory::SaveSnapshot written, bool ok, bool refresh,
                                                       bool command)
    : snapshot(std::move(written)), success(ok), refreshSidebar(refresh), saveCommand(command)
{
    g_liveResults.fetch_add(1, std::memory_order_relaxed);
}

ConversationSaveResultData::~ConversationSaveResultData()
{
    g_liveResults.fetch_sub(1, std::memory_order_relaxed);
}

int64_t ConversationSaveResultData::LiveCount()
{
    return g_liveResults.load(std::memory_order_relaxed);
}

ConversationSaveCompleteEvent::ConversationSaveCompleteEvent(wxEventType type,
                                                             std::shared_ptr<ConversationSaveResultData> result)
    : vt::WorkerEvent(type, 0), result_(std::move(result))
{
}

AsyncSaveState::AsyncSaveState(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, WriteFunction write)
    : target_(target), alive_(std::move(alive)), write_(std::move(write))
{
    if (!write_)
        write_ = [](const ChatHistory::SaveSnapshot& s, bool durable) { return ChatHistory::WriteSaveSnapshot(s, durable); };
    // Started last, once write_ has its default, because Run may use the members at once.
    thread_ = std::thread([this] { Run(); });
}

AsyncSaveState::~AsyncSaveState()
{
    WaitUntilIdle();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void AsyncSaveState::Queue(ChatHistory::SaveSnapshot snapshot, bool refreshSidebar, bool saveCommand, bool durable)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto same = queue_.end();
        // Tasks are passed over. A job already being written has left the queue, so a save of its
        // path arriving now gets a job of its own.
        for (auto it = queue_.end(); it != queue_.begin();) {
            --it;
            if (!it->task && it->snapshot.path == snapshot.path) {
                same = it;
                break;
            }
        }
        if (same != queue_.end()) {
            same->refreshSidebar = same->refreshSidebar || refreshSidebar;
            same->saveCommand = same->saveCommand || saveCommand;
            same->durable = same->durable || durable;
            // With counter 7 queued and 5 arriving, snapshot 7 stays, yet the flags of the later
            // request still count.
            if (snapshot.change_counter >= same->snapshot.change_counter)
                same->snapshot = std::move(snapshot);
        } else {
            queue_.push_back(Job{std::move(snapshot), refreshSidebar, saveCommand, durable, {}});
        }
    }
    work_.notify_one();
}

void AsyncSaveState::QueueTask(std::function<void()> task)
{
    if (!task)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Job job;
        job.task = std::move(task);
        queue_.push_back(std::move(job));
    }
    work_.notify_one();
}

void AsyncSaveState::WaitUntilIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !writing_ && queue_.empty(); });
}

bool AsyncSaveState::IsIdle()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !writing_ && queue_.empty();
}

void AsyncSaveState::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            // The wait ended with nothing queued, so stop_ is set. While jobs remain, the loop
            // goes on even after stop_.
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            // Set under the same lock as the pop; otherwise WaitUntilIdle could find the queue
            // empty while this job is still unwritten.
            writing_ = true;
        }
        try {
            if (job.task)
                job.task();
            else
                Write(std::move(job));
        } catch (...) {
            // The job counts as done.
        }
        {
            // Reached after a throwing job too; writing_ left true would block WaitUntilIdle, and
            // with it the destructor, forever.
            std::lock_guard<std::mutex> lock(mutex_);
            writing_ = false;
        }
        idle_.notify_all();
    }
}

void AsyncSaveState::Write(Job job)
{
    // A snapshot that takes over journaled messages must be on disk before the journal goes.
    const bool journaled = job.snapshot.journal_records > 0;
    const bool durable = job.saveCommand || job.durable || journaled;
    bool ok = false;
    try {
        ok = write_(job.snapshot, durable);
    } catch (...) {
        // Reported as the failure it is.
    }
    if (ok && journaled)
        ChatHistory::ReleaseJournal(job.snapshot);
    // Both releases read job.snapshot, so they must come before it is moved into the result, and
    // they happen even without a target.
    if (ok)
        reply_journal::ReleaseIfSaved(job.snapshot.path, job.snapshot.change_counter);
    if (target_ == nullptr)
        return;
    auto result =
        std::make_shared<ConversationSaveResultData>(std::move(job.snapshot), ok, job.refreshSidebar, job.saveCommand);
    result->durable = durable;
    vantorell_ui_event_post::QueueIfAlive(
        target_, alive_, new ConversationSaveCompleteEvent(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, std::move(result)));
}
