// The server manager's KV-slot operations: which conversation the slot holds, turning save,
// restore and prewarm wishes into queued slot actions, and the queue rules around them.
#include "server/server_manager.h"

#include "server/server_log.h"
#include "server/slot_action_queue.h"
#include "server/slot_files.h"
#include "app/base/path_text.h"

#include <Poco/Logger.h>

#include <sys/stat.h>

// Decides when the server's slot is worth saving, restoring or replacing, and queues that work. A
// generation makes its conversation the stamped owner; a save needs that stamp and uses it up,
// while a restore names an owner without a stamp and a prewarm clears both. The owner fields are
// used here without a lock, whereas the queue's fields are shared with the worker and need its
// mutex.
void ServerManager::EnqueueSlotAction(const std::string& kind, const std::string& name, const std::string& requestBody,
                                      const std::string& heading)
{
    SlotAction action;
    action.generation = launch_generation_;
    action.server_url = GetBaseUrl();
    action.kind = kind;
    action.name = name;
    action.logger = logger_;
    action.request_body = requestBody;
    action.heading = heading;
    try {
        slot_queue::Enqueue(slot_queue_, std::move(action));
    } catch (const std::exception& e) {
        // Slot work is an optimisation the user never sees: losing a worker must not end the
        // program. The action stays queued for the next worker.
        server_log::Warn(logger_, std::string("kvslot: slot worker could not be started (") + e.what() + ")");
    }
}

void ServerManager::DropQueuedPrewarm(bool abortInFlight)
{
    slot_queue::DropQueuedPrewarm(*slot_queue_, abortInFlight, logger_);
}

void ServerManager::SupersedePrewarm() { slot_queue::SupersedePrewarm(*slot_queue_); }

// Records that a generation for this conversation takes the slot. Every queued action is
// discarded, saves included: a save run after the generation would write the new contents under
// the old conversation's file name.
void ServerManager::NoteSlotOwner(const std::string& conversationKey)
{
    if (model_path_.empty())
        return;
    const std::string name = kv_slot_files::SlotCacheFilenameFor(model_path_, conversationKey);
    if (name.empty())
        return;
    bool purged = false;
    {
        std::lock_guard<std::mutex> lock(slot_queue_->mutex);
        purged = !slot_queue_->actions.empty();
        slot_queue_->actions.clear();
        // Clearing the queue misses a prewarm the worker has already taken; the new epoch makes
        // PostSlotJson refuse its next send.
        ++slot_queue_->supersede_epoch;
        slot_queue_->primed_key.clear();
    }
    if (purged)
        server_log::Info(logger_, "kvslot: purged queued action(s) superseded by generation dispatch for" +
                                      slot_queue::Quoted(name));
    slot_owner_file_ = name;
    slot_owner_stamped_ = true;
}

void ServerManager::InvalidateSlotOwner()
{
    DropQueuedPrewarm(false);
    SupersedePrewarm();
    if (slot_owner_file_.empty() && !slot_owner_stamped_)
        return;
    slot_owner_file_.clear();
    slot_owner_stamped_ = false;
    server_log::Info(logger_, "kvslot: ownership invalidated (out-of-conversation generation)");
}

void ServerManager::SaveSlotStateForConversation(const std::string& conversationKey)
{
    if (model_path_.empty())
        return;
    const std::string name = kv_slot_files::SlotCacheFilenameFor(model_path_, conversationKey);
    // A slot that was restored but not used since matches the name yet has no stamp, so it is not
    // written back.
    if (name.empty() || name != slot_owner_file_ || !slot_owner_stamped_)
        return;
    // Pruning comes before the queued write: with five files kept, a new name can bring the folder
    // to six until the next prune.
    kv_slot_files::PruneFolder(GetKvSlotCacheDir(), logger_);
    EnqueueSlotAction("save", name, "", "");
    slot_owner_stamped_ = false;
}

void ServerManager::RestoreSlotStateForConversation(const std::string& conversationKey)
{
    if (model_path_.empty())
        return;
    const std::string name = kv_slot_files::SlotCacheFilenameFor(model_path_, conversationKey);
    if (name.empty())
        return;
    struct stat st {};
    if (::stat(vt_path::Join(GetKvSlotCacheDir(), name).c_str(), &st) != 0)
        return;
    // A running prewarm would delay the restore, which replaces its result anyway, so it is
    // aborted as well as dequeued.
    DropQueuedPrewarm(true);
    SupersedePrewarm();
    EnqueueSlotAction("restore", name, "", "");
    slot_owner_file_ = name;
    slot_owner_stamped_ = false;
}

bool ServerManager::PrewarmPromptPrefix(const std::string& requestBody, const std::string& heading,
                                        const std::string& key, std::string& reason)
{
    reason.clear();
    if (model_path_.empty()) {
        reason = "no local model loaded";
        return false;
    }
    // An empty key cannot be matched, so such a request is queued without the duplicate check.
    if (!key.empty()) {
        bool primed = false;
        bool pending = false;
        {
            // The worker moves a prewarm from the queue to the in-flight key in one locked step,
            // so reading both under one lock cannot miss it in between.
            std::lock_guard<std::mutex> lock(slot_queue_->mutex);
            primed = slot_queue_->primed_key == key;
            pending = slot_queue_->in_flight_prewarm_key == key;
            for (const SlotAction& queued : slot_queue_->actions)
                pending = pending || (queued.kind == "prewarm" && queued.name == key);
        }
        if (primed || pending) {
            reason = primed ? "the slot already holds this prefix" : "a prewarm of this prefix is already queued or running";
            server_log::Info(logger_, std::string("prewarm: skipped, ") +
                                          (primed ? "slot already primed" : "already pending") + " [key " + key + "]");
            return false;
        }
    }
    // The prewarm will overwrite the slot, so saves for the former owner are refused from now on.
    slot_owner_file_.clear();
    slot_owner_stamped_ = false;
    EnqueueSlotAction("prewarm", key, requestBody, heading);
    return true;
}
