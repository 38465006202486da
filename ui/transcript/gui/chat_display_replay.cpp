// ChatDisplay: replay batches. A saved chat is replayed between BeginReplayBatch and
// EndReplayBatch. Inside the batch the messages are only queued; the batch's end writes them in
// order, oldest first, into the frozen and folded control, a slice per event-loop turn for a long
// chat (a short one at once), and then lays the newest text out and pins the view to the bottom.
// Every other entry point finishes the writing first, so what it sees or changes is exactly what
// writing the whole replay at once would have left.
// A replay of a whole chat shows its newest messages only, about shownReplayWeight bytes of them:
// the older ones stay behind a "Show earlier messages" link at the top, so a chat of any length
// opens with the same work and memory. The link asks the window to replay the chat with more of
// the older messages and then shows the message the view began with before.
#include <algorithm>
#include <chrono>
#include <string>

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
// Pause between slices, so input and other work run in between.
constexpr int kSliceIntervalMs = 1;
// How often the view's move to the earlier messages' end looks whether the text is laid out.
constexpr int kAnchorPollMs = 40;
// How much more a click on the link shows, in shown weights.
constexpr size_t kEarlierSteps = 2;

class CallbackTimer : public wxTimer {
public:
    explicit CallbackTimer(std::function<void()> notify) : notify_(std::move(notify)) {}
    void Notify() override { notify_(); }

private:
    std::function<void()> notify_;
};

// 1234567 -> "1,234,567".
std::string GroupedCount(size_t count)
{
    std::string digits = std::to_string(count);
    for (size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, ",");
    return digits;
}

}  // namespace

void ChatDisplay::ReplayTimer::Notify()
{
    if (owner_) owner_->replayWrites.WriteSlice();
}

// --- The entry points ---

void ChatDisplay::BeginReplayBatch()
{
    if (!control || !replayWrites.Begin(control->GetLastPosition())) return;
    control->Freeze();
    renderer->batchMode = true;
}

void ChatDisplay::EndReplayBatch()
{
    replayWrites.End();
}

bool ChatDisplay::QueueReplayWrite(size_t bytes, std::function<void()> write, bool startsMessage)
{
    if (control && replayWrites.Queue(bytes, std::move(write), startsMessage)) return true;
    FinishPendingReplay();
    return false;
}

void ChatDisplay::QueueReplayPiece(size_t weight, std::function<void()> write)
{
    replayWrites.QueuePiece(weight, std::move(write));
}

size_t ChatDisplay::ChooseShownReplayMessages(const std::vector<size_t>& bytes)
{
    return control ? replayWrites.ChooseShownMessages(bytes) : 0;
}

ChatDisplay::EarlierLink ChatDisplay::WriteEarlierLink(size_t count)
{
    if (!control) return {};
    SetInsertionPointToEnd();
    const int64_t start = control->GetLastPosition();
    wxRichTextAttr attr;
    attr.SetTextColour(systemColour);
    attr.SetFontStyle(wxFONTSTYLE_ITALIC);
    const std::string lead = GroupedCount(count) + (count == 1 ? " earlier message is" : " earlier messages are") +
                             " not shown. ";
    const int64_t leadLength = WriteInStyle(lead, attr);
    attr.SetTextColour(actionColour);
    attr.SetFontStyle(wxFONTSTYLE_NORMAL);
    attr.SetFontUnderlined(true);
    const int64_t linkLength = WriteInStyle("Show earlier messages", attr);
    const EarlierLink link{start + leadLength, start + leadLength + linkLength};
    attr.SetFontUnderlined(false);
    WriteInStyle("\n\n", attr);
    return link;
}

void ChatDisplay::ShowEarlierMessages()
{
    FinishPendingReplay();
    if (replayWrites.RequestEarlier() && onShowEarlier) onShowEarlier();
}

void ChatDisplay::ForgetEarlierRequest()
{
    replyTail.ForgetWholeReplies();
    replayWrites.ForgetEarlierRequest();
}

void ChatDisplay::ScrollToEarlierAnchor()
{
    auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control);
    if (IsReplayPending() || (ctrl && ctrl->IsStagedLayoutPending())) return;
    const int64_t anchor = replayWrites.TakeEarlierAnchor();
    // The user scrolled meanwhile: the view stays where they took it.
    if (!control || anchor < 0 || !followBottom) return;
    const wxRichTextLine* line = control->GetBuffer().GetLineAtPosition(anchor);
    if (!line) return;
    int ppuX = 0;
    int ppuY = 0;
    control->GetScrollPixelsPerUnit(&ppuX, &ppuY);
    followBottom = false;
    control->Scroll(-1, line->GetAbsolutePosition().y / std::max(ppuY, 1));
    HideCaret();
}

void ChatDisplay::FinishPendingReplay() const
{
    // Writing what was queued changes nothing a caller could have seen yet.
    const_cast<ChatDisplay*>(this)->replayWrites.Finish();
}

void ChatDisplay::CompleteReplayBatch()
{
    const ReplayState::Ending ending = replayWrites.Complete();
    renderer->batchMode = false;
    if (!control) return;
    HideCaret();
    if (ending.thaw) {
        // The newest text is laid out with the thaw, the rest a slice per event-loop turn.
        if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) {
            ctrl->UnfoldParagraphs();
            ctrl->StageLayoutFrom(ending.startPosition);
        }
        control->Thaw();
    }
    if (ending.pinBottom) {
        followBottom = true;
        PinToBottom();
        std::weak_ptr<int> alive = aliveToken;
        control->CallAfter([this, alive] {
            if (alive.expired() || !followBottom || !control) return;
            PinToBottom();
            HideCaret();
        });
    }
    // Earlier messages were added above the text the view showed: once laid out, the view goes
    // to where that text began.
    replayWrites.PollEarlierAnchor();
    control->Refresh(true);
}

void ChatDisplay::FoldWrittenReplay()
{
    if (const int64_t from = replayWrites.FoldFrom(); from >= 0)
        if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(control)) ctrl->FoldWrittenParagraphs(from);
}

// --- ReplayState ---

ChatDisplay::ReplayState::ReplayState(ChatDisplay& display) : display_(display) {}

ChatDisplay::ReplayState::~ReplayState() = default;

bool ChatDisplay::ReplayState::InBatch() const { return replayDepth > 0; }

bool ChatDisplay::ReplayState::IsPending() const { return !replayQueue.empty() || replayDraining; }

bool ChatDisplay::ReplayState::IsOpen() const { return replayDepth >= 1 || replayDraining; }

bool ChatDisplay::ReplayState::Begin(int64_t startPosition)
{
    if (replayDepth++ > 0) return false;
    if (replayDraining) {
        // The last replay is still being written: this batch carries on with it, still frozen
        // (a replay starts with a clear, which drops what is left of it).
        replayDraining = false;
        if (replayTimer) replayTimer->Stop();
        return false;
    }
    scrollPending = false;
    replayUserScrolled = false;
    replayCleared = false;
    replayStartPosition = startPosition;
    replayFroze = true;
    return true;
}

void ChatDisplay::ReplayState::End()
{
    if (replayDepth < 1) return;
    if (--replayDepth > 0) return;
    replayDraining = true;
    if (replayCleared) HoldBackEarlierWrites();
    replayCleared = false;
    if (replayQueueWeight <= kWriteAtOnceWeight) {
        Finish();
        return;
    }
    if (!replayTimer) replayTimer = std::make_unique<ReplayTimer>(&display_);
    replayTimer->StartOnce(kSliceIntervalMs);
}

bool ChatDisplay::ReplayState::Queue(size_t bytes, std::function<void()> write, bool startsMessage)
{
    if (replayDepth < 1 || writingReplay) return false;
    const size_t weight = bytes + kMessageWeight;
    replayQueue.push_back({std::move(write), weight, startsMessage});
    replayQueueWeight += weight;
    return true;
}

void ChatDisplay::ReplayState::QueuePiece(size_t weight, std::function<void()> write)
{
    replayQueue.push_back({std::move(write), weight, false});
    replayQueueWeight += weight;
}

size_t ChatDisplay::ReplayState::ChooseFirstShownMessage(const std::vector<size_t>& weights)
{
    const size_t count = weights.size();
    // The newest messages that fit the shown weight, at least one.
    size_t first = 0;
    if (shownReplayWeight > 0) {
        size_t weight = 0;
        for (size_t i = count; i-- > 0;) {
            weight += weights[i];
            if (weight > shownReplayWeight && i + 1 < count) {
                first = i + 1;
                break;
            }
        }
    }
    // A click on the link: more of the older messages from now on, and the view goes to where
    // the text began before.
    if (earlierRequestFrom != SIZE_MAX) {
        const size_t from = std::min(earlierRequestFrom, count);
        size_t weight = 0;
        size_t start = from;
        while (start > 0 && weight <= kEarlierSteps * shownReplayWeight)
            weight += weights[--start];
        requestedFirstMessage = start;
        earlierAnchorMessage = from < count ? static_cast<int64_t>(from) : -1;
        earlierRequestFrom = SIZE_MAX;
    }
    if (requestedFirstMessage < count) first = std::min(first, requestedFirstMessage);
    return first;
}

size_t ChatDisplay::ReplayState::ChooseShownMessages(const std::vector<size_t>& bytes)
{
    if (replayDepth < 1 || !replayCleared || !replayQueue.empty()) return 0;
    std::vector<size_t> weights;
    weights.reserve(bytes.size());
    for (const size_t b : bytes) weights.push_back(b + kMessageWeight);
    preChosenHeldBack = ChooseFirstShownMessage(weights);
    return preChosenHeldBack;
}

void ChatDisplay::ReplayState::HoldBackEarlierWrites()
{
    // Where each message's writes begin (a message's images follow it).
    std::vector<size_t> starts;
    std::vector<size_t> weights;
    for (size_t i = 0; i < replayQueue.size(); ++i) {
        if (replayQueue[i].startsMessage || starts.empty()) {
            starts.push_back(i);
            weights.push_back(0);
        }
        weights.back() += replayQueue[i].weight;
    }
    size_t held = 0;
    if (preChosenHeldBack != SIZE_MAX) {
        // The caller drew only the messages from this one on.
        held = preChosenHeldBack;
        preChosenHeldBack = SIZE_MAX;
    } else {
        held = ChooseFirstShownMessage(weights);
        const size_t firstWrite = held < starts.size() ? starts[held] : replayQueue.size();
        for (size_t i = 0; i < firstWrite; ++i) replayQueueWeight -= replayQueue[i].weight;
        replayQueue.erase(replayQueue.begin(), replayQueue.begin() + static_cast<std::ptrdiff_t>(firstWrite));
        for (size_t& start : starts) start = start >= firstWrite ? start - firstWrite : 0;
        starts.erase(starts.begin(), starts.begin() + static_cast<std::ptrdiff_t>(std::min(held, starts.size())));
    }
    shownFromMessage = held;
    earlierMessages = held;
    const size_t linkWrites = held > 0 ? 1 : 0;
    if (held > 0) replayQueue.push_front({[this, held] { earlierLink = display_.WriteEarlierLink(held); }, 0, false});
    if (earlierAnchorMessage >= static_cast<int64_t>(held) &&
        static_cast<size_t>(earlierAnchorMessage) - held < starts.size()) {
        const size_t anchorWrite = starts[static_cast<size_t>(earlierAnchorMessage) - held] + linkWrites;
        std::function<void()>& write = replayQueue[anchorWrite].write;
        write = [this, inner = std::move(write)] {
            earlierAnchorPosition = display_.control ? display_.control->GetLastPosition() : -1;
            inner();
        };
    }
    earlierAnchorMessage = -1;
}

bool ChatDisplay::ReplayState::RequestEarlier()
{
    if (earlierMessages == 0) return false;
    earlierRequestFrom = shownFromMessage;
    return true;
}

void ChatDisplay::ReplayState::ForgetEarlierRequest()
{
    requestedFirstMessage = SIZE_MAX;
    earlierRequestFrom = SIZE_MAX;
    earlierAnchorMessage = -1;
}

void ChatDisplay::ReplayState::AnchorViewAt(int64_t position) { earlierAnchorPosition = position; }

int64_t ChatDisplay::ReplayState::TakeEarlierAnchor()
{
    if (earlierTimer) earlierTimer->Stop();
    const int64_t anchor = earlierAnchorPosition;
    earlierAnchorPosition = -1;
    return anchor;
}

void ChatDisplay::ReplayState::PollEarlierAnchor()
{
    if (earlierAnchorPosition < 0) return;
    if (!earlierTimer)
        earlierTimer = std::make_unique<CallbackTimer>([this] { display_.ScrollToEarlierAnchor(); });
    earlierTimer->Start(kAnchorPollMs);
}

void ChatDisplay::ReplayState::Finish()
{
    if (writingReplay || (replayQueue.empty() && !replayDraining)) return;
    WriteQueued(nullptr);
    if (replayDraining) display_.CompleteReplayBatch();
}

void ChatDisplay::ReplayState::WriteQueued(const Clock::time_point* deadline)
{
    struct Writing {
        bool& flag;
        ~Writing() { flag = false; }
    } writing{writingReplay};
    writingReplay = true;
    while (!replayQueue.empty()) {
        const std::function<void()> write = std::move(replayQueue.front().write);
        replayQueue.pop_front();
        write();
        if (deadline && Clock::now() >= *deadline) break;
    }
    if (replayQueue.empty()) replayQueueWeight = 0;
}

void ChatDisplay::ReplayState::WriteSlice()
{
    if (!replayDraining) return;
    // Putting the folded text back and laying out the newest text get a turn each.
    if (replayQueue.empty()) {
        auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(display_.control);
        if (ctrl && ctrl->HasFoldedParagraphs()) {
            ctrl->UnfoldForLayout();
            replayTimer->StartOnce(kSliceIntervalMs);
            return;
        }
        display_.CompleteReplayBatch();
        return;
    }
    const Clock::time_point deadline = Clock::now() + replaySliceBudget;
    WriteQueued(&deadline);
    replayTimer->StartOnce(kSliceIntervalMs);
}

void ChatDisplay::ReplayState::DropQueued()
{
    replayQueue.clear();
    replayQueueWeight = 0;
}

ChatDisplay::ReplayState::Ending ChatDisplay::ReplayState::Complete()
{
    replayDraining = false;
    if (replayTimer) replayTimer->Stop();
    const Ending ending{replayFroze && display_.control, replayStartPosition,
                        scrollPending && !replayUserScrolled};
    if (display_.control) replayFroze = false;
    scrollPending = false;
    return ending;
}

int64_t ChatDisplay::ReplayState::FoldFrom() const
{
    return IsOpen() && replayFroze ? replayStartPosition : -1;
}

void ChatDisplay::ReplayState::NoteUserScrolled()
{
    if (IsOpen()) replayUserScrolled = true;
}

void ChatDisplay::ReplayState::WantBottom() { scrollPending = true; }

void ChatDisplay::ReplayState::SetShownWeight(size_t weight) { shownReplayWeight = weight; }

void ChatDisplay::ReplayState::SetSliceBudget(std::chrono::milliseconds budget) { replaySliceBudget = budget; }

size_t ChatDisplay::ReplayState::EarlierMessages() const { return earlierMessages; }

int64_t ChatDisplay::ReplayState::EarlierLinkStart() const { return earlierLink.start; }

int64_t ChatDisplay::ReplayState::EarlierLinkEnd() const { return earlierLink.end; }

bool ChatDisplay::ReplayState::OnEarlierLink(int64_t position) const
{
    return position >= earlierLink.start && position < earlierLink.end;
}

bool ChatDisplay::ReplayState::HasEarlierLink() const { return earlierLink.end > earlierLink.start; }

void ChatDisplay::ReplayState::BeginClear()
{
    DropQueued();
    if (replayDepth > 0)
        replayCleared = true;
    else if (!replayDraining)
        display_.ForgetEarlierRequest();
    earlierMessages = 0;
    preChosenHeldBack = SIZE_MAX;
    earlierLink = {};
    earlierAnchorPosition = -1;
}

void ChatDisplay::ReplayState::FinishClear()
{
    replayStartPosition = 0;
    if (replayDraining) display_.CompleteReplayBatch();
}

void ChatDisplay::ReplayState::Abandon()
{
    // A replay still being written is given up; the control is not left frozen.
    replayTimer.reset();
    earlierTimer.reset();
    DropQueued();
    if (replayFroze && display_.control) display_.control->Thaw();
}
