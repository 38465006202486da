// Durable staged replace and exclusive copy on POSIX descriptors.
#include "app/base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "app/base/test_pause.h"
#include "app/base/local_time.h"
#include "app/base/path_text.h"

namespace vt {
namespace {

// Closes a descriptor on scope exit unless released.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    // Leaves -1 behind, so the destructor does not close the descriptor the caller now owns.
    int Release() { return std::exchange(fd_, -1); }
    void Reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Closes now and reports close's error (a delayed write error shows up here).
    int Close()
    {
        int fd = fd_;
        // Cleared before the close, so that the destructor cannot close the same number again
        // after another thread has been given it.
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

constexpr int kMaxCopySuffix = 99;

// Anything but a clear "no such file" counts as taken (a dangling link, an unreadable folder).
bool NameTaken(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool Digits(std::string_view text)
{
    // Ten digits are enough for the largest id ProcessRuns accepts, 2147483647, and keep the later
    // strtol within a 64-bit long.
    return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    // A file directly under the root needs its own case, since substr(0, 0) would be empty. "/a/b"
    // gives "/a", and a bare "b" gives "." above.
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int WriteAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked: when 4 of 10 are accepted, done becomes 4 and the
        // next call starts there.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // Bytes are still waiting here, so going round again without progress could loop for ever.
        if (n == 0)
            return EIO;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int RenameNoReplace(int dir_fd, const char* from, const char* to)
{
    if (::renameat2(dir_fd, from, dir_fd, to, RENAME_NOREPLACE) == 0)
        return 0;
    const int err = errno;
    // Only these errors lead to the fallback below. EEXIST for a taken name goes straight back to
    // the caller.
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    struct stat st {};
    if (::fstatat(dir_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        // linkat tests for the name and creates it in one step, failing with EEXIST when it is
        // taken. With flags 0 a symbolic link is linked itself, not its target, in line with the
        // lookup above.
        if (::linkat(dir_fd, from, dir_fd, to, 0) != 0)
            return errno;
        ::unlinkat(dir_fd, from, 0);
        return 0;
    }
    // A folder cannot be hard-linked, so the target is looked up before a plain rename.
    if (::fstatat(dir_fd, to, &st, AT_SYMLINK_NOFOLLOW) == 0)
        return EEXIST;
    return ::renameat(dir_fd, from, dir_fd, to) == 0 ? 0 : errno;
}

int RenameNoReplace(const std::string& from, const std::string& to)
{
    return RenameNoReplace(AT_FDCWD, from.c_str(), to.c_str());
}

int StagedWriteFile(const std::string& path, std::string_view bytes, mode_t mode)
{
    // The writer's process id in the name lets a later start tell a dead writer's file from a live one's.
    std::string temp = path + ".tmp-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkostemp creates the file exclusively (O_EXCL) with mode 0600 before any byte is written.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        return errno;
    // Callers pass errno as the argument, so its value is taken before the close and the unlink
    // here can change it.
    auto fail = [&](int err) {
        fd.Reset();
        ::unlink(temp.c_str());
        return err;
    };
    // fchmod is not cut down by the umask as a mode given to open is. It comes before the rename,
    // so `path` never shows the new bytes with other permissions.
    if (::fchmod(fd.Get(), mode) != 0)
        return fail(errno);
    if (int err = WriteAll(fd.Get(), bytes))
        return fail(err);
    // The bytes must be on disk before the rename; otherwise a crash could leave the final name on
    // an empty or partial file.
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return fail(errno);
    // A file of the wrong size is given up while the old one still stands under `path`.
    if (static_cast<size_t>(st.st_size) != bytes.size())
        return fail(EIO);
    if (int err = fd.Close())
        return fail(err);
    VtTestPause("staged-write:" + vt_path::FileName(path, vt_path::kNativeSeparator));
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename is durable only once the folder entry itself reaches the disk.
    Fd dir(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return errno;
    // EINVAL means that this file system cannot sync a folder, which is not counted as a failed
    // write.
    if (::fsync(dir.Get()) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

bool ProcessRuns(long pid)
{
    // Signal 0 delivers nothing and only tests whether the process exists; EPERM means it does but
    // belongs to another user. Zero and negative ids would address process groups, and the upper
    // bound keeps the cast from changing the number.
    return pid > 0 && pid <= 0x7fffffff && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

bool IsTemporaryNameSuffix(std::string_view text)
{
    if (text.size() != 6)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

StagedWriteLeftover ClassifyStagedWriteName(std::string_view name, long& pid)
{
    pid = 0;
    // The last mark counts, because the target's own name may contain ".tmp-" as well. A mark at
    // position 0 would leave no target name.
    const size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark == 0)
        return StagedWriteLeftover::kNone;
    const std::string_view rest = name.substr(mark + 5);
    // A suffix holds no dash, so the two forms cannot be confused: "a.json.tmp-Ab3dE9" ends here,
    // while "a.json.tmp-4711-Ab3dE9" goes on and gives pid 4711.
    if (IsTemporaryNameSuffix(rest))
        return StagedWriteLeftover::kWithoutWriter;
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !Digits(rest.substr(0, dash)) || !IsTemporaryNameSuffix(rest.substr(dash + 1)))
        return StagedWriteLeftover::kNone;
    pid = std::strtol(std::string(rest.substr(0, dash)).c_str(), nullptr, 10);
    return StagedWriteLeftover::kWithWriter;
}

namespace {

// Removes this user's regular files in `folder` that `classify` names as temporaries whose
// writer is gone.
template <typename Classify>
size_t SweepTemporaries(const std::string& folder, std::time_t program_start, Classify classify)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        long pid = 0;
        const StagedWriteLeftover kind = classify(std::string_view(entry->d_name), pid);
        struct stat st {};
        // Links are not followed, so a symbolic link under such a name is no regular file and
        // stays.
        if (kind == StagedWriteLeftover::kNone ||
            ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        const bool predates = st.st_mtime < program_start;
        // An old file goes even if its process id runs, as that id may have been reused; a newer
        // one goes only when its writer has ended. Without a writer age alone decides. The
        // comparison is strict: a file time equal to program_start does not count as older.
        const bool abandoned = kind == StagedWriteLeftover::kWithWriter ? predates || !ProcessRuns(pid) : predates;
        if (abandoned && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

size_t RemoveAbandonedStagedWrites(const std::string& folder, std::time_t program_start,
                                   std::string_view target_prefix)
{
    return SweepTemporaries(folder, program_start, [target_prefix](std::string_view name, long& pid) {
        // The default empty prefix lets every name through to the classification.
        return name.starts_with(target_prefix) ? ClassifyStagedWriteName(name, pid) : StagedWriteLeftover::kNone;
    });
}

size_t RemoveAbandonedTemporaries(const std::string& folder, std::string_view prefix, std::time_t program_start)
{
    return SweepTemporaries(folder, program_start, [prefix](std::string_view name, long& pid) {
        if (!name.starts_with(prefix))
            return StagedWriteLeftover::kNone;
        // With the prefix "vt-", "vt-4711-Ab3dE9" leaves "4711-Ab3dE9" to be split at the dash. A
        // name without a process id is not recognised here.
        name.remove_prefix(prefix.size());
        const size_t dash = name.find('-');
        if (dash == std::string_view::npos || !Digits(name.substr(0, dash)) ||
            !IsTemporaryNameSuffix(name.substr(dash + 1)))
            return StagedWriteLeftover::kNone;
        pid = std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10);
        return StagedWriteLeftover::kWithWriter;
    });
}

int CopyFileExclusive(const std::string& from, const std::string& to, mode_t mode)
{
    std::string bytes;
    // The source is read in full before the target is created, so an unreadable source leaves no
    // new file behind.
    if (int err = ReadWholeFile(from, bytes))
        return err;
    // O_EXCL refuses a name that exists, a dangling link included. The umask may reduce `mode`
    // here, hence the fchmod that follows.
    Fd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.Get() < 0)
        return errno;
    int err = ::fchmod(fd.Get(), mode) != 0 ? errno : WriteAll(fd.Get(), bytes);
    if (!err && ::fsync(fd.Get()) != 0)
        err = errno;
    // The close happens even after an earlier error, but its own error counts only when there was
    // none, so the first failure is the one reported.
    if (int closeErr = fd.Close(); !err)
        err = closeErr;
    // O_EXCL made sure that this call created the file, so removing it cannot take away an older
    // one.
    if (err)
        ::unlink(to.c_str());
    return err;
}

namespace {

// "<path>.unreadable-<YYYYmmdd-HHMMSS>.bak", or the first free "-1" .. "-99" variant; empty when
// every one is taken.
std::string UnreadableCopyName(const std::string& path, std::time_t now)
{
    const std::string base = path + ".unreadable-" + VtLocalTimeText(now, "%Y%m%d-%H%M%S");
    std::string candidate = base + ".bak";
    // A name found free here may be taken before it is used. Both callers then fail instead of
    // overwriting it, as one creates its file exclusively and the other renames without replacing.
    for (int n = 1; NameTaken(candidate); ++n) {
        if (n > kMaxCopySuffix)
            return {};
        candidate = base + "-" + std::to_string(n) + ".bak";
    }
    return candidate;
}

}  // namespace

std::string KeepUnreadableCopy(const std::string& path, std::time_t now)
{
    const std::string candidate = UnreadableCopyName(path, now);
    // The file may hold secrets in the clear: the copy is owner-only.
    return !candidate.empty() && CopyFileExclusive(path, candidate, 0600) == 0 ? candidate : std::string();
}

std::string SetAsideUnreadable(const std::string& path, std::time_t now)
{
    const std::string candidate = UnreadableCopyName(path, now);
    return !candidate.empty() && RenameNoReplace(path, candidate) == 0 ? candidate : std::string();
}

int OpenRegularFile(const std::string& path, int flags)
{
    // Without O_NONBLOCK the open itself would wait for a pipe's writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (fd.Get() < 0)
        return -1;
    struct stat st {};
    int error = 0;
    // Testing the open descriptor and not the path ensures that the file checked is the one read
    // later. O_NONBLOCK served only the open, so it is cleared again while the other status flags
    // stay.
    if (::fstat(fd.Get(), &st) != 0)
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    else if (const int status = ::fcntl(fd.Get(), F_GETFL);
             status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        error = errno;
    if (error == 0)
        return fd.Release();
    // The close may change errno, so the saved error is put back after it.
    fd.Reset();
    errno = error;
    return -1;
}

int ReadWholeFile(const std::string& path, std::string& out, uint64_t max_bytes)
{
    out.clear();
    Fd fd(OpenRegularFile(path));
    if (fd.Get() < 0)
        return errno;
    struct stat st {};
    // The size serves for an early refusal and for reserving memory. If fstat fails, the loop
    // still enforces max_bytes.
    if (::fstat(fd.Get(), &st) == 0) {
        if (static_cast<uint64_t>(st.st_size) > max_bytes)
            return EFBIG;
        out.reserve(static_cast<size_t>(st.st_size));
    }
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            out.clear();
            return errno;
        }
        if (n == 0)
            return 0;
        // With max_bytes 100 and 90 bytes held, 10 more are accepted and 11 give EFBIG.
        if (out.size() + static_cast<uint64_t>(n) > max_bytes) {  // grew while being read
            out.clear();
            return EFBIG;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace vt
