// The other names of a file with more than one name. The path rules see the name a tool opened;
// a hard link of a `.env` under an ordinary name (made by an approved command or an unpacked
// archive) is the same file, so the folders the tools reach are listed for refused names that
// have other names, and the file is refused by theirs.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "tools/core/secret_guard.h"

namespace {

// Entries listed per tool call before the walk gives up; a file with other names is then refused,
// since not all of them could be looked at.
constexpr size_t kMaxEntries = 200000;

bool IsAtOrBelow(std::string_view path, std::string_view folder)
{
    if (folder == "/")
        return path.starts_with('/');
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

}  // namespace

OtherNames::OtherNames(std::vector<std::string> folders) : folders_(std::move(folders)) {}

std::string OtherNames::Reason(const SecretStorePaths& stores, const struct stat& st, std::string_view resolved)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return {};
    if (!walked_) {
        walked_ = true;
        for (const std::string& folder : folders_)
            if (std::string real = RealPath(folder); !real.empty())
                looked_at_.push_back(std::move(real));
        // Outer folders first, so one inside another is walked with it.
        std::sort(looked_at_.begin(), looked_at_.end(),
                  [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        std::vector<std::string> outer;
        for (const std::string& folder : looked_at_)
            if (std::none_of(outer.begin(), outer.end(), [&](const std::string& o) { return IsAtOrBelow(folder, o); }))
                outer.push_back(folder);
        looked_at_ = outer;
        for (const std::string& folder : outer)
            Walk(stores, folder, true);
    }
    // A name beside the file is reached with it, wherever the file lies.
    const size_t slash = resolved.rfind('/');
    if (slash != std::string_view::npos) {
        const std::string folder(slash == 0 ? std::string_view("/") : resolved.substr(0, slash));
        if (std::none_of(looked_at_.begin(), looked_at_.end(),
                         [&](const std::string& o) { return IsAtOrBelow(folder, o); })) {
            looked_at_.push_back(folder);
            Walk(stores, folder, false);
        }
    }
    const auto same = std::find_if(refused_.begin(), refused_.end(), [&](const Refused& r) {
        return r.device == static_cast<uint64_t>(st.st_dev) && r.inode == static_cast<uint64_t>(st.st_ino);
    });
    if (same != refused_.end())
        return same->reason;
    if (!complete_)
        return "reads a file that has other names, too many to look at all of them (a hard link)";
    return {};
}

std::string OtherNames::ReasonForOpenFile(const SecretStorePaths& stores, int fd, const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink <= 1)
        return {};
    std::string opened(PATH_MAX, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), opened.data(), opened.size());
    opened.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return Reason(stores, st, opened.starts_with('/') ? opened : std::string());
}

void OtherNames::Walk(const SecretStorePaths& stores, const std::string& root, bool deep)
{
    std::vector<std::string> pending{root};
    while (!pending.empty() && complete_) {
        const std::string folder = std::move(pending.back());
        pending.pop_back();
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (++entries_ > kMaxEntries) {
                complete_ = false;
                break;
            }
            std::string path = (folder == "/" ? std::string() : folder) + "/" + std::string(name);
            struct stat st {};
            if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN &&
                                            ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                            S_ISDIR(st.st_mode))) {
                if (deep)
                    pending.push_back(std::move(path));
                continue;
            }
            if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN)
                continue;
            std::string reason = stores.ReasonByName(path);
            if (reason.empty() || ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(st.st_mode) || st.st_nlink <= 1)
                continue;
            refused_.push_back({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), std::move(reason)});
        }
        ::closedir(dir);
    }
}
