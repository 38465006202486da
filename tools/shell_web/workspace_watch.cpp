#include "tools/shell_web/workspace_watch.h"

#include "app/base/file_clock.h"

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <thread>
#include <vector>

namespace workspace_delta {

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM
                                   | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW
                                   | IN_EXCL_UNLINK;
// Events that change a file's data or put another file under its name.
constexpr uint32_t kContentEvents = IN_MODIFY | IN_CREATE | IN_MOVED_TO;

int64_t Nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// The type of a listed entry, its status read only when the listing does not say.
unsigned char EntryType(const dirent& entry, const std::string& folder)
{
    if (entry.d_type != DT_UNKNOWN)
        return entry.d_type;
    struct stat st;
    if (::lstat((folder + "/" + entry.d_name).c_str(), &st) != 0)
        return DT_UNKNOWN;
    return S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
}

// Calls `visit(name, type)` for each entry of `folder` but "." and ".." (and folders the scan
// never enters) while `budget` lasts; false when the budget ran out first. Only names are
// handed out: no path is built for a plain file.
template <typename Visit>
bool ListFolder(const std::string& folder, int& budget, Visit visit)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return true;
    bool whole = true;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (--budget < 0) {
            whole = false;
            break;
        }
        const unsigned char type = EntryType(*entry, folder);
        if (type == DT_DIR && detail::ShouldSkipScanDir(std::string(name)))
            continue;
        visit(name, type);
    }
    ::closedir(dir);
    return whole;
}

bool FileSignature(const std::string& path, FileSig& sig)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    sig = FileSig{static_cast<int64_t>(st.st_size), Nanoseconds(st.st_mtim)};
    return true;
}

}  // namespace

FolderWatch::~FolderWatch() { CloseInstance(); }

void FolderWatch::CloseInstance()
{
    // Closing an instance that held watches waits for the kernel's grace period (milliseconds,
    // far more on a busy machine): it is done off the caller's path, and exit does not wait for
    // it (the process's end closes it as well).
    if (watch_.Valid())
        std::thread([fd = watch_.Release()] { ::close(fd); }).detach();
    folders_.clear();
    files_.clear();
}

void FolderWatch::Rebuild(const std::string& root)
{
    CloseInstance();
    root_ = root;
    budget_ = cap_;
    truncated_ = false;
    stale_ = false;
    watch_ = vt::ChangeWatch();
    if (watch_.Valid())
        WatchTree(root);
    if (folders_.empty()) {
        CloseInstance();
        stale_ = true;
    }
}

bool FolderWatch::Begin(const std::string& root)
{
    if (root == root_ && !stale_ && watch_.Valid())
        Apply(ReadEvents());
    if (root != root_ || stale_ || !watch_.Valid())
        Rebuild(root);
    lost_ = false;
    // The clock file times are stamped from, less a tick: a file written right after this
    // moment never looks older.
    start_ns_ = vt_file_clock::NowNs(root_) - 20000000;
    return watch_.Valid();
}

bool FolderWatch::WatchTree(const std::string& folder)
{
    std::vector<std::string> pending = {folder};
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        if (!WatchFolder(next, pending))
            return false;
    }
    return true;
}

bool FolderWatch::WatchFolder(const std::string& folder, std::vector<std::string>& pending)
{
    // The watch comes first, so nothing done between the listing and the command is missed. The
    // root may be a symbolic link to the folder, as the scan allows; links below it are not
    // followed.
    const uint32_t events = folder == root_ ? kFolderEvents & ~IN_DONT_FOLLOW : kFolderEvents;
    const int wd = watch_.Add(folder, events);
    if (wd < 0) {
        // Out of watches: the part of the tree left unwatched is past the cap.
        truncated_ = truncated_ || errno == ENOSPC;
        return errno != ENOSPC;
    }
    std::unordered_set<std::string> files;
    std::vector<std::string> subfolders;
    const bool whole = ListFolder(folder, budget_, [&](std::string_view name, unsigned char type) {
        if (type == DT_DIR)
            subfolders.push_back(folder + "/" + std::string(name));
        else if (type == DT_REG)
            files.emplace(name);
    });
    if (!whole) {
        // A folder listed in part cannot tell a new file from an old one: it is left out.
        watch_.Remove(wd);
        truncated_ = true;
        return false;
    }
    folders_[wd] = folder;
    files_[folder] = std::move(files);
    for (std::string& s : subfolders)
        pending.push_back(std::move(s));
    return true;
}

std::vector<FolderWatch::Event> FolderWatch::ReadEvents()
{
    std::vector<Event> events;
    watch_.Read([&](const vt::ChangeWatch::Event& event) {
        if (event.mask & IN_Q_OVERFLOW)
            lost_ = true;
        else
            events.push_back({event.wd, event.mask, std::string(event.name)});
        return true;
    });
    return events;
}

void FolderWatch::Apply(const std::vector<Event>& events)
{
    stale_ = stale_ || lost_;
    for (const Event& e : events) {
        const auto folder = folders_.find(e.wd);
        if (folder == folders_.end())
            continue;
        // A watched folder gone or moved: its path, and those below it, no longer hold.
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            stale_ = true;
            continue;
        }
        if (e.name.empty())
            continue;
        const std::string path = folder->second + "/" + e.name;
        if (e.mask & IN_ISDIR) {
            if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && !detail::ShouldSkipScanDir(e.name))
                WatchTree(path);
            else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
                stale_ = true;
            continue;
        }
        std::unordered_set<std::string>& names = files_[folder->second];
        FileSig sig;
        if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && FileSignature(path, sig))
            names.insert(e.name);
        else if (e.mask & (IN_DELETE | IN_MOVED_FROM))
            names.erase(e.name);
    }
}

bool FolderWatch::Existed(const std::string& path) const
{
    const size_t slash = path.rfind('/');
    const auto folder = files_.find(path.substr(0, slash));
    return folder != files_.end() && folder->second.contains(path.substr(slash + 1));
}

void FolderWatch::AddAppearedFolder(const std::string& folder, Changes& changes, int& budget) const
{
    std::vector<std::string> pending = {folder};
    while (!pending.empty()) {
        const std::string next = std::move(pending.back());
        pending.pop_back();
        const bool whole = ListFolder(next, budget, [&](std::string_view name, unsigned char type) {
            const std::string path = next + "/" + std::string(name);
            FileSig sig;
            if (type == DT_DIR)
                pending.push_back(path);
            else if (type == DT_REG && !Existed(path) && FileSignature(path, sig))
                changes.after.files[path] = sig;
        });
        if (!whole) {
            changes.after.truncated = true;
            return;
        }
    }
}

Changes FolderWatch::Collect()
{
    Changes changes;
    if (!watch_.Valid())
        return changes;
    const std::vector<Event> events = ReadEvents();
    // Every file a notification named, with the events seen for it, in path order.
    std::map<std::string, uint32_t> touched;
    std::vector<std::string> appeared;
    for (const Event& e : events) {
        const auto folder = folders_.find(e.wd);
        if (folder == folders_.end() || e.name.empty())
            continue;
        const std::string path = folder->second + "/" + e.name;
        if (!(e.mask & IN_ISDIR))
            touched[path] |= e.mask;
        else if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && !detail::ShouldSkipScanDir(e.name))
            appeared.push_back(path);
    }
    int budget = cap_;
    if (lost_) {
        // Notifications were dropped: every watched folder is listed again and each file's status
        // read, a file named for the first time counting as created, a recent one as modified.
        std::unordered_set<std::string> watched;
        for (const auto& [wd, folder] : folders_)
            watched.insert(folder);
        appeared.clear();
        for (const std::string& folder : watched)
            ListFolder(folder, budget, [&](std::string_view name, unsigned char type) {
                const std::string path = folder + "/" + std::string(name);
                if (type == DT_REG)
                    touched[path] |= Existed(path) ? 0u : IN_CREATE;
                else if (type == DT_DIR && !watched.contains(path))
                    appeared.push_back(path);
            });
    }
    for (const std::string& folder : appeared)
        AddAppearedFolder(folder, changes, budget);
    // The command's span on the file system's clock, a tick wide at its end as at its start.
    const int64_t end_ns = touched.empty() ? 0 : vt_file_clock::NowNs(root_) + 20000000;
    for (const auto& [path, mask] : touched) {
        FileSig sig;
        if (!FileSignature(path, sig))
            continue;  // gone again, or not a regular file
        // Opening for writing, or a change of owner or mode, leaves the time alone: a file counts
        // as modified when its data changed or its time was set to a moment while the command ran
        // (a time set elsewhere alone, as `touch -d` does, is not seen: the data is as it was;
        // nor is a time already in the future, as a skewed clock or an unpacked archive leaves).
        const bool stamped_now = sig.mtime_ns >= start_ns_ && sig.mtime_ns <= end_ns;
        if ((mask & kContentEvents) || stamped_now || !Existed(path))
            changes.after.files[path] = sig;
    }
    for (const auto& [path, sig] : changes.after.files)
        (Existed(path) ? changes.delta.modified : changes.delta.created).push_back(path);
    const bool changed = !changes.delta.created.empty() || !changes.delta.modified.empty();
    changes.delta.truncated = changed && (truncated_ || changes.after.truncated);
    // The names now follow what the command did, for the next command.
    Apply(events);
    return changes;
}

}  // namespace workspace_delta
