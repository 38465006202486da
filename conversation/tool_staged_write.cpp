// Staged sibling files, exclusive or overwriting promotion, and the atomic replace built on them.
#include "conversation/tool_staged_write.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "app/base/path_safety.h"

namespace tool_staged_write {
namespace {

constexpr int kMaxAttempts = 64;
constexpr mode_t kPermissionBits = 0777;

// The folder part of `path` when it has a "/"; "/" for a name directly under the root.
bool FolderOf(const std::string& path, std::string& folder)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        folder.clear();
        return false;
    }
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    return true;
}

// Not vt_path::Join: the reported path keeps the folder exactly as FolderOf gave it (a doubled
// separator included), so that FolderOf of the temporary file's path gives the target's folder again.
std::string JoinFolder(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

// Permission bits of an existing regular target named relative to `folder_fd`, if there is one.
bool ExistingTargetModeAt(int folder_fd, const char* target, mode_t& mode)
{
    struct stat st {};
    if (::fstatat(folder_fd, target, &st, 0) != 0 || !S_ISREG(st.st_mode))
        return false;
    mode = st.st_mode & kPermissionBits;
    return true;
}

// The exclusive creation loop of both forms: names are opened relative to `folder_fd`
// (AT_FDCWD for full paths), `folder` only builds the reported path.
StagedTempFile CreateStaged(int folder_fd, const std::string& folder, const std::string& target_in_folder,
                            const StagingStamp& stamp, unsigned new_file_mode)
{
    StagedTempFile staged;
    mode_t target_mode = 0;
    bool keep_mode = ExistingTargetModeAt(folder_fd, target_in_folder.c_str(), target_mode);
    // Owner-only until the target's own bits are applied, so the content is never more exposed
    // than the file it replaces.
    mode_t create_mode = keep_mode ? 0600 : static_cast<mode_t>(new_file_mode & kPermissionBits);
    std::string prefix = ".vantorell-" + std::to_string(stamp.process_id) + "-" +
                         std::to_string(stamp.milliseconds) + "-";
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string leaf = prefix + std::to_string(attempt) + ".tmp";
        std::string name = JoinFolder(folder, leaf);
        const char* opened = folder_fd == AT_FDCWD ? name.c_str() : leaf.c_str();
        int fd = ::openat(folder_fd, opened, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
        if (fd >= 0) {
            if (keep_mode)
                ::fchmod(fd, target_mode);
            staged.path = std::move(name);
            staged.wide_path = path_safety::Utf8ToWide(staged.path);
            staged.fd = fd;
            return staged;
        }
        if (errno != EEXIST) {
            staged.error = errno;
            staged.path = std::move(name);
            return staged;
        }
    }
    staged.error = EEXIST;
    return staged;
}

std::string LeafOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a completed rename survive a power loss. Some file systems refuse fsync on a folder;
// the rename itself has happened either way, so that is not a failure of the replace.
void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

StagingStamp CurrentStagingStamp()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
    return StagingStamp {static_cast<long long>(::getpid()), ns / 1000000ULL};
}

StagedTempFile CreateStagedTempFile(const std::string& target_path, unsigned new_file_mode)
{
    return CreateStagedTempFile(target_path, CurrentStagingStamp(), new_file_mode);
}

StagedTempFile CreateStagedTempFile(const std::string& target_path, const StagingStamp& stamp, unsigned new_file_mode)
{
    std::string folder;
    if (!FolderOf(target_path, folder)) {
        StagedTempFile staged;
        staged.error = EINVAL;
        return staged;
    }
    return CreateStaged(AT_FDCWD, folder, target_path, stamp, new_file_mode);
}

StagedTempFile CreateStagedTempFileAt(int folder_fd, const std::string& folder, const std::string& target_name,
                                      unsigned new_file_mode)
{
    if (folder_fd < 0 || folder.empty() || target_name.empty() || target_name.find('/') != std::string::npos) {
        StagedTempFile staged;
        staged.error = EINVAL;
        return staged;
    }
    return CreateStaged(folder_fd, folder, target_name, CurrentStagingStamp(), new_file_mode);
}

bool PromoteSiblingTempFile(const std::string& temp_path, const std::string& target_path,
                            bool overwrite, int& error)
{
    std::string temp_folder;
    std::string target_folder;
    FolderOf(temp_path, temp_folder);
    FolderOf(target_path, target_folder);
    if (temp_folder != target_folder) {
        error = EINVAL;
        return false;
    }
    struct stat st {};
    if (::lstat(temp_path.c_str(), &st) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = EACCES;
        return false;
    }
    int err = 0;
    if (overwrite)
        err = ::rename(temp_path.c_str(), target_path.c_str()) == 0 ? 0 : errno;
    else
        err = vt::RenameNoReplace(AT_FDCWD, temp_path.c_str(), target_path.c_str());
    if (err != 0) {
        error = err;
        return false;
    }
    return true;
}

bool PromoteSiblingTempFileAt(int folder_fd, const std::string& temp_name, const std::string& target_name,
                              bool overwrite, int& error)
{
    if (folder_fd < 0 || temp_name.find('/') != std::string::npos || target_name.find('/') != std::string::npos) {
        error = EINVAL;
        return false;
    }
    struct stat st {};
    if (::fstatat(folder_fd, temp_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = errno;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = EACCES;
        return false;
    }
    int err = overwrite ? (::renameat(folder_fd, temp_name.c_str(), folder_fd, target_name.c_str()) == 0 ? 0 : errno)
                        : vt::RenameNoReplace(folder_fd, temp_name.c_str(), target_name.c_str());
    if (err != 0) {
        error = err;
        return false;
    }
    // The rename has happened; a folder that refuses fsync does not undo it.
    ::fsync(folder_fd);
    return true;
}

PlacedFile WriteUnderFreeName(const std::string& folder, std::string_view bytes, int tries,
                              const std::function<std::string(int)>& name_of, unsigned new_file_mode)
{
    PlacedFile placed;
    // Staged with no target of its own: the permission bits are `new_file_mode`'s, whatever the
    // files under the names that are taken hold.
    StagedTempFile staged = CreateStaged(AT_FDCWD, folder, std::string(), CurrentStagingStamp(), new_file_mode);
    if (staged.fd < 0) {
        placed.error = staged.error != 0 ? staged.error : EIO;
        return placed;
    }
    placed.created = true;
    placed.error = vt::WriteAll(staged.fd, bytes);
    if (::close(staged.fd) != 0 && placed.error == 0)
        placed.error = errno;
    placed.written = placed.error == 0;
    for (int n = 0; n < tries && placed.error == 0; ++n) {
        const std::string name = name_of(n);
        if (name.empty())
            continue;
        const std::string path = JoinFolder(folder, name);
        if (PromoteSiblingTempFile(staged.path, path, false, placed.error)) {
            placed.path = path;
            return placed;
        }
        if (placed.error == EEXIST)
            placed.error = 0;  // taken: the next name
    }
    if (placed.error == 0)
        placed.error = EEXIST;  // every name was taken
    ::unlink(staged.path.c_str());
    return placed;
}

bool FlushToDisk(int fd, int& error)
{
    // fsync reaches the device's stable storage on Linux; there is no stronger flush to try first.
    if (::fsync(fd) == 0)
        return true;
    error = errno;
    return false;
}

void DiscardStagedTempFile(StagedTempFile& staged, int folder_fd)
{
    if (staged.fd >= 0) {
        ::close(staged.fd);
        staged.fd = -1;
    }
    if (staged.path.empty())
        return;
    if (folder_fd >= 0)
        ::unlinkat(folder_fd, LeafOf(staged.path).c_str(), 0);
    else
        ::unlink(staged.path.c_str());
}

bool AtomicReplaceFile(const std::string& target_path, std::string_view content, bool durable, unsigned new_file_mode)
{
    return AtomicReplaceFile(target_path, [content](int fd) { return vt::WriteAll(fd, content) == 0; }, durable,
                             new_file_mode);
}

bool AtomicReplaceFile(const std::string& target_path, const std::function<bool(int fd)>& write, bool durable,
                       unsigned new_file_mode)
{
    StagedTempFile staged = CreateStagedTempFile(target_path, new_file_mode);
    if (staged.fd < 0)
        return false;
    int fd = staged.fd;
    bool written = false;
    try {
        written = write(fd);
    } catch (...) {
        written = false;
    }
    bool ok = written && (!durable || ::fsync(fd) == 0);
    int close_rc = ::close(fd);
    int promote_error = 0;
    ok = ok && close_rc == 0 && PromoteSiblingTempFile(staged.path, target_path, true, promote_error);
    if (!ok) {
        ::unlink(staged.path.c_str());
        return false;
    }
    if (durable) {
        std::string folder;
        FolderOf(target_path, folder);
        SyncFolder(folder);
    }
    return true;
}

}  // namespace tool_staged_write
