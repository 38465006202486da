// Durable staged replace and exclusive copy on POSIX descriptors.
#include "app/base/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string ParentFolder(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int WriteAll(int fd, std::string_view bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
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
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP)
        return err;
    struct stat st {};
    if (::fstatat(dir_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(dir_fd, from, dir_fd, to, 0) != 0)
            return errno;
        ::unlinkat(dir_fd, from, 0);
        return 0;
    }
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
    std::string temp = path + ".tmp-XXXXXX";
    // mkostemp creates the file exclusively (O_EXCL) with mode 0600 before any byte is written.
    Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.Get() < 0)
        return errno;
    auto fail = [&](int err) {
        fd.Reset();
        ::unlink(temp.c_str());
        return err;
    };
    if (::fchmod(fd.Get(), mode) != 0)
        return fail(errno);
    if (int err = WriteAll(fd.Get(), bytes))
        return fail(err);
    if (::fsync(fd.Get()) != 0)
        return fail(errno);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return fail(errno);
    if (static_cast<size_t>(st.st_size) != bytes.size())
        return fail(EIO);
    if (int err = fd.Close())
        return fail(err);
    if (::rename(temp.c_str(), path.c_str()) != 0)
        return fail(errno);
    // The rename is durable only once the folder entry itself reaches the disk.
    Fd dir(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() < 0)
        return errno;
    if (::fsync(dir.Get()) != 0 && errno != EINVAL)
        return errno;
    return 0;
}

int CopyFileExclusive(const std::string& from, const std::string& to, mode_t mode)
{
    std::string bytes;
    if (int err = ReadWholeFile(from, bytes))
        return err;
    Fd fd(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.Get() < 0)
        return errno;
    int err = ::fchmod(fd.Get(), mode) != 0 ? errno : WriteAll(fd.Get(), bytes);
    if (!err && ::fsync(fd.Get()) != 0)
        err = errno;
    if (int closeErr = fd.Close(); !err)
        err = closeErr;
    if (err)
        ::unlink(to.c_str());
    return err;
}

std::string KeepUnreadableCopy(const std::string& path, std::time_t now)
{
    std::tm local {};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string base = path + ".unreadable-" + stamp;
    std::string candidate = base + ".bak";
    for (int n = 1; NameTaken(candidate); ++n) {
        if (n > kMaxCopySuffix)
            return {};
        candidate = base + "-" + std::to_string(n) + ".bak";
    }
    // The file may hold secrets in the clear: the copy is owner-only.
    return CopyFileExclusive(path, candidate, 0600) == 0 ? candidate : std::string();
}

int ReadWholeFile(const std::string& path, std::string& out)
{
    out.clear();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0)
        return errno;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return 0;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace vt
