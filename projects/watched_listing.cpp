// Workflow and Skill listings whose folder is read again only when it changed. Every request
// lists the Skills (for the prompt and for each lookup). One inotify watch on the listed folder
// says whether a Skill folder was added, removed, renamed or replaced since the last listing; the
// contracts themselves are looked at on every call, one fstatat each relative to the kept folder,
// so an edit, a new or a removed contract inside a Skill folder shows at once. A watch on each
// Skill folder would spare those looks but take one of the user's limited watches per Skill, and
// the kernel needs milliseconds to set up and tear down a thousand of them.
#include "projects/project_store_internal.h"

#include "app/base/change_watch.h"
#include "app/base/path_text.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace project_store {

namespace {

// A folder added, removed, renamed or replaced (a link is a new entry), or the root itself gone.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events after which the watch is gone or no longer on the listed folder.
constexpr uint32_t kWatchLost = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;
// More roots than one process lists (the Skills and a few projects' Workflows).
constexpr size_t kMaxRoots = 16;

// One listed root: its folders as last read, and the watch that says they still are.
class WatchedRoot {
public:
    WatchedRoot() : watch_(vt::ChangeWatch::None()) {}
    WatchedRoot(const WatchedRoot&) = delete;
    WatchedRoot& operator=(const WatchedRoot&) = delete;

    // Every folder of `root` holding `contract`, with the contract's size and time as they are
    // now, sorted by name.
    std::vector<ProjectWorkflowInfo> List(const std::string& root, const std::string& contract)
    {
        if (!Unchanged())
            Reread(root, contract);
        if (!kept_)
            return ListWorkflowsInDir(root, contract, 0);
        std::vector<ProjectWorkflowInfo> list;
        list.reserve(folders_.size());
        for (const Folder& folder : folders_) {
            std::uint64_t size = 0;
            std::int64_t mtime = 0;
            if (top_->StatNoFollow(folder.contract, size, &mtime))
                list.push_back({folder.name, folder.path, size, mtime});
        }
        return list;
    }

private:
    // A folder of the root as a listing names it, and its contract's path relative to the root.
    struct Folder {
        std::string name;
        std::string path;
        std::string contract;
    };

    // True when the kept folders still hold: no event (nor a lost one, nor a failed read) came
    // since they were read.
    bool Unchanged()
    {
        if (!kept_)
            return false;
        bool changed = false;
        bool lost = false;
        const auto end = watch_.Read([&](const vt::ChangeWatch::Event& e) {
            changed = true;
            lost = lost || ((e.mask & kWatchLost) != 0 && e.wd == wd_);
            return true;
        });
        if (end != vt::ChangeWatch::ReadEnd::kDrained) {
            watch_.Close();
            wd_ = -1;
            return false;
        }
        if (lost) {
            // A folder moved away may still be watched: the watch goes with the listing.
            watch_.Remove(wd_);
            wd_ = -1;
        }
        return !changed;
    }

    // Reads the root's folders again, watching it first so that no change made meanwhile is
    // missed; without a watch (none left, or no such folder) nothing is kept.
    void Reread(const std::string& root, const std::string& contract)
    {
        kept_ = false;
        folders_.clear();
        if (!watch_.Valid()) {
            watch_ = vt::ChangeWatch();
            wd_ = -1;
        }
        // The same folder keeps its watch (inotify gives the same descriptor); another one's
        // replaces the old.
        const int wd = watch_.Valid() ? watch_.Add(root, kFolderEvents) : -1;
        if (wd_ >= 0 && wd_ != wd)
            watch_.Remove(wd_);
        wd_ = wd;
        // Whatever is queued came before the reading below, which sees it.
        watch_.Read([](const vt::ChangeWatch::Event&) { return true; });
        if (wd_ < 0)
            return;
        top_ = std::make_unique<OpenFolder>(root);
        std::vector<DirEntry> entries;
        if (!top_->Read(entries))
            return;
        for (const DirEntry& e : entries) {
            if (e.kind == DirEntry::kFolder)
                folders_.push_back({e.name + ".workflow.md", vt_path::Join(vt_path::Join(root, e.name), contract),
                                    e.name + "/" + contract});
        }
        std::stable_sort(folders_.begin(), folders_.end(),
                         [](const Folder& a, const Folder& b) { return a.name < b.name; });
        kept_ = true;
    }

    vt::ChangeWatch watch_;
    int wd_ = -1;
    bool kept_ = false;
    std::unique_ptr<OpenFolder> top_;
    std::vector<Folder> folders_;
};

}  // namespace

std::vector<ProjectWorkflowInfo> ListWorkflowsWatched(const std::string& root, const std::string& contract,
                                                      std::size_t limit)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WatchedRoot>> roots;
    std::vector<ProjectWorkflowInfo> list;
    {
        std::lock_guard lock(mutex);
        const std::string key = root + '\n' + contract;
        auto it = roots.find(key);
        if (it == roots.end()) {
            if (roots.size() >= kMaxRoots)
                roots.clear();
            it = roots.emplace(key, std::make_unique<WatchedRoot>()).first;
        }
        list = it->second->List(root, contract);
    }
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
    return list;
}

}  // namespace project_store
