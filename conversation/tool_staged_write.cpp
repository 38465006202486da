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

std::string JoinFolder(const std::string& folder, const std::string& name)
{
    return folder == "/" ? folder + name : folder + "/" + name;
}

// Permission bits of an existing regular target, if there is one.
bool ExistingTargetMode(const std::string& target, mode_t& mode)
{
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    mode = st.st_mode & kPermissionBits;
    return true;
}

// Exclusive rename; file systems without renameat2 support get link + unlink, which also
// refuses an existing target.
int RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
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
    StagedTempFile staged;
    std::string folder;
    if (!FolderOf(target_path, folder)) {
        staged.error = EINVAL;
        return staged;
    }
    mode_t target_mode = 0;
    bool keep_mode = ExistingTargetMode(target_path, target_mode);
    // Owner-only until the target's own bits are applied, so the content is never more exposed
    // than the file it replaces.
    mode_t create_mode = keep_mode ? 0600 : static_cast<mode_t>(new_file_mode & kPermissionBits);
    std::string prefix = ".vantorell-" + std::to_string(stamp.process_id) + "-" +
                         std::to_string(stamp.milliseconds) + "-";
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        std::string name = JoinFolder(folder, prefix + std::to_string(attempt) + ".tmp");
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode);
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
        err = RenameNoReplace(temp_path, target_path);
    if (err != 0) {
        error = err;
        return false;
    }
    return true;
}

bool AtomicReplaceFile(const std::string& target_path, std::string_view content, bool durable, unsigned new_file_mode)
{
    StagedTempFile staged = CreateStagedTempFile(target_path, new_file_mode);
    if (staged.fd < 0)
        return false;
    int fd = staged.fd;
    bool ok = vt::WriteAll(fd, content) == 0 && (!durable || ::fsync(fd) == 0);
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
