// Registry of open model transfers.
#include "models/model_transfers.h"

#include <mutex>
#include <vector>

#include "inference/chat_request_control.h"

namespace {

struct Transfers {
    std::mutex mutex;
    bool exiting = false;
    // Weak pointers, so the registry never keeps a finished transfer's control alive.
    std::vector<std::weak_ptr<ChatRequestControl>> open;
};

Transfers& Registry()
{
    static Transfers* const registry = new Transfers;  // detached workers may outlive static teardown
    return *registry;
}

}  // namespace

bool RegisterModelTransfer(const std::shared_ptr<ChatRequestControl>& control)
{
    Transfers& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.exiting)
        return false;
    // Finished transfers are dropped here, which keeps the list from growing over a long session.
    std::erase_if(r.open, [](const auto& weak) { return weak.expired(); });
    r.open.push_back(control);
    return true;
}

void AbortOpenModelTransfers()
{
    Transfers& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Set under the lock that registration takes, so a transfer is either listed and cancelled
    // below or refused; none slips between.
    r.exiting = true;
    for (const auto& weak : r.open)
        if (auto control = weak.lock())
            control->Cancel();
    r.open.clear();
}

void ReopenModelTransfers()
{
    Transfers& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.exiting = false;
}
