// The window's projects: the context block of its system prompts, the project strip with its
// menus and eject button, the project controller, and the project commands (ids 8099 to 8111),
// which only forward to the controller.
#include <wx/menu.h>
#include <wx/sizer.h>

#include "app/app_state.h"
#include "app/base/gui/os_services.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "projects/gui/project_controller.h"
#include "projects/gui/project_status_strip.h"
#include "projects/project_context_builder.h"
#include "server/gui/model_switcher.h"
#include "server/model_service.h"
#include "ui/main/frame_rules.h"
#include "ui/main/gui/app_services.h"
#include "ui/main/gui/hover_tile.h"
#include "ui/main/gui/main_frame.h"
#include "ui/transcript/gui/chat_display.h"

namespace {

// Lets the project controller write to the chat through the ProjectTranscript interface. It holds
// a reference and owns nothing, so the display must outlive it.
class ChatDisplayTranscript : public ProjectTranscript {
public:
    explicit ChatDisplayTranscript(ChatDisplay& display) : display_(display) {}
    void DisplaySystemMessage(const std::string& text) override { display_.DisplaySystemMessage(text); }
    void DisplaySystemNotice(const std::string& text) override { display_.DisplaySystemNotice(text); }
    void DisplayAssistantMessage(const std::string& speaker, const std::string& text, const wxColour& colour) override
    {
        display_.DisplayAssistantMessage(speaker, text, colour);
    }

private:
    ChatDisplay& display_;
};

// The same kind of adapter for the sidebar, again by reference; it exists only in windows that
// have a sidebar.
class WindowSidebar : public ProjectSidebar {
public:
    explicit WindowSidebar(ConversationSidebar& sidebar) : sidebar_(sidebar) {}
    bool IsVisible() const override { return sidebar_.IsVisible(); }
    void Refresh(const std::string& currentPath) override { sidebar_.Refresh(currentPath); }
    void InvalidateMetadata(const std::vector<std::string>& paths) override { sidebar_.InvalidateMetadata(paths); }

private:
    ConversationSidebar& sidebar_;
};

bool ChatHasProject(const ChatHistory& history)
{
    return history.InProject();
}

}  // namespace

// Needs chatHistory, and must run before CreateProjectController, which dereferences the builder
// made here.
void MyFrame::CreateProjectContext()
{
    projectContext = std::make_unique<ProjectContextBuilder>(*chatHistory);
}

// Gives an empty string while no builder exists, so callers can add the result without a check.
std::string MyFrame::ProjectContextBlock()
{
    return projectContext ? projectContext->BuildActiveProjectContextBlock() : std::string();
}

void MyFrame::BuildProjectStrip(wxSizer* root)
{
    ProjectStatusStrip::Callbacks callbacks;
    // The strip only reports clicks; the menus and the eject stay with the window, which the
    // callbacks capture by this.
    callbacks.onProjectMenu = [this](wxWindow* anchor) { ShowProjectPopupMenu(anchor); };
    callbacks.onSkillsMenu = [this](wxWindow* anchor) { ShowSkillPopupMenu(anchor); };
    callbacks.onEjectModel = [this] { OnStripEject(); };
    projectStrip = std::make_unique<ProjectStatusStrip>(this, appState->GetTheme(), std::move(callbacks));
    // The eject button belongs to the strip, so the strip has to be built first.
    VtHoverTile::BindGlyph(projectStrip->EjectButton(), nullptr);
    root->Add(projectStrip->GetPanel(), 0, wxEXPAND);
}

// The history, display, project context and conversation controller must exist already, as they
// are passed by reference. The two adapters are members because the controller keeps working with
// them after this method returns.
void MyFrame::CreateProjectController()
{
    projectTranscript = std::make_unique<ChatDisplayTranscript>(*chatDisplay);
    if (sidebar)
        projectSidebar = std::make_unique<WindowSidebar>(*sidebar);
    // The theme is passed as a function, so the controller can ask for the current one. Without a
    // sidebar it receives a null pointer in that place.
    projectController = std::make_unique<ProjectController>(
        *chatHistory, *projectTranscript, [this] { return appState->GetTheme(); }, *projectContext,
        *conversationController, projectSidebar.get(), &app->GetConversationRegistry(), this);
    ProjectController::Callbacks callbacks;
    callbacks.isBusy = [this] { return IsBusy(); };
    callbacks.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    projectController->SetCallbacks(std::move(callbacks));
}

// Starts from a fresh State each time, so after a project is cleared no old name or count remains
// on the strip. The counts are filled only if the chat has a project and a context builder exists.
void MyFrame::RefreshProjectStrip()
{
    if (!projectStrip)
        return;
    ProjectStatusStrip::State state;
    if (chatHistory && ChatHasProject(*chatHistory)) {
        state.has_project = true;
        state.project_name = chatHistory->Settings().project_name;
        if (projectContext) {
            const ProjectStripCounts counts =
                projectContext->GetProjectStripCounts(chatHistory->Settings().project_root);
            state.source_count = counts.source_count;
            state.workflow_count = counts.workflow_count;
            state.script_count = counts.script_count;
        }
    }
    projectStrip->Refresh(state);
}

void MyFrame::UpdateStripEjectIcon()
{
    if (!projectStrip || !modelService)
        return;
    // Visibility depends on both readiness and the loaded path, so this has to run again after
    // each change of service state, as OnModelServiceStateChanged does.
    projectStrip->SetEjectVisible(
        frame_rules::EjectVisible(modelService->IsReady(), modelService->Server().GetModelPath()));
}

void MyFrame::OnStripEject()
{
    Probe("OnStripEject");
    if (!modelSwitcher || !chatDisplay)
        return;
    std::string reason;
    // A refusal is not silent: the switcher puts its explanation in reason, which is shown in the
    // chat as it is.
    if (modelSwitcher->TryEjectLocalModel(reason))
        chatDisplay->DisplaySystemNotice("Model unloaded. It reloads when you send your next message.");
    else
        chatDisplay->DisplaySystemNotice(reason);
}

void MyFrame::ShowStripMenu(wxWindow* anchor, const std::vector<ProjectMenuItem>& items)
{
    wxMenu menu;
    for (const ProjectMenuItem& item : items) {
        // An id of 0 marks a separator, so no real command may use it.
        if (item.id == 0)
            menu.AppendSeparator();
        else
            menu.Append(item.id, wxString::FromUTF8(item.label));
    }
    wxPoint at(0, 0);
    // Puts the menu at the anchor's lower left corner. For a button 24 pixels high the point (0,
    // 24) is turned into screen coordinates and then into this window's own. Without an anchor the
    // menu opens at the window's origin.
    if (anchor)
        at = ScreenToClient(anchor->ClientToScreen(wxPoint(0, anchor->GetSize().GetHeight())));
    const int chosen = VtPopupMenu(this, menu, at);
    // Closing the menu without a choice gives no positive id, and then no command is sent.
    if (chosen == wxID_NONE || chosen <= 0)
        return;
    // The choice is sent on as an ordinary menu event from this window, so the strip's menus reach
    // the same handlers as any other menu with these ids. It is handled before this method
    // returns.
    wxCommandEvent command(wxEVT_MENU, chosen);
    command.SetEventObject(this);
    ProcessWindowEvent(command);
}

void MyFrame::ShowProjectPopupMenu(wxWindow* anchor)
{
    // Without a history the menu is the one for a chat that has no project.
    ShowStripMenu(anchor, ProjectMenuItems(chatHistory && ChatHasProject(*chatHistory)));
}

void MyFrame::ShowSkillPopupMenu(wxWindow* anchor)
{
    ShowStripMenu(anchor, SkillsMenuItems());
}

// Each command reports itself to the test probe and forwards to the controller.
#define VT_PROJECT_COMMAND(handler, call)        \
    void MyFrame::handler(wxCommandEvent&)       \
    {                                            \
        Probe(#handler);                         \
        if (projectController)                   \
            projectController->call;             \
    }

// This line becomes MyFrame::OnProjectNew, which calls Probe("OnProjectNew") and then
// projectController->NewProject(). The second argument carries its own parameters, which lets two
// handlers share NewWorkflow with false and true. Until the controller exists a command only
// reports to the probe.
VT_PROJECT_COMMAND(OnProjectNew, NewProject())
VT_PROJECT_COMMAND(OnProjectAttach, AttachOrSwitchProject())
VT_PROJECT_COMMAND(OnProjectOpenFolder, OpenProjectFolder())
VT_PROJECT_COMMAND(OnProjectsOpenRootFolder, OpenProjectsRootFolder())
VT_PROJECT_COMMAND(OnProjectOpenInstructions, OpenProjectInstructions())
VT_PROJECT_COMMAND(OnProjectAddSources, AddSourceFiles())
VT_PROJECT_COMMAND(OnProjectOpenSourcesFolder, OpenSourcesFolder())
VT_PROJECT_COMMAND(OnProjectNewWorkflow, NewWorkflow(false))
VT_PROJECT_COMMAND(OnProjectNewWorkflowWithScript, NewWorkflow(true))
VT_PROJECT_COMMAND(OnProjectOpenWorkflow, OpenWorkflow())
VT_PROJECT_COMMAND(OnProjectOpenWorkflowsFolder, OpenWorkflowsFolder())
VT_PROJECT_COMMAND(OnProjectClear, ClearProjectFromChat())
VT_PROJECT_COMMAND(OnProjectDelete, DeleteProjectViaPicker())

#undef VT_PROJECT_COMMAND
