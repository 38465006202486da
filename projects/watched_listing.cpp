// Workflow and Skill listings kept while nothing in their folders changes. Every request lists
// the Skills (for the prompt and for each lookup), and with a thousand Skills the fstatat of each
// contract costs milliseconds; an inotify watch on the folder and on each Skill folder says in one
// read whether a contract was added, removed, renamed or written since the last listing.
#include "projects/project_store_internal.h"

#include "app/base/change_watch.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace project_store {

namespace {

constexpr uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                   IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// More roots than one process lists (the Skills and a few projects' Workflows).
constexpr size_t kMaxRoots = 16;

// One listed root and the watches that vouch for it.
class WatchedRoot {
public:
    WatchedRoot() : watch_(vt::ChangeWatch::None()) {}
    WatchedRoot(const WatchedRoot&) = delete;
    WatchedRoot& operator=(const WatchedRoot&) = delete;

    // The listing when no event has arrived since it was made.
    std::shared_ptr<const std::vector<ProjectWorkflowInfo>> Current()
    {
        if (!watch_.Valid() || !list_ || Changed())
            return nullptr;
        return list_;
    }

    // Lists `root` afresh, watching it first so that no change made during the listing is missed;
    // without watches (none left, or no such folder) the listing is made but not kept.
    std::shared_ptr<const std::vector<ProjectWorkflowInfo>> Relist(const std::string& root, const std::string& contract)
    {
        Close();
        watch_ = vt::ChangeWatch();
        bool watched = watch_.Add(root, kFolderEvents | IN_ONLYDIR) >= 0;
        std::vector<DirEntry> entries;
        if (watched && ReadFolder(root, entries)) {
            for (const DirEntry& e : entries) {
                if (e.kind != DirEntry::kFolder)
                    continue;
                const std::string folder = root + "/" + e.name;
                if (watch_.Add(folder, kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW) < 0) {
                    watched = false;
                    break;
                }
            }
        }
        auto list = std::make_shared<const std::vector<ProjectWorkflowInfo>>(ListWorkflowsInDir(root, contract, 0));
        if (watched) {
            list_ = list;
        } else {
            Close();
        }
        return list;
    }

private:
    // True when an event (or an overflow, or an error) has come since the watches were set.
    bool Changed()
    {
        bool changed = false;
        const auto end = watch_.Read([&](const vt::ChangeWatch::Event&) {
            changed = true;
            return true;
        });
        return changed || end != vt::ChangeWatch::ReadEnd::kDrained;
    }

    void Close()
    {
        watch_.Close();
        list_.reset();
    }

    vt::ChangeWatch watch_;
    std::shared_ptr<const std::vector<ProjectWorkflowInfo>> list_;
};

}  // namespace

std::vector<ProjectWorkflowInfo> ListWorkflowsWatched(const std::string& root, const std::string& contract,
                                                      std::size_t limit)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WatchedRoot>> roots;
    std::shared_ptr<const std::vector<ProjectWorkflowInfo>> list;
    {
        std::lock_guard lock(mutex);
        const std::string key = root + '\n' + contract;
        auto it = roots.find(key);
        if (it == roots.end()) {
            if (roots.size() >= kMaxRoots)
                roots.clear();
            it = roots.emplace(key, std::make_unique<WatchedRoot>()).first;
        }
        list = it->second->Current();
        if (!list)
            list = it->second->Relist(root, contract);
    }
    const std::size_t n = limit != 0 && list->size() > limit ? limit : list->size();
    return std::vector<ProjectWorkflowInfo>(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(n));
}

}  // namespace project_store
