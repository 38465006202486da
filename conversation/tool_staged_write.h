// Crash-safe file replacement: new content goes into an exclusively created, hidden sibling file
// that is renamed over the target, so no reader ever sees a half-written file under its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace tool_staged_write {

// A staged sibling file. `fd` is open on success and belongs to whoever holds the record.
struct StagedTempFile {
    std::string path;       // full path on success; the tried name after a failed open
    std::wstring wide_path; // `path` as wide text on success
    int fd = -1;
    int error = 0;          // 0, or the POSIX error number of the failure
};

// What makes staged names unique: the process id and the monotonic raw clock in milliseconds,
// read once per creation (tests hand in fixed values to force collisions).
struct StagingStamp {
    long long process_id = 0;
    uint64_t milliseconds = 0;
};
StagingStamp CurrentStagingStamp();

// Permission bits of a file that did not exist before (before the umask).
inline constexpr unsigned kDefaultNewFileMode = 0644;

// Creates ".vantorell-<pid>-<ms>-<n>.tmp" next to `target_path`, trying n = 0..63. When the
// target already exists as a regular file the staged file gets its permission bits, so that
// replacing a private file or a script keeps it private or executable; otherwise it gets
// `new_file_mode`.
StagedTempFile CreateStagedTempFile(const std::string& target_path, unsigned new_file_mode = kDefaultNewFileMode);
StagedTempFile CreateStagedTempFile(const std::string& target_path, const StagingStamp& stamp,
                                    unsigned new_file_mode = kDefaultNewFileMode);

// Renames the regular file `temp_path` to `target_path` in the same folder; without `overwrite`
// an existing target is never replaced (EEXIST). Never removes `temp_path`.
bool PromoteSiblingTempFile(const std::string& temp_path, const std::string& target_path,
                            bool overwrite, int& error);

// The same next to a pinned folder: `folder_fd` is open on the folder that `folder` names and
// `target_name` is a plain name in it. The staged file is created relative to the descriptor, so
// a folder renamed or replaced by a link meanwhile never receives it; `path` still reports the
// full name.
StagedTempFile CreateStagedTempFileAt(int folder_fd, const std::string& folder, const std::string& target_name,
                                      unsigned new_file_mode = kDefaultNewFileMode);

// Renames the staged `temp_name` to `target_name`, both plain names in the folder open as
// `folder_fd`, exclusively unless `overwrite`; then flushes the folder entry to storage.
bool PromoteSiblingTempFileAt(int folder_fd, const std::string& temp_name, const std::string& target_name,
                              bool overwrite, int& error);

// Writes `bytes` into a staged file in `folder` and moves it in under the first free one of the
// plain names `name_of(0)`, `name_of(1)`, ... `name_of(tries - 1)` (an empty name is passed over),
// never over an entry that is there, a link included. A full disk or a process killed mid-write
// never leaves a cut file under one of the names, only the staged file (which a later start
// removes).
struct PlacedFile {
    std::string path;      // where the file went; empty on failure
    int error = 0;         // the POSIX error number of a failure; EEXIST when every name was taken
    bool created = false;  // the staged file was made
    bool written = false;  // and all of the bytes reached it (a failure came at naming)
};
PlacedFile WriteUnderFreeName(const std::string& folder, std::string_view bytes, int tries,
                              const std::function<std::string(int)>& name_of,
                              unsigned new_file_mode = kDefaultNewFileMode);

// Flushes a written file to stable storage; false with the error number set when that fails.
bool FlushToDisk(int fd, int& error);

// Closes the staged file if it is open and removes it: by its path, or by its name relative to
// `folder_fd` when that is open. Reports nothing.
void DiscardStagedTempFile(StagedTempFile& staged, int folder_fd = -1);

// True for a name this program stages under (".vantorell-<pid>-<ms>-<n>.tmp"); `pid` is the writer.
bool ParseStagedName(std::string_view name, long long& pid);

// Removes the staged files in `folder` and its subfolders down to `depth` levels (links are not
// followed) whose writer is gone: its process no longer runs, or the file predates
// `program_start` (a reused process id). Other files are never touched. Returns how many went.
size_t RemoveAbandonedStagedFiles(const std::string& folder, int depth, std::time_t program_start);

// Replaces `target_path` with exactly `content`. With `durable` the content and the folder entry
// are flushed to storage. On failure the target is untouched and no staged file remains. A new
// file gets `new_file_mode`, a replaced one keeps its mode.
bool AtomicReplaceFile(const std::string& target_path, std::string_view content, bool durable,
                       unsigned new_file_mode = kDefaultNewFileMode);

// The same with the content written by `write` to the open staged file (it returns false, or
// throws, when the content could not be made or written whole): a large file goes out in parts
// without being held whole in memory.
bool AtomicReplaceFile(const std::string& target_path, const std::function<bool(int fd)>& write, bool durable,
                       unsigned new_file_mode = kDefaultNewFileMode);

}  // namespace tool_staged_write
