// The system's folders a sandboxed command sees as they are (/etc, /opt, /usr, /var and the like,
// below none of the emptied folders) are walked once in the background and kept up to date by a
// change watch on every folder looked at. A file there whose first bytes are a secret (a private
// key, a password database, a browser's login database, a keytab) is hidden whatever its name, as
// in the chat's folders. An account that runs as root reads every file, and inside the sandbox the
// command is root too: though it holds no capability, it still owns the system's files. So then
// what others may not read (a folder they may not list or enter, a file they may not read:
// /etc/shadow, /etc/ssl/private, /var/backups, /var/lib/private, a server's keys) is hidden too.
//
// The bytes of a file a package installed and nobody changed since are not read: a file dpkg
// lists whose change time is not after its package's file list was written holds what the package
// shipped (a key a package ships is an example or a test's, the same on every machine that has
// the package). A change time cannot be set back: writing the file, renaming another over it,
// linking it or changing its modes makes it newer, and then it is read. Every other file is read
// once per identity; a walk after the first reads only what changed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "app/base/change_watch.h"
#include "app/base/path_text.h"
#include "tools/core/root_reach.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// Folders watched at most; past this the walk is done again for every command.
constexpr size_t kMaxSystemWatches = 65536;
// A name came, went or changed its modes, or a file's bytes were written.
constexpr uint32_t kSystemEvents = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                   IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
// dpkg moves a package's files into place before it writes the package's file list; on an image
// unpacked layer by layer the two come in either order within the same few seconds.
constexpr time_t kUnpackSlack = 5;
// How long a command waits for the first walk before it is refused.
constexpr auto kFirstWalkWait = std::chrono::seconds(60);
// How often the watch is read between commands, so that its queue does not overflow.
constexpr auto kDrainEvery = std::chrono::seconds(1);
constexpr const char* kDpkgInfo = "/var/lib/dpkg/info";

// The files dpkg installed, each with the time its package's file list was last written.
class PackagedFiles {
public:
    // Read again when the folder of the lists changed since.
    void Refresh()
    {
        struct stat st {};
        if (::stat(kDpkgInfo, &st) != 0) {
            listed_.clear();
            return;
        }
        if (st.st_mtim.tv_sec == folder_time_.tv_sec && st.st_mtim.tv_nsec == folder_time_.tv_nsec && !listed_.empty())
            return;
        folder_time_ = st.st_mtim;
        listed_.clear();
        DIR* dir = ::opendir(kDpkgInfo);
        if (!dir)
            return;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (!name.ends_with(".list"))
                continue;
            const std::string list = vt_path::Join(kDpkgInfo, name);
            struct stat ls {};
            if (::stat(list.c_str(), &ls) != 0)
                continue;
            const time_t written = std::max(ls.st_mtim.tv_sec, ls.st_ctim.tv_sec);
            std::ifstream in(list);
            for (std::string line; std::getline(in, line);)
                listed_[std::hash<std::string>{}(line)] = written;
        }
        ::closedir(dir);
    }

    // Whether the file at `path` (status `st`) is one a package installed, unchanged since.
    bool Unchanged(const std::string& path, const struct stat& st) const
    {
        const auto at = listed_.find(std::hash<std::string>{}(path));
        return at != listed_.end() && st.st_ctim.tv_sec <= at->second + kUnpackSlack;
    }

    size_t Size() const { return listed_.size(); }

private:
    // By a hash of the path: the lists name some 140,000 files on a desktop.
    std::unordered_map<size_t, time_t> listed_;
    timespec folder_time_{};
};

// What a walk found, and the watch that keeps it up to date.
struct SystemView {
    std::vector<std::string> emptied;
    std::map<std::string, bool> hidden;  // path, whether a folder
    std::unordered_map<int, std::string> folders;
    vt::ChangeWatch watch = vt::ChangeWatch::None();
    std::vector<Mount> mounts;  // the mount table when walked: a mount makes no change event
    SystemWalkCount count;
};

// The kernel's /sys is shown as it is, and nothing can be planted in it. Of what root alone may
// read there, what tells of the machine and its licences is hidden, as the rest of what others may
// not read: the firmware's ACPI tables (an MSDM table holds the machine's Windows product key) and
// DMI tables, the serial numbers and identity of its DMI, and the kernel's debug and trace folders
// (root's alone to enter, where they are mounted). The thousands of kernel statistics only root
// reads there (slab caches, the memory monitor) hold nothing secret, and a cover each would cost a
// mount for every command.
constexpr const char* kRootOnlyKernelPlaces[] = {
    "/sys/firmware/acpi/tables",
    "/sys/firmware/dmi/tables",
    "/sys/devices/virtual/dmi/id/product_serial",
    "/sys/devices/virtual/dmi/id/product_uuid",
    "/sys/devices/virtual/dmi/id/board_serial",
    "/sys/devices/virtual/dmi/id/chassis_serial",
    "/sys/kernel/debug",
    "/sys/kernel/tracing",
};

class SystemLook {
public:
    SystemLook(SystemView& view, const PackagedFiles& packaged, const std::atomic<bool>& stop)
        : view_(view), packaged_(packaged), stop_(stop)
    {
    }

    // Hides `path` when others may not read it (running as root) or its bytes are a secret; walks
    // it when it is a folder.
    void Look(const std::string& path)
    {
        struct stat st {};
        if ((path != "/" && Skipped(path)) || ::lstat(path.c_str(), &st) != 0)
            return;
        if (!S_ISDIR(st.st_mode)) {
            Entry(AT_FDCWD, path.c_str(), path, st);
            return;
        }
        if (root_ && !root_reach::OthersMayRead(st)) {
            view_.hidden[path] = true;
            return;
        }
        if (view_.watch.Valid()) {
            // A folder this account may not read cannot be watched, and is not listed below either
            // (nor by a command in the sandbox, run as the same account): its parent's watch sees it
            // change hands or mode. Any other refusal leaves the walk to be done again.
            const int wd = view_.folders.size() >= kMaxSystemWatches ? -1 : view_.watch.Add(path, kSystemEvents);
            if (wd >= 0)
                view_.folders[wd] = path;
            else if (view_.folders.size() >= kMaxSystemWatches || errno != EACCES)
                view_.watch.Close();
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
            if (name == "." || name == ".." || entry->d_type == DT_LNK || stop_)
                continue;
            std::string child = (path == "/" ? std::string() : path) + "/" + std::string(name);
            if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
                below.push_back(std::move(child));
                continue;
            }
            struct stat cs {};
            if (!Skipped(child) && ::fstatat(fd, entry->d_name, &cs, AT_SYMLINK_NOFOLLOW) == 0)
                Entry(fd, entry->d_name, std::move(child), cs);
        }
        ::closedir(dir);
        for (const std::string& next : below)
            if (!stop_)
                Look(next);
    }

    // The whole of the system's folders.
    void All()
    {
        Look("/");
        if (!root_)
            return;
        for (const char* place : kRootOnlyKernelPlaces) {
            struct stat st {};
            if (::lstat(place, &st) == 0 && !S_ISLNK(st.st_mode))
                view_.hidden[place] = S_ISDIR(st.st_mode);
        }
    }

private:
    // The sandbox's own /proc, /dev and /tmp, the kernel's /sys and the emptied folders show
    // nothing of the system's files.
    bool Skipped(const std::string& path) const
    {
        for (const char* own : {"/proc", "/dev", "/sys", "/tmp"})
            if (IsAtOrBelow(path, own))
                return true;
        return std::any_of(view_.emptied.begin(), view_.emptied.end(),
                           [&](const std::string& folder) { return IsAtOrBelow(path, folder); });
    }

    // A file that is not a folder, `name` in the folder `folder_fd`.
    void Entry(int folder_fd, const char* name, std::string path, const struct stat& st)
    {
        if (S_ISLNK(st.st_mode))
            return;
        ++view_.count.files;
        if (root_ && !root_reach::OthersMayRead(st)) {
            view_.hidden[std::move(path)] = false;
            return;
        }
        if (!S_ISREG(st.st_mode) || packaged_.Unchanged(path, st))
            return;
        ++view_.count.read;
        if (!SecretContentReasonAt(folder_fd, name, st).empty())
            view_.hidden[std::move(path)] = false;
    }

    SystemView& view_;
    const PackagedFiles& packaged_;
    const std::atomic<bool>& stop_;
    const bool root_ = root_reach::RunningAsRoot();
};

class SystemWalk {
public:
    ~SystemWalk()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    size_t Walks()
    {
        std::lock_guard lock(mutex_);
        return walks_;
    }

    // Starts the first walk in the background, once.
    void Start(const std::vector<std::string>& emptied)
    {
        std::lock_guard lock(mutex_);
        StartLocked(emptied);
    }

    // False when the first walk did not end within the wait.
    bool Paths(const std::vector<std::string>& emptied, std::vector<HiddenPath>& out)
    {
        std::unique_lock lock(mutex_);
        StartLocked(emptied);
        if (!changed_.wait_for(lock, kFirstWalkWait, [&] { return walked_; }))
            return false;
        if (emptied != view_.emptied || !view_.watch.Valid() || !Update())
            Walk(emptied);
        out.reserve(out.size() + view_.hidden.size());
        for (const auto& [path, folder] : view_.hidden)
            out.push_back({path, folder});
        return true;
    }

private:
    void StartLocked(const std::vector<std::string>& emptied)
    {
        if (!thread_.joinable())
            thread_ = std::thread([this, emptied] { Run(emptied); });
    }

    void Run(const std::vector<std::string>& emptied)
    {
        // The first walk without the lock, so that a command can stop waiting for it.
        SystemView first;
        PackagedFiles packaged;
        packaged.Refresh();
        first.emptied = emptied;
        first.watch = vt::ChangeWatch();
        first.mounts = MountTableNow();
        SystemLook(first, packaged, stop_).All();
        std::unique_lock lock(mutex_);
        view_ = std::move(first);
        packaged_ = std::move(packaged);
        walked_ = true;
        ++walks_;
        changed_.notify_all();
        while (!stop_) {
            changed_.wait_for(lock, kDrainEvery, [&] { return stop_.load(); });
            if (!stop_ && view_.watch.Valid() && !Update())
                Walk(view_.emptied);
        }
    }

    // Walks the system's folders anew, the lock held.
    void Walk(const std::vector<std::string>& emptied)
    {
        packaged_.Refresh();
        view_ = SystemView{};
        view_.emptied = emptied;
        view_.watch = vt::ChangeWatch();
        view_.mounts = MountTableNow();
        SystemLook(view_, packaged_, stop_).All();
        ++walks_;
    }

    // Applies the changes the watch saw, each changed name looked at once; false when only a new
    // walk will do (lost events, a file system unmounted, a cap reached).
    bool Update()
    {
        std::set<std::string> changed;
        const vt::ChangeWatch::ReadEnd end = view_.watch.Read([&](const vt::ChangeWatch::Event& event) {
            if (event.mask & (IN_Q_OVERFLOW | IN_UNMOUNT))
                return false;
            const auto folder = view_.folders.find(event.wd);
            if (folder == view_.folders.end())
                return false;
            if (event.mask & IN_IGNORED) {  // the folder is gone: its parent's watch saw it go
                view_.folders.erase(folder);
                return true;
            }
            const std::string base = folder->second == "/" ? std::string() : folder->second;
            changed.insert(event.name.empty() ? folder->second : base + "/" + std::string(event.name));
            return true;
        });
        if (end != vt::ChangeWatch::ReadEnd::kDrained)
            return false;
        // What was mounted or unmounted is looked at again where it is (what it covers or brings
        // is watched from there on).
        std::vector<Mount> mounts = MountTableNow();
        if (mounts != view_.mounts) {
            for (const std::vector<Mount>* table : {&mounts, &view_.mounts})
                for (const Mount& mount : *table)
                    if (std::find(mounts.begin(), mounts.end(), mount) == mounts.end() ||
                        std::find(view_.mounts.begin(), view_.mounts.end(), mount) == view_.mounts.end())
                        changed.insert(mount.point);
            view_.mounts = std::move(mounts);
        }
        SystemLook look(view_, packaged_, stop_);
        for (const std::string& path : changed) {
            std::erase_if(view_.hidden, [&](const auto& h) { return IsAtOrBelow(h.first, path); });
            look.Look(path);
        }
        return view_.watch.Valid();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<bool> stop_ = false;
    bool walked_ = false;
    size_t walks_ = 0;
    SystemView view_;
    PackagedFiles packaged_;
    std::thread thread_;
};

SystemWalk& TheSystemWalk()
{
    // The guard's verdicts by identity are kept in a table made at its first use: made here first,
    // it is destroyed only after this walk has stopped at the program's end.
    [[maybe_unused]] static const bool verdicts_first = [] {
        struct stat st {};
        st.st_mode = S_IFREG;
        st.st_size = 1;
        return SecretContentReasonAt(-1, "", st).empty();
    }();
    static SystemWalk walk;
    return walk;
}

}  // namespace

void StartSystemWalk()
{
    if (!BwrapPath().empty())
        TheSystemWalk().Start(EmptiedFolders());
}

bool WaitForSystemWalk()
{
    if (BwrapPath().empty())
        return true;
    std::vector<HiddenPath> hidden;
    return TheSystemWalk().Paths(EmptiedFolders(), hidden);
}

SystemWalkCount WalkSystemFolderOnce(const std::string& folder, bool skip_packaged)
{
    SystemView view;
    PackagedFiles packaged;
    if (skip_packaged)
        packaged.Refresh();
    const std::atomic<bool> stop = false;
    SystemLook(view, packaged, stop).Look(folder);
    view.count.hidden = view.hidden.size();
    view.count.packaged = packaged.Size();
    return view.count;
}

bool SystemHiddenPaths(const std::vector<std::string>& emptied, std::vector<HiddenPath>& out)
{
    return TheSystemWalk().Paths(emptied, out);
}

size_t SystemWalksSoFar()
{
    return TheSystemWalk().Walks();
}

}  // namespace shell_sandbox
