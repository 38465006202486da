// Helpers shared by the Skill import, the archive extraction and the export: the bounded walk
// of a Skill folder, temporary roots, and file copies that never follow links.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace skill_transfer {

constexpr int kMaxDepth = 8;
constexpr std::uint64_t kMaxFiles = 400;
constexpr std::uint64_t kMaxFolders = 400;
constexpr std::uint64_t kMaxTotalBytes = 67108864;  // 64 MiB
constexpr std::size_t kChunkBytes = 65536;

// Takes the relative path of a folder; false stops the walk.
using FolderCallback = std::function<bool(const std::string& relative)>;
// Takes the full source path and the relative path of a file; false stops the walk.
using FileCallback = std::function<bool(const std::string& full, const std::string& relative)>;

// Walks `folder` (depth 1 is the folder itself): its visible files, then its visible folders
// other than the skipped ones, each entered after its callback. Links and special files are
// neither counted nor handed on. Relative paths use "/" and start at `prefix`. `file_count` and
// `total_bytes` run over the whole walk and are checked against the limits after each file.
bool WalkSkillImportTree(const std::string& folder, const std::string& prefix, int depth,
                         std::uint64_t& file_count, std::uint64_t& total_bytes, const FolderCallback& on_folder,
                         const FileCallback& on_file, std::string& error);

// True for the tool and cache folders that a Skill copy leaves out (ASCII case ignored).
bool SkillImportSkipsDirName(const std::string& name);

// A new private folder (mode 0700, created exclusively) ".VtSkillImport-<pid>-<n>" beside the
// Skills folder (on its file system); names already taken are passed over. False when none of the
// 64 names is free.
bool CreateSkillImportTempRoot(std::string& root);

// Removes the import staging folders whose writer is gone (its process no longer runs, or the
// folder predates `program_start`), beside the Skills folder and, from older versions, under
// $TMPDIR. Only this user's folders are considered. Returns how many went.
std::size_t RemoveAbandonedSkillImportStaging(std::time_t program_start);

// Reads `fd` to its end in chunks of `buffer`'s size, handing each to `sink`; false on a read
// error or when `sink` returns false.
bool ReadChunks(int fd, std::vector<char>& buffer, const std::function<bool(const char*, std::size_t)>& sink);

// Removes `path` with everything below it; links inside are removed, never followed.
void RemoveTree(const std::string& path);

// Copies the regular file `source` (never through a link) to `target`. `exclusive` refuses an
// existing target; otherwise a regular file there is replaced (a link there is refused). The
// copy's writing to disk is started, not waited for.
bool CopyRegularFile(const std::string& source, const std::string& target, bool exclusive);

}  // namespace skill_transfer
