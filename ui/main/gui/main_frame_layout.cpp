// The widget tree of a main window: top bar, sidebar, transcript with its rail, activity strip
// and composer with its rail and the agent-mode button.
#include <wx/button.h>
#include <wx/scrolbar.h>
#include <wx/sizer.h>

#include <cstdlib>
#include <memory>

#include "app/app_state.h"
#include "app/base/gui/accessible_name.h"
#include "app/base/gui/icons.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "projects/gui/project_controller.h"
#include "server/gui/model_switcher.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/activity_strip.h"
#include "ui/main/gui/main_frame.h"
#include "ui/main/gui/status_widgets.h"
#include "ui/main/gui/ui_builder.h"
#include "ui/transcript/gui/chat_display_ctrl.h"
#include "ui/transcript/gui/scroll_rail.h"

namespace {
const char kAgentTooltip[] =
    "Agent mode: when ON, the model can call tools (read, ls, open, grep, pwd, shell) to answer your "
    "questions.  Click to toggle.";
}  // namespace

// Builds from the outside in: the bars go into root, the sidebar and mainColumn share bodySizer,
// and the transcript, strip and composer stack in column. The order matters: the rails, the strip
// and the agent button need the widgets made before them, and the focus helpers at the end reach
// only controls that already exist.
void MyFrame::BuildMainLayout()
{
    const ThemeData& theme = appState->GetTheme();
    auto* root = new wxBoxSizer(wxVERTICAL);
    topWidgets = UIBuilder::BuildTopBar(this, root, theme);
    BuildProjectStrip(root);

    bodySizer = new wxBoxSizer(wxHORIZONTAL);
    ConversationSidebar::Callbacks callbacks;
    callbacks.open_chat = [this](const std::string& path) {
        conversationController->LoadConversationFromPath(path);
    };
    // OnNewChat is an event handler that ignores its argument, so an empty event is enough to call
    // it directly.
    callbacks.new_chat = [this] {
        wxCommandEvent event;
        OnNewChat(event);
    };
    callbacks.new_window = [this] { OpenNewWindow(); };
    // The controller gets a second callback that takes a chat's path and closes the Python session
    // of that chat's workspace.
    callbacks.delete_chats = [this](const std::vector<std::string>& paths) {
        conversationController->DeleteConversations(paths, [this](const std::string& path) {
            ClosePythonSessionFor(ChatHistory::GetConversationWorkspaceDir(path));
        });
    };
    callbacks.is_busy = [this] { return IsBusy(); };
    callbacks.width_changed = [this](int width) { appState->SetSidebarWidth(width); };
    callbacks.collapsed_groups_changed = [this](const std::vector<std::string>& ids) {
        appState->SetCollapsedProjectIds(ids);
    };
    callbacks.rename_chat = [this](const std::string& path) { conversationController->RenameConversation(path); };
    callbacks.chat_context_menu = [this](const std::vector<std::string>& paths, wxWindow* anchor, const wxPoint& at) {
        ShowSidebarChatContextMenu(paths, anchor, at);
    };
    callbacks.project_header_menu = [this](const std::string& id, wxWindow* anchor) {
        ShowSidebarProjectHeaderContextMenu(id, anchor);
    };
    callbacks.chats_dropped_on_project = [this](const std::vector<std::string>& paths, const std::string& id) {
        if (projectController)
            projectController->MoveChatsToProject(paths, id);
    };
    // The callbacks are moved into the sidebar, so each one has to be set before this line.
    sidebar = std::make_unique<ConversationSidebar>(this, theme, std::move(callbacks),
                                                    appState->GetCollapsedProjectIds());
    sidebar->SetWidth(appState->GetSidebarWidth());
    bodySizer->Add(sidebar->GetPanel(), 0, wxEXPAND);
    // In a narrow window the sidebar gives way before the composer does.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
        // Skip lets the frame's own size handling run as well; without it this handler would
        // consume the event and the sizers would not follow the new size.
        event.Skip();
        if (sidebar)
            sidebar->FitInto(GetClientSize().x - kMainColumnRoom);
    });

    mainColumn = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    mainColumn->SetBackgroundColour(theme.background);
    auto* column = new wxBoxSizer(wxVERTICAL);

    transcriptContainer =
        new wxPanel(mainColumn, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    transcriptContainer->SetBackgroundColour(theme.background);
    transcriptCtrl = new ChatDisplayCtrl(transcriptContainer, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                         wxDefaultSize, wxRE_READONLY | wxRE_MULTILINE | wxBORDER_NONE);
    transcriptCtrl->SetBackgroundColour(theme.background);
    transcriptCtrl->SetForegroundColour(theme.text);
    // Has no matching EndSuppressUndo here, so text written to the transcript builds up no undo
    // history.
    transcriptCtrl->BeginSuppressUndo();
    VtSetAccessibleName(transcriptCtrl, "Conversation", VtAccessibleRole::kDocument);

    // Reads the theme at each call and returns a copy, so a rail that asks again later gets the
    // current colours and not those of construction.
    auto themeGetter = [this] { return appState->GetTheme(); };
    transcriptRail = new VtScrollRail(mainColumn, transcriptContainer, transcriptCtrl, transcriptCtrl, themeGetter);
    transcriptRail->backgroundRole = &ThemeData::background;
    transcriptRail->ApplyTheme();
    transcriptRail->wheelTarget = transcriptCtrl;
    transcriptRail->ReserveScrollbar();
    // Scrolling by the rail runs the same onUserScroll hook as the control, if one is set, and
    // then announces the new viewport.
    transcriptRail->onScrolled = [this] {
        if (transcriptCtrl->onUserScroll)
            transcriptCtrl->onUserScroll();
        transcriptCtrl->NotifyViewportChangedSoon();
    };
    auto* transcriptRow = new wxBoxSizer(wxHORIZONTAL);
    transcriptRow->Add(transcriptContainer, 1, wxEXPAND);
    transcriptRow->Add(transcriptRail, 0, wxEXPAND);
    column->Add(transcriptRow, 1, wxEXPAND | wxLEFT, 8);

    inputWidgets = UIBuilder::BuildInputArea(mainColumn, column, theme);

    inputRail = new VtScrollRail(inputWidgets.inputFrame, inputWidgets.inputClip, inputWidgets.input, nullptr, themeGetter);
    inputRail->lineWindow = inputWidgets.input;
    {
        // A one-line composer is shorter than the least height of a vertical scrollbar.
        auto* probe = new wxScrollBar(inputWidgets.inputFrame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                      wxSB_VERTICAL);
        // The probe exists only to be measured: its best height becomes the rail's minimum, and it
        // is destroyed at once so that it never takes part in the layout.
        inputRail->listMinHeight = probe->GetBestSize().y;
        probe->Destroy();
    }
    inputRail->backgroundRole = &ThemeData::inputBackground;
    inputRail->ApplyTheme();
    inputWidgets.inputSizer->Add(inputRail, 0, wxEXPAND);

    activityStrip = std::make_unique<ActivityStrip>(this, mainColumn, theme);
    // Inserts before the last item of the column, which keeps the strip directly above what
    // BuildInputArea added last. With two items, the transcript row and the composer, the index is
    // 2 - 1 = 1.
    column->Insert(column->GetItemCount() - 1, activityStrip->GetPanel(), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

    AddAgentButton();

    mainColumn->SetSizer(column);
    bodySizer->Add(mainColumn, 1, wxEXPAND);
    root->Add(bodySizer, 1, wxEXPAND);
    SetSizer(root);
    // The least size at which every control of the bars and the composer stays whole.
    SetMinSize(wxSize(kLeastWidth, kLeastHeight));

    // Walks the children present now, so it has to come after the top bar, the composer and the
    // agent button; a button added later would get no focus tile from this call.
    ShowFocusOnFlatButtons(this);
    ShowFocusOnModelPill();
    BindInputResizeHandle();
    // Only a positive height counts as saved; with zero or less the composer keeps the height its
    // layout gives it. The pending flag is set before the height is applied.
    if (const int saved = appState->GetInputAreaHeight(); saved > 0) {
        composerSizing.restoredHeightPending = true;
        ApplyInputHeightOverride(saved);
    }
}

// Places the button by searching the composer's row for the attach button, so it needs
// inputWidgets filled by BuildInputArea.
void MyFrame::AddAgentButton()
{
    agentButton = new wxButton(inputWidgets.panel, wxID_ANY, "", wxDefaultPosition, wxSize(44, 46), wxBORDER_NONE);
    VtIcons::ApplyAgentToggle(agentButton, appState->GetTheme(), agentMode);
    agentButton->SetToolTip(kAgentTooltip);

    // Starts as the end of the row, the fallback when the attach button is not a direct item of
    // it. With attach at index 0 the result is 1, just to its right.
    size_t index = inputWidgets.rowSizer->GetItemCount();
    for (size_t i = 0; i < inputWidgets.rowSizer->GetItemCount(); ++i) {
        if (inputWidgets.rowSizer->GetItem(i)->GetWindow() == inputWidgets.attachButton) {
            index = i + 1;
            break;
        }
    }
    const int border = frame_rules::HalfDifferenceBorder(inputWidgets.attachButton->GetSize().GetHeight(),
                                                         agentButton->GetSize().GetHeight());
    // A sizer item has one border width for all its sides. The holder carries the bottom border
    // computed from the two button heights, while its own item in the row carries the left gap of
    // 4.
    auto* holder = new wxBoxSizer(wxVERTICAL);
    holder->Add(agentButton, 0, wxBOTTOM, border);
    inputWidgets.rowSizer->Insert(index, holder, 0, wxALIGN_BOTTOM | wxLEFT, 4);
    // Tab follows the row as it is laid out: attach, agent, the composer, send.
    agentButton->MoveAfterInTabOrder(inputWidgets.attachButton);
}

namespace {

// Moves each channel of a toward b: share 0 gives a, share 1 gives b, and a share between them
// keeps the result within 0 to 255. The result is opaque, as alpha is not passed on.
wxColour Mix(const wxColour& a, const wxColour& b, double share)
{
    // The difference is taken as int, so it may be negative, and adding 0.5 before the cast rounds
    // to nearest. From 200 to 100 at 0.4: 200 - 40 + 0.5 = 160.5, stored as 160.
    const auto channel = [share](unsigned char x, unsigned char y) {
        return static_cast<unsigned char>(x + (y - x) * share + 0.5);
    };
    return wxColour(channel(a.Red(), b.Red()), channel(a.Green(), b.Green()), channel(a.Blue(), b.Blue()));
}

}  // namespace

// The model pill is a Tab stop: it takes the focus tile while it has the focus, and Space or
// Return opens the model menu as a click does.
void MyFrame::ShowFocusOnModelPill()
{
    wxPanel* pill = topWidgets.modelPill;
    if (!pill)
        return;
    // Focus events must be skipped so that the toolkit's own focus handling still runs.
    pill->Bind(wxEVT_SET_FOCUS, [this, pill](wxFocusEvent& event) {
        event.Skip();
        const ThemeData& theme = appState->GetTheme();
        pill->SetBackgroundColour(Mix(theme.headerBackground, theme.accent, 0.4));
        pill->Refresh();
    });
    pill->Bind(wxEVT_KILL_FOCUS, [this, pill](wxFocusEvent& event) {
        event.Skip();
        // Takes the resting colour from the theme instead of remembering it, so a theme changed
        // while the pill had the focus shows correctly afterwards.
        pill->SetBackgroundColour(appState->GetTheme().headerBackground);
        pill->Refresh();
    });
    pill->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        // Other keys, and these three with a modifier, are passed on, so Tab still leaves the pill
        // and shortcuts still work.
        if (event.HasAnyModifiers() || (key != WXK_SPACE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER)) {
            event.Skip();
            return;
        }
        if (modelSwitcher)
            modelSwitcher->OnModelPillClick(this);
    });
}

// The toolkit's focus ring on a flat button is a faint dashed line: a flat button that has the
// keyboard focus takes a tile of the accent colour (of the text colour on an accent button).
void MyFrame::ShowFocusOnFlatButtons(wxWindow* root)
{
    // Goes depth first through the whole tree below root; root itself is not tested, only its
    // descendants.
    for (wxWindow* child : root->GetChildren()) {
        ShowFocusOnFlatButtons(child);
        auto* button = dynamic_cast<wxButton*>(child);
        if (!button || !button->HasFlag(wxBORDER_NONE))
            continue;
        // Both handlers of one button share this colour, which outlives the call through the
        // shared pointer. It stays invalid until the first focus stores the button's colour in it.
        auto rest = std::make_shared<wxColour>();
        button->Bind(wxEVT_SET_FOCUS, [this, button, rest](wxFocusEvent& event) {
            event.Skip();
            *rest = button->GetBackgroundColour();
            const ThemeData& theme = appState->GetTheme();
            // A button already near the accent (New Chat's own blue) takes its tile toward the text.
            const wxColour accent = theme.accent;
            // Adds up the channel differences, from 0 for the same colour to 765. A button at (40,
            // 90, 200) with an accent of (60, 100, 220) gives 20 + 10 + 20 = 50, below 120, so it
            // is mixed toward the text colour.
            const bool onAccent = std::abs(rest->Red() - accent.Red()) + std::abs(rest->Green() - accent.Green()) +
                                      std::abs(rest->Blue() - accent.Blue()) < 120;
            button->SetBackgroundColour(Mix(*rest, onAccent ? theme.text : theme.accent, 0.4));
            button->Refresh();
        });
        button->Bind(wxEVT_KILL_FOCUS, [button, rest](wxFocusEvent& event) {
            event.Skip();
            // If focus is lost before any gain was seen, there is no stored colour and the
            // background is left as it is.
            if (rest->IsOk())
                button->SetBackgroundColour(*rest);
            button->Refresh();
        });
    }
}
