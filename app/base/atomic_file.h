// Small file-writing primitives for files that must never be seen half-written or with loose
// permissions: a durable staged replace and an exclusive copy.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vt {

// Replaces `path` with `bytes`: writes the sibling temporary file "<path>.tmp-<pid>-XXXXXX"
// created exclusively with `mode`, fsyncs it, renames it over `path` and fsyncs the folder.
// Returns 0 or a POSIX error number; on failure `path` is untouched and the temporary file is
// removed. A crash leaves the old or the new file, and at worst the temporary file beside it.
int StagedWriteFile(const std::string& path, std::string_view bytes, mode_t mode);

// True while a process with this id runs (the writer named in a temporary file's name).
bool ProcessRuns(long pid);

// True for the six letters and digits that mkstemp puts in place of "XXXXXX".
bool IsTemporaryNameSuffix(std::string_view text);

// What a name says about a StagedWriteFile temporary: none, one naming its writer's process
// (`pid` set), or one of an older version that wrote "<path>.tmp-XXXXXX" without it.
enum class StagedWriteLeftover { kNone, kWithWriter, kWithoutWriter };
StagedWriteLeftover ClassifyStagedWriteName(std::string_view name, long& pid);

// Removes the StagedWriteFile temporaries in `folder` (not below it) that this user owns and
// whose writer is gone: its process no longer runs, or the file predates `program_start` (a
// reused process id, or an older version's name without one). In a folder other programs share,
// `target_prefix` limits it to the temporaries of targets whose name starts so. Only call it once
// this process is the program's only instance. Returns how many went.
size_t RemoveAbandonedStagedWrites(const std::string& folder, std::time_t program_start,
                                   std::string_view target_prefix = {});

// The same for the temporary files "<prefix><pid>-XXXXXX" (mkstemp's six characters) that other
// writers name with their process id.
size_t RemoveAbandonedTemporaries(const std::string& folder, std::string_view prefix, std::time_t program_start);

// Copies `from` to the new file `to` (which must not exist) with `mode`; 0 or a POSIX error number.
int CopyFileExclusive(const std::string& from, const std::string& to, mode_t mode);

// Renames `from` to `to` (both relative to the folder `dir_fd`, or AT_FDCWD) without ever
// replacing an existing `to`: EEXIST then. Where the file system refuses renameat2's
// RENAME_NOREPLACE, a file is linked under the new name and unlinked (link refuses an existing
// name too), and a folder is renamed only while the target is absent (a plain rename still cannot
// replace a non-empty folder). 0 or a POSIX error number.
int RenameNoReplace(int dir_fd, const char* from, const char* to);
int RenameNoReplace(const std::string& from, const std::string& to);

// Writes all of `bytes` to `fd`, retrying after signals and short writes; 0 or a POSIX error
// number (EIO when the system accepts no byte).
int WriteAll(int fd, std::string_view bytes);

// Keeps an owner-only copy of a file that could not be read, for the user to look into:
// "<path>.unreadable-<YYYYmmdd-HHMMSS>.bak" (local time of `now`), or "-1" .. "-99" before ".bak"
// when that name is taken. Returns the copy's path; empty when no copy was made.
std::string KeepUnreadableCopy(const std::string& path, std::time_t now);

// The same name for the file itself, moved there in one rename (a file the program may not even
// open can still be moved). Returns the new path; empty when it stays where it was.
std::string SetAsideUnreadable(const std::string& path, std::time_t now);

// Opens `path` for reading (O_RDONLY | O_CLOEXEC | `flags`) only when it is a regular file: a
// pipe, socket or device found under a store's file name is refused before anything waits on
// it, since opening a pipe with no writer, or reading one, blocks for ever. The descriptor, or -1
// with errno set (EISDIR for a folder, EINVAL for anything else that is not a file).
int OpenRegularFile(const std::string& path, int flags = 0);

// Reads a whole regular file (see OpenRegularFile); 0 or a POSIX error number: EFBIG, with `out`
// empty, for a file larger than `max_bytes`.
int ReadWholeFile(const std::string& path, std::string& out, uint64_t max_bytes = UINT64_MAX);

}  // namespace vt
