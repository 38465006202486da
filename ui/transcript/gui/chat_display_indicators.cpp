// ChatDisplay: the thinking spinner, the pending-tool range and animation frames.
#include <wx/richtext/richtextctrl.h>

#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/mono_face.h"

namespace {

constexpr const char* kThinkingFrames[] = {"|", "/", "-", "\\"};
constexpr int kThinkingIntervalMs = 120;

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
    if (thinkingShown || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    if (!OutsideBatch()) return;
    thinkingShown = true;
    thinkingFrame = 0;
    SetInsertionPointToEnd();
    thinkingStart = control->GetInsertionPoint();
    thinkingEnd = thinkingStart + WriteInStyle(kThinkingFrames[0], IndicatorAttr(thinkingColour));
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
    if (!thinkingTimer) thinkingTimer = std::make_unique<ThinkingTimer>(this);
    thinkingTimer->Start(kThinkingIntervalMs);
}

void ChatDisplay::OnThinkingTick()
{
    FinishPendingReplay();
    if (!thinkingShown || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    thinkingFrame = (thinkingFrame + 1) % 4;
    if (thinkingStart < thinkingEnd) control->Remove(thinkingStart, thinkingEnd);
    control->SetInsertionPoint(thinkingStart);
    thinkingEnd = thinkingStart + WriteInStyle(kThinkingFrames[thinkingFrame], IndicatorAttr(thinkingColour));
    SetInsertionPointToEnd();
}

void ChatDisplay::ClearThinkingIndicator()
{
    FinishPendingReplay();
    if (!thinkingShown) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    if (thinkingTimer) thinkingTimer->Stop();
    if (control && thinkingStart < thinkingEnd) {
        control->Remove(thinkingStart, thinkingEnd);
        SetInsertionPointToEnd();
    }
    thinkingShown = false;
    thinkingStart = -1;
    thinkingEnd = -1;
    thinkingFrame = 0;
}

void ChatDisplay::SetPendingToolCallbacks(std::function<void(const ToolBlock&)> onStart,
                                          std::function<void()> onEnd)
{
    FinishPendingReplay();
    onToolStart = std::move(onStart);
    onToolEnd = std::move(onEnd);
}

void ChatDisplay::StartPendingToolProgress(const ToolBlock& block, int64_t start, int64_t end)
{
    FinishPendingReplay();
    if (!block.running || !control || !OutsideBatch()) return;
    pendingToolStart = start;
    pendingToolEnd = end;
    pendingToolActive = true;
    if (onToolStart) onToolStart(block);
}

void ChatDisplay::ClearPendingToolProgress()
{
    FinishPendingReplay();
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    const bool wasActive = pendingToolActive;
    if (control && pendingToolStart < pendingToolEnd) {
        DropRegionsWithin(pendingToolStart, pendingToolEnd);
        RemoveSpan(pendingToolStart, pendingToolEnd);
        HideCaret();
    }
    pendingToolActive = false;
    pendingToolStart = -1;
    pendingToolEnd = -1;
    if (wasActive && onToolEnd) onToolEnd();
}

void ChatDisplay::BeginAnimationFrame()
{
    FinishPendingReplay();
    if (!control) return;
    control->Freeze();
    if (animationActive && animationStart >= 0 && animationStart < control->GetLastPosition()) {
        control->Remove(animationStart, control->GetLastPosition());
    }
    control->SetInsertionPointEnd();
    animationStart = control->GetInsertionPoint();
    animationActive = true;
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

void ChatDisplay::ClearAnimation()
{
    FinishPendingReplay();
    animationActive = false;
    animationStart = -1;
}
