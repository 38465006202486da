// Helpers shared by the files of the project store: path and text helpers, a directory reader
// that never follows links out of a root, exclusive folder creation and the one-time layout
// migration of flat workflow files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "projects/project_manager.h"

namespace project_store {

std::string VantorellUserRootDirForProjects();
std::string JoinProjectPath(const std::string& folder, const std::string& name);
// Without bytes 9 to 13 and spaces at both ends.
std::string TrimAscii(std::string_view text);
// Crash-safe replace (staged sibling, renamed over the target, flushed); no parents created.
bool WriteUtf8File(const std::string& path, std::string_view text);
// Something (file, folder or link) exists at `path`; a dangling link counts as taken.
bool FileOrDirExists(const std::string& path);
// A folder at `path`, links followed (roots may be links).
bool IsFolder(const std::string& path);
// A regular file at `path`, links followed.
bool IsRegularFile(const std::string& path);
std::uint64_t FileSizeBytes(const std::string& path);
// The name without its last extension (a leading dot does not count), ASCII-lowered; only the
// text after the last "/" or "\" is looked at.
std::string FileStemLower(const std::string& name);
// Absolute, "~" expanded, "." and ".." removed, "\" as "/", no trailing "/"; links untouched.
std::string NormalizeExistingPathForCompare(const std::string& path);
bool HasLowerSuffix(std::string_view text, std::string_view lower_suffix);
// Creates the folder and its missing parents (0777 before the umask); true when it is a folder.
bool EnsureFolder(const std::string& path);
// Creates one new folder; 0 or the POSIX error (EEXIST: the name is taken).
int MakeFolderExclusive(const std::string& path);
// Renames without ever replacing an existing target; 0 or the POSIX error.
int RenameNoReplace(const std::string& from, const std::string& to);

// One entry of a folder, hidden names skipped. Links are `kOther`: nothing is followed.
struct DirEntry {
    enum Kind { kFile, kFolder, kOther };
    std::string name;
    Kind kind = kOther;
    std::uint64_t size = 0;  // filled for files when asked for
};

// The entries of a folder (its path may be a link); false when it cannot be opened. With
// `with_sizes`, files whose name ends in `size_suffix` (ASCII case ignored; empty: all) get sizes.
bool ReadFolder(const std::string& path, std::vector<DirEntry>& out, bool with_sizes = false,
                std::string_view size_suffix = {});
// Size of a file or folder at `path` without following a link there; false when there is
// neither (a link is neither). Folders report size 0.
bool StatNoFollow(const std::string& path, std::uint64_t& size);

// Layout migration of flat "*.workflow.md" files (true once per existing folder and run).
bool ClaimLayoutMigration(const std::string& folder);
void MigrateFlatWorkflowsToFolders(const std::string& folder, const std::string& contract_name);

// Workflows and Skills.
std::string KebabCaseAsciiStem(const std::string& text);
// The first free folder name for `stem` ("x", then "x-2" or "x (2)" up to 9999); empty when all
// are taken.
std::string UniqueWorkflowStem(const std::string& root, const std::string& stem, bool is_skill);
std::string LeafFolderName(const std::string& path);
std::vector<ProjectWorkflowInfo> ListWorkflowsInDir(const std::string& root, const std::string& contract,
                                                    std::size_t limit);
std::vector<ProjectWorkflowScriptInfo> ListWorkflowScriptsInDir(const std::string& root,
                                                                const std::string& contract, std::size_t limit);
bool CreateWorkflowInternal(const std::string& root, bool is_skill, const std::string& name, bool with_script,
                            ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo* script, std::string& error);

// References.
std::string StripMatchingQuotes(std::string_view text);
// Backslashes as slashes, leading "./" removed.
std::string NormalizeReference(std::string_view text);

}  // namespace project_store
