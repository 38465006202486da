// The model pill's protocol tooltip and the thinking selector: its label, its menu (also a
// sub-menu of the model picker) and changing the conversation's thinking setting.
#include <wx/menu.h>
#include <wx/stattext.h>

#include <array>
#include <map>
#include <memory>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "server/gui/model_pill_label.h"
#include "server/gui/model_switcher.h"
#include "server/model_selection.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_dot.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/main/model_rules.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// Pairs a menu label with the setting value stored in the conversation when that item is chosen.
struct ThinkingItem {
    const char* label;
    int32_t setting;
};

// The order here is the order in the menu. Keep the array size equal to the number of rows: too
// small does not compile, and too large leaves a row with a null label.
constexpr std::array<ThinkingItem, 6> kThinkingItems{{
    {"Auto (model default)", ChatFileSettings::kThinkUnset},
    {"Off", ChatFileSettings::kThinkOff},
    {"On", ChatFileSettings::kThinkOn},
    {"Low", ChatFileSettings::kThinkLow},
    {"Medium", ChatFileSettings::kThinkMedium},
    {"High", ChatFileSettings::kThinkHigh},
}};

}  // namespace

void MyFrame::UpdateProtocolChip(ToolProtocol protocol)
{
    // Without the chip the method ends here, so the tooltips below are not updated either.
    if (!topWidgets.protocolChip)
        return;
    // The chip is emptied, given a minimum width of zero and hidden so that it takes no room; the
    // protocol is told through the tooltips instead.
    topWidgets.protocolChip->SetLabel(wxString());
    topWidgets.protocolChip->SetMinSize(wxSize(0, -1));
    topWidgets.protocolChip->Hide();
    const std::string label = topWidgets.modelLabel ? topWidgets.modelLabel->WholeLabel().utf8_string() : std::string();
    const wxString tip = wxString::FromUTF8(model_rules::ProtocolTooltip(label, protocol));
    for (wxWindow* window : {static_cast<wxWindow*>(topWidgets.modelLabel), static_cast<wxWindow*>(topWidgets.modelPill),
                             static_cast<wxWindow*>(topWidgets.statusDot)}) {
        if (window)
            window->SetToolTip(tip);
    }
    // The parent is laid out first and then its own parent, so that the space the chip gave up is
    // shared out again at both levels.
    if (wxWindow* parent = topWidgets.protocolChip->GetParent()) {
        parent->Layout();
        if (wxWindow* grand = parent->GetParent())
            grand->Layout();
    }
}

bool MyFrame::ModelRequiresReasoning() const
{
    // The target is resolved on each call, so the answer follows a change of model. Without a
    // model switcher it is false.
    return modelSwitcher && vt_reasoning::RequiresReasoning(modelSwitcher->ResolveTargetForConversation());
}

void MyFrame::BuildThinkingMenu(wxMenu& menu)
{
    const int32_t current = chatHistory ? chatHistory->Settings().thinking : 0;
    const bool requiresReasoning = ModelRequiresReasoning();
    // Shared ownership keeps the map alive after this method returns, for as long as the menu
    // holds the handler bound below.
    auto ids = std::make_shared<std::map<int, int32_t>>();
    for (const ThinkingItem& item : kThinkingItems) {
        const int id = wxWindow::NewControlId();
        // For a model that must reason, Off stays in the list but is relabelled and disabled; the
        // other five rows are unaffected.
        const bool offRefused = item.setting == ChatFileSettings::kThinkOff && requiresReasoning;
        wxMenuItem* added = menu.AppendRadioItem(id, offRefused ? "Off (unavailable for this model)" : item.label);
        added->Check(item.setting == current);
        if (offRefused)
            added->Enable(false);
        (*ids)[id] = item.setting;
    }
    // The handler is bound to the menu itself, so it works both for the popup and for the
    // sub-menu. It tests the window's state again because a reply may have started or the window
    // begun closing since the menu was built.
    menu.Bind(wxEVT_MENU, [this, ids](wxCommandEvent& event) {
        const auto chosen = ids->find(event.GetId());
        if (chosen == ids->end() || !chatHistory || closing || IsBusy())
            return;
        SetConversationThinking(chosen->second);
    });
}

void MyFrame::SetConversationThinking(int32_t setting)
{
    if (!chatHistory)
        return;
    // The refusal is repeated here, since a caller need not come through the menu with its
    // disabled row. It returns before anything is stored.
    if (setting == ChatFileSettings::kThinkOff && ModelRequiresReasoning()) {
        chatDisplay->DisplaySystemMessage("This model requires reasoning. Choose Low for the lowest effort, or Auto "
                                          "to use the model's default. The current thinking setting has not changed.");
        return;
    }
    // Store first, then refresh: the selector reads its text back from the conversation's
    // settings.
    chatHistory->SetThinking(static_cast<ChatFileSettings::ThinkOverride>(setting));
    RefreshThinkingSelector();
    std::string message = "Thinking set to " + model_rules::ThinkingName(setting) +
                          " for this conversation. Applies to the next message.";
    if (setting == ChatFileSettings::kThinkUnset)
        message += " Using the model's default.";
    chatDisplay->DisplaySystemMessage(message);
    if (conversationController)
        conversationController->AutoSaveConversation(true, false, true);
}

void MyFrame::RefreshThinkingSelector(wxUpdateUIEvent&) { RefreshThinkingSelector(); }

void MyFrame::RefreshThinkingSelector()
{
    if (!topWidgets.thinkingLabel || !chatHistory)
        return;
    const wxString label = wxString::FromUTF8("\u00b7 " + model_rules::ThinkingTitle(chatHistory->Settings().thinking));
    // UI update events arrive over and over, so an unchanged label stops here and avoids a repaint
    // and two layouts each time.
    if (topWidgets.thinkingLabel->GetLabel() == label)
        return;
    topWidgets.thinkingLabel->SetLabel(label);
    topWidgets.thinkingLabel->Refresh();
    if (wxWindow* parent = topWidgets.thinkingLabel->GetParent()) {
        parent->Layout();
        if (wxWindow* grand = parent->GetParent())
            grand->Layout();
    }
}

void MyFrame::ShowThinkingMenu()
{
    if (!chatHistory || closing || IsBusy() || !topWidgets.thinkingLabel)
        return;
    wxMenu menu;
    BuildThinkingMenu(menu);
    // An x of 0 and a y equal to the label's height open the menu just below the label, aligned
    // with its left edge.
    const int chosen = VtPopupMenu(topWidgets.thinkingLabel, menu, wxPoint(0, topWidgets.thinkingLabel->GetClientSize().GetHeight()));
    // The popup returns the chosen id, and SendEvent passes it to the handler bound in
    // BuildThinkingMenu. A dismissed menu gives wxID_NONE and sends nothing.
    if (chosen != wxID_NONE)
        menu.SendEvent(chosen);
    // The window may have started closing while the menu was open, so that is tested again. Focus
    // returns to the input whether or not something was chosen.
    if (!closing && inputWidgets.input)
        inputWidgets.input->SetFocus();
}

void MyFrame::AppendThinkingItem(wxMenu& menu)
{
    if (!chatHistory)
        return;
    // The parent menu owns this sub-menu once it is appended. The current setting appears in its
    // title, so it can be read without opening it.
    auto* submenu = new wxMenu;
    BuildThinkingMenu(*submenu);
    const std::string title = model_rules::ThinkingTitle(chatHistory->Settings().thinking);
    menu.AppendSubMenu(submenu, wxString::FromUTF8("Thinking (" + title + ")"),
                       "Thinking override for this conversation");
}
