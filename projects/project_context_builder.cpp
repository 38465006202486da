// The system-prompt block of Skills, notes index and attached project, its caches and the
// strip's counts.
#include "projects/project_context_builder.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <sstream>

#include "app/base/byte_format.h"
#include "app/base/fnv_hash.h"
#include "conversation/chat_history.h"
#include "projects/project_store_internal.h"
#include "projects/skill_frontmatter.h"

namespace {

constexpr int64_t kSignatureLifeNs = 2'000'000'000;
constexpr size_t kListedEntries = 30;
constexpr size_t kContractBytes = 8000;

bool HasProject(const ChatHistory* history)
{
    return history && history->InProject();
}

void Mix(uint64_t& h, uint64_t v)
{
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
}

uint64_t MixEntry(uint64_t h, const std::string& name, const std::string& path, uint64_t size, int64_t mtime)
{
    Mix(h, vt::Fnv1a64(name));
    Mix(h, vt::Fnv1a64(path));
    Mix(h, size);
    Mix(h, static_cast<uint64_t>(mtime));
    return h;
}

constexpr uint64_t kFingerprintStart = 0x14650fb0739d0383ULL;

// The count of the whole list, then the first 30 entries, the ones the block shows. Workflows
// and Skills come with the time their lister read with the size; sources and scripts are listed
// without either, so the shown ones are looked at here, once for both (the size goes into the
// list for the block).
template <typename Item>
uint64_t FingerprintItems(std::vector<Item>& items)
{
    uint64_t h = kFingerprintStart;
    Mix(h, items.size());
    const size_t n = std::min(items.size(), kListedEntries);
    for (size_t i = 0; i < n; ++i) {
        Item& item = items[i];
        int64_t mtime = 0;
        if constexpr (requires { item.mtime_ns; }) {
            mtime = item.mtime_ns;
        } else {
            struct stat st {};
            if (::lstat(item.path.c_str(), &st) == 0) {
                if (S_ISREG(st.st_mode))
                    item.size_bytes = static_cast<uint64_t>(st.st_size);
                mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            }
        }
        h = MixEntry(h, item.name, item.path, item.size_bytes, mtime);
    }
    return h;
}

// Every notes file counts by its name: the index names each one, or counts it per subfolder. A
// file's size and time count only where its text can reach the index, so when even the names
// overflow the full listing, only the files in the folder root are examined.
uint64_t FingerprintNotes(std::vector<NoteFileInfo>& notes)
{
    uint64_t h = kFingerprintStart;
    Mix(h, vt::Fnv1a64(GetNotesRootDir()));
    Mix(h, notes.size());
    const bool summarized = NotesIndexSummarizedByNames(notes);
    for (NoteFileInfo& note : notes) {
        Mix(h, vt::Fnv1a64(note.relative_name));
        if (summarized && IsNestedNote(note))
            continue;
        struct stat st {};
        if (::stat(note.full_path.c_str(), &st) == 0) {
            note.size_bytes = static_cast<uint64_t>(st.st_size);
            note.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        Mix(h, note.size_bytes);
        Mix(h, static_cast<uint64_t>(note.mtime_ns));
    }
    return h;
}

int64_t MonotonicRawNs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

template <typename Item>
void AppendEntries(std::ostream& out, const std::vector<Item>& items)
{
    const size_t n = std::min(items.size(), kListedEntries);
    for (size_t i = 0; i < n; ++i) {
        out << "    - " << items[i].name << " (" << VtHumanBytes(items[i].size_bytes) << ")\n";
        out << "      " << items[i].path << "\n";
    }
}

const char* const kProjectRules[] = {
    "  This is a long-lived project folder attached to the current chat. Chat workspace files remain separate from "
    "project files.",
    "  PROJECT.md is loaded into this system prompt on every request while the project is attached. Treat it as the "
    "project contract for project-related work.",
    "  Project-relative paths are supported by tools for the standard project lanes: Inputs/, Outputs/, Workflows/, "
    "Sources/, Templates/, PROJECT.md, and project.json resolve under the active project root. Use those short "
    "project-relative paths for durable project files instead of writing them to the chat workspace.",
    "  The active project root is an allowed write root for write/mkdir/edit/delete. Other arbitrary relative paths "
    "still resolve against the chat workspace, so prefer the standard project lane prefixes above for project files.",
    "  Follow PROJECT.md for project-related requests. For unrelated general questions or casual chat, answer normally "
    "and do not force the request into this project.",
    "  Do not invent project sources, templates, workflows, or policies that are not provided. Do not modify "
    "PROJECT.md or other project files unless the user explicitly asks.",
    "  Project-aware file use: when the user asks to inspect, summarize, open, extract, report on, or fill a file that "
    "appears in Project Sources, use the listed project source path or the source filename with the appropriate "
    "read/open/helper tool. Source files are read-only reference inputs; built-in helper artifacts still save to the "
    "chat folder unless a project workflow or the user explicitly asks for a project output path.",
    "  Project workflows: workflow files are reusable Markdown instruction plans in Workflows/. When the user asks to "
    "run or use a workflow, read the relevant workflow file first, then follow its steps using normal tools and "
    "approval rules. A workflow file is not automatic code execution by itself.",
    "  Project workflow Python scripts: optional .py helper scripts may live in Workflows/. Do not run a project "
    "workflow script unless the workflow file or user request calls for it. python_run_script can run an active "
    "project's workflow script by filename or in-lane path; if the script needs runtime inputs, put the script "
    "filename/path on the first args line and each optional command-line argument on its own later line. "
    "read/open/ls/write/edit/delete/mkdir can use Workflows/... project-relative paths; scripts run from the "
    "conversation workspace and can infer the project root from their own file path.",
    "  Notes about this project live in the user's Notes folder (see User notes), in projects/<project name>.md -- "
    "not in the project folder.",
};

const char* const kSkillRules[] = {
    "  Skill execution grounding rule: when the user asks to use, run, invoke, or continue a named Skill, the first "
    "tool call for that Skill request MUST read the listed SKILL.md contract path, even if that Skill was just drafted "
    "or used earlier in this same chat. Do not run a Skill helper, shell command, or one-off replacement before "
    "reading the saved Skill contract.",
    "  After the saved SKILL.md is read, treat that contract and the saved files in the Skill folder as the source of "
    "truth. Do not substitute temporary workspace scripts, design-time test scripts, or remembered helper names from "
    "an earlier Skill-design conversation unless the saved SKILL.md explicitly directs that exact file.",
    "  Use a Skill by reading its SKILL.md contract first, then following its steps using normal tools and approval "
    "rules. python_run_script can run a Skill's .py helper (same folder or its scripts subfolder) by filename or "
    "in-lane path. If the helper needs runtime inputs, put the helper filename/path on the first args line and each "
    "optional command-line argument on its own later line; never call python_run_script with only data arguments and "
    "no .py script filename/path. Skill helper scripts are files, not tool names: never call the .py filename or "
    "Skill name directly as a tool. If an active project has a project workflow with the same name, the project "
    "workflow takes precedence.",
    "  A helper created during Skill setup is a complete runnable implementation, not a scaffold: run it as the "
    "contract says once the inputs are known. Do not edit or overwrite it before first use; repair it only after a "
    "concrete failure or when the user asks to revise the Skill, and do not replace it with a one-off workspace "
    "script.",
    "  Skills (read the listed SKILL.md contract path before using one):",
};

}  // namespace

int64_t VtPathMTimeTicks(const std::string& path)
{
    if (path.empty())
        return 0;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string VtSkillDisplayNameFromContractPath(const ProjectWorkflowInfo& skill)
{
    std::string path = skill.path;
    for (char& c : path) {
        if (c == '\\')
            c = '/';
    }
    const size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0)
        return skill.name;
    const size_t before = path.rfind('/', last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    std::string folder = path.substr(start, last - start);
    return folder.empty() ? skill.name : folder;
}

ProjectContextBuilder::ProjectContextBuilder(const ChatHistory& history, Clock clock)
    : history_(&history), clock_(std::move(clock))
{
}

int64_t ProjectContextBuilder::Now() const
{
    return clock_ ? clock_() : MonotonicRawNs();
}

std::string ProjectContextBuilder::BuildActiveProjectContextBlock()
{
    const CacheSignature signature = BuildCacheSignature();
    if (!blockValid_ || !(blockSignature_ == signature)) {
        block_ = BuildActiveProjectContextBlockFresh(inventory_);
        blockSignature_ = signature;
        blockValid_ = true;
    }
    return block_;
}

void ProjectContextBuilder::Invalidate()
{
    blockValid_ = false;
    signatureValid_ = false;
    countsValid_ = false;
}

ProjectContextBuilder::CacheSignature ProjectContextBuilder::BuildCacheSignature()
{
    const int64_t now = Now();
    if (signatureValid_ && now - signatureTime_ < kSignatureLifeNs)
        return signature_;

    CacheSignature sig;
    Inventory inv;
    const ChatHistory* history = history_;
    sig.has_project = HasProject(history);

    sig.skills_dir_mtime = VtPathMTimeTicks(ProjectManager::GetSkillsDir());
    inv.skills = ProjectManager::ListSkills(0);
    sig.skills_fingerprint = FingerprintItems(inv.skills);

    sig.notes_dir_mtime = VtPathMTimeTicks(GetNotesRootDir());
    inv.notes = ListNoteNames();
    sig.notes_fingerprint = FingerprintNotes(inv.notes);
    sig.legacy_notes_mtime = VtPathMTimeTicks(GetLegacyNotesPath());

    if (sig.has_project) {
        const std::string& root = history->Settings().project_root;
        sig.project_root = root;
        sig.project_name = history->Settings().project_name;
        sig.project_json_mtime = VtPathMTimeTicks(ProjectManager::ProjectJsonPath(root));
        sig.project_md_mtime = VtPathMTimeTicks(ProjectManager::ProjectInstructionsPath(root));
        sig.sources_dir_mtime = VtPathMTimeTicks(ProjectManager::ProjectSourcesPath(root));
        inv.project_root = root;
        inv.sources = project_store::ListSources(root, 0, false);
        inv.workflows = ProjectManager::ListProjectWorkflows(root, 0);
        inv.scripts = project_store::ProjectWorkflowScriptsWithoutSizes(root);
        sig.sources_fingerprint = FingerprintItems(inv.sources);
        sig.workflows_dir_mtime = VtPathMTimeTicks(ProjectManager::ProjectWorkflowsPath(root));
        sig.workflows_fingerprint = FingerprintItems(inv.workflows);
        sig.scripts_fingerprint = FingerprintItems(inv.scripts);
    }

    inventory_ = std::move(inv);
    signature_ = std::move(sig);
    signatureTime_ = now;
    signatureValid_ = true;
    return signature_;
}

ProjectStripCounts ProjectContextBuilder::GetProjectStripCounts(const std::string& root)
{
    const int64_t now = Now();
    if (countsValid_ && countsRoot_ == root && now - countsTime_ < kSignatureLifeNs)
        return counts_;
    ProjectStripCounts counts;
    if (signatureValid_ && !root.empty() && root == inventory_.project_root && now - signatureTime_ < kSignatureLifeNs) {
        counts.source_count = static_cast<int32_t>(inventory_.sources.size());
        counts.workflow_count = static_cast<int32_t>(inventory_.workflows.size());
        counts.script_count = static_cast<int32_t>(inventory_.scripts.size());
    } else {
        counts.source_count = static_cast<int32_t>(ProjectManager::ListProjectSources(root, 0).size());
        counts.workflow_count = static_cast<int32_t>(ProjectManager::ListProjectWorkflows(root, 0).size());
        counts.script_count = static_cast<int32_t>(ProjectManager::ListProjectWorkflowScripts(root, 0).size());
    }
    countsRoot_ = root;
    counts_ = counts;
    countsTime_ = now;
    countsValid_ = true;
    return counts;
}

void ProjectContextBuilder::AppendSkillsBlock(std::ostream& out)
{
    AppendSkillsBlockFrom(out, ProjectManager::ListSkills(0));
}

void ProjectContextBuilder::AppendSkillsBlockFrom(std::ostream& out, const std::vector<ProjectWorkflowInfo>& skills)
{
    if (skills.empty())
        return;
    out << "Vantorell Skills (cross-project; available even when no project is attached):\n";
    out << "  Folder: " << ProjectManager::GetSkillsDir() << "\n";
    for (const char* line : kSkillRules)
        out << line << "\n";
    const size_t n = std::min(skills.size(), kListedEntries);
    for (size_t i = 0; i < n; ++i) {
        const ProjectWorkflowInfo& skill = skills[i];
        out << "    - " << VtSkillDisplayNameFromContractPath(skill) << " contract ("
            << VtHumanBytes(skill.size_bytes) << ")\n";
        out << "      SKILL.md: " << skill.path << "\n";
        const std::string description = VtReadSkillFrontmatterDescription(skill.path, 500);
        if (!description.empty())
            out << "      Description: " << description << "\n";
    }
    if (skills.size() > kListedEntries)
        out << "    - (" << (skills.size() - kListedEntries)
            << " more Skills not listed -- ls the Skills folder to see them all)\n";
}

std::string ProjectContextBuilder::BuildActiveProjectContextBlockFresh(const Inventory& inventory)
{
    std::ostringstream out;
    AppendSkillsBlockFrom(out, inventory.skills);
    out << BuildNotesIndexBlock(inventory.notes);
    if (HasProject(history_))
        AppendProjectSection(out, inventory);
    return out.str();
}

void ProjectContextBuilder::AppendProjectSection(std::ostream& out, const Inventory& inventory)
{
    const ChatHistory& history = *history_;
    const std::string root = history.Settings().project_root;
    std::string contract;
    std::string note;
    const bool ok = ProjectManager::ReadProjectInstructions(root, contract, note, kContractBytes);

    out << "Active project:\n";
    out << "  Name: " << history.Settings().project_name << "\n";
    out << "  Root: " << root << "\n";
    out << "  PROJECT.md: " << ProjectManager::ProjectInstructionsPath(root) << "\n";
    out << "  Sources folder: " << ProjectManager::ProjectSourcesPath(root) << "\n";
    out << "  Project Workflows folder: " << ProjectManager::ProjectWorkflowsPath(root) << "\n";
    for (const char* line : kProjectRules)
        out << line << "\n";

    const bool reuse = inventory.project_root == root;
    const std::vector<ProjectSourceInfo> sources =
        reuse ? inventory.sources : ProjectManager::ListProjectSources(root, 0);
    const std::vector<ProjectWorkflowInfo> workflows =
        reuse ? inventory.workflows : ProjectManager::ListProjectWorkflows(root, 0);
    const std::vector<ProjectWorkflowScriptInfo> scripts =
        reuse ? inventory.scripts : ProjectManager::ListProjectWorkflowScripts(root, 0);

    if (sources.empty()) {
        out << "  Project sources: none attached yet.\n";
    } else {
        out << "  Project source files in Sources/ (names and paths only; use tools/helpers to inspect contents when "
               "needed):\n";
        AppendEntries(out, sources);
    }
    if (workflows.empty()) {
        out << "  Project workflows: none created yet.\n";
    } else {
        out << "  Project workflow files in Workflows/ (read the workflow file before running/using it):\n";
        AppendEntries(out, workflows);
    }
    if (scripts.empty()) {
        out << "  Project workflow Python scripts: none created yet.\n";
    } else {
        out << "  Project workflow Python scripts in Workflows/ (run only after reading the matching workflow and only "
               "when needed):\n";
        AppendEntries(out, scripts);
    }

    if (ok) {
        out << "\nProject contract loaded from PROJECT.md:\n--- PROJECT.md START ---\n" << contract;
        if (!contract.empty() && contract.back() != '\n')
            out << "\n";
        out << "--- PROJECT.md END ---\n";
        if (!note.empty())
            out << "Project contract note: " << note << "\n";
    } else {
        out << "PROJECT.md was not loaded";
        if (!note.empty())
            out << ": " << note;
        out << "\n";
    }
}
