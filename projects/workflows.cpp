// Workflows and Skills on disk: one folder each with its contract file (WORKFLOW.md or
// SKILL.md) and optional Python helpers, created from templates and listed two levels deep.
#include <unistd.h>

#include <algorithm>

#include "app/base/path_safety.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "projects/workflow_templates.h"
#include "app/base/path_text.h"
#include "app/base/ascii_trim.h"

using namespace project_store;

namespace {

// Creates workflow and Skill folders and lists what they hold. The ProjectManager methods and the
// script index functions work out the root, prepare it (a layout migration for project workflows,
// EnsureSkillsRoot for Skills) and hand it to code shared by both kinds, told apart by the
// contract name WORKFLOW.md or SKILL.md. That preparation has to come before any listing or
// creation. Creation ends in CreateWorkflowInternal; contract listings go through
// ListWorkflowsWatched, which falls back to ListWorkflowsInDir when it has no watch.
constexpr int kMaxNumberedWorkflow = 9999;
// Limits the stem before a number is added, so a numbered Skill folder can be longer: 64
// characters and "-2" make 66.
constexpr std::size_t kMaxSkillStem = 64;
// The first try is the bare stem and numbering starts at 2: "report", "report-2" for a Skill,
// "Report (2)" for a workflow. The dash form keeps Skill names within lowercase letters, digits
// and dashes.
std::string NumberedName(const std::string& stem, int n, bool is_skill)
{
    if (n < 2)
        return stem;
    return is_skill ? stem + "-" + std::to_string(n) : stem + " (" + std::to_string(n) + ")";
}

// Sorting comes before the cut, so a limit keeps the first names in order and not the first ones
// read from disk. A limit of 0 means no limit. Names compare by character code, so "Zeta" comes
// before "alpha".
template <typename Info>
void SortAndLimit(std::vector<Info>& list, std::size_t limit)
{
    std::stable_sort(list.begin(), list.end(), [](const Info& a, const Info& b) { return a.name < b.name; });
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
}

// Migrates only when ClaimLayoutMigration grants it. Listings see only subfolders with a contract
// in them, so callers run this before they read or add anything.
void ClaimWorkflowsFolder(const std::string& workflows)
{
    if (ClaimLayoutMigration(workflows))
        MigrateFlatWorkflowsToFolders(workflows, "WORKFLOW.md");
}

bool CreateProjectWorkflowInternal(const std::string& root, const std::string& name, bool with_script,
                                   ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo* script,
                                   std::string& error)
{
    info = ProjectWorkflowInfo {};
    if (script != nullptr)
        *script = ProjectWorkflowScriptInfo {};
    error.clear();
    // Checked here because the shared code gets only the Workflows path and could not tell that
    // the project folder itself is missing.
    if (!IsFolder(root)) {
        error = "The active project folder does not exist.";
        return false;
    }
    const std::string workflows = ProjectManager::ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return CreateWorkflowInternal(workflows, false, name, with_script, info, script, error);
}

}  // namespace

namespace project_store {

// Keeps a-z and 0-9, lowers A-Z and turns each run of other bytes into one dash, with none at the
// start: "My Report_v2!" becomes "my-report-v2". The bytes of non-ASCII letters count as
// separators too.
std::string KebabCaseAsciiStem(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-')
        out.pop_back();
    // The cut can land just behind a dash, so the end is trimmed again: 63 letters, a dash and
    // more text are cut to 64 characters and then to 63.
    if (out.size() > kMaxSkillStem) {
        out.resize(kMaxSkillStem);
        while (!out.empty() && out.back() == '-')
            out.pop_back();
    }
    // Text without a single ASCII letter or digit leaves nothing, and an empty folder name must
    // not reach the caller.
    return out.empty() ? "skill" : out;
}

// Only looks and reserves nothing, so the name may be taken before the caller uses it;
// CreateWorkflowInternal claims its folder by creating it instead. Returns an empty string when
// all 9999 names are taken.
std::string UniqueWorkflowStem(const std::string& root, const std::string& stem, bool is_skill)
{
    for (int n = 1; n <= kMaxNumberedWorkflow; ++n) {
        std::string candidate = NumberedName(stem, n, is_skill);
        if (!FileOrDirExists(vt_path::Join(root, candidate)))
            return candidate;
    }
    return {};
}

// Accepts both slash kinds and ignores trailing ones: "/a/b//" gives "b". An empty path or one of
// slashes alone gives an empty string.
std::string LeafFolderName(const std::string& path)
{
    const std::size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos)
        return {};
    const std::string trimmed = path.substr(0, end + 1);
    const std::size_t sep = trimmed.find_last_of("/\\");
    return sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
}

// Leaves `info` untouched when the contract cannot be looked up. The look-up is relative to the
// opened `top`; `root` serves only to build the path reported.
bool WorkflowInFolder(const OpenFolder& top, const std::string& root, const std::string& folder,
                      const std::string& contract, ProjectWorkflowInfo& info)
{
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!top.StatNoFollow(folder + "/" + contract, size, &mtime))
        return false;
    // The name is a label made from the folder, not a file on disk; the path leads to the real
    // contract. Since names sort with this suffix, "report-2.workflow.md" comes before
    // "report.workflow.md", as a dash sorts before a dot.
    info = {folder + ".workflow.md", vt_path::Join(vt_path::Join(root, folder), contract), size, mtime};
    return true;
}

// A root that cannot be read gives an empty list, the same as one without workflows.
std::vector<ProjectWorkflowInfo> ListWorkflowsInDir(const std::string& root, const std::string& contract,
                                                    std::size_t limit)
{
    std::vector<ProjectWorkflowInfo> list;
    const OpenFolder folder(root);
    std::vector<DirEntry> entries;
    if (!folder.Read(entries))
        return list;
    for (const DirEntry& e : entries) {
        ProjectWorkflowInfo info;
        if (e.kind == DirEntry::kFolder && WorkflowInFolder(folder, root, e.name, contract, info))
            list.push_back(std::move(info));
    }
    SortAndLimit(list, limit);
    return list;
}

// `info` is filled only at the very end, so it stays blank on every failure. A Skill named "Weekly
// Report" whose folder "weekly-report" exists gets "weekly-report-2" with SKILL.md inside, while
// the headings keep "Weekly Report".
bool CreateWorkflowInternal(const std::string& root, bool is_skill, const std::string& name, bool with_script,
                            ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo* script, std::string& error)
{
    info = ProjectWorkflowInfo {};
    if (script != nullptr)
        *script = ProjectWorkflowScriptInfo {};
    error.clear();
    const std::string display = TrimCSpace(name);
    if (display.empty()) {
        error = is_skill ? "Skill name cannot be blank." : "Workflow name cannot be blank.";
        return false;
    }
    if (root.empty()) {
        error = is_skill ? "Could not resolve the Vantorell Skills folder." : "The active project folder does not exist.";
        return false;
    }
    if (!EnsureFolder(root)) {
        error = is_skill ? "Could not create the Vantorell Skills folder." : "Could not create the project Workflows folder.";
        return false;
    }
    std::string stem = path_safety::SanitizeFilename(display, "workflow");
    // Drops what looks like an extension, from the last dot on: "notes.md" becomes "notes", and
    // "v1.2" becomes "v1". A dot in first place stays, or nothing would be left of the name.
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0)
        stem.erase(dot);
    if (stem.empty())
        stem = "workflow";
    // Has to follow the cut above: the dot would otherwise turn into a dash and "notes.md" into
    // "notes-md".
    if (is_skill)
        stem = KebabCaseAsciiStem(stem);

    // The folder is created exclusively, so a name that is taken (even one that appears between
    // a check and the creation) is never written into; the next numbered name is tried instead.
    std::string folder_name;
    std::string folder;
    for (int n = 1; n <= kMaxNumberedWorkflow && folder_name.empty(); ++n) {
        const std::string candidate = NumberedName(stem, n, is_skill);
        const std::string path = vt_path::Join(root, candidate);
        // Only EEXIST moves on to the next number; another error, such as missing permission,
        // would most likely meet the next name as well, so the loop stops.
        const int made = MakeFolderExclusive(path);
        if (made == 0) {
            folder_name = candidate;
            folder = path;
        } else if (made != EEXIST) {
            break;
        }
    }
    if (folder_name.empty()) {
        error = is_skill ? "Could not create the Skill folder." : "Could not create the workflow folder.";
        return false;
    }

    const std::string contract = vt_path::Join(folder, is_skill ? "SKILL.md" : "WORKFLOW.md");
    // Named after the folder finally created, number included, so "Report (2)" holds "Report
    // (2).py". The empty name makes the template leave out its script parts.
    const std::string script_name = with_script ? folder_name + ".py" : std::string();
    const std::string text = is_skill ? SkillContractTemplate(folder_name, display)
                                      : WorkflowContractTemplate(display, script_name);
    if (!WriteUtf8File(contract, text)) {
        // The empty folder goes again: without its contract it is listed nowhere, yet it would
        // push the next try of this name to a numbered one.
        ::rmdir(folder.c_str());
        error = is_skill ? "Could not write Skill file." : "Could not write workflow file.";
        return false;
    }
    if (with_script) {
        const std::string script_path = vt_path::Join(folder, script_name);
        // The folder and its contract stay on disk here although the call returns false, so
        // another try with the same name gets a numbered folder.
        if (!WriteUtf8File(script_path, WorkflowHelperScriptTemplate())) {
            error = "Workflow file was created, but the Python script could not be written.";
            return false;
        }
        if (script != nullptr)
            *script = {script_name, script_path, FileSizeBytes(script_path)};
    }
    // The modification time is not set here, unlike in the listings.
    info = {folder_name + ".workflow.md", contract, FileSizeBytes(contract)};
    return true;
}

}  // namespace project_store

bool ProjectManager::CreateProjectWorkflow(const std::string& root, const std::string& name,
                                           ProjectWorkflowInfo& info, std::string& error)
{
    return CreateProjectWorkflowInternal(root, name, false, info, nullptr, error);
}

bool ProjectManager::CreateProjectWorkflowWithScript(const std::string& root, const std::string& name,
                                                     ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo& script,
                                                     std::string& error)
{
    return CreateProjectWorkflowInternal(root, name, true, info, &script, error);
}

bool ProjectManager::CreateSkill(const std::string& name, ProjectWorkflowInfo& info, std::string& error)
{
    info = ProjectWorkflowInfo {};
    error.clear();
    if (!EnsureSkillsRoot()) {
        error = "Could not create the Vantorell Skills folder.";
        return false;
    }
    return CreateWorkflowInternal(GetSkillsDir(), true, name, false, info, nullptr, error);
}

std::vector<ProjectWorkflowInfo> ProjectManager::ListProjectWorkflows(const std::string& root, std::size_t limit)
{
    if (root.empty())
        return {};
    const std::string workflows = ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return ListWorkflowsWatched(workflows, "WORKFLOW.md", limit);
}

std::vector<ProjectWorkflowScriptInfo> ProjectManager::ListProjectWorkflowScripts(const std::string& root,
                                                                                  std::size_t limit)
{
    if (root.empty())
        return {};
    const std::string workflows = ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return ListWorkflowScriptsInDir(workflows, "WORKFLOW.md", limit);
}

// Passes no limit and leaves each size at 0, which spares one file look-up per script.
std::vector<ProjectWorkflowScriptInfo> project_store::ProjectWorkflowScriptsWithoutSizes(const std::string& root)
{
    if (root.empty())
        return {};
    const std::string workflows = ProjectManager::ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return ListWorkflowScriptsInDir(workflows, "WORKFLOW.md", 0, false);
}

// An empty root gives an empty index rather than a null pointer, so callers need no extra check
// for that case.
std::shared_ptr<const ScriptIndex> project_store::ProjectWorkflowScriptIndex(const std::string& root)
{
    if (root.empty())
        return std::make_shared<const ScriptIndex>();
    const std::string workflows = ProjectManager::ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return WorkflowScriptIndex(workflows, "WORKFLOW.md");
}

std::shared_ptr<const ScriptIndex> project_store::SkillScriptIndex()
{
    ProjectManager::EnsureSkillsRoot();
    return WorkflowScriptIndex(ProjectManager::GetSkillsDir(), "SKILL.md");
}

// The folder check is handed over as a callback instead of being run here first, as
// SkillScriptIndex does.
void ProjectManager::WarmSkillScriptIndex()
{
    WarmWorkflowScriptIndex(GetSkillsDir(), "SKILL.md", [] { EnsureSkillsRoot(); });
}

// The result of EnsureSkillsRoot is not needed: a folder that cannot be read simply gives an empty
// list.
std::vector<ProjectWorkflowInfo> ProjectManager::ListSkills(std::size_t limit)
{
    EnsureSkillsRoot();
    return ListWorkflowsWatched(GetSkillsDir(), "SKILL.md", limit);
}

std::vector<ProjectWorkflowScriptInfo> ProjectManager::ListSkillScripts(std::size_t limit)
{
    EnsureSkillsRoot();
    return ListWorkflowScriptsInDir(GetSkillsDir(), "SKILL.md", limit);
}
