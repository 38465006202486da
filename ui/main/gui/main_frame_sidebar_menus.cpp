// The sidebar's right-click menus: the chat menu (rename, pin, move, export, archive, delete)
// and the project header menu (attach, open folders, delete the project).
#include <wx/menu.h>

#include <map>

#include "app/base/gui/os_services.h"
#include "conversation/chat_history.h"
#include "conversations/gui/conversation_controller.h"
#include "conversations/gui/conversation_sidebar.h"
#include "conversations/sidebar_menus.h"
#include "projects/gui/project_controller.h"
#include "projects/project_manager.h"
#include "ui/main/gui/main_frame.h"

namespace {

using sidebar_menus::Action;
using sidebar_menus::Entry;

// Adds `entries` to `menu`; each item's id maps to its entry.
void Fill(wxMenu& menu, const std::vector<Entry>& entries, std::map<int, const Entry*>& byId)
{
    // The loop binds by reference because byId stores addresses of these entries. The vector must
    // therefore outlive the map and stay unmodified while the map is in use.
    for (const Entry& entry : entries) {
        if (entry.kind == Entry::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        // The recursion passes the same byId, so entries at any depth end up in one flat map. The
        // submenu's own header item gets no map entry, since it is not a choice.
        if (entry.kind == Entry::Kind::Submenu) {
            // Allocated with new because the parent menu takes ownership once it is appended.
            auto* sub = new wxMenu;
            Fill(*sub, entry.children, byId);
            wxMenuItem* item = menu.AppendSubMenu(sub, wxString::FromUTF8(entry.label));
            item->Enable(entry.enabled);
            continue;
        }
        // Delete takes the toolkit's stock id and other actions get fresh ones. A second Delete
        // entry in the same menu tree would overwrite the first one's place in the map.
        const int id = entry.action == Action::Delete ? wxID_DELETE : wxWindow::NewControlId();
        menu.Append(id, wxString::FromUTF8(entry.label))->Enable(entry.enabled);
        byId[id] = &entry;
    }
}

// Pops the menu up over `anchor` at `where` (its client coordinates), or at the pointer; the
// chosen entry, or null.
const Entry* Choose(wxWindow* anchor, const std::vector<Entry>& entries, const wxPoint& where = wxDefaultPosition)
{
    wxMenu menu;
    std::map<int, const Entry*> byId;
    Fill(menu, entries, byId);
    // The pointer position is in screen coordinates and the popup wants the anchor's client
    // coordinates, hence the conversion.
    const wxPoint at = where != wxDefaultPosition ? where : anchor->ScreenToClient(wxGetMousePosition());
    const int chosen = VtPopupMenu(anchor, menu, at);
    const auto found = byId.find(chosen);
    // Dismissing the menu yields an id that is not in the map, which becomes null. Disabled
    // entries are in the map too, so the flag is tested again here.
    return found == byId.end() || !found->second->enabled ? nullptr : found->second;
}

}  // namespace

void MyFrame::ShowSidebarChatContextMenu(const std::vector<std::string>& paths, wxWindow* anchor, const wxPoint& at)
{
    if (paths.empty())
        return;
    std::vector<sidebar_menus::ProjectChoice> projects;
    for (const ProjectInfo& info : ProjectManager::ListProjects())
        projects.push_back({info.id, info.name});
    // Without a sidebar both flags are false, so the menu is built as for unpinned chats outside
    // the archive.
    const bool allPinned = sidebar && sidebar->AreAllPinned(paths);
    const bool archiveMode = sidebar && sidebar->IsArchiveMode();
    // The list has to stay alive until the switch is done, because the chosen entry points into
    // it.
    const std::vector<Entry> entries = sidebar_menus::ChatMenu(paths.size(), allPinned, archiveMode, IsBusy(), projects);
    const Entry* chosen = Choose(anchor ? anchor : this, entries, at);
    if (!chosen)
        return;
    switch (chosen->action) {
    case Action::Rename:
        // Rename and export act on the first path alone: with three chats selected, the other two
        // are untouched. Pin, move, archive and delete receive the whole selection.
        conversationController->RenameConversation(paths.front());
        break;
    case Action::Pin:
    case Action::Unpin:
        // The comparison supplies the new state, so Pin passes true and Unpin passes false. Export
        // and Archive below use the same pattern.
        conversationController->SetConversationsPinned(paths, chosen->action == Action::Pin);
        break;
    case Action::MoveToProject:
        // A move from the menu runs the same callback as dropping the chats on a project header,
        // and does nothing when that callback is not set.
        if (sidebar && sidebar->GetCallbacks().chats_dropped_on_project)
            sidebar->GetCallbacks().chats_dropped_on_project(paths, chosen->projectId);
        break;
    case Action::Export:
    case Action::ExportWithMetrics:
        conversationController->ExportConversation(paths.front(), chosen->action == Action::ExportWithMetrics);
        break;
    case Action::Archive:
    case Action::Restore:
        conversationController->SetConversationsArchived(paths, chosen->action == Action::Archive);
        break;
    case Action::Delete:
        // Python sessions close only for the chats actually deleted, after the confirmation.
        conversationController->DeleteConversations(paths, [this](const std::string& path) {
            ClosePythonSessionFor(ChatHistory::GetConversationWorkspaceDir(path));
        });
        break;
    default:
        break;
    }
}

void MyFrame::ShowSidebarProjectHeaderContextMenu(const std::string& projectId, wxWindow* anchor)
{
    if (projectId.empty())
        return;
    ProjectInfo project;
    if (!ProjectManager::LoadProjectById(projectId, project)) {
        // The project went away: the refresh drops its stale header.
        if (sidebar && sidebar->IsVisible())
            sidebar->Refresh(chatHistory->FilePath());
        return;
    }
    const ChatFileSettings& settings = chatHistory->Settings();
    // A matching id is not enough: a chat whose settings name this project but have an empty root
    // counts as not attached.
    const bool attached = settings.project_id == projectId && !settings.project_root.empty();
    const std::vector<Entry> entries = sidebar_menus::ProjectHeaderMenu(project.name, attached, IsBusy());
    const Entry* chosen = Choose(anchor ? anchor : this, entries);
    if (!chosen)
        return;
    switch (chosen->action) {
    case Action::AttachProject:
        Probe("AttachProjectToCurrentChat");
        if (projectController)
            projectController->AttachProjectToCurrentChat(project, false);
        break;
    case Action::OpenProjectFolder:
        // The folder commands work from the root path just loaded from the project, not from the
        // one kept in the chat's settings.
        VtOpenProjectFolderByRoot(this, project.root_path);
        break;
    case Action::OpenInstructions:
        VtOpenProjectInstructionsByRoot(this, project.root_path);
        break;
    case Action::OpenSourcesFolder:
        VtOpenProjectSourcesFolderByRoot(this, project.root_path);
        break;
    case Action::OpenWorkflowsFolder:
        VtOpenProjectWorkflowsFolderByRoot(this, project.root_path);
        break;
    case Action::DeleteProject:
        Probe("DeleteProjectByInfo");
        if (projectController)
            projectController->DeleteProjectByInfo(project);
        break;
    default:
        break;
    }
}
