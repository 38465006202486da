// Start-up clean-up of staged files whose writer died before promoting them (a crash or a kill
// in the write window). Only names this program creates are ever considered.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "conversation/tool_staged_write.h"

namespace tool_staged_write {
namespace {

// Nineteen digits can still exceed a long long: strtoll then saturates, and WriterRunning rejects
// so large a pid as not running.
bool AllDigits(std::string_view text)
{
    if (text.empty() || text.size() > 19)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Signal 0 delivers nothing and only tests that the process exists. EPERM means it exists under
// another user, so it counts as running. Zero and negative pids are refused first because kill
// would address process groups with them.
bool WriterRunning(long long pid)
{
    if (pid <= 0 || pid > 0x7fffffff)
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Owns `folder_fd`: closedir releases it through the stream, and the failure branch closes it by
// hand. With `depth` 0 only the files directly in this folder are considered.
size_t SweepFolder(int folder_fd, int depth, std::time_t program_start)
{
    DIR* dir = ::fdopendir(folder_fd);
    if (!dir) {
        ::close(folder_fd);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // A link is reported as itself here, so it is neither folder nor regular file below and
        // stays.
        if (::fstatat(folder_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth <= 0)
                continue;
            // O_NOFOLLOW covers an entry swapped for a link since the fstatat call.
            const int child = ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                removed += SweepFolder(child, depth - 1, program_start);
            continue;
        }
        long long pid = 0;
        if (!S_ISREG(st.st_mode) || !ParseStagedName(name, pid))
            continue;
        // With `program_start` 1000, a file stamped 999 goes even if its pid answers; one stamped
        // 1000 stays while that pid runs.
        const bool orphaned = !WriterRunning(pid) || st.st_mtime < program_start;
        if (orphaned && ::unlinkat(folder_fd, entry->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

}  // namespace

// For ".vantorell-412-9000-3.tmp" the middle is "412-9000-3" and `pid` becomes 412. On false `pid`
// is left as it was.
bool ParseStagedName(std::string_view name, long long& pid)
{
    constexpr std::string_view kPrefix = ".vantorell-";
    constexpr std::string_view kSuffix = ".tmp";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix))
        return false;
    std::string_view rest = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        // The third part takes everything left, so a fourth field leaves a dash in it and fails
        // AllDigits.
        const size_t dash = i < 2 ? rest.find('-') : rest.size();
        if (dash == std::string_view::npos)
            return false;
        parts[i] = rest.substr(0, dash);
        rest = dash < rest.size() ? rest.substr(dash + 1) : std::string_view();
        if (!AllDigits(parts[i]))
            return false;
    }
    pid = std::strtoll(std::string(parts[0]).c_str(), nullptr, 10);
    return true;
}

size_t RemoveAbandonedStagedFiles(const std::string& folder, int depth, std::time_t program_start)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd < 0 ? 0 : SweepFolder(fd, depth, program_start);
}

}  // namespace tool_staged_write
