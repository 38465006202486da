// The background writer of one window's conversation: autosave snapshots are queued on the GUI
// thread and written one at a time on a thread of its own; each finished write is reported to
// the window with a save-complete event. Saves of the same file coalesce while queued, the
// newest snapshot winning, and nothing queued is ever abandoned: the destructor writes it all.
// A durable write that holds journaled messages removes their journal there too, and the chat's
// other files (its statistics logs) are written on the same thread as queued tasks, so that no
// disk wait of a turn's end falls on the GUI thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "conversation/chat_history.h"
#include "app/base/ui_event_post.h"
#include "inference/worker_event.h"

// What one background write reports to its window.
struct ConversationSaveResultData {
    ConversationSaveResultData(ChatHistory::SaveSnapshot written, bool ok, bool refresh, bool command = false);
    ~ConversationSaveResultData();
    ConversationSaveResultData(const ConversationSaveResultData&) = delete;
    ConversationSaveResultData& operator=(const ConversationSaveResultData&) = delete;

    ChatHistory::SaveSnapshot snapshot;
    bool success = false;
    bool refreshSidebar = false;
    // The write carried the user's Save command, whose outcome the window shows.
    bool saveCommand = false;
    // The write was flushed to storage.
    bool durable = false;

    // Records alive in the process; zero once every posted or dropped result was freed.
    static int64_t LiveCount();
};

// The save-complete event. It owns its result, so the record is freed with the event on every
// path: handled, dropped because the window went, or deleted while still queued.
class ConversationSaveCompleteEvent : public vt::WorkerEvent {
public:
    ConversationSaveCompleteEvent(wxEventType type, std::shared_ptr<ConversationSaveResultData> result);
    wxEvent* Clone() const override { return new ConversationSaveCompleteEvent(*this); }
    // The result, or null.
    ConversationSaveResultData* Result() const { return result_.get(); }

private:
    std::shared_ptr<ConversationSaveResultData> result_;
};

wxDECLARE_EVENT(wxEVT_VT_CONVERSATION_SAVE_COMPLETE, ConversationSaveCompleteEvent);

class AsyncSaveState {
public:
    using WriteFunction = std::function<bool(const ChatHistory::SaveSnapshot&, bool durable)>;

    struct Job {
        ChatHistory::SaveSnapshot snapshot;
        bool refreshSidebar = false;
        // The user's Save command: written durably and reported as such.
        bool saveCommand = false;
        // Flushed to storage before it is reported (the save a window's close waits for).
        bool durable = false;
        // A task instead of a save (no snapshot, nothing reported).
        std::function<void()> task;
    };

    // Starts the writer thread. `target` (may be null: nothing is posted) receives one
    // save-complete event per finished write while `alive` holds true. `write` defaults to
    // ChatHistory::WriteSaveSnapshot; background writes are durable only for the Save command and
    // for snapshots that take over journaled messages.
    AsyncSaveState(wxEvtHandler* target, vantorell_ui_event_post::WeakAlive alive, WriteFunction write = {});
    // Waits until every queued save was written, then stops and joins the thread.
    ~AsyncSaveState();
    AsyncSaveState(const AsyncSaveState&) = delete;
    AsyncSaveState& operator=(const AsyncSaveState&) = delete;

    // GUI thread. Queues a save; a queued save of the same path takes the newer snapshot (the
    // higher or equal change counter) and the OR of the refresh, command and durable flags,
    // keeping its place.
    void Queue(ChatHistory::SaveSnapshot snapshot, bool refreshSidebar, bool saveCommand = false,
               bool durable = false);
    // GUI thread. Queues work for the writer's thread, run after every save queued before it and
    // waited for as they are; an exception it throws ends it and nothing else.
    void QueueTask(std::function<void()> task);
    // Blocks until no save is being written and none is queued.
    void WaitUntilIdle();
    bool IsIdle();

private:
    void Run();
    // Writes one save and reports it.
    void Write(Job job);

    wxEvtHandler* target_ = nullptr;
    vantorell_ui_event_post::WeakAlive alive_;
    WriteFunction write_;
    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::deque<Job> queue_;
    bool writing_ = false;
    bool stop_ = false;
    std::thread thread_;
};
