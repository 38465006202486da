// Import of a Skill that lives elsewhere on disk: the check of a candidate folder, the copy into
// a new folder of the Skills folder with its frontmatter name set to that folder's name, the
// description of foreign entries beside a picked SKILL.md, and the staging of a lone SKILL.md.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/test_pause.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "projects/skill_frontmatter.h"
#include "projects/skill_transfer_internal.h"
#include "app/base/path_text.h"

using namespace project_store;
using namespace skill_transfer;

namespace {

// Lowercase, because DescribeNonSkillEntries lowers a name before comparing. The list only decides
// which folders are mentioned as foreign; it does not filter what an import copies.
constexpr std::array<std::string_view, 5> kSkillFolderNames = {"assets", "scripts", "examples", "templates",
                                                               "references"};

// lstat does not follow links, so a folder whose SKILL.md is a symbolic link is refused.
bool HasImportFileNoFollow(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsSkillFolderFileName(const std::string& lower)
{
    if (lower == "skill.md" || lower == "requirements.txt")
        return true;
    // These are prefix tests: "license-mit.txt" and "readme.md" both count as belonging to a
    // Skill.
    if (lower.rfind("license", 0) == 0 || lower.rfind("readme", 0) == 0)
        return true;
    // Only the last extension counts, so "run.py" belongs and "run.py.bak" does not.
    const std::size_t dot = lower.rfind('.');
    return dot != std::string::npos && lower.compare(dot, std::string::npos, ".py") == 0;
}

bool IsSkillFolderFolderName(const std::string& lower)
{
    for (std::string_view name : kSkillFolderNames) {
        if (lower == name)
            return true;
    }
    // Folders that an import skips are treated as known too, so they are not reported as foreign.
    return skill_transfer::SkillImportSkipsDirName(lower);
}

// Removes an import's staging folder, whatever is left in it, when the import ends.
class StagingFolder {
public:
    explicit StagingFolder(std::string path) : path_(std::move(path)) {}
    // Runs on each return after the staging folder exists. After a successful import the Skill has
    // already been renamed out of it, so only the staging remains are deleted.
    ~StagingFolder() { RemoveTree(path_); }
    // A copy would remove the same tree a second time.
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

private:
    std::string path_;
};

std::string Plural(std::uint64_t count, const char* noun)
{
    return std::to_string(count) + " other " + noun + (count == 1 ? "" : "s");
}

}  // namespace

bool ProjectManager::ProbeSkillImportFolder(const std::string& folder, SkillImportProbe& probe, std::string& error)
{
    probe = SkillImportProbe {};
    error.clear();
    if (folder.empty() || !IsFolder(folder)) {
        error = "The selected path is not a folder.";
        return false;
    }
    const std::string contract = vt_path::Join(folder, "SKILL.md");
    if (!HasImportFileNoFollow(contract)) {
        error = "The selected folder has no SKILL.md, so it is not a Skill folder. Pick the folder that "
                "contains SKILL.md directly (not its parent).";
        return false;
    }
    // Both paths go through the same normalisation before they are compared as text. If either
    // result is empty, the two location checks are skipped.
    const std::string skills = NormalizeExistingPathForCompare(GetSkillsDir());
    const std::string candidate = NormalizeExistingPathForCompare(folder);
    if (!skills.empty() && !candidate.empty()) {
        // The added slash makes this a test on whole path parts: "/a/skills/x" is inside
        // "/a/skills", but "/a/skills-old" is not.
        if (candidate == skills || candidate.rfind(skills + "/", 0) == 0) {
            error = "That folder is already inside your Vantorell Skills folder.";
            return false;
        }
        // The reverse case: importing a parent would copy the Skills folder into itself.
        if (skills.rfind(candidate + "/", 0) == 0) {
            error = "That folder contains your Vantorell Skills folder; pick the single Skill folder instead.";
            return false;
        }
    }
    const std::string name = VtReadSkillFrontmatterName(contract);
    probe.description = VtReadSkillFrontmatterDescription(contract, 300);
    probe.has_name_or_description = !name.empty() || !probe.description.empty();
    // The frontmatter name comes first and the folder's own name is the fallback. The result is a
    // proposal; ImportSkillFolder derives the final unique name again.
    probe.proposed_name = KebabCaseAsciiStem(name.empty() ? LeafFolderName(folder) : name);
    probe.unique_name = UniqueWorkflowStem(GetSkillsDir(), probe.proposed_name, true);
    // Empty callbacks give the walk nothing to create or copy with, so it serves here to fill in
    // the counts and to report what would stop an import.
    return WalkSkillImportTree(folder, "", 1, probe.file_count, probe.total_bytes, {}, {}, error);
}

bool ProjectManager::ImportSkillFolder(const std::string& folder, ProjectWorkflowInfo& info, std::string& error)
{
    info = ProjectWorkflowInfo {};
    error.clear();
    SkillImportProbe probe;
    // The folder is checked again here, so this method does not depend on an earlier probe by the
    // caller.
    if (!ProbeSkillImportFolder(folder, probe, error))
        return false;
    if (!EnsureSkillsRoot()) {
        error = "Could not create the Vantorell Skills folder.";
        return false;
    }
    const std::string skills = GetSkillsDir();
    // Computed after EnsureSkillsRoot, since the probe ran before the Skills folder was sure to
    // exist. The folder, the staged copy and the frontmatter then share this one name.
    const std::string name = UniqueWorkflowStem(skills, probe.proposed_name, true);
    std::string root;
    if (name.empty() || !CreateSkillImportTempRoot(root)) {
        error = "Could not create a staging folder for the Skill beside " + skills;
        return false;
    }
    // The copy is complete and its SKILL.md rewritten before the Skills folder sees any of it.
    const StagingFolder staging(root);
    const std::string staged = vt_path::Join(root, name);
    if (::mkdir(staged.c_str(), 0777) != 0) {
        error = "Could not create a staging folder for the Skill beside " + skills;
        return false;
    }
    std::uint64_t count = 0;
    std::uint64_t total = 0;
    // A folder that already exists is accepted, but something else under that name fails the copy.
    const auto on_folder = [&](const std::string& relative) {
        const std::string path = vt_path::Join(staged, relative);
        return ::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && IsFolder(path));
    };
    const auto on_file = [&](const std::string& full, const std::string& relative) {
        const bool copied = CopyRegularFile(full, vt_path::Join(staged, relative), false);
        VtTestPause("skill-import:copying");
        return copied;
    };
    if (!WalkSkillImportTree(folder, "", 1, count, total, on_folder, on_file, error)) {
        // An error set by the walk is more precise and is kept. The general text covers a failure
        // that left none.
        if (error.empty())
            error = "Copying the Skill folder failed.";
        return false;
    }
    std::string content;
    if (vt::ReadWholeFile(vt_path::Join(staged, "SKILL.md"), content) == 0) {
        // The order matters for a block that was never closed. Rewriting alone would find no block
        // and change nothing, and completing it afterwards would keep the old name. Completing
        // first closes the block, so the rewrite can then replace that name with the folder's.
        const std::string text = VtRewriteSkillFrontmatterName(VtEnsureSkillFrontmatter(content, name), name);
        if (text != content && !WriteUtf8File(vt_path::Join(staged, "SKILL.md"), text)) {
            error = "Could not update SKILL.md in the imported Skill.";
            return false;
        }
    }
    // The files reach the disk before the name that makes them a Skill does.
    if (const int fd = ::open(staged.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
    VtTestPause("skill-import:staged");
    const std::string destination = vt_path::Join(skills, name);
    // Never over a folder that appeared meanwhile.
    if (vt::RenameNoReplace(staged, destination) != 0) {
        error = "Could not create the Skill folder: " + destination;
        return false;
    }
    const std::string contract = vt_path::Join(destination, "SKILL.md");
    // The name carries the ".workflow.md" ending although the path points at SKILL.md. The size is
    // taken from the file in its final place, after the frontmatter was rewritten.
    info.name = name + ".workflow.md";
    info.path = contract;
    info.size_bytes = FileSizeBytes(contract);
    return true;
}

std::size_t ProjectManager::RemoveAbandonedSkillImports(std::time_t program_start)
{
    return RemoveAbandonedSkillImportStaging(program_start);
}

// Returns true only when there is something to report. A folder that cannot be opened and one
// without foreign entries both give false and an empty text.
bool ProjectManager::DescribeNonSkillEntries(const std::string& folder, std::string& text)
{
    text.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return false;
    std::uint64_t files = 0;
    std::uint64_t folders = 0;
    std::vector<std::string> named;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed, so a link to a folder is counted as a file, and so is an entry
        // whose status cannot be read.
        const bool is_folder = ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                               S_ISDIR(st.st_mode);
        const std::string lower = vt_ascii::Lower(name);
        if (is_folder ? IsSkillFolderFolderName(lower) : IsSkillFolderFileName(lower))
            continue;
        ++(is_folder ? folders : files);
        // Names the first three foreign entries in directory order, which is not sorted, so the
        // examples may mix files and folders. A result can read "2 other files and 1 other folder,
        // e.g. a.txt, b.doc, misc".
        if (named.size() < 3)
            named.push_back(name);
    }
    ::closedir(dir);
    if (files == 0 && folders == 0)
        return false;
    if (files > 0)
        text += Plural(files, "file");
    if (files > 0 && folders > 0)
        text += " and ";
    if (folders > 0)
        text += Plural(folders, "folder");
    text += ", e.g. ";
    for (std::size_t i = 0; i < named.size(); ++i)
        text += (i == 0 ? "" : ", ") + named[i];
    return true;
}

bool ProjectManager::StageSkillDocOnlyToTemp(const std::string& skill_md, std::string& temp_root,
                                             std::string& staged_folder, std::string& error)
{
    // Both paths stay empty unless the whole staging succeeds. On success the caller takes over
    // temp_root and has to remove it.
    temp_root.clear();
    staged_folder.clear();
    error.clear();
    if (!IsRegularFile(skill_md)) {
        error = "The selected SKILL.md does not exist.";
        return false;
    }
    if (FileSizeBytes(skill_md) > kMaxTotalBytes) {
        error = "That SKILL.md is larger than 64 MB; this does not look like a Skill.";
        return false;
    }
    std::string root;
    if (!CreateSkillImportTempRoot(root)) {
        error = "Could not create a temporary staging folder.";
        return false;
    }
    const std::string staged = vt_path::Join(root, "imported-skill");
    // The user picked this file, so a link to it is followed; nothing else is read.
    std::error_code ec;
    // If the path cannot be resolved, the path as given is tried, and the copy decides whether it
    // works.
    std::string resolved = std::filesystem::canonical(std::filesystem::path(skill_md), ec).string();
    if (ec || resolved.empty())
        resolved = skill_md;
    if (::mkdir(staged.c_str(), 0700) != 0 ||
        !CopyRegularFile(resolved, vt_path::Join(staged, "SKILL.md"), true)) {
        // Cleaned up by hand because a StagingFolder would also delete the result on success, when
        // the folder must outlive this call.
        RemoveTree(root);
        error = "Could not stage SKILL.md for import.";
        return false;
    }
    temp_root = root;
    staged_folder = staged;
    return true;
}
