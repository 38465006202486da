// The Skills folder and the one-time move of legacy flat "*.workflow.md" files into folders.
// Each folder is migrated at most once per run; the claim is shared by the GUI thread and the
// Python runner's worker thread.
#include <unistd.h>

#include <mutex>
#include <set>

#include "projects/project_manager.h"
#include "app/base/atomic_file.h"
#include "projects/project_store_internal.h"
#include "app/base/path_text.h"

using namespace project_store;

namespace {

constexpr std::string_view kFlatSuffix = ".workflow.md";

struct ClaimSet {
    std::mutex mutex;
    std::set<std::string> claimed;
};

// Built on first use and never destroyed, so a worker still listing at exit finds it intact.
ClaimSet& Claims()
{
    static ClaimSet* claims = new ClaimSet;
    return *claims;
}

// Moves the flat Skill files of the old user-root "Workflows" folder into the Skills folder.
void MoveLegacySkillFiles(const std::string& skills)
{
    const std::string legacy = vt_path::Join(VantorellUserRootDirForProjects(), "Workflows");
    if (NormalizeExistingPathForCompare(legacy) == NormalizeExistingPathForCompare(skills) || !IsFolder(legacy))
        return;
    std::vector<DirEntry> entries;
    ReadFolder(legacy, entries);
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFile || !(HasLowerSuffix(e.name, kFlatSuffix) || HasLowerSuffix(e.name, ".py")))
            continue;
        const std::string target = vt_path::Join(skills, e.name);
        if (!FileOrDirExists(target))
            vt::RenameNoReplace(vt_path::Join(legacy, e.name), target);
    }
}

}  // namespace

namespace project_store {

bool ClaimLayoutMigration(const std::string& folder)
{
    if (!IsFolder(folder))
        return false;
    const std::string key = NormalizeExistingPathForCompare(folder);
    ClaimSet& claims = Claims();
    std::lock_guard<std::mutex> lock(claims.mutex);
    return claims.claimed.insert(key).second;
}

void MigrateFlatWorkflowsToFolders(const std::string& folder, const std::string& contract_name)
{
    // The listing the look-ups read next: kept, it costs one look here.
    const FolderListing entries = ListFolderCached(OpenFolder(folder), "");
    if (!entries)
        return;
    std::vector<std::string> flat;
    for (const DirEntry& e : *entries) {
        // Links are left alone: moving one in would make a contract that reads another file.
        if (e.kind == DirEntry::kFile && HasLowerSuffix(e.name, kFlatSuffix))
            flat.push_back(e.name);
    }
    for (const std::string& name : flat) {
        const std::string stem =
            name.size() > kFlatSuffix.size() ? name.substr(0, name.size() - kFlatSuffix.size()) : name;
        const std::string target = vt_path::Join(folder, stem);
        // A folder of that name is taken unless it is empty (not a link): the one a move that a
        // kill cut short left behind, which would otherwise hide this workflow from every listing.
        const int made = MakeFolderExclusive(target);
        std::vector<DirEntry> inside;
        if (made == EEXIST ? !OpenFolder(OpenFolder(folder), stem).Read(inside) || !inside.empty() : made != 0)
            continue;
        if (vt::RenameNoReplace(vt_path::Join(folder, name), vt_path::Join(target, contract_name)) != 0) {
            ::rmdir(target.c_str());
            continue;
        }
        const std::string helper = vt_path::Join(folder, stem + ".py");
        if (FileOrDirExists(helper))
            vt::RenameNoReplace(helper, vt_path::Join(target, stem + ".py"));
    }
}

}  // namespace project_store

bool ProjectManager::EnsureSkillsRoot()
{
    const std::string skills = GetSkillsDir();
    if (!EnsureFolder(skills))
        return false;
    if (ClaimLayoutMigration(skills)) {
        MoveLegacySkillFiles(skills);
        MigrateFlatWorkflowsToFolders(skills, "SKILL.md");
    }
    return true;
}
