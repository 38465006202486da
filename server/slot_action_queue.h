// The KV-slot action queue shared by the server manager and its slot worker. The launch and
// stop of the server only supersede and empty it; the slot actions themselves live with the
// slot worker.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
}

struct SlotAction {
    uint32_t generation = 0;
    std::function<void()> run;
};

struct SlotActionQueue {
    // A leaf lock: nothing else is locked, requested or logged while it is held.
    std::mutex mutex;
    bool stopped = false;
    uint32_t live_generation = 0;
    uint64_t supersede_epoch = 0;
    std::string primed_key;
    std::deque<SlotAction> actions;
    std::shared_ptr<Poco::Net::HTTPClientSession> in_flight_connection;
};
