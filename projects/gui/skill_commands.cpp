// The Skills commands of a main window, driving the Skill store's import, export and archive
// operations with the platform's dialogs (all through their hooks).
#include "projects/gui/skill_commands.h"

#include <filesystem>

#include <wx/msgdlg.h>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "app/base/gui/os_services.h"
#include "app/base/gui/themed_dialogs.h"
#include "projects/skill_authoring.h"
#include "projects/skill_draft_controller.h"
#include "projects/skill_frontmatter.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kImportCaption = "Import Skill";
constexpr const char* kReadyToUse = "You can now ask me to use this Skill whenever you are ready, or open it from the "
                                    "Skills menu to review it. I will not run it until you ask.";

// Paths and names cross into the store and std::filesystem as UTF-8; Wx is the way back.
std::string Utf8(const wxString& text)
{
    return text.utf8_string();
}

// The input must be valid UTF-8, since wxString::FromUTF8 gives an empty string for malformed
// bytes.
wxString Wx(const std::string& text)
{
    return wxString::FromUTF8(text);
}

void ErrorBox(const std::string& message, const char* caption, wxWindow* parent)
{
    VtShowMessageBox(Wx(message), caption, wxOK | wxICON_ERROR, parent);
}

// Removes an import's temporary root (if any) when the command ends, whatever the outcome.
class TempRoot {
public:
    // Takes the error_code form of remove_all so that a failed cleanup can't throw out of a
    // destructor.
    ~TempRoot()
    {
        // An empty path means that nothing was unpacked or staged, as when a Skill is imported
        // straight from its own folder.
        if (!path.empty()) {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    }
    // Filled in by the extract and staging calls, which take it as an output argument.
    std::string path;
};

// Invalidates before refreshing, so that a strip which reads the same cached project data is not
// redrawn from stale counts. Either callback may be unset.
void Changed(const SkillCommandContext& context)
{
    if (context.invalidateProjectContext)
        context.invalidateProjectContext();
    if (context.refreshProjectStrip)
        context.refreshProjectStrip();
}

void Say(const SkillCommandContext& context, const std::string& text)
{
    if (context.displaySystemMessage)
        context.displaySystemMessage(text);
}

// The Skill picker with one detail line per Skill; the index chosen, -1 when none.
int PickSkill(const SkillCommandContext& context, const std::vector<ProjectWorkflowInfo>& skills,
              const wxString& title, const wxString& prompt, const wxString& ok,
              std::vector<ProjectWorkflowInfo>* deletable)
{
    // Both arrays get one entry per Skill in list order, which is what lets the picker's row
    // number serve as an index into the caller's vector.
    wxArrayString names;
    wxArrayString details;
    for (const ProjectWorkflowInfo& s : skills) {
        names.Add(Wx(VtSkillFolderNameFromContractPath(s.path)));
        details.Add(Wx(VtReadSkillFrontmatterDescription(s.path, 220)));
    }
    VtThemedSingleChoiceDialog picker(context.window, context.theme, title, prompt, names, ok);
    picker.SetItemDetails(details);
    // A null `deletable` gives a picker without a delete handler, as the export command wants.
    if (deletable != nullptr) {
        // The lambda holds references to the context and the picker, which is sound because the
        // dialog is modal and both outlive it. Deletions go to the caller's vector, not to
        // `skills`.
        picker.SetDeleteHandler([&context, &picker, deletable](int index, const wxString& text) {
            return VtDeleteSkillFromPicker(context, &picker, *deletable, index, text);
        });
    }
    if (VtShowModalWithScrim(context.window, &picker, false) != wxID_OK)
        return -1;
    return picker.GetSelection();
}

}  // namespace

// Reduces each kind of pick to one `folder`: a .zip is unpacked, a lone SKILL.md may be staged,
// and otherwise the file's own folder is used. That folder is then probed, confirmed by the user
// and imported. Each failure or refusal returns early, before anything is reported or refreshed.
void VtRunSkillImport(const SkillCommandContext& context)
{
    if (context.isBusy && context.isBusy())
        return;
    VtFileDialogRequest request;
    request.parent = context.window;
    request.title = "Import a Skill: pick its SKILL.md, or a Skill .zip archive";
    request.wildcard = "Skill contract or archive (SKILL.md;*.zip)|SKILL.md;*.zip|Skill archives (*.zip)|*.zip|"
                       "All files (*.*)|*.*";
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    const std::string picked = Utf8(chosen.front());

    // Declared ahead of the early returns so that each of them cleans up, and kept alive until the
    // import is done, because `folder` may lie inside the temporary root.
    TempRoot temp;
    std::string folder;
    std::string error;
    const std::string lower = vt_ascii::Lower(picked);
    // The size test keeps `size() - 4` from wrapping round: "zip" has 3 characters and is skipped,
    // while "a.zip" has 5 and is compared from position 1. Matching the lowered copy accepts
    // "A.ZIP" too; the path as picked is what gets opened.
    if (lower.size() > 3 && lower.compare(lower.size() - 4, 4, ".zip") == 0) {
        if (!ProjectManager::ExtractSkillZipToTemp(picked, temp.path, folder, error)) {
            ErrorBox(error, kImportCaption, context.window);
            return;
        }
    } else {
        const fs::path path(picked);
        // The dialog's "All files" filter lets through any file, so the name is checked here,
        // ignoring case.
        if (vt_ascii::Lower(path.filename().string()) != "skill.md") {
            ErrorBox("Pick the Skill's SKILL.md contract file, or a Skill .zip archive.", kImportCaption,
                     context.window);
            return;
        }
        folder = path.parent_path().string();
        std::string foreign;
        // Foreign entries suggest that SKILL.md sits in a general folder such as a downloads
        // folder, where importing the parent would copy unrelated files. The user then chooses the
        // scope.
        if (ProjectManager::DescribeNonSkillEntries(folder, foreign)) {
            VtQuestionRequest question;
            question.message = Wx("This SKILL.md is in a folder that also holds things a Skill folder would not (" +
                                  foreign +
                                  ").\n\nImport just this SKILL.md as a new Skill? Nothing else from the folder will "
                                  "be copied.\n\nChoose Whole folder only if that folder really is the Skill.");
            question.caption = kImportCaption;
            question.yesLabel = "Just SKILL.md";
            question.noLabel = "Whole folder";
            question.cancelLabel = "Cancel";
            question.style = wxICON_QUESTION;
            question.parent = context.window;
            const int answer = VtAskQuestion(question);
            if (answer == wxID_CANCEL)
                return;
            // Staging runs only on Yes and takes `folder` as an output, so the probe and import
            // below work on the staged copy. On No the parent folder stands as it is.
            if (answer == wxID_YES &&
                !ProjectManager::StageSkillDocOnlyToTemp(picked, temp.path, folder, error)) {
                ErrorBox(error, kImportCaption, context.window);
                return;
            }
        }
    }

    // Probing comes before the question, which needs the name, size and file count it finds, and
    // it turns away an unsuitable folder before the user is asked to agree.
    ProjectManager::SkillImportProbe probe;
    if (!ProjectManager::ProbeSkillImportFolder(folder, probe, error)) {
        ErrorBox(error, kImportCaption, context.window);
        return;
    }
    std::string text = "Import this Skill into Vantorell?\n\nName: " + probe.proposed_name + "\nDescription: " +
                       (probe.description.empty() ? "(none in SKILL.md; a starter one will be added)"
                                                  : probe.description) +
                       "\nFiles: " + std::to_string(probe.file_count) + " (" +
                       VtHumanBytes(probe.total_bytes) + ")\n";
    // The rename is mentioned only if the two names differ; an empty `unique_name` adds no line.
    if (!probe.unique_name.empty() && probe.unique_name != probe.proposed_name)
        text += "\nA Skill named " + probe.proposed_name + " already exists, so this one will be imported as " +
                probe.unique_name + ".\n";
    text += "\nIt will be copied into your Vantorell Skills folder and offered to the model like any other Skill. "
            "Helper scripts still run under the normal approval rules.";
    // Any answer but Yes ends the command, and `temp` removes whatever was unpacked.
    if (VtShowMessageBox(Wx(text), kImportCaption, wxYES_NO | wxICON_QUESTION, context.window) != wxYES)
        return;

    ProjectWorkflowInfo info;
    if (!ProjectManager::ImportSkillFolder(folder, info, error)) {
        ErrorBox(error, kImportCaption, context.window);
        return;
    }
    Say(context, "Imported Skill:\n" + info.path + "\n\n" + kReadyToUse);
    Changed(context);
}

void VtRunSkillExport(const SkillCommandContext& context)
{
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        VtShowMessageBox("No Skills found yet. Use New Skill or Import a Skill first.", "Skills",
                         wxOK | wxICON_INFORMATION, context.window);
        return;
    }
    const int index = PickSkill(context, skills, "Export Skill", "Select a Skill to export as a .zip:", "Export",
                                nullptr);
    // A cancelled picker gives -1, which is tested before the cast to an unsigned type.
    if (index < 0 || static_cast<std::size_t>(index) >= skills.size())
        return;
    const ProjectWorkflowInfo& skill = skills[static_cast<std::size_t>(index)];
    const std::string name = VtSkillFolderNameFromContractPath(skill.path);
    VtFileDialogRequest request;
    request.parent = context.window;
    request.title = "Export Skill as .zip";
    // A Skill in the folder "report" is offered as "report-skill.zip".
    request.defaultName = Wx(name + "-skill.zip");
    request.wildcard = "Skill archives (*.zip)|*.zip";
    request.save = true;
    const std::vector<wxString> chosen = VtShowFileDialog(request);
    if (chosen.empty())
        return;
    const std::string destination = Utf8(chosen.front());
    std::string error;
    if (!ProjectManager::ExportSkillToZip(skill.path, destination, error)) {
        ErrorBox(error, "Export Skill", context.window);
        return;
    }
    Say(context, "Exported Skill " + name + " to:\n" + destination +
                     "\n\nAnyone running Vantorell can import it with Skills > Import a Skill, and the layout "
                     "follows the Agent Skills standard.");
}

// The picker can delete Skills while it is open, so the list may be shorter when it closes than
// when it was shown.
void VtRunSkillOpen(const SkillCommandContext& context)
{
    std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    if (skills.empty()) {
        VtShowMessageBox("No Skills found yet. Use New Skill first.", "Skills", wxOK | wxICON_INFORMATION,
                         context.window);
        return;
    }
    // The picker is filled from this copy while the delete handler erases from `skills`, so the
    // two arguments don't alias.
    const std::vector<ProjectWorkflowInfo> listed = skills;
    const int index = PickSkill(context, listed, "Open Skill", "Select a Skill to open:", "Open", &skills);
    // The row is looked up in the shortened list, not in `listed`: with A, B and C, deleting B
    // leaves C at index 1. If all were deleted, the size test fails for any index.
    if (index < 0 || static_cast<std::size_t>(index) >= skills.size())
        return;
    VtLaunchPathInOS(context.window, skills[static_cast<std::size_t>(index)].path,
                     "Could not open the selected Skill.", "Skills");
}

void VtRunSkillOpenFolder(const SkillCommandContext& context)
{
    // Runs before the launch so that there is a folder to open even when no Skill has been made
    // yet.
    ProjectManager::EnsureSkillsRoot();
    VtLaunchPathInOS(context.window, ProjectManager::GetSkillsDir(), "Could not open the Vantorell Skills folder.",
                     "Projects");
}

void VtRunSkillNew(const SkillCommandContext& context)
{
    if (context.isBusy && context.isBusy())
        return;
    VtThemedTextEntryDialog dialog(context.window, context.theme, "New Skill", "Skill name:", "Create");
    if (VtShowModalWithScrim(context.window, &dialog, false) != wxID_OK)
        return;
    const std::string name = Utf8(dialog.GetValue());
    ProjectWorkflowInfo info;
    std::string error;
    // The typed name is passed on unchecked, so CreateSkill decides what is acceptable; the
    // general message covers a failure that gives no reason.
    if (!ProjectManager::CreateSkill(name, info, error)) {
        ErrorBox(error.empty() ? "Could not create Skill." : error, "Skills", context.window);
        return;
    }
    // Starts before the message below, which invites the user to go on with the design in the
    // chat.
    if (context.designSession != nullptr)
        context.designSession->StartDesignSession(name, info.path);
    // The escapes are the UTF-8 bytes of a curly apostrophe. A hex escape takes in every hex digit
    // after it, so a letter from a to f straight after \x99 would need a split literal.
    Say(context, "Created Skill:\n" + info.path +
                     "\n\nLet\xE2\x80\x99s design this Skill together first. Tell me what you want it to do, and I can "
                     "ask questions, check notes when useful, and help choose the right implementation path. If "
                     "reusable Python code turns out to be the right fit, the draft builder will create the helper "
                     "script automatically. When the design sounds right, say `draft this Skill` and "
                     "I\xE2\x80\x99ll write the Skill files.");
    Changed(context);
}

// Works from checks to deletion to bookkeeping: the list, design session and caches change only
// once the folder is gone, and true is returned only then.
bool VtDeleteSkillFromPicker(const SkillCommandContext& context, wxWindow* picker,
                             std::vector<ProjectWorkflowInfo>& skills, int index, const wxString& text)
{
    if (index < 0 || static_cast<std::size_t>(index) >= skills.size())
        return false;
    // Shows the reason over the picker and yields false, so that each failed check can return it
    // directly.
    const auto refuse = [picker](const std::string& message) {
        ErrorBox(message, "Delete Skill", picker);
        return false;
    };
    const std::string contract = skills[static_cast<std::size_t>(index)].path;
    const fs::path contract_path(contract);
    const fs::path folder = contract_path.parent_path();
    // A bare "SKILL.md" has an empty parent path, which must not reach the deletion.
    if (contract_path.filename() != "SKILL.md" || folder.empty())
        return refuse("This Skill has an unexpected path and was not deleted.");
    std::error_code ec;
    // An error while looking also gives false, so an unreadable path is refused like a missing
    // one.
    if (!fs::is_regular_file(contract_path, ec))
        return refuse("Could not find the selected Skill contract on disk.");
    // Both paths are resolved before they are compared, because lexically_relative looks only at
    // the text and would miss a link leading out of the Skills folder.
    const fs::path skills_dir = fs::weakly_canonical(ProjectManager::GetSkillsDir(), ec);
    if (ec)
        return refuse("Could not verify the Vantorell Skills folder.");
    const fs::path canonical = fs::weakly_canonical(folder, ec);
    if (ec)
        return refuse("Could not verify the selected Skill folder.");
    // With the Skills folder at /s, /s/a gives "a" and passes, /s itself gives "." and /t/a gives
    // "../t/a", which are both refused.
    const fs::path relative = canonical.lexically_relative(skills_dir);
    bool outside = relative.empty() || relative == "." || relative.has_root_path();
    // Compares whole components, so a folder named "..a" is not mistaken for a step up.
    for (const fs::path& part : relative)
        outside = outside || part == "..";
    if (outside)
        return refuse("Refusing to delete a path outside the Vantorell Skills folder.");

    const wxString question = "Delete Skill \"" + text + "\"?\n\nThis deletes the entire Skill folder and cannot be "
                                                          "undone.\n\n" +
                              Wx(contract);
    // No is the default button, so pressing Enter by habit does not delete.
    if (VtShowMessageBox(question, "Delete Skill", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, picker) != wxYES)
        return false;
    // Removes the resolved path, the same one that passed the containment check.
    const std::uintmax_t removed = fs::remove_all(canonical, ec);
    // A count of 0 means the folder had already gone, which sets no error code, so the message
    // then carries no system reason.
    if (ec || removed == 0 || removed == static_cast<std::uintmax_t>(-1)) {
        std::string message = "Could not delete the selected Skill folder.";
        if (ec)
            message += "\n\n" + ec.message();
        return refuse(message);
    }
    // A session still tied to this contract would go on designing a Skill whose files no longer
    // exist.
    if (context.designSession != nullptr && context.designSession->IsDesignSessionForSkillPath(contract))
        context.designSession->ClearDesignSession();
    // Keeps the caller's vector in step with the disk; `index` was checked on entry and nothing
    // has changed the vector since.
    skills.erase(skills.begin() + index);
    Changed(context);
    Say(context, "Deleted Skill: " + Utf8(text) + "\n" + canonical.string());
    return true;
}
