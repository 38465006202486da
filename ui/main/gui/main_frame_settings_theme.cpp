// Recolouring every widget of the window after a change of theme, in a fixed order.
#include <wx/button.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/base/gui/icons.h"
#include "app/base/gui/native_controls.h"
#include "app/base/gui/themed_dialogs.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_sidebar.h"
#include "projects/gui/project_status_strip.h"
#include "server/gui/model_pill_label.h"
#include "stats/gui/context_hud.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/transcript/gui/chat_display.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/scroll_rail.h"

// Applies the current theme to the window from the frame background and top bar through the
// sidebar, transcript and composer to a final repaint. Plain widgets go through a small local
// helper, while widgets that draw themselves or hold several colours get the theme through their
// own ApplyTheme or an icon helper. Optional widgets are tested for null first, so the method also
// works on a partly built window. Steps that rebuild content, such as the attachment chips and the
// sidebar list, come after the recolouring of what contains them.
void MyFrame::ApplyThemeToUI()
{
    Probe("ApplyThemeToUI");
    const ThemeData& t = appState->GetTheme();
    VtMatchToolkitTheme(t);
    // A null window is skipped, and a null colour pointer leaves that side as it was. The title,
    // for example, passes null for the background and changes only its text colour.
    const auto colour = [](wxWindow* w, const vt::Rgb* back, const vt::Rgb* fore) {
        if (!w)
            return;
        if (back)
            w->SetBackgroundColour(*back);
        if (fore)
            w->SetForegroundColour(*fore);
    };
    if (hudState.contextHud)
        hudState.contextHud->ApplyTheme(t);
    SetBackgroundColour(t.background);
    colour(topWidgets.panel, &t.headerBackground, nullptr);
    colour(topWidgets.sidebarButton, &t.headerBackground, &t.textSecondary);
    colour(topWidgets.title, nullptr, &t.text);
    colour(topWidgets.modelPill, &t.headerBackground, nullptr);
    colour(topWidgets.modelLabel, nullptr, &t.text);
    if (topWidgets.thinkingLabel) {
        topWidgets.thinkingLabel->SetForegroundColour(t.textSecondary);
        topWidgets.thinkingLabel->Refresh();
    }
    colour(topWidgets.openBracket, nullptr, &t.textSecondary);
    colour(topWidgets.closeBracket, nullptr, &t.textSecondary);
    // This refreshes the tooltips and layout of the model pill as well, because the chip itself is
    // kept hidden.
    if (topWidgets.protocolChip)
        UpdateProtocolChip(queuedSend.Protocol());
    colour(topWidgets.newChatButton, &t.headerBackground, &t.textSecondary);
    if (topWidgets.settingsButton)
        VtIcons::ApplyFlatButton(topWidgets.settingsButton, VtIcons::Settings, t, t.headerBackground);
    colour(topWidgets.aboutButton, &t.headerBackground, &t.textSecondary);
    colour(topWidgets.separator, &t.border, nullptr);
    if (topWidgets.statusDot) {
        topWidgets.statusDot->activeColour = t.accent;
        topWidgets.statusDot->idleColour = t.textSecondary;
        topWidgets.statusDot->Refresh();
    }
    // The remembered label is forgotten before the meter is refreshed; keep the two calls in this
    // order.
    if (topWidgets.contextLabel) {
        contextMeter.ForgetLabel();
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
    colour(inputWidgets.inputFrame, &t.inputBackground, nullptr);
    colour(inputWidgets.chipsPanel, &t.inputBackground, nullptr);
    RebuildAttachmentChips();
    colour(inputWidgets.panel, &t.composerBackground, nullptr);
    colour(inputWidgets.resizeGrip, &t.border, nullptr);
    if (inputWidgets.attachButton)
        VtIcons::ApplyFlatButton(inputWidgets.attachButton, VtIcons::Attach, t, t.composerBackground);
    if (agentButton)
        VtIcons::ApplyAgentToggle(agentButton, t, agentMode);
    if (inputWidgets.input) {
        inputWidgets.input->SetBackgroundColour(t.inputBackground);
        inputWidgets.input->SetPlaceholderColour(t.textSecondary);
        inputWidgets.input->SetTextColour(t.text);
    }
    if (inputRail)
        inputRail->ApplyTheme();
    colour(inputWidgets.sendButton, &t.accent, &t.textOnAccent);
    colour(inputWidgets.stopButton, &t.danger, &t.textOnDanger);
    // Runs after the accent colours are set on the button, so it works from the new theme's
    // colours.
    if (inputWidgets.sendButton)
        VtFadeWhenDisabled(inputWidgets.sendButton);
    if (chatDisplay)
        chatDisplay->ApplyTheme(t);
    // ApplyTheme above reaches a hidden sidebar too, but its list is reloaded only while it is
    // showing.
    if (sidebar && sidebar->IsVisible())
        sidebar->Refresh(chatHistory->FilePath());
    // Refresh only marks the window for repainting; Update paints it at once instead of waiting
    // for the event loop.
    Refresh();
    Update();
}
