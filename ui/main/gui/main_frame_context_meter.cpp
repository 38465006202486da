// The context meter in the top bar: how full the model's context will be for the next request,
// coloured as the window fills, with the latest reply's figures in its tooltip.
#include "ui/main/gui/main_frame.h"

#include <wx/stattext.h>

#include "app/app_state.h"
#include "server/gui/model_switcher.h"
#include "ui/main/gui/status_widgets.h"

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
    const double learned = contextMeter.measuredBytesPerToken > 0 &&
            contextMeter.measuredBytesPerTokenModel == contextMeter.lastBreakdown.model
        ? contextMeter.measuredBytesPerToken
        : 0.0;
    return static_cast<int64_t>(history.EstimateNextRequestTokens(
        model, windowTokens, elided, contextMeter.lastBreakdown, contextMeter.reportedPromptTokens, learned));
}

context_meter::ContextUsage MyFrame::ComputeContextUsage() const
{
    const int32_t window = ContextWindowTokens();
    context_meter::ContextAnchor anchor;
    anchor.prompt_tokens = contextMeter.lastPromptTokens;
    anchor.reply_tokens = contextMeter.carriedReplyTokens;
    anchor.set = contextMeter.contextAnchorExact;
    anchor.revision = contextMeter.contextAnchorChangeCounter;
    int64_t estimate = 0;
    if (anchor.prompt_tokens < 0) {
        estimate = contextMeter.contextEstimate.Get(chatHistory.get(),
                                                    [this, window](const ChatHistory& history, bool* elided) {
                                                        return FallbackContextEstimate(history, window, elided);
                                                    });
    }
    const int64_t draft = inputWidgets.input ? static_cast<int64_t>(inputWidgets.input->GetLastPosition()) : 0;
    return context_meter::ComputeUsage(window, anchor, estimate, draft);
}

void MyFrame::InvalidateContextAnchor(bool keepStatistics)
{
    if (!keepStatistics) {
        statsLog.Forget();
        contextMeter.lastBreakdown = RequestBreakdown();
        contextMeter.reportedPromptTokens = -1;
        contextMeter.breakdownRestoredFromLog = false;
        contextMeter.measuredBytesPerToken = 0.0;
        contextMeter.measuredBytesPerTokenModel.clear();
    }
    contextMeter.lastPromptTokens = -1;
    contextMeter.carriedReplyTokens = 0;
    contextMeter.contextAnchorExact = false;
    contextMeter.contextAnchorChangeCounter = 0;
    const int32_t window = ContextWindowTokens();
    contextMeter.contextEstimate.Recompute(chatHistory.get(), [this, window](const ChatHistory& history, bool* elided) {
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
    if (topWidgets.contextLabel->IsShown() != on) {
        topWidgets.contextLabel->Show(on);
        if (wxWindow* bar = topWidgets.contextLabel->GetParent())
            bar->Layout();
    }
    if (!on) {
        UpdateContextHud();
        return;
    }
    const context_meter::ContextUsage usage = ComputeContextUsage();
    const bool elided = chatHistory &&
        (chatHistory->last_request_breakdown.elided > 0 || chatHistory->last_request_breakdown.args_elided > 0 ||
         (!usage.anchored && contextMeter.contextEstimate.elided()));
    const wxString label = wxString::FromUTF8(context_meter::MeterLabel(usage, elided));
    const ThemeData& theme = appState->GetTheme();
    wxColour colour = theme.textSecondary;
    switch (context_meter::LevelOf(usage, ChatHistory::ElisionBudgetFraction())) {
    case context_meter::MeterLevel::kRed:
        colour = wxColour(224, 108, 117);
        break;
    case context_meter::MeterLevel::kAmber:
        colour = wxColour(224, 175, 104);
        break;
    case context_meter::MeterLevel::kNormal:
        if (contextMeter.meterHovered)
            colour = theme.id == "dark" ? theme.*ThemeData::ColourRoles()[20] : theme.accent;
        break;
    }
    bool changed = false;
    if (label != contextMeter.meterLabelText) {
        contextMeter.meterLabelText = label;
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
    topWidgets.contextLabel->SetBackgroundColour(theme.headerBackground);
    if (changed)
        topWidgets.contextLabel->Refresh();
    const wxString tooltip = BuildContextMeterTooltip();
    if (tooltip != contextMeter.meterTooltipText) {
        contextMeter.meterTooltipText = tooltip;
        topWidgets.contextLabel->SetToolTip(tooltip);
    }
    UpdateContextHud();
}
