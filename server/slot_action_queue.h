// The KV-slot action queue shared by the server manager and its one slot worker thread: save,
// restore and prewarm requests run one at a time, in order, never on the GUI thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Poco {
class Logger;
}

// One queued job. Its texts are copies, so it outlives whatever queued it.
struct SlotAction {
    uint32_t generation = 0;    // launch generation when queued
    std::string server_url;     // "http://127.0.0.1:<port>" when queued
    std::string kind;           // "save", "restore" or "prewarm"
    std::string name;           // slot file name; for a prewarm the prefix key
    Poco::Logger* logger = nullptr;
    std::string request_body;   // prewarm: the chat request to render
    std::string heading;        // prewarm: the heading that ends the stable prefix
    uint64_t supersede_epoch = 0;
};

struct SlotActionQueue;

// Time-outs of slot requests in seconds; the defaults are the product's.
struct SlotTimeouts {
    int slot_seconds = 120;
    int template_seconds = 30;
    int completion_seconds = 600;
};

struct SlotActionQueue {
    // A leaf lock: nothing else is locked, requested or logged while it is held.
    std::mutex mutex;
    std::deque<SlotAction> actions;
    bool worker_running = false;
    bool stopped = false;
    uint32_t live_generation = 0;
    // A request is being sent or awaited for the action in flight.
    bool in_flight_request = false;
    // A duplicate of that request's socket once it is connected. Shutting it down wakes the
    // worker blocked on the socket; only the worker closes its own socket, and because this
    // duplicate stays open until the request ends, the number is never reused meanwhile.
    int in_flight_socket = -1;
    std::string in_flight_kind;
    bool cancel_requested = false;
    uint64_t supersede_epoch = 0;
    std::string in_flight_prewarm_key;
    std::string primed_key;

    // Set once before any action is queued; tests shorten or replace them.
    SlotTimeouts timeouts;
    // Starts the worker on a new detached thread; throws when no thread can be made.
    std::function<void(std::function<void()>)> start_thread;
    // Performs one live action (ExecuteSlotAction unless replaced).
    std::function<void(SlotAction&, const std::shared_ptr<SlotActionQueue>&)> execute;
};

// Ends the in-flight record of an executing action, however the execution ends.
class SlotInFlightGuard {
public:
    explicit SlotInFlightGuard(std::shared_ptr<SlotActionQueue> queue) : queue_(std::move(queue)) {}
    ~SlotInFlightGuard();
    SlotInFlightGuard(const SlotInFlightGuard&) = delete;
    SlotInFlightGuard& operator=(const SlotInFlightGuard&) = delete;

private:
    std::shared_ptr<SlotActionQueue> queue_;
};

namespace slot_queue {

// Appends `action` (stamped with the queue's supersede epoch) and starts a worker when none
// runs. When the thread cannot be started the action stays queued, the worker flag is cleared
// so a later enqueue tries again, and the failure is thrown.
void Enqueue(const std::shared_ptr<SlotActionQueue>& queue, SlotAction action);

// Removes queued prewarms; with `abortInFlight` also aborts a prewarm request in flight.
void DropQueuedPrewarm(SlotActionQueue& queue, bool abortInFlight, Poco::Logger* logger);

// The slot is about to be taken by something other than a prewarm.
void SupersedePrewarm(SlotActionQueue& queue);

// Under the queue's lock: shuts the in-flight request's socket down (never blocks), so that the
// worker blocked on it returns; true when a request was in flight.
bool ShutDownInFlight(SlotActionQueue& queue);

// " \"name\"" as slot log lines write it after the kind.
std::string Quoted(const std::string& name);

}  // namespace slot_queue
