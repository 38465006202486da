// What a shell command changed in the working folder: snapshots of the regular files below it
// (size and modification time) before and after, their difference, the short manifest the
// model reads, and the small path helpers that turn created and announced files into cards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/shell_web/cmd_result.h"

namespace workspace_delta {

inline constexpr int kScanCap = 2000;
inline constexpr size_t kManifestCreated = 12;
inline constexpr size_t kManifestModified = 8;
inline constexpr size_t kMaxCreatedCards = 12;
inline constexpr uint64_t kMaxCardBytes = 26214400;

struct FileSig {
    int64_t size = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileSig&) const = default;
};

struct Snapshot {
    std::map<std::string, FileSig> files;
    bool truncated = false;
};

struct Delta {
    std::vector<std::string> created;
    std::vector<std::string> modified;
    bool truncated = false;
};

// The regular files below `root`, symbolic links never followed, heavy tool folders skipped.
Snapshot Take(const std::string& root);
Delta Diff(const Snapshot& before, const Snapshot& after);
// "[workspace changes]" and its lines, and the cap line (naming `cap`) when the delta is
// truncated; empty when nothing was created or modified, truncated or not: a command that changed
// nothing gets no notice.
std::string FormatManifest(const Delta& delta, const Snapshot& after, const std::string& root, int cap = kScanCap);
// Cards for up to 12 created files of 1 byte to 25 MiB that have none yet.
void AddCreatedFileCards(const Delta& delta, const Snapshot& after, CmdResult& result);

namespace detail {
void ScanRecursive(const std::string& folder, Snapshot& snapshot, int& counter);
bool ShouldSkipScanDir(const std::string& name);
std::string DisplayRelative(const std::string& path, const std::string& root);
}  // namespace detail

}  // namespace workspace_delta

std::string BaseNameLocal(const std::string& path);
std::string LanguageForCreatedFileLocal(const std::string& path);
// Absolute, normalised, "\\" separators, ASCII lower case, no trailing separator.
std::string NormalizePathForCompareLocal(const std::string& path);
bool PresentedFileAlreadyAddedLocal(const CmdResult& result, const std::string& path);
bool IsPathUnderRootLocal(const std::string& path, const std::string& root);
