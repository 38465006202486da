// Mount tables and the folders of covered names: what tells whether a cover a sandbox made still
// hides its name, and whether something was mounted where a sandbox shows the chat's folders (a mount makes no
// change event, and a sandbox's binds bring every mount below them along).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// The whole of the file at descriptor `fd`, read from its start.
std::string ReadAll(int fd)
{
    std::string text;
    char buffer[16384];
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return text;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

// A mount point as the table spells it: space, tab, newline and backslash as three octal digits.
std::string Unescaped(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t at) { return field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

// The lines of a mountinfo file: "id parent major:minor root point options ...".
std::vector<Mount> ParseTable(std::string_view text)
{
    std::vector<Mount> mounts;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::string_view fields[5];
        size_t n = 0;
        while (n < 5 && !line.empty()) {
            const size_t space = line.find(' ');
            fields[n++] = line.substr(0, space);
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        }
        if (n == 5)
            mounts.push_back({std::atoi(std::string(fields[0]).c_str()), Unescaped(fields[4])});
    }
    return mounts;
}

}  // namespace

std::vector<Mount> MountTable(pid_t pid)
{
    const std::string path = pid > 0 ? "/proc/" + std::to_string(pid) + "/mountinfo" : "/proc/self/mountinfo";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<Mount> mounts = ParseTable(ReadAll(fd));
    ::close(fd);
    return mounts;
}

std::vector<Mount> MountTableNow()
{
    // The table kept open: it reports a change of the mount namespace as an exceptional event.
    static std::mutex mutex;
    static int fd = -1;
    static std::vector<Mount> kept;
    std::lock_guard lock(mutex);
    if (fd < 0) {
        fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return MountTable(0);
        kept = ParseTable(ReadAll(fd));
        return kept;
    }
    pollfd p{fd, POLLPRI, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 || (ready > 0 && (p.revents & (POLLPRI | POLLERR | POLLNVAL))))  // changed, or no telling
        kept = ParseTable(ReadAll(fd));
    return kept;
}

bool FolderStamp::operator==(const FolderStamp& other) const
{
    return folder == other.folder && error == other.error && device == other.device && inode == other.inode &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
}

std::vector<FolderStamp> StampFolders(const std::vector<std::string>& paths)
{
    std::vector<FolderStamp> stamps;
    std::unordered_set<std::string> seen;
    for (const std::string& path : paths) {
        const size_t slash = path.rfind('/');
        std::string folder = slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
        if (!seen.insert(folder).second)
            continue;
        FolderStamp& stamp = stamps.emplace_back();
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) {
            stamp.error = errno;
        } else {
            stamp.device = st.st_dev;
            stamp.inode = st.st_ino;
            stamp.changed = st.st_ctim;
        }
        stamp.folder = std::move(folder);
    }
    return stamps;
}

}  // namespace shell_sandbox
