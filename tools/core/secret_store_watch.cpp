// The stores of the account, built once and kept while nothing they depend on changes. What a
// build depends on: the variables and folders that place the rows, the links on the way to each
// store, which stores and set-aside copies exist, and the identities of the files in each store
// (a hard link elsewhere is refused by them). One inotify instance watches the folders on the way
// to every row with the names that matter there, and every folder a store walk entered whole; a
// notification is queued by the time the change's own system call returns, so a call after a
// change always drains it and builds again.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "app/base/change_watch.h"
#include "app/base/user_folders.h"
#include "tools/core/secret_guard.h"

namespace {

// A name created, removed or renamed (a store, a copy, a link on the way), or the folder itself
// gone; for a store folder, any of its files, whose identities the table keeps.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// More than a real account needs; past it the table is built for every call.
constexpr size_t kMaxWatches = 2048;

std::string ParentFolder(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

std::string LastName(const std::string& path)
{
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

class StoreWatch {
public:
    std::shared_ptr<const SecretStorePaths> Get()
    {
        std::string key = PlacingKey();
        std::lock_guard lock(mutex_);
        if (paths_ && key == key_ && watching_ && !Changed())
            return paths_;
        Rebuild();
        key_ = std::move(key);
        return paths_;
    }

    ~StoreWatch() { Close(); }

private:
    // What a folder's notifications are about: everything (a store folder's own files), or some
    // names in it (the next step on the way to a store, or a file and its set-aside copies).
    struct Interest {
        bool everything = false;
        std::vector<std::pair<std::string, bool>> names;  // name, or prefix when true
    };

    // What places the rows: when it moves, nothing watched is about them.
    static std::string PlacingKey()
    {
        std::string key = VtUserLocalDataDir();
        for (const char* name : credential_stores::PlacingVariables()) {
            const char* value = std::getenv(name);
            key += '\n';
            key += value ? value : "";
        }
        return key;
    }

    void Close()
    {
        watch_.Close();
        interests_.clear();
    }

    // True when a queued notification is about something the table depends on.
    bool Changed()
    {
        bool changed = false;
        const auto end = watch_.Read([&](const vt::ChangeWatch::Event& event) {
            changed = changed || Matters(event);
            return true;
        });
        return changed || end == vt::ChangeWatch::ReadEnd::kFailed;
    }

    bool Matters(const vt::ChangeWatch::Event& event) const
    {
        if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))
            return true;
        const auto found = interests_.find(event.wd);
        if (found == interests_.end())
            return false;
        const Interest& interest = found->second;
        if (interest.everything)
            return true;
        for (const auto& [watched, prefix] : interest.names)
            if (prefix ? event.name.starts_with(watched) : event.name == watched)
                return true;
        return false;
    }

    bool Watch(const std::string& folder, uint32_t events, const std::string& name, bool prefix)
    {
        if (interests_.size() >= kMaxWatches)
            return false;
        const int wd = watch_.Add(folder, events);
        if (wd < 0)
            return errno == ENOENT || errno == ENOTDIR || errno == EACCES;  // nothing there to change
        Interest& interest = interests_[wd];
        if (name.empty())
            interest.everything = true;
        else
            interest.names.emplace_back(name, prefix);
        return true;
    }

    // Watches every existing folder on the way to `path`, for the next name on the way; the
    // folder holding `path` for its name, or for names starting with it when copies count.
    bool WatchWay(const std::string& path, bool copies)
    {
        std::string child = path;
        bool ok = true;
        for (std::string folder = ParentFolder(path); ok; folder = ParentFolder(folder)) {
            ok = Watch(folder, kFolderEvents, LastName(child), copies && child == path);
            if (folder == "/")
                break;
            child = folder;
        }
        return ok;
    }

    void Rebuild()
    {
        Close();
        watch_ = vt::ChangeWatch();
        // The ways and the store folders are watched before the build, so a change during it is
        // seen by the next call; the folders a store walk finds inside a store, right after it.
        SecretStorePaths built = SecretStorePaths::PlacesOnly();
        bool ok = watch_.Valid();
        for (const SecretStorePaths::Store& store : built.stores_) {
            ok = ok && WatchWay(store.path, store.shape == credential_stores::Shape::kFileAndCopies);
            if (store.shape == credential_stores::Shape::kFolder || store.shape == credential_stores::Shape::kKeyFolder)
                ok = ok && Watch(store.path, kFolderEvents, {}, false);
        }
        for (const std::string& root : built.browser_roots_)
            ok = ok && WatchWay(root, false);
        std::vector<std::string> folders;
        for (const SecretStorePaths::Store& store : built.stores_)
            built.AddFileIds(store, &folders);
        for (const std::string& folder : folders)
            ok = ok && Watch(folder, kFolderEvents, {}, false);
        built.Finish();
        paths_ = std::make_shared<const SecretStorePaths>(std::move(built));
        watching_ = ok;
        if (!ok)
            Close();
    }

    std::mutex mutex_;
    vt::ChangeWatch watch_ = vt::ChangeWatch::None();
    bool watching_ = false;
    std::string key_;
    std::unordered_map<int, Interest> interests_;
    std::shared_ptr<const SecretStorePaths> paths_;
};

std::shared_ptr<const SecretStorePaths> SecretStorePaths::Current()
{
    static StoreWatch watch;
    return watch.Get();
}
