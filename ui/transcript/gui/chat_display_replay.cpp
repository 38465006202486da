// ChatDisplay: replay batches. A saved chat is replayed between BeginReplayBatch and
// EndReplayBatch. Inside the batch the messages are only queued; the batch's end writes them in
// order, oldest first, into the frozen and folded control, a slice per event-loop turn for a long
// chat (a short one at once), and then lays the newest text out and pins the view to the bottom.
// Every other entry point finishes the writing first, so what it sees or changes is exactly what
// writing the whole replay at once would have left.
#include <chrono>

#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/markdown_renderer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Queued text (bytes, each message counted with a fixed overhead) that the batch's end still
// writes at once: about one slice of work.
constexpr size_t kWriteAtOnceWeight = 48 * 1024;
constexpr size_t kMessageWeight = 160;
// Time one slice of writes aims at; a single long message may take longer.
constexpr auto kSliceBudget = std::chrono::milliseconds(30);
// Pause between slices, so input and other work run in between.
constexpr int kSliceIntervalMs = 1;

}  // namespace

void ChatDisplay::ReplayTimer::Notify()
{
    if (owner_) owner_->WriteReplaySlice();
}

void ChatDisplay::BeginReplayBatch()
{
    if (!control) return;
    if (replayDepth++ > 0) return;
    if (replayDraining) {
        // The last replay is still being written: this batch carries on with it, still frozen
        // (a replay starts with a clear, which drops what is left of it).
        replayDraining = false;
        if (replayTimer) replayTimer->Stop();
        return;
    }
    scrollPending = false;
    replayUserScrolled = false;
    replayStartPosition = control->GetLastPosition();
    control->Freeze();
    replayFroze = true;
    renderer->batchMode = true;
}

void ChatDisplay::EndReplayBatch()
{
    if (replayDepth < 1) return;
    if (--replayDepth > 0) return;
    replayDraining = true;
    if (replayQueueWeight <= kWriteAtOnceWeight) {
        FinishPendingReplay();
        return;
    }
    if (!replayTimer) replayTimer = std::make_unique<ReplayTimer>(this);
    replayTimer->StartOnce(kSliceIntervalMs);
}

bool ChatDisplay::QueueReplayWrite(size_t bytes, std::function<void()> write)
{
    if (replayDepth < 1 || writingReplay || !control) {
        FinishPendingReplay();
        return false;
    }
    replayQueue.push_back(std::move(write));
    replayQueueWeight += bytes + kMessageWeight;
    return true;
}

void ChatDisplay::FinishPendingReplay() const
{
    if (writingReplay || (replayQueue.empty() && !replayDraining)) return;
    // Writing what was queued changes nothing a caller could have seen yet.
    auto* self = const_cast<ChatDisplay*>(this);
    self->WriteQueuedReplay(nullptr);
    if (self->replayDraining) self->CompleteReplayBatch();
}

void ChatDisplay::WriteQueuedReplay(const Clock::time_point* deadline)
{
    struct Writing {
        bool& flag;
        ~Writing() { flag = false; }
    } writing{writingReplay};
    writingReplay = true;
    while (!replayQueue.empty()) {
        const std::function<void()> write = std::move(replayQueue.front());
        replayQueue.pop_front();
        write();
        if (deadline && Clock::now() >= *deadline) break;
    }
    if (replayQueue.empty()) replayQueueWeight = 0;
}

void ChatDisplay::WriteReplaySlice()
{
    if (!replayDraining) return;
    // Putting the folded text back and laying out the newest text get a turn each.
    if (replayQueue.empty()) {
        auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control);
        if (ctrl && ctrl->HasFoldedParagraphs()) {
            ctrl->UnfoldForLayout();
            replayTimer->StartOnce(kSliceIntervalMs);
            return;
        }
        CompleteReplayBatch();
        return;
    }
    const Clock::time_point deadline = Clock::now() + kSliceBudget;
    WriteQueuedReplay(&deadline);
    replayTimer->StartOnce(kSliceIntervalMs);
}

void ChatDisplay::DropPendingReplay()
{
    replayQueue.clear();
    replayQueueWeight = 0;
}

void ChatDisplay::CompleteReplayBatch()
{
    replayDraining = false;
    if (replayTimer) replayTimer->Stop();
    renderer->batchMode = false;
    if (!control) {
        scrollPending = false;
        return;
    }
    HideCaret();
    if (replayFroze) {
        // The newest text is laid out with the thaw, the rest a slice per event-loop turn.
        if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
            ctrl->UnfoldParagraphs();
            ctrl->StageLayoutFrom(replayStartPosition);
        }
        control->Thaw();
        replayFroze = false;
    }
    if (scrollPending && !replayUserScrolled) {
        followBottom = true;
        PinToBottom();
        std::weak_ptr<int> alive = aliveToken;
        control->CallAfter([this, alive] {
            if (alive.expired() || !followBottom || !control) return;
            PinToBottom();
            HideCaret();
        });
    }
    control->Refresh(true);
    scrollPending = false;
}

void ChatDisplay::FoldWrittenReplay()
{
    if (OutsideBatch() || !replayFroze) return;
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) ctrl->FoldWrittenParagraphs(replayStartPosition);
}
