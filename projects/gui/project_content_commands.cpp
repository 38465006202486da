// The project controller's work inside the attached project: Sources files, workflows and the
// project's folders.
#include <wx/defs.h>
#include <wx/window.h>

#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "conversation/chat_history.h"
#include "projects/gui/project_controller.h"
#include "projects/project_context_builder.h"
#include "projects/project_messages.h"

namespace {
// Runs the commands that act on the project attached to the open chat: copying files into its
// Sources, creating and opening workflows, and opening its folders. Apart from the projects root
// command, they pass RequireProject first and then read the project root from history_. The two
// commands that add to the project also refuse to run while Busy() is true. After a change they
// report to the transcript, invalidate context_ and then refresh the strip.
const char kNoProject[] = "No project is attached to the current chat.";
}  // namespace

// A true result also means history_ is not null, because HasProject checks that, so callers use
// history_ without a test of their own. On false the user has already been told, and callers just
// return.
bool ProjectController::RequireProject(bool toTranscript)
{
    if (HasProject())
        return true;
    if (toTranscript)
        transcript_.DisplaySystemMessage(kNoProject);
    VtShowMessageBox(kNoProject, "Projects", wxOK | wxICON_INFORMATION, parent_);
    return false;
}

void ProjectController::AddSourceFiles()
{
    if (Busy() || !RequireProject(true))
        return;
    VtFileDialogRequest request;
    request.parent = parent_;
    request.title = "Add files to project Sources";
    request.wildcard = "All files (*.*)|*.*";
    request.multiple = true;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    std::vector<std::string> files;
    for (const wxString& path : chosen)
        files.push_back(path.utf8_string());
    const std::string root = history_->Settings().project_root;
    std::vector<ProjectSourceInfo> added;
    std::vector<std::string> skipped;
    std::string error;
    if (!ProjectManager::CopyFilesToProjectSources(root, files, added, skipped, error)) {
        VtShowMessageBox(wxString::FromUTF8(project_messages::AddSourcesFailed(error, skipped)), "Projects",
                         wxOK | wxICON_ERROR, parent_);
        return;
    }
    // The message gets skipped as well as added, so a copy that counts as successful can still
    // report files it left out.
    transcript_.DisplaySystemMessage(project_messages::AddedSources(
        history_->Settings().project_name, ProjectManager::ProjectSourcesPath(root), added, skipped));
    context_.Invalidate();
    RefreshStrip();
}

void ProjectController::NewWorkflow(bool withScript)
{
    if (Busy() || !RequireProject(true))
        return;
    auto* dialog = new VtThemedTextEntryDialog(
        parent_, theme_(), withScript ? "New Project Workflow with Python Script" : "New Project Workflow",
        "Workflow name:", "Create");
    const int result = VtShowModalWithScrim(parent_, dialog, true);
    // The typed name is read before Destroy, after which the dialog must not be used. The result
    // is tested last so that a cancelled dialog is destroyed too.
    const std::string name = dialog->GetValue().utf8_string();
    dialog->Destroy();
    if (result != wxID_OK)
        return;
    const std::string root = history_->Settings().project_root;
    ProjectWorkflowInfo workflow;
    ProjectWorkflowScriptInfo script;
    std::string error;
    // script is passed on the withScript path alone; otherwise it keeps its default value, and
    // withScript tells the message builder which case it has.
    const bool ok = withScript ? ProjectManager::CreateProjectWorkflowWithScript(root, name, workflow, script, error)
                               : ProjectManager::CreateProjectWorkflow(root, name, workflow, error);
    if (!ok) {
        VtShowMessageBox(wxString::FromUTF8(error.empty() ? "Could not create project workflow." : error), "Projects",
                         wxOK | wxICON_ERROR, parent_);
        return;
    }
    transcript_.DisplaySystemMessage(
        project_messages::WorkflowCreated(history_->Settings().project_name, workflow.path, withScript, script.path));
    context_.Invalidate();
    // The helper script is never handed to the launcher: the message names its path.
    VtLaunchPathInOS(parent_, workflow.path, wxString(), wxString());
    RefreshStrip();
}

// There is no Busy() test here: the command lists workflows and launches one, without changing the
// chat's attachment.
void ProjectController::OpenWorkflow()
{
    if (!RequireProject(true))
        return;
    const std::vector<ProjectWorkflowInfo> workflows =
        ProjectManager::ListProjectWorkflows(history_->Settings().project_root, 0);
    if (workflows.empty()) {
        VtShowMessageBox("No project workflows found yet. Use Projects > New Project Workflow first.", "Projects",
                         wxOK | wxICON_INFORMATION, parent_);
        return;
    }
    VtSingleChoiceRequest request;
    request.parent = parent_;
    request.message = "Select a project workflow to open:";
    request.caption = "Open Project Workflow";
    // Choices keep the order of workflows, so the returned index picks the entry directly. With
    // three workflows, 2 opens the last one, while a negative index or 3 opens nothing.
    for (const ProjectWorkflowInfo& w : workflows)
        request.choices.push_back(wxString::FromUTF8(w.name));
    const int chosen = VtChooseOne(request);
    if (chosen < 0 || static_cast<size_t>(chosen) >= workflows.size())
        return;
    VtLaunchPathInOS(parent_, workflows[static_cast<size_t>(chosen)].path,
                     wxString("Could not open the selected project workflow."), wxString("Projects"));
}

void ProjectController::OpenProjectFolder()
{
    if (RequireProject(false))
        VtOpenProjectFolderByRoot(parent_, history_->Settings().project_root);
}

void ProjectController::OpenProjectInstructions()
{
    if (RequireProject(true))
        VtOpenProjectInstructionsByRoot(parent_, history_->Settings().project_root);
}

void ProjectController::OpenSourcesFolder()
{
    if (RequireProject(true))
        VtOpenProjectSourcesFolderByRoot(parent_, history_->Settings().project_root);
}

void ProjectController::OpenWorkflowsFolder()
{
    if (RequireProject(true))
        VtOpenProjectWorkflowsFolderByRoot(parent_, history_->Settings().project_root);
}

// Needs no attached project. The root is ensured first so that there is a folder to open even
// before a project has been created.
void ProjectController::OpenProjectsRootFolder()
{
    ProjectManager::EnsureProjectsRoot();
    VtLaunchPathInOS(parent_, ProjectManager::GetProjectsDir(), "Vantorell Projects folder");
}
