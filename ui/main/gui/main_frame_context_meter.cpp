// The context meter in the top bar: how full the model's context will be for the next request,
// coloured as the window fills, with the latest reply's figures in its tooltip; and what it
// knows, which only this file's ContextMeter changes.
#include "ui/main/gui/main_frame.h"

#include <wx/stattext.h>

#include "app/app_state.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/status_widgets.h"

// Ties a count from the server to the state of the chat it was made for. From then on
// ComputeContextUsage passes this count on and makes no estimate, until DropAnchor.
void MyFrame::ContextMeter::SetAnchor(int64_t promptTokens, int64_t replyTokens, int64_t changeCounter)
{
    lastPromptTokens = promptTokens;
    carriedReplyTokens = replyTokens;
    contextAnchorExact = true;
    contextAnchorChangeCounter = changeCounter;
}

void MyFrame::ContextMeter::DropAnchor()
{
    // The -1 is what marks the anchor as missing: ComputeContextUsage estimates only for a
    // negative count, so a 0 here would pass for a real one.
    lastPromptTokens = -1;
    carriedReplyTokens = 0;
    contextAnchorExact = false;
    contextAnchorChangeCounter = 0;
}

context_meter::ContextAnchor MyFrame::ContextMeter::Anchor() const
{
    context_meter::ContextAnchor anchor;
    anchor.prompt_tokens = lastPromptTokens;
    anchor.reply_tokens = carriedReplyTokens;
    anchor.set = contextAnchorExact;
    anchor.revision = contextAnchorChangeCounter;
    return anchor;
}

bool MyFrame::ContextMeter::AnchorHolds(int64_t changeCounter) const
{
    // With an anchor set at change 12, counters 12 and 15 hold, while 11 does not. A counter of 0
    // never holds, whatever the anchor says.
    return lastPromptTokens >= 0 && changeCounter != 0 && changeCounter >= contextAnchorChangeCounter;
}

// Besides storing the request, learns the bytes per token that later estimates use, if the request
// is fit to measure.
void MyFrame::ContextMeter::RecordRequest(const RequestBreakdown& breakdown, int64_t promptTokens)
{
    lastBreakdown = breakdown;
    reportedPromptTokens = promptTokens;
    breakdownRestoredFromLog = false;
    const RequestBreakdown& b = lastBreakdown;
    const uint64_t sum = b.system_bytes + b.tools_bytes + b.user_bytes + b.assistant_bytes + b.tool_result_bytes +
                         b.reasoning_replay_bytes;
    // The sum has no part for images, so a request with any would give a false ratio. 12000 bytes
    // counted as 3000 tokens give 4.0. A request that fails the test leaves the earlier ratio and
    // its model in place.
    if (b.image_count == 0 && sum != 0 && promptTokens > 0) {
        measuredBytesPerToken = static_cast<double>(sum) / static_cast<double>(promptTokens);
        measuredBytesPerTokenModel = b.model;
    }
}

void MyFrame::ContextMeter::RestoreRequest(const RequestBreakdown& breakdown, int64_t promptTokens,
                                           double bytesPerToken, const std::string& model,
                                           const ChatHistory& history)
{
    lastBreakdown = breakdown;
    reportedPromptTokens = promptTokens;
    breakdownRestoredFromLog = true;
    measuredBytesPerToken = bytesPerToken;
    // A ratio of zero or less means none was learned, so no model is kept beside it.
    measuredBytesPerTokenModel = bytesPerToken > 0 ? model : std::string();
    // A row without history bytes gets them from the chat itself, counted up to the last reply,
    // since that reply was not yet part of the request.
    if (lastBreakdown.history_bytes == 0)
        lastBreakdown.history_bytes = history.EstimateHistoryBytesBeforeLastReply();
}

// Clears the request and what was learned from it, but not the anchor, which has its own
// DropAnchor.
void MyFrame::ContextMeter::ForgetRequest()
{
    lastBreakdown = RequestBreakdown();
    reportedPromptTokens = -1;
    breakdownRestoredFromLog = false;
    measuredBytesPerToken = 0.0;
    measuredBytesPerTokenModel.clear();
}

const RequestBreakdown& MyFrame::ContextMeter::LastRequest() const { return lastBreakdown; }

int64_t MyFrame::ContextMeter::ReportedPromptTokens() const { return reportedPromptTokens; }

bool MyFrame::ContextMeter::RequestFromLog() const { return breakdownRestoredFromLog; }

double MyFrame::ContextMeter::LearnedBytesPerToken() const
{
    // A ratio is good only for the model it was measured on. If 4.0 was learned on one model and
    // the last request went to another without teaching a new ratio, the answer is 0.0, which
    // stands for unknown.
    return measuredBytesPerToken > 0 && measuredBytesPerTokenModel == lastBreakdown.model ? measuredBytesPerToken
                                                                                         : 0.0;
}

int64_t MyFrame::ContextMeter::Estimate(const ChatHistory* history,
                                        const context_meter::EstimateCache::Compute& compute) const
{
    return contextEstimate.Get(history, compute);
}

void MyFrame::ContextMeter::RecomputeEstimate(const ChatHistory* history,
                                              const context_meter::EstimateCache::Compute& compute)
{
    contextEstimate.Recompute(history, compute);
}

bool MyFrame::ContextMeter::EstimateElided() const { return contextEstimate.elided(); }

// Compares and stores in one step: true means the text is new and the caller must now put it on
// the widget. Calling it without doing so would leave the widget behind the stored text.
bool MyFrame::ContextMeter::TakeLabel(const wxString& text)
{
    if (text == meterLabelText)
        return false;
    meterLabelText = text;
    return true;
}

bool MyFrame::ContextMeter::TakeTooltip(const wxString& text)
{
    if (text == meterTooltipText)
        return false;
    meterTooltipText = text;
    return true;
}

// Makes the next TakeLabel with any non-empty text answer true, so the label is written again even
// if its text is the same.
void MyFrame::ContextMeter::ForgetLabel() { meterLabelText.clear(); }

void MyFrame::ContextMeter::SetHovered(bool hovered) { meterHovered = hovered; }

bool MyFrame::ContextMeter::Hovered() const { return meterHovered; }

// The switcher's figure is returned as it comes, without a check of its value. The app's setting
// counts only when positive, and 8192 is the last resort.
int32_t MyFrame::ContextWindowTokens() const
{
    if (modelSwitcher)
        return modelSwitcher->ConversationContextTokens();
    if (appState && appState->GetCtxSize() > 0)
        return appState->GetCtxSize();
    return 8192;
}

int64_t MyFrame::FallbackContextEstimate(const ChatHistory& history, int32_t windowTokens, bool* elided) const
{
    std::string model;
    if (modelSwitcher)
        model = modelSwitcher->GetConversationModelForSave();
    else if (appState)
        model = appState->GetModel();
    // The result is 0.0 when nothing was learned for the last request's model.
    const double learned = contextMeter.LearnedBytesPerToken();
    return static_cast<int64_t>(history.EstimateNextRequestTokens(
        model, windowTokens, elided, contextMeter.LastRequest(), contextMeter.ReportedPromptTokens(), learned));
}

context_meter::ContextUsage MyFrame::ComputeContextUsage() const
{
    const int32_t window = ContextWindowTokens();
    const context_meter::ContextAnchor anchor = contextMeter.Anchor();
    int64_t estimate = 0;
    // An anchored count makes the estimate needless, so it stays 0. A prompt count of 0 is still
    // an anchor.
    if (anchor.prompt_tokens < 0) {
        estimate = contextMeter.Estimate(chatHistory.get(), [this, window](const ChatHistory& history, bool* elided) {
            return FallbackContextEstimate(history, window, elided);
        });
    }
    // This is the last position in the input's text, a measure of its length and not a count of
    // tokens; ComputeUsage receives it as it is.
    const int64_t draft = inputWidgets.input ? static_cast<int64_t>(inputWidgets.input->GetLastPosition()) : 0;
    return context_meter::ComputeUsage(window, anchor, estimate, draft);
}

void MyFrame::InvalidateContextAnchor(bool keepStatistics)
{
    // Forgetting has to come before the recompute below: FallbackContextEstimate reads the last
    // request, its token count and the learned ratio, and would otherwise build the new estimate
    // on the old chat's figures.
    if (!keepStatistics) {
        statsLog.Forget();
        contextMeter.ForgetRequest();
    }
    contextMeter.DropAnchor();
    const int32_t window = ContextWindowTokens();
    contextMeter.RecomputeEstimate(chatHistory.get(), [this, window](const ChatHistory& history, bool* elided) {
        return FallbackContextEstimate(history, window, elided);
    });
}

wxString MyFrame::BuildContextMeterTooltip() const
{
    return wxString::FromUTF8(context_meter::MeterTooltip(statsLog.Latest()));
}

void MyFrame::RefreshContextMeter()
{
    if (!topWidgets.contextLabel || !appState)
        return;
    const bool on = appState->IsContextMeterOn();
    // The bar is laid out again only when the label appears or disappears, not on every refresh.
    if (topWidgets.contextLabel->IsShown() != on) {
        topWidgets.contextLabel->Show(on);
        if (wxWindow* bar = topWidgets.contextLabel->GetParent())
            bar->Layout();
    }
    // A hidden meter still feeds the HUD, which may be open without it.
    if (!on) {
        UpdateContextHud();
        return;
    }
    const context_meter::ContextUsage usage = ComputeContextUsage();
    // What the last request left out always counts. The estimate's own flag counts only without an
    // anchor, because with one the estimate is not what the meter shows.
    const bool elided = chatHistory &&
        (chatHistory->LastRequestBreakdown().elided > 0 || chatHistory->LastRequestBreakdown().args_elided > 0 ||
         (!usage.anchored && contextMeter.EstimateElided()));
    const wxString label = wxString::FromUTF8(context_meter::MeterLabel(usage, elided));
    const ThemeData& theme = appState->GetTheme();
    wxColour colour = theme.textSecondary;
    // The colour set above stands for a normal level without the pointer. Red and amber win over
    // the hover colour, so pointing at the meter never hides a warning.
    switch (context_meter::LevelOf(usage, ChatHistory::ElisionBudgetFraction())) {
    case context_meter::MeterLevel::kRed:
        colour = wxColour(224, 108, 117);
        break;
    case context_meter::MeterLevel::kAmber:
        colour = wxColour(224, 175, 104);
        break;
    case context_meter::MeterLevel::kNormal:
        if (contextMeter.Hovered())
            colour = theme.id == "dark" ? theme.*ThemeData::ColourRoles()[20] : theme.accent;
        break;
    }
    bool changed = false;
    // Everything that touches the widget hangs on a real change, so frequent refreshes with the
    // same figures do not repaint it.
    if (contextMeter.TakeLabel(label)) {
        topWidgets.contextLabel->SetLabel(label);
        changed = true;
        // A narrow bar keeps the meter only as wide as its text: a longer count asks for room.
        if (topWidgets.contextLabel->GetTextExtent(label).x > topWidgets.contextLabel->GetSize().x)
            topWidgets.panel->Layout();
    }
    if (topWidgets.contextLabel->GetForegroundColour() != colour) {
        topWidgets.contextLabel->SetForegroundColour(colour);
        changed = true;
    }
    // Set each time without marking a change: a new background alone does not ask for the repaint
    // below.
    topWidgets.contextLabel->SetBackgroundColour(theme.headerBackground);
    if (changed)
        topWidgets.contextLabel->Refresh();
    const wxString tooltip = BuildContextMeterTooltip();
    if (contextMeter.TakeTooltip(tooltip)) {
        topWidgets.contextLabel->SetToolTip(tooltip);
    }
    // Comes last on this path too, so the HUD is fed on every refresh that gets past the first
    // check.
    UpdateContextHud();
}
