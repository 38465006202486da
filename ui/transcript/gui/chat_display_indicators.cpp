// ChatDisplay: the thinking spinner, the pending-tool range and animation frames.
#include <algorithm>
#include <iterator>

#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/mono_face.h"

namespace {

// Draws temporary content into the transcript: a spinner at its end, the range of a running tool,
// and a block of coloured lines redrawn frame by frame. The ChatDisplay methods edit the control,
// while IndicatorState holds the positions, flags, callbacks and spinner timer they work from.
// Each edit starts by finishing queued replay text, because positions taken earlier would not
// account for it. An animation frame needs BeginAnimationFrame, then its lines, then
// EndAnimationFrame, in that order.
constexpr const char* kThinkingFrames[] = {"|", "/", "-", "\\"};
constexpr int kThinkingIntervalMs = 120;

// wxRichTextAttr carries only the attributes that were set, so normal style and weight are set
// explicitly to keep italic or bold out of the indicator.
wxRichTextAttr IndicatorAttr(const wxColour& colour)
{
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontStyle(wxFONTSTYLE_NORMAL);
    attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    return attr;
}

}  // namespace

void ChatDisplay::ThinkingTimer::Notify()
{
    if (owner_) owner_->OnThinkingTick();
}

void ChatDisplay::StartThinkingIndicator()
{
    FinishPendingReplay();
    if (indicators.IsThinkingShown() || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    // Within a batch nothing is drawn and the shown flag stays false, so a later tick or clear
    // returns early.
    if (!OutsideBatch()) return;
    SetInsertionPointToEnd();
    const int64_t start = control->GetInsertionPoint();
    // The range is half-open: if start is 50 and one character is written, it is 50 to 51.
    const int64_t end = start + WriteInStyle(kThinkingFrames[0], IndicatorAttr(thinkingColour));
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
    indicators.ShowThinking(this, start, end);
}

void ChatDisplay::OnThinkingTick()
{
    FinishPendingReplay();
    if (!indicators.IsThinkingShown() || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    const int frame = indicators.NextThinkingFrame();
    const int64_t start = indicators.ThinkingStart();
    // The old frame goes before the new one is written at the same start; only the end is recorded
    // again, from the length just written.
    if (start < indicators.ThinkingEnd()) control->Remove(start, indicators.ThinkingEnd());
    control->SetInsertionPoint(start);
    indicators.SetThinkingEnd(start + WriteInStyle(kThinkingFrames[frame], IndicatorAttr(thinkingColour)));
    // Writing the frame left the insertion point at the spinner, so it goes back to the end.
    SetInsertionPointToEnd();
}

void ChatDisplay::ClearThinkingIndicator()
{
    FinishPendingReplay();
    if (!indicators.IsThinkingShown()) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    const int64_t start = indicators.ThinkingStart();
    const int64_t end = indicators.ThinkingEnd();
    // HideThinking resets both ends to -1, hence the copies above. It runs before the control is
    // tested, so the timer stops even without one.
    indicators.HideThinking();
    if (control && start < end) {
        control->Remove(start, end);
        SetInsertionPointToEnd();
    }
}

void ChatDisplay::SetPendingToolCallbacks(std::function<void(const ToolBlock&)> onStart,
                                          std::function<void()> onEnd)
{
    FinishPendingReplay();
    indicators.SetToolCallbacks(std::move(onStart), std::move(onEnd));
}

void ChatDisplay::StartPendingToolProgress(const ToolBlock& block, int64_t start, int64_t end)
{
    FinishPendingReplay();
    if (!block.running || !control || !OutsideBatch()) return;
    // Only records the range; no text is written here.
    indicators.StartPendingTool(block, start, end);
}

void ChatDisplay::ClearPendingToolProgress()
{
    FinishPendingReplay();
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    const int64_t start = indicators.PendingToolStart();
    const int64_t end = indicators.PendingToolEnd();
    if (control && start < end) {
        // Regions are dropped first, while start and end still describe text that is in the
        // control.
        DropRegionsWithin(start, end);
        RemoveSpan(start, end);
        HideCaret();
    }
    // Runs even when no text was removed, so the end callback still follows a tool that was
    // active.
    indicators.EndPendingTool();
}

// Freezes the control until EndAnimationFrame thaws it; wxWidgets counts these calls, so they must
// pair up. The previous frame is removed from its start to the end of the text, including anything
// written below it. With a start of 200 and an end of 260, those 60 positions go and the new frame
// starts at 200 again.
void ChatDisplay::BeginAnimationFrame()
{
    FinishPendingReplay();
    if (!control) return;
    control->Freeze();
    const int64_t start = indicators.AnimationStart();
    if (indicators.IsAnimationActive() && start >= 0 && start < control->GetLastPosition())
        control->Remove(start, control->GetLastPosition());
    control->SetInsertionPointEnd();
    indicators.BeginAnimation(control->GetInsertionPoint());
}

void ChatDisplay::WriteAnimationLine(const std::vector<ColoredChar>& line)
{
    FinishPendingReplay();
    if (!control) return;
    const int size = AnimationPointSize(control->GetFont().GetPointSize());
    const wxFont font(size, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                      kTranscriptMonoFace, wxFONTENCODING_DEFAULT);
    size_t i = 0;
    while (i < line.size()) {
        // Neighbours of equal colour are written as one run, so colours A A B take two writes, not
        // three.
        size_t j = i;
        std::string run;
        while (j < line.size() && line[j].colour == line[i].colour) run.push_back(line[j++].ch);
        wxRichTextAttr attr;
        attr.SetTextColour(line[i].colour);
        attr.SetFont(font);
        WriteInStyle(run, attr);
        i = j;
    }
    control->WriteText("\n");
}

void ChatDisplay::EndAnimationFrame()
{
    FinishPendingReplay();
    if (!control) return;
    control->Thaw();
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
}

// Leaves the last frame's text in place. With its start forgotten, the next frame removes nothing
// and begins at the end.
void ChatDisplay::ClearAnimation()
{
    FinishPendingReplay();
    indicators.ForgetAnimation();
}

// --- IndicatorState ---

bool ChatDisplay::IndicatorState::IsThinkingShown() const { return thinkingShown; }
int64_t ChatDisplay::IndicatorState::ThinkingStart() const { return thinkingStart; }
int64_t ChatDisplay::IndicatorState::ThinkingEnd() const { return thinkingEnd; }

void ChatDisplay::IndicatorState::ShowThinking(ChatDisplay* owner, int64_t start, int64_t end)
{
    thinkingShown = true;
    thinkingFrame = 0;
    thinkingStart = start;
    thinkingEnd = end;
    // The timer is created once and reused by later spinners. Frame 0 is already drawn, so the
    // first tick shows frame 1.
    if (!thinkingTimer) thinkingTimer = std::make_unique<ThinkingTimer>(owner);
    thinkingTimer->Start(kThinkingIntervalMs);
}

int ChatDisplay::IndicatorState::NextThinkingFrame()
{
    thinkingFrame = (thinkingFrame + 1) % int(std::size(kThinkingFrames));
    return thinkingFrame;
}

void ChatDisplay::IndicatorState::SetThinkingEnd(int64_t end) { thinkingEnd = end; }

void ChatDisplay::IndicatorState::HideThinking()
{
    if (thinkingTimer) thinkingTimer->Stop();
    thinkingShown = false;
    thinkingStart = -1;
    thinkingEnd = -1;
    thinkingFrame = 0;
}

// Returns the lowest position where an active indicator begins, or -1 if there is none. A spinner
// inside a reply without content counts from the reply's start: with replyStart 100 and the
// spinner at 112 the result is 100, or 112 once the reply has content. A pending tool at 80 would
// win in both cases.
int64_t ChatDisplay::IndicatorState::NoticePosition(int64_t replyStart, bool replyHasContent) const
{
    int64_t position = -1;
    if (pendingToolActive && pendingToolStart >= 0 && pendingToolStart < pendingToolEnd)
        position = pendingToolStart;
    if (thinkingShown && thinkingStart < thinkingEnd) {
        int64_t replyCandidate = -1;
        if (replyStart >= 0 && thinkingStart >= replyStart && !replyHasContent) {
            replyCandidate = replyStart;
        } else if (thinkingStart >= 0) {
            replyCandidate = thinkingStart;
        }
        if (replyCandidate >= 0) {
            position = position < 0 ? replyCandidate : std::min(position, replyCandidate);
        }
    }
    return position;
}

void ChatDisplay::IndicatorState::SetToolCallbacks(std::function<void(const ToolBlock&)> onStart,
                                                   std::function<void()> onEnd)
{
    onToolStart = std::move(onStart);
    onToolEnd = std::move(onEnd);
}

void ChatDisplay::IndicatorState::StartPendingTool(const ToolBlock& block, int64_t start, int64_t end)
{
    pendingToolStart = start;
    pendingToolEnd = end;
    pendingToolActive = true;
    // Called last, so the callback already finds the tool active with its range set.
    if (onToolStart) onToolStart(block);
}

bool ChatDisplay::IndicatorState::IsPendingToolActive() const { return pendingToolActive; }
int64_t ChatDisplay::IndicatorState::PendingToolStart() const { return pendingToolStart; }
int64_t ChatDisplay::IndicatorState::PendingToolEnd() const { return pendingToolEnd; }

void ChatDisplay::IndicatorState::EndPendingTool()
{
    // The state is reset before the callback runs, so a nested or repeated call finds no active
    // tool and does not report the end twice.
    const bool wasActive = pendingToolActive;
    pendingToolActive = false;
    pendingToolStart = -1;
    pendingToolEnd = -1;
    if (wasActive && onToolEnd) onToolEnd();
}

bool ChatDisplay::IndicatorState::IsAnimationActive() const { return animationActive; }
int64_t ChatDisplay::IndicatorState::AnimationStart() const { return animationStart; }

void ChatDisplay::IndicatorState::BeginAnimation(int64_t start)
{
    animationStart = start;
    animationActive = true;
}

void ChatDisplay::IndicatorState::ForgetAnimation()
{
    animationActive = false;
    animationStart = -1;
}

// Moves each end that lies at or after the edit. For a range of 40 to 55 and a delta of 10, an
// edit at 40 gives 50 to 65, while one at 45 gives 40 to 65.
void ChatDisplay::IndicatorState::Shift(int64_t position, int64_t delta)
{
    auto shift = [position, delta](int64_t& p) {
        if (p >= position) p += delta;
    };
    if (pendingToolActive) {
        shift(pendingToolStart);
        shift(pendingToolEnd);
    }
    if (thinkingShown) {
        shift(thinkingStart);
        shift(thinkingEnd);
    }
}

// Destroying the timer stops it, so no further tick reaches the owner, and the cleared callbacks
// can no longer be called.
void ChatDisplay::IndicatorState::Detach()
{
    onToolStart = nullptr;
    onToolEnd = nullptr;
    thinkingTimer.reset();
}
