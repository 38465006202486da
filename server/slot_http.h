// One slot action against the local llama-server: save or restore through "/slots/0", prewarm
// through its own procedure, all posted by PostSlotJson so that stale work is never sent.
#pragma once

#include <memory>
#include <string>

#include "server/slot_action_queue.h"

// Posts `body` to the action's server + `path` with one time-out for connect, send and receive.
// Returns the HTTP status; 0 when not sent because the action is stale or the queue stopped or
// missing (logged); -1 when a prewarm was superseded. Network failures are thrown.
int PostSlotJson(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue, const std::string& path,
                 const std::string& body, int timeoutSeconds, std::string& reply);

// Runs one action on the slot worker; every failure is logged here, never thrown.
void ExecuteSlotAction(const SlotAction& action, const std::shared_ptr<SlotActionQueue>& queue);

// A reply body fit for a log line: control bytes as blanks, at most 200 bytes then "...".
std::string SlotReplyExcerpt(const std::string& body);
