// The guard every native file change runs under: one change at a time in the whole process, the
// folders on the way to the target pinned by descriptor, and the target's identity recorded at
// the start so that a change made by anything else meanwhile is seen before the commit. The
// commit steps themselves (staging, rename, mkdir, unlink, rmdir) go through the pinned parent,
// so a folder swapped for a link after Begin never receives the change.
#pragma once

#include <sys/types.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/tool_staged_write.h"

namespace tool_mutation_guard {

// The one process-wide lock of native file changes; only ever try-locked.
std::mutex& NativeMutationMutex();

// What VerifyUnchanged compares: existence, then device, inode, mode, size, modification time and
// birth time (only where the file system reports one).
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;
    long mtime_sec = 0;
    long mtime_nsec = 0;
    bool has_birth = false;
    long birth_sec = 0;
    long birth_nsec = 0;

    bool operator==(const Identity&) const = default;
};

class Guard {
public:
    // Try-locks the process-wide mutex; never blocks.
    Guard();
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

    // Pins every folder of the absolute `path` and records the target. False with ErrorText()
    // set when nothing may be changed. With `allow_missing_folders` a missing folder only stops
    // the pinning (ParentMissing() stays false).
    bool Begin(const std::string& path, bool allow_missing_folders);

    // The target is still what Begin saw (and, with `expected`, holds exactly those bytes).
    bool VerifyUnchanged(const std::string* expected = nullptr);
    bool VerifyUnchanged(std::string_view expected);

    // Opens the folder at `path` without following a link and pins it (after the folder was
    // created by someone else).
    bool PinCreatedDirectory(const std::string& path);

    // Creates `name` (mode 0755) in the last pinned folder and pins it. `created` tells whether
    // this call made it; a folder that appeared meanwhile is pinned too. False with errno-style
    // LastError() (EEXIST when a non-folder stands there) and ErrorText() for pin failures.
    bool MakeAndPinChildDirectory(const std::string& name, bool& created);

    // Commit steps relative to the pinned parent; each closes the target descriptor first and
    // returns 0 or the error number.
    int UnlinkTarget();
    int RemoveTargetDirectory();
    // Stages a sibling of the target in the pinned parent.
    tool_staged_write::StagedTempFile CreateStagedSibling();
    // Renames the staged sibling over the target (exclusively unless `overwrite`).
    bool PromoteStagedSibling(const std::string& staged_path, bool overwrite, int& error);
    // Removes the staged sibling again.
    void DiscardStagedSibling(tool_staged_write::StagedTempFile& staged);

    void CloseTarget();

    // "/" is refused; ".", "..", relative paths and control characters make the path unsafe.
    static bool SplitAbsolute(const std::string& path, std::vector<std::string>& components);

    bool OwnsLock() const { return owns_lock_; }
    bool TargetExisted() const { return target_existed_; }
    bool ParentPinned() const { return parent_pinned_; }
    bool ParentMissing() const { return parent_missing_; }
    int LastError() const { return last_error_; }
    const std::string& ErrorText() const { return error_text_; }
    // The folder of the last pin, as a path.
    const std::string& PinnedPath() const { return pinned_path_; }

private:
    bool PinChild(const std::string& name, const std::string& display, bool under_root);
    bool Inspect(bool& existed, Identity& identity, const std::string_view* expected);
    bool VerifyIdentity(const std::string_view* expected);
    bool Fail(const std::string& message, int error_number);
    int ParentFd() const;

    std::mutex& mutex_;
    bool owns_lock_ = false;
    std::vector<int> pinned_;
    bool parent_pinned_ = false;
    int target_fd_ = -1;
    std::string target_path_;
    std::string leaf_;
    bool target_existed_ = false;
    Identity initial_;
    int last_error_ = 0;
    bool parent_missing_ = false;
    std::string error_text_;
    std::string pinned_path_;
};

// Tests only: called with the step ("verify", "stage", "rename", "mkdir", "unlink", "rmdir")
// and the target path just before VerifyUnchanged and before each commit step, so a test can
// change the file system at exactly that moment. Empty by default.
using StepHook = std::function<void(std::string_view step, const std::string& target)>;
void SetStepHookForTesting(StepHook hook);

// The texts the guard reports, for callers and tests.
inline constexpr char kBusyText[] = "Another native file change is in progress. Retry after it finishes; the retry will "
                                    "read the latest file. No file was changed by this tool.";
inline constexpr char kUnsafePathText[] =
    "Unsafe or unsupported mutation path. Use an ordinary absolute path without ambiguous components.";
inline constexpr char kSymlinkText[] = "Native file changes through symbolic links are blocked. Use the real destination "
                                       "path and grant that folder access if needed.";
inline constexpr char kConflictText[] = "File conflict: the target changed, disappeared or was replaced during this "
                                        "operation. Read the latest file and retry.";

}  // namespace tool_mutation_guard
