// Event wiring of a main window: menu commands of projects and skills, buttons, timers, worker
// and service events, the small handlers that live only here, and the composer's integrations.
#include <wx/button.h>
#include <wx/stattext.h>

#include "agent/tool_protocol.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "inference/chat_events.h"
#include "server/gui/model_pill_label.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "server/server_events.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/hover_tile.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display_ctrl.h"

void MyFrame::BindMenuCommands()
{
    using Handler = void (MyFrame::*)(wxCommandEvent&);
    // Each id must match the one its menu item is created with. The order of the rows has no
    // effect, since every command is bound under its own id; a new command needs a free id and one
    // row here.
    const std::pair<int, Handler> commands[] = {
        {8099, &MyFrame::OnProjectNew},
        {8100, &MyFrame::OnProjectAttach},
        {8101, &MyFrame::OnProjectOpenFolder},
        {8102, &MyFrame::OnProjectsOpenRootFolder},
        {8103, &MyFrame::OnProjectOpenInstructions},
        {8104, &MyFrame::OnProjectAddSources},
        {8105, &MyFrame::OnProjectOpenSourcesFolder},
        {8106, &MyFrame::OnProjectNewWorkflow},
        {8107, &MyFrame::OnProjectNewWorkflowWithScript},
        {8108, &MyFrame::OnProjectOpenWorkflow},
        {8109, &MyFrame::OnProjectOpenWorkflowsFolder},
        {8112, &MyFrame::OnSkillNew},
        {8113, &MyFrame::OnSkillImport},
        {8114, &MyFrame::OnSkillExport},
        {8115, &MyFrame::OnSkillOpen},
        {8116, &MyFrame::OnSkillOpenFolder},
        {8110, &MyFrame::OnProjectClear},
        {8111, &MyFrame::OnProjectDelete},
    };
    for (const auto& [id, handler] : commands)
        Bind(wxEVT_MENU, handler, this, id);
}

wxColour MyFrame::HoverColour() const
{
    return appState->GetTheme().IconAccent();
}

// Runs once the widgets exist: the buttons and the input are used without a check, and only the
// context label is allowed to be absent.
void MyFrame::BindFrameEvents()
{
    inputWidgets.sendButton->Bind(wxEVT_BUTTON, &MyFrame::OnSendMessage, this);
    inputWidgets.stopButton->Bind(wxEVT_BUTTON, &MyFrame::OnStopGeneration, this);
    // The timers all send the same event type to the frame, and the id alone decides which handler
    // runs, so two timers must not share one.
    Bind(wxEVT_TIMER, &MyFrame::OnAnimationTimer, this, kAnimationTimerId);
    Bind(wxEVT_TIMER, &MyFrame::OnPySessionReapTimer, this, kPySessionReapTimerId);
    // Fires every 60000 ms, once a minute, until it is stopped.
    pySessionReapTimer.Start(60000, wxTIMER_CONTINUOUS);
    Bind(wxEVT_TIMER, &MyFrame::OnAssistantDeltaFlushTimer, this, kFlushTimerId);
    Bind(wxEVT_TIMER, &MyFrame::OnReminderTimer, this, kReminderTimerId);
    Bind(wxEVT_TIMER, &MyFrame::OnPendingSendProtocolTimeout, this, kProtocolWaitTimerId);
    Bind(wxEVT_TIMER, &MyFrame::OnAgentRetryTimer, this, kRetryTimerId);
    inputWidgets.attachButton->Bind(wxEVT_BUTTON, &MyFrame::OnAttachImage, this);
    VtHoverTile::BindGlyph(inputWidgets.attachButton, nullptr);
    agentButton->Bind(wxEVT_BUTTON, &MyFrame::OnToggleAgentMode, this);
    VtHoverTile::BindGlyph(agentButton, nullptr);
    // Enter in the composer and the Send button share one handler, so whatever that handler checks
    // holds for both.
    inputWidgets.input->Bind(wxEVT_TEXT_ENTER, &MyFrame::OnSendMessage, this);
    inputWidgets.input->Bind(wxEVT_TEXT, &MyFrame::OnUserInputChanged, this);
    topWidgets.settingsButton->Bind(wxEVT_BUTTON, &MyFrame::OnOpenSettings, this);
    VtHoverTile::BindGlyph(topWidgets.settingsButton, nullptr);
    topWidgets.newChatButton->Bind(wxEVT_BUTTON, &MyFrame::OnNewChat, this);
    // The background is named by a pointer to the theme's member, not by a colour, so it is not
    // fixed to the theme in use at this moment.
    BindIconHover(topWidgets.newChatButton, &ThemeData::headerBackground, true);
    topWidgets.sidebarButton->Bind(wxEVT_BUTTON, &MyFrame::OnToggleSidebar, this);
    BindIconHover(topWidgets.sidebarButton, &ThemeData::headerBackground, true);
    topWidgets.aboutButton->Bind(wxEVT_BUTTON, &MyFrame::OnAbout, this);
    BindIconHover(topWidgets.aboutButton, &ThemeData::headerBackground, true);

    Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        event.Skip();
        // Put off until the current event is done. The window may begin to close in between, so
        // closing is tested inside the deferred call and not before it.
        CallAfter([this] {
            if (!closing)
                ApplyThemeToUI();
        });
    });
    BindContextHudFollow();

    // SetTimerOwner gives the id that the binding below needs, so it has to come first.
    const int prewarmTimerId = promptPrewarm.SetTimerOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { TryPromptPrewarm(promptPrewarm.Reason()); }, prewarmTimerId);
    Bind(wxEVT_ICONIZE, &MyFrame::OnIconizeFrame, this);
    BindCodeBoxRefit();
    if (topWidgets.contextLabel) {
        topWidgets.contextLabel->SetCursor(wxCursor(wxCURSOR_HAND));
        topWidgets.contextLabel->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ToggleContextHud(); });
        // Brings back a HUD that was open last time, provided the meter it belongs to is on.
        if (appState->IsContextHudOpen() && appState->IsContextMeterOn()) {
            // The frame is still being wired up here, so opening waits for the event loop, when it
            // can be known whether the window is shown.
            CallAfter([this] {
                // ToggleContextHud closes a HUD that is already open, so one opened in the
                // meantime must end this here.
                if (closing || hudState.contextHudOpen)
                    return;
                // A window that starts hidden or minimized gets no HUD, and the saved setting
                // stays on, since only opening and closing write it.
                if (IsShown() && !IsIconized())
                    ToggleContextHud();
            });
        }
        // Makes one handler for entering and one for leaving. The inner function copies both the
        // flag and the window pointer, so it does not depend on this local once the method has
        // returned.
        auto hover = [this](bool on) {
            return [this, on](wxMouseEvent& event) {
                // Set before the refresh, which reads it to choose the colour.
                contextMeter.SetHovered(on);
                RefreshContextMeter();
                event.Skip();
            };
        };
        topWidgets.contextLabel->Bind(wxEVT_ENTER_WINDOW, hover(true));
        topWidgets.contextLabel->Bind(wxEVT_LEAVE_WINDOW, hover(false));
    }
    // BindContextHudFollow has already bound a handler for this event, and wxWidgets calls the
    // later binding first: the HUD follows activation only if OnFrameActivate skips the event.
    Bind(wxEVT_ACTIVATE, &MyFrame::OnFrameActivate, this);
    Bind(wxEVT_ASSISTANT_DELTA, &MyFrame::OnAssistantDelta, this);
    Bind(wxEVT_ASSISTANT_COMPLETE, &MyFrame::OnAssistantComplete, this);
    Bind(wxEVT_ASSISTANT_ERROR, &MyFrame::OnAssistantError, this);
    BindPillAndSelector();
    Bind(wxEVT_MODEL_SERVICE_STATE_CHANGED, &MyFrame::OnModelServiceStateChanged, this);
    Bind(wxEVT_SERVER_READY, &MyFrame::OnServerReady, this);
    Bind(wxEVT_SERVER_ERROR, &MyFrame::OnServerError, this);
}

void MyFrame::OnCommandOutput(vt::WorkerEvent& event)
{
    // Output can still be waiting in the event queue when the window begins to close, or arrive
    // while there is no strip to show it.
    if (closing || !activityStrip)
        return;
    activityStrip->SetLiveLine(event.GetString().utf8_string());
}

void MyFrame::BindPillAndSelector()
{
    topWidgets.thinkingLabel->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
        Probe("ThinkingMenu");
        ShowThinkingMenu();
    });
    // The toolkit sends this event again and again while idle, so the selector catches up with
    // changes made elsewhere without being told of them.
    topWidgets.thinkingLabel->Bind(wxEVT_UPDATE_UI, [this](wxUpdateUIEvent&) { RefreshThinkingSelector(); });
    topWidgets.thinkingLabel->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        topWidgets.thinkingLabel->SetForegroundColour(HoverColour());
        topWidgets.thinkingLabel->Refresh();
        event.Skip();
    });
    topWidgets.thinkingLabel->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        topWidgets.thinkingLabel->SetForegroundColour(appState->GetTheme().textSecondary);
        topWidgets.thinkingLabel->Refresh();
        event.Skip();
    });

    // Mouse events do not travel from a child window to its parent in wxWidgets, so every part
    // needs its own handlers for the pill to answer as one control.
    wxWindow* pillParts[] = {topWidgets.modelPill, topWidgets.modelLabel, topWidgets.statusDot, topWidgets.openBracket, topWidgets.closeBracket};
    for (wxWindow* part : pillParts) {
        if (!part)
            continue;
        part->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) {
            // The switcher is looked up at the click, not at binding time, so it may be created
            // after this method has run.
            if (modelSwitcher)
                modelSwitcher->OnModelPillClick(this);
        });
        part->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
            if (modelSwitcher)
                modelSwitcher->OnModelPillRightClick(this);
        });
        part->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
            const wxColour hover = HoverColour();
            // Whichever part the pointer is over, all three texts change together; the dot and the
            // pill itself keep their colours.
            wxStaticText* const texts[] = {topWidgets.openBracket, topWidgets.closeBracket, topWidgets.modelLabel};
            for (wxStaticText* t : texts) {
                t->SetForegroundColour(hover);
                t->Refresh();
            }
            event.Skip();
        });
        part->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
            // The theme is read at the time of the event, so the texts return to the colours of
            // the current theme even if it changed during the hover. The brackets go back to the
            // secondary colour, the model's name to the main one.
            const ThemeData& theme = appState->GetTheme();
            topWidgets.openBracket->SetForegroundColour(theme.textSecondary);
            topWidgets.closeBracket->SetForegroundColour(theme.textSecondary);
            topWidgets.modelLabel->SetForegroundColour(theme.text);
            wxStaticText* const texts[] = {topWidgets.openBracket, topWidgets.closeBracket, topWidgets.modelLabel};
            for (wxStaticText* t : texts)
                t->Refresh();
            event.Skip();
        });
    }
}

void MyFrame::InstallInputIntegrations()
{
    // The busy test comes first, so during a reply the clipboard is not examined and the hook
    // answers false.
    inputWidgets.input->imagePasteHook = [this] { return !IsBusy() && TryPasteImageFromClipboard(); };
    inputWidgets.input->largeTextPasteHook = [this] { return !IsBusy() && !closing && TryPasteLargeTextFromClipboard(); };
    // On the Send button, not the composer: a tip over the composer covered the transcript
    // whenever the pointer rested where one types.
    inputWidgets.sendButton->SetToolTip(frame_rules::kComposerTooltip);
    // wxWidgets sends this event before the focused control gets the key, so OnCharHook sees keys
    // typed in the composer first and must skip those it does not use.
    Bind(wxEVT_CHAR_HOOK, &MyFrame::OnCharHook, this);
    BuildMacMenuBar();
}
