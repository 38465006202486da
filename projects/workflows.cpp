// Workflows and Skills on disk: one folder each with its contract file (WORKFLOW.md or
// SKILL.md) and optional Python helpers, created from templates and listed two levels deep.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "projects/workflow_templates.h"
#include "app/base/path_text.h"
#include "app/base/ascii_trim.h"

using namespace project_store;

namespace {

constexpr int kMaxNumberedWorkflow = 9999;
constexpr std::size_t kMaxSkillStem = 64;
// Folders whose listings are not kept yet are read by up to kFolderHelpers threads beside the
// caller, in chunks of kFoldersPerChunk folders: a folder not listed before is read whole, a few
// microseconds, and a thousand Skill folders with their scripts/ take two thousand reads.
constexpr std::size_t kFoldersPerChunk = 50;
constexpr std::size_t kFolderHelpers = 3;

std::size_t ChunksOf(std::size_t count)
{
    return (count + kFoldersPerChunk - 1) / kFoldersPerChunk;
}

// Runs `work(begin, end, chunk)` over the items [0, count) in ChunksOf(count) chunks numbered from
// 0, shared with helpers when `spread`.
void InChunks(std::size_t count, bool spread, const std::function<void(std::size_t, std::size_t, std::size_t)>& work)
{
    ShareOut(ChunksOf(count), spread ? kFolderHelpers : 0, [&](std::size_t chunk) {
        work(chunk * kFoldersPerChunk, std::min(count, (chunk + 1) * kFoldersPerChunk), chunk);
    });
}

// True when the listing of the first folder of `entries` below `top` is kept: folders listed
// together are kept together, so the first one tells.
bool FolderListingsKept(const OpenFolder& top, const std::vector<DirEntry>& entries)
{
    const auto first =
        std::find_if(entries.begin(), entries.end(), [](const DirEntry& e) { return e.kind == DirEntry::kFolder; });
    return first != entries.end() && HasKeptListing(top, first->name);
}

std::string NumberedName(const std::string& stem, int n, bool is_skill)
{
    if (n < 2)
        return stem;
    return is_skill ? stem + "-" + std::to_string(n) : stem + " (" + std::to_string(n) + ")";
}

template <typename Info>
void SortAndLimit(std::vector<Info>& list, std::size_t limit)
{
    std::stable_sort(list.begin(), list.end(), [](const Info& a, const Info& b) { return a.name < b.name; });
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
}

// Appends the .py files of `entries`, the listing of `relative` below `top` (at `path`).
void AddScripts(const OpenFolder& top, const std::string& relative, const std::vector<DirEntry>& entries,
                const std::string& path, bool with_sizes, std::vector<ProjectWorkflowScriptInfo>& out)
{
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFile || !HasLowerSuffix(e.name, ".py"))
            continue;
        std::uint64_t size = 0;
        if (with_sizes)
            top.StatNoFollow(relative.empty() ? e.name : relative + "/" + e.name, size);
        out.push_back({e.name, vt_path::Join(path, e.name), size});
    }
}

bool Holds(const std::vector<DirEntry>& entries, const std::string& name, DirEntry::Kind kind)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const DirEntry& d) { return d.kind == kind && d.name == name; });
}

// Only a folder with its contract file (a file or a folder of that name, not a link) counts.
bool HoldsContract(const std::vector<DirEntry>& entries, const std::string& contract)
{
    return Holds(entries, contract, DirEntry::kFile) || Holds(entries, contract, DirEntry::kFolder);
}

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
    if (out.size() > kMaxSkillStem) {
        out.resize(kMaxSkillStem);
        while (!out.empty() && out.back() == '-')
            out.pop_back();
    }
    return out.empty() ? "skill" : out;
}

std::string UniqueWorkflowStem(const std::string& root, const std::string& stem, bool is_skill)
{
    for (int n = 1; n <= kMaxNumberedWorkflow; ++n) {
        std::string candidate = NumberedName(stem, n, is_skill);
        if (!FileOrDirExists(vt_path::Join(root, candidate)))
            return candidate;
    }
    return {};
}

std::string LeafFolderName(const std::string& path)
{
    const std::size_t end = path.find_last_not_of("/\\");
    if (end == std::string::npos)
        return {};
    const std::string trimmed = path.substr(0, end + 1);
    const std::size_t sep = trimmed.find_last_of("/\\");
    return sep == std::string::npos ? trimmed : trimmed.substr(sep + 1);
}

bool WorkflowInFolder(const OpenFolder& top, const std::string& root, const std::string& folder,
                      const std::string& contract, ProjectWorkflowInfo& info)
{
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    if (!top.StatNoFollow(folder + "/" + contract, size, &mtime))
        return false;
    info = {folder + ".workflow.md", vt_path::Join(vt_path::Join(root, folder), contract), size, mtime};
    return true;
}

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

namespace {

// The folder listings a script list is made from.
struct ScriptSources {
    // Every folder read, relative to the root ("" for the root), with the stamp of its kept
    // listing: while each folder still has its stamp, the list is the same.
    std::vector<std::pair<std::string, FolderStamp>> stamps;
    // False when a listing read was not a kept one (a folder changed within the last moments, or
    // one that could not be read): the stamps then do not vouch for the list.
    bool stamped = true;
    // The folders whose scripts count, relative to the root, with their listings.
    std::vector<std::pair<std::string, FolderListing>> folders;

    void Read(const std::string& relative, const std::optional<FolderStamp>& stamp)
    {
        if (stamp)
            stamps.emplace_back(relative, *stamp);
        stamped = stamped && stamp.has_value();
    }
};

// The listings of `root` (open as `top`), its folders holding `contract` and their scripts/.
bool GatherScriptSources(const OpenFolder& top, const std::string& contract, ScriptSources& out)
{
    std::optional<FolderStamp> stamp;
    const FolderListing folders = ListFolderCached(top, "", &stamp);
    if (!folders)
        return false;
    out.Read("", stamp);
    out.folders.emplace_back("", folders);
    // Where the listings are kept each folder costs one look, and threads would only wait for each
    // other at the kept listings; where they are not, each folder is opened and read, no path
    // looked up twice. Each chunk's folders come in the listing's order, the chunks in theirs.
    std::vector<ScriptSources> parts(ChunksOf(folders->size()));
    const bool kept = FolderListingsKept(top, *folders);
    InChunks(folders->size(), !kept, [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        ScriptSources& part = parts[chunk];
        std::optional<FolderStamp> stamp;
        for (std::size_t i = begin; i < end; ++i) {
            const DirEntry& e = (*folders)[i];
            if (e.kind != DirEntry::kFolder)
                continue;
            const OpenFolder opened = kept ? OpenFolder(-1) : OpenFolder(top, e.name);
            const FolderListing inner = kept ? ListFolderCached(top, e.name, &stamp) : ListOpenFolderCached(opened, &stamp);
            part.Read(e.name, stamp);
            if (!inner || !HoldsContract(*inner, contract))
                continue;
            part.folders.emplace_back(e.name, inner);
            if (!Holds(*inner, "scripts", DirEntry::kFolder))
                continue;
            const std::string scripts_path = e.name + "/scripts";
            const FolderListing scripts = kept ? ListFolderCached(top, scripts_path, &stamp)
                                               : ListOpenFolderCached(OpenFolder(opened, "scripts"), &stamp);
            part.Read(scripts_path, stamp);
            if (scripts)
                part.folders.emplace_back(scripts_path, scripts);
        }
    });
    for (ScriptSources& part : parts) {
        out.stamped = out.stamped && part.stamped;
        out.stamps.insert(out.stamps.end(), std::make_move_iterator(part.stamps.begin()),
                          std::make_move_iterator(part.stamps.end()));
        out.folders.insert(out.folders.end(), std::make_move_iterator(part.folders.begin()),
                           std::make_move_iterator(part.folders.end()));
    }
    SaveKeptListings();
    return true;
}

std::vector<ProjectWorkflowScriptInfo> ScriptsOf(const OpenFolder& top, const std::string& root,
                                                 const ScriptSources& sources, bool with_sizes)
{
    std::vector<ProjectWorkflowScriptInfo> list;
    for (const auto& [relative, listing] : sources.folders)
        AddScripts(top, relative, *listing, relative.empty() ? root : vt_path::Join(root, relative), with_sizes, list);
    SortAndLimit(list, 0);
    return list;
}

// The last index of each root, with the folders it was made from and their stamps; the folders'
// paths lie one after another in `paths_`, each ended by a NUL, for a quick check of them all.
class KeptIndex {
public:
    KeptIndex(const std::vector<std::pair<std::string, FolderStamp>>& stamps, std::shared_ptr<const ScriptIndex> index)
        : index_(std::move(index))
    {
        stamps_.reserve(stamps.size());
        for (const auto& [relative, stamp] : stamps) {
            stamps_.push_back(stamp);
            paths_.append(relative).push_back('\0');
        }
    }

    const std::shared_ptr<const ScriptIndex>& Index() const { return index_; }

    bool StillHolds(const OpenFolder& top) const
    {
        const char* path = paths_.c_str();
        for (const FolderStamp& stamp : stamps_) {
            if (!FolderHasStamp(top, path, stamp))
                return false;
            path += std::strlen(path) + 1;
        }
        return true;
    }

private:
    std::shared_ptr<const ScriptIndex> index_;
    std::vector<FolderStamp> stamps_;
    std::string paths_;
};

// More roots than one process resolves scripts in (the Skills and a few projects' Workflows).
constexpr std::size_t kMaxIndexedRoots = 16;

struct KeptIndexes {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const KeptIndex>> roots;
};

// Built on first use and never destroyed, like the kept listings.
KeptIndexes& Indexes()
{
    static KeptIndexes* indexes = new KeptIndexes;
    return *indexes;
}

}  // namespace

ScriptIndex::ScriptIndex(std::vector<ProjectWorkflowScriptInfo> list) : scripts(std::move(list))
{
    lower.reserve(scripts.size());
    stems.reserve(scripts.size());
    for (const ProjectWorkflowScriptInfo& s : scripts) {
        lower.push_back(vt_ascii::Lower(s.name));
        stems.push_back(FileStemLower(lower.back()));
    }
}

std::vector<ProjectWorkflowScriptInfo> ListWorkflowScriptsInDir(const std::string& root,
                                                                const std::string& contract, std::size_t limit,
                                                                bool with_sizes)
{
    const OpenFolder top(root);
    ScriptSources sources;
    if (!GatherScriptSources(top, contract, sources))
        return {};
    std::vector<ProjectWorkflowScriptInfo> list = ScriptsOf(top, root, sources, with_sizes);
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
    return list;
}

void ForgetScriptIndexesForTesting()
{
    KeptIndexes& indexes = Indexes();
    std::lock_guard lock(indexes.mutex);
    indexes.roots.clear();
}

std::shared_ptr<const ScriptIndex> WorkflowScriptIndex(const std::string& root, const std::string& contract)
{
    KeptIndexes& indexes = Indexes();
    std::mutex& mutex = indexes.mutex;
    auto& kept = indexes.roots;
    const std::string key = root + '\n' + contract;
    std::shared_ptr<const KeptIndex> last;
    {
        std::lock_guard lock(mutex);
        if (const auto it = kept.find(key); it != kept.end())
            last = it->second;
    }
    const OpenFolder top(root);
    // One look at each folder when nothing changed: no listing, no string.
    if (last && last->StillHolds(top))
        return last->Index();
    ScriptSources sources;
    if (!GatherScriptSources(top, contract, sources))
        return std::make_shared<const ScriptIndex>();
    auto index = std::make_shared<const ScriptIndex>(ScriptsOf(top, root, sources, false));
    std::lock_guard lock(mutex);
    if (!sources.stamped) {
        kept.erase(key);
        return index;
    }
    if (kept.size() >= kMaxIndexedRoots && !kept.contains(key))
        kept.clear();
    kept[key] = std::make_shared<const KeptIndex>(sources.stamps, index);
    return index;
}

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
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot != 0)
        stem.erase(dot);
    if (stem.empty())
        stem = "workflow";
    if (is_skill)
        stem = KebabCaseAsciiStem(stem);

    // The folder is created exclusively, so a name that is taken (even one that appears between
    // a check and the creation) is never written into; the next numbered name is tried instead.
    std::string folder_name;
    std::string folder;
    for (int n = 1; n <= kMaxNumberedWorkflow && folder_name.empty(); ++n) {
        const std::string candidate = NumberedName(stem, n, is_skill);
        const std::string path = vt_path::Join(root, candidate);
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
    const std::string script_name = with_script ? folder_name + ".py" : std::string();
    const std::string text = is_skill ? SkillContractTemplate(folder_name, display)
                                      : WorkflowContractTemplate(display, script_name);
    if (!WriteUtf8File(contract, text)) {
        error = is_skill ? "Could not write Skill file." : "Could not write workflow file.";
        return false;
    }
    if (with_script) {
        const std::string script_path = vt_path::Join(folder, script_name);
        if (!WriteUtf8File(script_path, WorkflowHelperScriptTemplate())) {
            error = "Workflow file was created, but the Python script could not be written.";
            return false;
        }
        if (script != nullptr)
            *script = {script_name, script_path, FileSizeBytes(script_path)};
    }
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

std::vector<ProjectWorkflowScriptInfo> project_store::ProjectWorkflowScriptsWithoutSizes(const std::string& root)
{
    if (root.empty())
        return {};
    const std::string workflows = ProjectManager::ProjectWorkflowsPath(root);
    ClaimWorkflowsFolder(workflows);
    return ListWorkflowScriptsInDir(workflows, "WORKFLOW.md", 0, false);
}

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
