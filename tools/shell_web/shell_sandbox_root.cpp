// An account that runs as root reads every file; inside the sandbox the command is root too, and
// though it holds no capability, it still owns the system's files. So the system's folders are
// walked for what others may not read (a folder they may not list or enter, a file they may not
// read: /etc/shadow, /etc/ssl/private, /var/backups, /var/lib/private, a server's keys), and each
// is hidden, as the account's folders are. The walk is kept and brought up to date from a change
// watch on every folder it looked at; where no watch can be set, it is walked for every command.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>

#include "app/base/change_watch.h"
#include "tools/core/root_reach.h"
#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// Folders watched at most; past this the walk is done again for every command.
constexpr size_t kMaxSystemWatches = 65536;
constexpr uint32_t kSystemEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

class RootOnlyWalk {
public:
    std::vector<HiddenPath> Paths(const std::vector<std::string>& emptied)
    {
        std::lock_guard lock(mutex_);
        if (emptied != emptied_ || !watch_.Valid() || !Update()) {
            emptied_ = emptied;
            hidden_.clear();
            folders_.clear();
            watch_ = vt::ChangeWatch();
            Look("/");
        }
        std::vector<HiddenPath> out;
        out.reserve(hidden_.size());
        for (const auto& [path, folder] : hidden_)
            out.push_back({path, folder});
        return out;
    }

private:
    // The sandbox's own /proc, /dev and /tmp, the kernel's /sys and the emptied folders show
    // nothing of the system's files.
    bool Skipped(const std::string& path) const
    {
        for (const char* own : {"/proc", "/dev", "/sys", "/tmp"})
            if (IsAtOrBelow(path, own))
                return true;
        return std::any_of(emptied_.begin(), emptied_.end(),
                           [&](const std::string& folder) { return IsAtOrBelow(path, folder); });
    }

    // Hides `path` when others may not read it; walks it when it is a folder they may.
    void Look(const std::string& path)
    {
        struct stat st {};
        if ((path != "/" && Skipped(path)) || ::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        if (!root_reach::OthersMayRead(st)) {
            hidden_[path] = S_ISDIR(st.st_mode);
            return;
        }
        if (!S_ISDIR(st.st_mode))
            return;
        if (watch_.Valid()) {
            const int wd = folders_.size() >= kMaxSystemWatches ? -1 : watch_.Add(path, kSystemEvents);
            if (wd < 0)
                watch_.Close();
            else
                folders_[wd] = path;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (!dir) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        std::vector<std::string> below;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = (path == "/" ? std::string() : path) + "/" + std::string(name);
            if (entry->d_type == DT_LNK)
                continue;
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
                below.push_back(std::move(child));
                continue;
            }
            struct stat cs {};
            if (!Skipped(child) && ::fstatat(fd, entry->d_name, &cs, AT_SYMLINK_NOFOLLOW) == 0 &&
                !root_reach::OthersMayRead(cs))
                hidden_[std::move(child)] = false;
        }
        ::closedir(dir);
        for (const std::string& next : below)
            Look(next);
    }

    // Applies the changes the watch saw; false when only a new walk will do.
    bool Update()
    {
        return watch_.Read([&](const vt::ChangeWatch::Event& event) {
                   if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_UNMOUNT))
                       return false;
                   const auto folder = folders_.find(event.wd);
                   if (folder == folders_.end())
                       return false;
                   const std::string base = folder->second == "/" ? std::string() : folder->second;
                   const std::string path = event.name.empty() ? folder->second : base + "/" + std::string(event.name);
                   std::erase_if(hidden_, [&](const auto& h) { return IsAtOrBelow(h.first, path); });
                   Look(path);
                   return watch_.Valid();
               }) == vt::ChangeWatch::ReadEnd::kDrained;
    }

    std::mutex mutex_;
    std::vector<std::string> emptied_;
    std::map<std::string, bool> hidden_;
    std::unordered_map<int, std::string> folders_;
    vt::ChangeWatch watch_ = vt::ChangeWatch::None();
};

}  // namespace

std::vector<HiddenPath> RootOnlyPaths(const std::vector<std::string>& emptied)
{
    if (!root_reach::RunningAsRoot())
        return {};
    static RootOnlyWalk walk;
    return walk.Paths(emptied);
}

}  // namespace shell_sandbox
