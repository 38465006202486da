// Attaching, switching, creating, deleting and clearing the open chat's project, and moving saved
// chats between projects.
#include "projects/gui/project_controller.h"

#include <wx/debug.h>
#include <wx/defs.h>
#include <wx/window.h>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "conversation/chat_history.h"
#include "conversations/conversation_registry.h"
#include "conversations/gui/conversation_controller.h"
#include "projects/gui/project_attach_dialog.h"
#include "projects/project_context_builder.h"
#include "projects/project_messages.h"

// Changes which project a chat belongs to and keeps the window in step. For the open chat,
// commands set the project on history_ and then bring context_, the window title, the saved file,
// the strip and the sidebar up to date. New projects and picker choices meet in
// AttachProjectToCurrentChat, while the picker calls back into PromptCreateProject and
// DeleteProjectByInfo during its modal loop. Chats that are not open are moved by loading,
// changing and saving their files. SetCallbacks belongs before the first command, since Busy()
// depends on it.
ProjectController::ProjectController(ChatHistory& history, ProjectTranscript& transcript,
                                     std::function<ThemeData()> theme, ProjectContextBuilder& context,
                                     ConversationController& conversations, ProjectSidebar* sidebar,
                                     ConversationRegistry* registry, wxWindow* parent)
    : history_(&history),
      transcript_(transcript),
      theme_(std::move(theme)),
      context_(context),
      conversations_(conversations),
      sidebar_(sidebar),
      registry_(registry),
      parent_(parent)
{
}

// The asserts report a missing callback in debug builds. Apart from that, Busy() treats an unset
// isBusy as not busy, and RefreshStrip does nothing without its callback.
void ProjectController::SetCallbacks(Callbacks callbacks)
{
    cb_ = std::move(callbacks);
    wxASSERT_MSG(cb_.isBusy, "m_cb.isBusy");
    wxASSERT_MSG(cb_.refreshProjectStrip, "m_cb.refreshProjectStrip");
}

bool ProjectController::HasProject() const
{
    return history_ && history_->InProject();
}

bool ProjectController::Busy() const
{
    return cb_.isBusy && cb_.isBusy();
}

void ProjectController::RefreshStrip()
{
    if (cb_.refreshProjectStrip)
        cb_.refreshProjectStrip();
}

// The name is tested as well, so a leftover project name is removed even when the chat no longer
// counts as being in a project. The chat is changed in memory alone; callers save it and refresh
// the views.
void ProjectController::ClearChatProject()
{
    if (history_ && (HasProject() || !history_->Settings().project_name.empty()))
        history_->SetProject("", "", "");
}

void ProjectController::SaveOpenChatDurably()
{
    conversations_.AutoSaveConversation(false, true, false);
}

// A hidden or absent sidebar is skipped entirely. Metadata is invalidated before Refresh so that
// the list does not show the old project of the given chats.
void ProjectController::RefreshSidebar(const std::vector<std::string>& invalidate, const std::string& current)
{
    if (!sidebar_ || !sidebar_->IsVisible())
        return;
    if (!invalidate.empty())
        sidebar_->InvalidateMetadata(invalidate);
    sidebar_->Refresh(current);
}

void ProjectController::AttachProjectToCurrentChat(const ProjectInfo& project, bool created)
{
    if (!history_)
        return;
    const ChatFileSettings& settings = history_->Settings();
    // Both id and root must match, because ids are not unique across projects. A project with the
    // same id in another folder is therefore attached as a change.
    if (HasProject() && settings.project_id == project.id && settings.project_root == project.root_path) {
        transcript_.DisplaySystemMessage(project_messages::AlreadyAttached(project.name, project.root_path));
        RefreshStrip();
        conversations_.UpdateWindowTitle();
        return;
    }
    history_->SetProject(project.id, project.name, project.root_path);
    // Invalidation comes before GetProjectStripCounts below, so that the counts in the message do
    // not come from stale cached data.
    context_.Invalidate();
    std::string message;
    if (created) {
        message = project_messages::Created(project.name, project.root_path);
    } else {
        const ProjectStripCounts counts = context_.GetProjectStripCounts(project.root_path);
        message = project_messages::Attached(project.name, project.root_path, counts.source_count,
                                             counts.workflow_count);
    }
    transcript_.DisplaySystemMessage(message);
    conversations_.UpdateWindowTitle();
    RefreshStrip();
    // A saved chat moves to its project's group in the list at once.
    if (!history_->FilePath().empty()) {
        // The chat is saved before the sidebar refresh, so that a list built from saved files
        // finds the new project. A chat with no path yet skips both steps and holds the attachment
        // in memory.
        SaveOpenChatDurably();
        RefreshSidebar({history_->FilePath()}, history_->FilePath());
    }
}

// Writes to project on success alone. Cancelling and a failed creation both return false, and the
// failure has already been shown, so callers need no message of their own.
bool ProjectController::PromptCreateProject(ProjectInfo& project, wxWindow* parent)
{
    wxWindow* owner = parent ? parent : parent_;
    auto* dialog = new VtThemedTextEntryDialog(owner, theme_(), "New Vantorell Project", "Project name:", "Create");
    const int result = VtShowModalWithScrim(owner, dialog, true);
    const std::string name = dialog->GetValue().utf8_string();
    dialog->Destroy();
    if (result != wxID_OK)
        return false;
    ProjectInfo created;
    std::string error;
    if (!ProjectManager::CreateProject(name, created, error)) {
        VtShowMessageBox(wxString::FromUTF8(error.empty() ? "Could not create project." : error), "Project Error",
                         wxOK | wxICON_ERROR, owner);
        return false;
    }
    project = created;
    return true;
}

void ProjectController::NewProject()
{
    if (Busy()) {
        transcript_.DisplaySystemNotice("Finish the current response or tool run before creating a project.");
        return;
    }
    ProjectInfo project;
    if (PromptCreateProject(project, nullptr))
        AttachProjectToCurrentChat(project, true);
}

void ProjectController::AttachOrSwitchProject()
{
    if (Busy()) {
        transcript_.DisplaySystemNotice("Finish the current response or tool run before changing projects.");
        return;
    }
    // The lambdas capture this and run while the picker is modal, so creation and deletion take
    // effect at once, even if the picker is then cancelled.
    auto* picker = new ProjectAttachDialog(
        parent_, theme_(), ProjectManager::ListProjects(),
        [this](wxWindow* owner, ProjectInfo& created) { return PromptCreateProject(created, owner); },
        [this](const ProjectInfo& chosen) { DeleteProjectByInfo(chosen); });
    const int result = VtShowModalWithScrim(parent_, picker, true);
    ProjectInfo chosen;
    // The selection is copied out before the picker is destroyed. A project created inside the
    // picker is attached like an existing one, with created false, so its message includes the
    // counts.
    const bool selected = result == wxID_OK && picker->GetSelectedProject(chosen);
    picker->Destroy();
    if (selected)
        AttachProjectToCurrentChat(chosen, false);
}

void ProjectController::DeleteProjectViaPicker()
{
    if (Busy()) {
        transcript_.DisplaySystemNotice("Finish the current response or tool run before deleting a project.");
        return;
    }
    // Deletion happens inside the shared picker, so confirming the picker with a project selected
    // still attaches that project.
    AttachOrSwitchProject();
}

void ProjectController::DeleteProjectByInfo(const ProjectInfo& project)
{
    const int answer = VtMacConfirm(wxString::FromUTF8(project_messages::DeleteQuestion(project.name, project.root_path)),
                                    "Delete Project", "Yes", wxICON_WARNING | wxNO_DEFAULT, parent_, "No");
    if (answer != wxYES)
        return;
    // Ids are not unique across projects: the open chat belongs to the deleted project only when
    // its root names the deleted folder.
    const bool openChatBelongs =
        HasProject() && project_messages::SameProjectRoot(history_->Settings().project_root, project.root_path);
    std::string error;
    // A failed deletion returns before the open chat is touched, so the chat keeps its project.
    if (!ProjectManager::DeleteProject(project, error)) {
        std::string text = "Could not delete project.";
        if (!error.empty())
            text += "\n\n" + error;
        VtShowMessageBox(wxString::FromUTF8(text), "Delete Project", wxOK | wxICON_ERROR, parent_);
        return;
    }
    if (openChatBelongs) {
        const std::string path = history_->FilePath();
        ClearChatProject();
        context_.Invalidate();
        conversations_.UpdateWindowTitle();
        SaveOpenChatDurably();
        RefreshStrip();
        RefreshSidebar({path}, path);
    }
    transcript_.DisplaySystemMessage("Deleted project: " + project.name + "\n" + project.root_path);
    if (!openChatBelongs)
        RefreshSidebar({}, history_ ? history_->FilePath() : std::string());
}

void ProjectController::ClearProjectFromChat()
{
    if (Busy())
        return;
    if (!HasProject()) {
        transcript_.DisplaySystemMessage("No project is attached to the current chat.");
        return;
    }
    // Taken before ClearChatProject empties it, as the message needs it afterwards.
    const std::string name = history_->Settings().project_name;
    ClearChatProject();
    context_.Invalidate();
    transcript_.DisplaySystemMessage("Cleared project from this chat: " + name);
    conversations_.UpdateWindowTitle();
    const std::string path = history_->FilePath();
    SaveOpenChatDurably();
    RefreshStrip();
    RefreshSidebar({path}, path);
}

// An empty projectId takes the chats out of their projects. The destination is loaded once, before
// a chat is touched, so an id that cannot be loaded changes nothing.
void ProjectController::MoveChatsToProject(const std::vector<std::string>& paths, const std::string& projectId)
{
    if (paths.empty())
        return;
    if (Busy()) {
        VtShowMessageBox("Stop the current response before reassigning chats.", "Move to Project",
                         wxOK | wxICON_INFORMATION, parent_);
        return;
    }
    ProjectInfo destination;
    if (!projectId.empty() && !ProjectManager::LoadProjectById(projectId, destination)) {
        VtShowMessageBox("The destination project no longer exists.", "Move to Project", wxOK | wxICON_WARNING,
                         parent_);
        return;
    }
    const bool toNone = projectId.empty();
    const std::string openPath = history_ ? history_->FilePath() : std::string();
    int moved = 0;
    int skipped = 0;
    // True when `chat` is already where the move would put it.
    auto alreadyThere = [&](const ChatHistory& chat) {
        const bool has = chat.InProject();
        return toNone ? !has : (has && chat.Settings().project_id == destination.id);
    };
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        // The open chat is changed through history_, not by loading its file a second time: the
        // copy in memory would otherwise keep the old project and write it back at its next save.
        if (!openPath.empty() && path == openPath) {
            if (alreadyThere(*history_)) {
                ++skipped;
                continue;
            }
            if (toNone)
                ClearChatProject();
            else
                history_->SetProject(destination.id, destination.name, destination.root_path);
            context_.Invalidate();
            conversations_.UpdateWindowTitle();
            SaveOpenChatDurably();
            ++moved;
            continue;
        }
        // A chat that the registry reports an owner for is left alone, so that this move does not
        // write a file another owner is working with.
        if (registry_ && registry_->OwnerOf(path, parent_)) {
            ++skipped;
            continue;
        }
        // chat and models are new for each path, so nothing carries over between files. models
        // goes back to SaveToFile as it was loaded.
        ChatHistory chat;
        std::vector<std::string> models;
        if (!chat.LoadFromFile(path, models) || alreadyThere(chat)) {
            ++skipped;
            continue;
        }
        chat.SetProject(toNone ? "" : destination.id, toNone ? "" : destination.name,
                        toNone ? "" : destination.root_path);
        // A chat counts as moved only once its save succeeds. Of five paths where one is empty,
        // one fails to load, one is already there and two are saved, moved is 2 and skipped is 2,
        // as empty paths are not counted.
        if (chat.SaveToFile(path, models, true, false))
            ++moved;
        else
            ++skipped;
    }
    RefreshSidebar(paths, openPath);
    RefreshStrip();
    if (skipped > 0)
        VtShowMessageBox(wxString::FromUTF8(project_messages::MoveSummary(moved, skipped)), "Move to Project",
                         wxOK | wxICON_INFORMATION, parent_);
}
