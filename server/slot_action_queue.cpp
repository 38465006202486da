// The slot worker: one detached thread at a time drains the queue in order, dropping actions
// of an older launch; plus the queue operations that callers on the GUI thread perform.
#include "server/slot_action_queue.h"

#include "app/base/background_work.h"
#include "server/server_log.h"
#include "server/slot_http.h"

#include <Poco/Logger.h>

#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace slot_queue {
namespace {

// No server serves generation 0: an action queued before the first launch is never sent.
bool IsLive(const SlotAction& action, uint32_t live) { return live != 0 && action.generation == live; }

// Runs until the queue is empty or stopped, then ends its thread; a later Enqueue starts another.
// The lock is held just to take an action, so callers can queue or cancel while a request is
// running.
void RunWorker(const std::shared_ptr<SlotActionQueue>& queue)
{
    while (true) {
        SlotAction action;
        uint32_t live = 0;
        {
            std::lock_guard<std::mutex> lock(queue->mutex);
            // Finding no work and clearing the flag happen under one lock. Otherwise an action
            // could be added in between by an Enqueue that still saw a running worker, and it
            // would sit there unserved.
            if (queue->stopped || queue->actions.empty()) {
                queue->worker_running = false;
                return;
            }
            action = std::move(queue->actions.front());
            queue->actions.pop_front();
            live = queue->live_generation;
            if (action.kind == "prewarm" && IsLive(action, live)) {
                queue->in_flight_prewarm_key = action.name;
                // The slot's contents are about to change, so the former prefix may no longer be
                // reported as primed.
                queue->primed_key.clear();
            }
        }
        if (!IsLive(action, live)) {
            server_log::Info(action.logger, "kvslot: dropped stale " + action.kind + Quoted(action.name) +
                                                " (generation " + std::to_string(action.generation) +
                                                " != live " + std::to_string(live) + ")");
            continue;
        }
        try {
            if (queue->execute)
                queue->execute(action, queue);
            else
                ExecuteSlotAction(action, queue);
        } catch (...) {
            // Executing handles its own failures; the next action must run whatever happens.
        }
    }
}

}  // namespace

std::string Quoted(const std::string& name) { return " \"" + name + "\""; }

bool ShutDownInFlight(SlotActionQueue& queue)
{
    // The socket is still -1 while the request connects. The result is true even then, and
    // PostSlotJson notices the cancellation once it is connected.
    if (queue.in_flight_socket >= 0)
        ::shutdown(queue.in_flight_socket, SHUT_RDWR);
    return queue.in_flight_request;
}

void Enqueue(const std::shared_ptr<SlotActionQueue>& queue, SlotAction action)
{
    server_log::Info(action.logger, "kvslot: dispatch " + action.kind + Quoted(action.name));
    std::function<void(std::function<void()>)> start;
    {
        std::lock_guard<std::mutex> lock(queue->mutex);
        action.supersede_epoch = queue->supersede_epoch;
        queue->actions.push_back(std::move(action));
        if (queue->worker_running)
            return;
        queue->worker_running = true;
        // The starter is copied here and called after unlocking, because RunWorker takes the same
        // mutex and a starter that ran it directly would deadlock.
        start = queue->start_thread;
    }
    try {
        // The closure shares ownership of the queue, which keeps it alive for as long as the
        // detached thread uses it.
        if (start)
            start([queue, token = std::make_shared<vt::BackgroundWorkToken>()] { RunWorker(queue); });
        else if (!vt::StartBackgroundThread([queue] { RunWorker(queue); }))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    } catch (...) {
        // No worker exists: let the next enqueue start one rather than wait for it forever.
        std::lock_guard<std::mutex> lock(queue->mutex);
        queue->worker_running = false;
        throw;
    }
}

void DropQueuedPrewarm(SlotActionQueue& queue, bool abortInFlight, Poco::Logger* logger)
{
    bool removed = false;
    bool aborted = false;
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        for (auto it = queue.actions.begin(); it != queue.actions.end();) {
            if (it->kind == "prewarm") {
                it = queue.actions.erase(it);
                removed = true;
            } else {
                ++it;
            }
        }
        // The kind is set by PostSlotJson, so a prewarm that was taken but has not posted yet is
        // not matched here. RestoreSlotStateForConversation therefore also calls SupersedePrewarm,
        // whose epoch change stops that one.
        if (abortInFlight && queue.in_flight_kind == "prewarm") {
            queue.cancel_requested = true;
            aborted = ShutDownInFlight(queue);
        }
    }
    if (removed || aborted)
        server_log::Info(logger, std::string("prewarm: cancelled") + (removed ? " (dropped queued)" : "") +
                                     (aborted ? " (aborted in-flight)" : ""));
}

// Makes earlier prewarms unsendable without touching the queue. One queued at epoch 3 is refused
// by PostSlotJson after the step to 4, while one queued afterwards is stamped 4 and passes. Saves
// and restores are not compared with the epoch.
void SupersedePrewarm(SlotActionQueue& queue)
{
    std::lock_guard<std::mutex> lock(queue.mutex);
    ++queue.supersede_epoch;
    queue.primed_key.clear();
}

}  // namespace slot_queue

SlotInFlightGuard::~SlotInFlightGuard()
{
    if (!queue_)
        return;
    int released = -1;  // closed after unlocking
    {
        // The kind and the cancel flag are reset in one locked step, so a cancellation aimed at
        // this action cannot carry over to the next.
        std::lock_guard<std::mutex> lock(queue_->mutex);
        released = queue_->in_flight_socket;
        queue_->in_flight_socket = -1;
        queue_->in_flight_request = false;
        queue_->in_flight_kind.clear();
        queue_->cancel_requested = false;
        queue_->in_flight_prewarm_key.clear();
    }
    if (released >= 0)
        ::close(released);
}
