// Recolouring every widget of the window after a change of theme, in a fixed order.
#include <wx/button.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/base/gui/icons.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_sidebar.h"
#include "projects/gui/project_status_strip.h"
#include "stats/gui/context_hud.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/scroll_rail.h"

void MyFrame::ApplyThemeToUI()
{
    Probe("ApplyThemeToUI");
    const ThemeData& t = appState->GetTheme();
    const auto colour = [](wxWindow* w, const wxColour* back, const wxColour* fore) {
        if (!w)
            return;
        if (back)
            w->SetBackgroundColour(*back);
        if (fore)
            w->SetForegroundColour(*fore);
    };
    if (contextHud)
        contextHud->ApplyTheme(t);
    SetBackgroundColour(t.background);
    colour(topBar, &t.headerBackground, nullptr);
    colour(sidebarButton, &t.headerBackground, &t.textSecondary);
    colour(titleText, nullptr, &t.text);
    colour(modelPill, &t.headerBackground, nullptr);
    colour(modelLabel, nullptr, &t.text);
    if (thinkingLabel) {
        thinkingLabel->SetForegroundColour(t.textSecondary);
        thinkingLabel->Refresh();
    }
    colour(openBracket, nullptr, &t.textSecondary);
    colour(closeBracket, nullptr, &t.textSecondary);
    if (protocolChip)
        UpdateProtocolChip(toolProtocol);
    colour(newChatButton, &t.headerBackground, &t.textSecondary);
    if (settingsButton)
        VtIcons::ApplyFlatButton(settingsButton, VtIcons::Settings, t, t.headerBackground);
    colour(aboutButton, &t.headerBackground, &t.textSecondary);
    colour(topSeparator, &t.border, nullptr);
    if (statusDot) {
        statusDot->activeColour = t.accent;
        statusDot->idleColour = t.textSecondary;
        statusDot->Refresh();
    }
    if (contextLabel) {
        meterLabelText.clear();
        RefreshContextMeter();
    }
    if (activityStrip)
        activityStrip->ApplyTheme(t);
    if (projectStrip)
        projectStrip->ApplyTheme(t);
    RefreshProjectStrip();
    if (sidebar)
        sidebar->ApplyTheme(t);
    colour(mainColumn, &t.background, nullptr);
    colour(transcriptCtrl, &t.background, &t.text);
    if (transcriptRail)
        transcriptRail->ApplyTheme();
    colour(inputFrame, &t.inputBackground, nullptr);
    colour(chipsPanel, &t.inputBackground, nullptr);
    RebuildAttachmentChips();
    colour(inputPanel, &t.composerBackground, nullptr);
    colour(inputResizeGrip, &t.border, nullptr);
    if (attachButton)
        VtIcons::ApplyFlatButton(attachButton, VtIcons::Attach, t, t.composerBackground);
    if (agentButton)
        VtIcons::ApplyAgentToggle(agentButton, t, agentMode);
    colour(userInput, &t.inputBackground, &t.text);
    if (inputRail)
        inputRail->ApplyTheme();
    colour(sendButton, &t.accent, &t.textOnAccent);
    colour(stopButton, &t.danger, &t.textOnDanger);
    if (chatDisplay)
        chatDisplay->ApplyTheme(t);
    if (sidebar && sidebar->IsVisible())
        sidebar->Refresh(chatHistory->file_path);
    Refresh();
    Update();
}
