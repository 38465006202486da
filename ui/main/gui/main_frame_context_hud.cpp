// The context HUD of the window: opened and closed from the meter, fed from the window's context
// state on every meter refresh, with the chat's turn_stats.tsv one click away.
#include "ui/main/gui/main_frame.h"

#include <filesystem>
#include <vector>

#include <wx/toplevel.h>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "stats/context_hud_layout.h"
#include "stats/gui/context_hud.h"

HudInputs MyFrame::BuildHudInputs() const
{
    const context_meter::ContextUsage usage = ComputeContextUsage();
    HudInputs in;
    in.used_tokens = usage.used_tokens;
    in.window_tokens = usage.window_tokens;
    in.exact = usage.exact;
    in.anchored = usage.anchored;
    in.draft_tokens = usage.draft_tokens;
    in.elision_budget_fraction = ChatHistory::ElisionBudgetFraction();
    in.elided = !usage.anchored && contextMeter.EstimateElided();
    in.last_request = contextMeter.LastRequest();
    in.last_prompt_tokens = contextMeter.ReportedPromptTokens();
    in.breakdown_from_log = contextMeter.RequestFromLog();
    in.learned_bytes_per_token = contextMeter.LearnedBytesPerToken();
    in.latest_reply = statsLog.Latest();
    in.chat_replies = statsLog.Replies();
    return in;
}

std::function<void()> MyFrame::MakeOpenLogAction() const
{
    const std::string folder = ExistingChatFolder();
    if (folder.empty())
        return {};
    wxWindow* parent = const_cast<MyFrame*>(this);
    return [folder, parent] {
        const std::string log = folder + "/turn_stats.tsv";
        std::error_code error;
        if (std::filesystem::is_regular_file(log, error) && VtLaunchPathInOS(nullptr, log, wxString(), wxString()))
            return;
        VtLaunchPathInOS(parent, folder,
                         wxString::FromUTF8("No program could be started to open the chat's folder. The log is "
                                            "turn_stats.tsv in " + folder + "."),
                         "Open log");
    };
}

void MyFrame::CloseContextHud()
{
    ContextHud* hud = hudState.contextHud;
    if (!hud)
        return;
    hudState.contextHud = nullptr;
    hudState.contextHudOpen = false;
    if (appState)
        appState->SetContextHudOpen(false);
    hud->Hide();
    hud->Destroy();
}

void MyFrame::ToggleContextHud()
{
    Probe("ToggleContextHud");
    if (!appState || closing)
        return;
    if (hudState.contextHud) {
        CloseContextHud();
        return;
    }
    ContextHud::Actions actions;
    actions.open_log = MakeOpenLogAction();
    actions.close = [this] { CloseContextHud(); };
    hudState.contextHud = new ContextHud(this, appState->GetTheme(),
                                         context_stats::BuildContextHudModel(BuildHudInputs()), std::move(actions));
    hudState.contextHudOpen = true;
    hudState.contextHud->ShowInCorner(transcriptContainer ? static_cast<wxWindow*>(transcriptContainer) : this);
    appState->SetContextHudOpen(true);
}

void MyFrame::UpdateContextHud()
{
    if (!hudState.contextHud || closing)
        return;
    hudState.contextHud->SetOpenLog(MakeOpenLogAction());
    hudState.contextHud->SetModel(context_stats::BuildContextHudModel(BuildHudInputs()));
}

void MyFrame::BindContextHudFollow()
{
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        event.Skip();
        if (hudState.contextHud && !closing)
            hudState.contextHud->Reposition();
    });
    // The transcript panel is the HUD's anchor: it changes size with the window and the sidebar.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        event.Skip();
        FollowContextHudLater();
    });
    if (transcriptContainer)
        transcriptContainer->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            event.Skip();
            FollowContextHudLater();
        });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        OnContextHudFrameActivate(event.GetActive());
    });
}

// After the layout has settled, so the anchor's rectangle is the new one.
void MyFrame::FollowContextHudLater()
{
    if (!hudState.contextHud || closing)
        return;
    CallAfter([this] {
        if (hudState.contextHud && !closing && hudState.contextHud->IsShown())
            hudState.contextHud->Reposition();
    });
}

// Activation shows a HUD hidden meanwhile again, in the corner of the window as it is now.
// Deactivation hides it once the toolkit has settled on where the focus went: the window
// itself, the HUD or a popup of the window keep it; another window or application does not.
void MyFrame::OnContextHudFrameActivate(bool active)
{
    if (!hudState.contextHud || closing)
        return;
    if (!active) {
        CallAfter([this] {
            if (!hudState.contextHud || closing || !hudState.contextHud->IsShown())
                return;
            std::vector<hud_layout::FocusLink> chain;
            for (wxWindow* w = wxWindow::FindFocus(); w; w = w->GetParent())
                chain.push_back({w, wxDynamicCast(w, wxTopLevelWindow) != nullptr});
            if (!hud_layout::HudStaysAfterDeactivation(IsActive(), this, hudState.contextHud, chain))
                hudState.contextHud->Hide();
        });
        return;
    }
    if (IsIconized())
        return;
    if (!hudState.contextHud->IsShown())
        hudState.contextHud->Show();
    hudState.contextHud->Reposition();
}

void MyFrame::OnContextHudIconize(bool iconized)
{
    if (!hudState.contextHud || closing)
        return;
    if (iconized) {
        hudState.contextHud->Hide();
        return;
    }
    CallAfter([this] {
        if (!hudState.contextHud || closing)
            return;
        if (!hudState.contextHud->IsShown())
            hudState.contextHud->Show();
        hudState.contextHud->Reposition();
    });
}
