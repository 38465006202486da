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
    if (indicators.thinkingShown || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    if (!OutsideBatch()) return;
    indicators.thinkingShown = true;
    indicators.thinkingFrame = 0;
    SetInsertionPointToEnd();
    indicators.thinkingStart = control->GetInsertionPoint();
    indicators.thinkingEnd = indicators.thinkingStart + WriteInStyle(kThinkingFrames[0], IndicatorAttr(thinkingColour));
    EnsureVisibleAtEndIfFollowing();
    HideCaret();
    if (!indicators.thinkingTimer) indicators.thinkingTimer = std::make_unique<ThinkingTimer>(this);
    indicators.thinkingTimer->Start(kThinkingIntervalMs);
}

void ChatDisplay::OnThinkingTick()
{
    FinishPendingReplay();
    if (!indicators.thinkingShown || !control) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    indicators.thinkingFrame = (indicators.thinkingFrame + 1) % 4;
    if (indicators.thinkingStart < indicators.thinkingEnd)
        control->Remove(indicators.thinkingStart, indicators.thinkingEnd);
    control->SetInsertionPoint(indicators.thinkingStart);
    indicators.thinkingEnd = indicators.thinkingStart +
        WriteInStyle(kThinkingFrames[indicators.thinkingFrame], IndicatorAttr(thinkingColour));
    SetInsertionPointToEnd();
}

void ChatDisplay::ClearThinkingIndicator()
{
    FinishPendingReplay();
    if (!indicators.thinkingShown) return;
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    if (indicators.thinkingTimer) indicators.thinkingTimer->Stop();
    if (control && indicators.thinkingStart < indicators.thinkingEnd) {
        control->Remove(indicators.thinkingStart, indicators.thinkingEnd);
        SetInsertionPointToEnd();
    }
    indicators.thinkingShown = false;
    indicators.thinkingStart = -1;
    indicators.thinkingEnd = -1;
    indicators.thinkingFrame = 0;
}

void ChatDisplay::SetPendingToolCallbacks(std::function<void(const ToolBlock&)> onStart,
                                          std::function<void()> onEnd)
{
    FinishPendingReplay();
    indicators.onToolStart = std::move(onStart);
    indicators.onToolEnd = std::move(onEnd);
}

void ChatDisplay::StartPendingToolProgress(const ToolBlock& block, int64_t start, int64_t end)
{
    FinishPendingReplay();
    if (!block.running || !control || !OutsideBatch()) return;
    indicators.pendingToolStart = start;
    indicators.pendingToolEnd = end;
    indicators.pendingToolActive = true;
    if (indicators.onToolStart) indicators.onToolStart(block);
}

void ChatDisplay::ClearPendingToolProgress()
{
    FinishPendingReplay();
    TranscriptUpdateGuard guard(control, followBottom, OutsideBatch());
    const bool wasActive = indicators.pendingToolActive;
    if (control && indicators.pendingToolStart < indicators.pendingToolEnd) {
        DropRegionsWithin(indicators.pendingToolStart, indicators.pendingToolEnd);
        RemoveSpan(indicators.pendingToolStart, indicators.pendingToolEnd);
        HideCaret();
    }
    indicators.pendingToolActive = false;
    indicators.pendingToolStart = -1;
    indicators.pendingToolEnd = -1;
    if (wasActive && indicators.onToolEnd) indicators.onToolEnd();
}

void ChatDisplay::BeginAnimationFrame()
{
    FinishPendingReplay();
    if (!control) return;
    control->Freeze();
    if (indicators.animationActive && indicators.animationStart >= 0 &&
        indicators.animationStart < control->GetLastPosition()) {
        control->Remove(indicators.animationStart, control->GetLastPosition());
    }
    control->SetInsertionPointEnd();
    indicators.animationStart = control->GetInsertionPoint();
    indicators.animationActive = true;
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
    indicators.animationActive = false;
    indicators.animationStart = -1;
}
