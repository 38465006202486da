// The view a sandboxed command has of the account's files. A list of hidden paths cannot follow
// the guard's rules by name and by identity, so the account's folders start empty and only the
// chat's own folders come back; those are walked (each file's name, identity and first bytes, and
// the other names of a file refused) for what the guard refuses there, and walked again only
// after a change watch saw something change in them. (A socket in them stays in sight: the
// system-call filter refuses every socket.)
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "app/base/change_watch.h"
#include "app/base/user_folders.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// Entries of the chat's folders looked at per command, and files hidden in them, before the
// command is refused rather than run with a view that was not checked whole.
constexpr size_t kMaxEntries = 200000;
constexpr size_t kMaxHidden = 4000;
// A chat's folder is walked again only when something in it changed: a name created, removed or
// renamed, a file written, its links or modes changed, a folder gone. Past this many folders it is
// walked for every command.
constexpr size_t kMaxWatches = 4096;
// A folder came or went where the emptied folders are found.
constexpr uint32_t kTopEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t kRootEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_MODIFY |
                                 IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string RealPath(const std::string& path)
{
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

void AddFolder(std::vector<std::string>& out, const std::string& path)
{
    struct stat st {};
    if (path.empty() || path[0] != '/' || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    std::string real = RealPath(path);
    if (real.empty() || real == "/" || std::find(out.begin(), out.end(), real) != out.end())
        return;
    out.push_back(std::move(real));
}

struct Walk {
    const SecretStorePaths& stores;
    const View& view;
    std::vector<HiddenPath>& hidden;
    vt::ChangeWatch* watch = nullptr;  // each folder is watched before it is listed; closed when it cannot be
    std::unordered_map<int, std::string>* watched = nullptr;  // each watch's folder
    bool followed_link = false;  // what a link reaches changes out of the watch's sight
    size_t entries = 0;
    size_t watches = 0;
    // The identities of files refused by their name that have other names: every other name they
    // have is hidden too. A name listed before its file's refused one is found by a second walk,
    // which `new_link` asks for.
    std::vector<std::pair<uint64_t, uint64_t>> linked;
    bool new_link = false;
    // Set: every file's link count is read, and `unknown_link` tells of a file in sight with other
    // names. A folder's watch does not see a file get a second name elsewhere, only the new name
    // appear: whether it is one of a refused file's names only a new walk can tell.
    bool check_links = false;
    bool unknown_link = false;

    // A store folder is hidden whole: nothing below it needs a look.
    bool IsHiddenFolder(const std::string& path) const
    {
        return std::any_of(hidden.begin(), hidden.end(),
                           [&](const HiddenPath& h) { return h.folder && IsAtOrBelow(path, h.path); });
    }

    // False past the caps.
    bool Folder(const std::string& path)
    {
        if (watch && watch->Valid()) {
            const int wd = ++watches > kMaxWatches ? -1 : watch->Add(path, kRootEvents);
            if (wd < 0) {
                watch->Close();
            } else if (watched) {
                (*watched)[wd] = path;
            }
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return true;
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return true;
        }
        std::vector<std::string> below;
        bool ok = true;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            if (++entries > kMaxEntries || hidden.size() > kMaxHidden) {
                ok = false;
                break;
            }
            std::string child = path + "/" + std::string(name);
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode)    ? DT_DIR
                       : S_ISLNK(st.st_mode)  ? DT_LNK
                       : S_ISREG(st.st_mode)  ? DT_REG
                                              : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                below.push_back(std::move(child));
            } else if (type == DT_REG) {
                File(fd, entry->d_name, std::move(child));
            } else if (type == DT_LNK) {
                followed_link = true;
                Link(child);
            }
        }
        ::closedir(dir);
        for (const std::string& next : below) {
            if (!ok)
                break;
            if (!IsHiddenFolder(next))
                ok = Folder(next);
        }
        return ok;
    }

    // A file by its name, its identity and its first bytes.
    void File(int folder_fd, const char* name, std::string path)
    {
        struct stat st {};
        if (::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        if (IsLinked(st) || !stores.ReasonForWalkedFile(path, st).empty() ||
            !SecretContentReasonAt(folder_fd, name, st).empty()) {
            NoteLinks(st);
            hidden.push_back({std::move(path), false});
        } else {
            unknown_link = unknown_link || (check_links && st.st_nlink > 1);
        }
    }

    bool IsLinked(const struct stat& st) const
    {
        const std::pair<uint64_t, uint64_t> id{st.st_dev, st.st_ino};
        return std::find(linked.begin(), linked.end(), id) != linked.end();
    }

    void NoteLinks(const struct stat& st)
    {
        if (st.st_nlink > 1 && !IsLinked(st)) {
            linked.emplace_back(st.st_dev, st.st_ino);
            new_link = true;
        }
    }

    // A link leads where the command would read: what it reaches is hidden when it is in view and
    // refused (a store, or a file refused by name outside the chat's folders). Inside the sandbox
    // a link into /proc or /dev leads to the command's own: nothing of the program's is there.
    void Link(const std::string& path)
    {
        const std::string target = RealPath(path);
        if (target.empty() || !InView(view, target) || !SameInsideSandbox(target) || stores.Reason(target).empty())
            return;
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0)
            hidden.push_back({target, S_ISDIR(st.st_mode)});
    }
};

// What the walk of one chat's folder found, kept and brought up to date from its watch while the
// store table stays the same.
struct KeptWalk {
    std::string root;
    std::shared_ptr<const SecretStorePaths> stores;
    std::vector<HiddenPath> hidden;
    std::vector<std::pair<uint64_t, uint64_t>> linked;  // Walk::linked
    std::vector<Mount> mounts;  // at or below the root when walked: a mount makes no change event
    std::unordered_map<int, std::string> watched;
    vt::ChangeWatch watch = vt::ChangeWatch::None();

    // Applies the notifications since the last command: a file created, renamed or relinked is
    // looked at again, a folder that appeared is walked. False when only a new walk will do (a
    // folder gone or renamed, a link, lost notifications, a cap).
    bool Update(const View& view, const std::vector<HiddenPath>& outside)
    {
        return watch.Read([&](const vt::ChangeWatch::Event& event) { return Apply(event, view, outside); }) ==
               vt::ChangeWatch::ReadEnd::kDrained;
    }

private:
    bool Apply(const vt::ChangeWatch::Event& event, const View& view, const std::vector<HiddenPath>& outside)
    {
        constexpr uint32_t kGone = IN_DELETE | IN_MOVED_FROM;
        if (event.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT))
            return false;
        // A folder's own modes do not change what lies in it.
        if ((event.mask & IN_ATTRIB) && (event.name.empty() || (event.mask & IN_ISDIR)))
            return true;
        const auto folder = watched.find(event.wd);
        if (folder == watched.end() || event.name.empty())
            return false;
        const std::string path = folder->second + "/" + std::string(event.name);
        if ((event.mask & IN_ISDIR) && (event.mask & kGone))
            return false;
        std::erase_if(hidden, [&](const HiddenPath& h) { return h.path == path; });
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            return true;  // gone since: its own notification is queued behind this one
        if (S_ISLNK(st.st_mode))
            return false;
        std::vector<HiddenPath> found = outside;
        found.insert(found.end(), hidden.begin(), hidden.end());
        Walk walk{*stores, view, found, &watch, &watched};
        walk.watches = watched.size();
        walk.linked = linked;
        walk.check_links = true;
        if (S_ISDIR(st.st_mode)) {
            if (!walk.IsHiddenFolder(path) && !walk.Folder(path))
                return false;
        } else {
            walk.File(AT_FDCWD, path.c_str(), path);
        }
        if (!watch.Valid())
            return false;  // closed by the walk at its cap
        // A second name of a refused file may be listed anywhere: only a new walk finds it.
        if (walk.followed_link || walk.new_link || walk.unknown_link)
            return false;
        hidden.assign(found.begin() + static_cast<std::ptrdiff_t>(outside.size()), found.end());
        return true;
    }
};

}  // namespace

std::vector<std::string> EmptiedFolders()
{
    // Asked for every command the policy reads: kept while the home stays the same and no folder
    // came or went at the top of the file system, in /run or in /var (where /run/media, /var/www
    // and /var/mail may appear after the first command), as a change watch on the three tells.
    static std::mutex mutex;
    static std::string kept_home;
    static std::vector<std::string> kept;
    static vt::ChangeWatch watch = vt::ChangeWatch::None();
    const std::string home = VtHomeDir();
    std::lock_guard lock(mutex);
    if (home == kept_home && watch.Valid() &&
        watch.Read([](const vt::ChangeWatch::Event&) { return false; }) == vt::ChangeWatch::ReadEnd::kDrained)
        return kept;
    // Watched before they are listed: what changes meanwhile is seen by the next call.
    watch = vt::ChangeWatch();
    for (const char* folder : {"/", "/run", "/var"})
        if (watch.Valid() && watch.Add(folder, kTopEvents) < 0)
            watch.Close();
    std::vector<std::string> out;
    AddFolder(out, "/home");
    AddFolder(out, VtHomeDir());
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        AddFolder(out, pw->pw_dir);
    for (const char* folder : {"/root", "/mnt", "/media", "/run/media", "/var/tmp", "/srv", "/var/www", "/var/mail"})
        AddFolder(out, folder);
    for (std::string& folder : SiteFolders("/"))
        if (std::find(out.begin(), out.end(), folder) == out.end())
            out.push_back(std::move(folder));
    kept_home = home;
    kept = out;
    return out;
}

std::vector<std::string> SiteFolders(const std::string& top)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(top.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != ".." && !IsSystemTopFolder(name))
                names.emplace_back(name);
        }
        ::closedir(dir);
    }
    const std::string base = top == "/" ? std::string() : top;
    const std::string real_top = top == "/" ? std::string() : RealPath(top);
    std::vector<std::string> out;
    for (const std::string& name : names) {
        // A link counts by what it leads to: nothing when it leads nowhere (a drive not mounted),
        // nor when it leads into the system's own folders.
        const std::string real = RealPath(base + "/" + name);
        if (real.empty() || !IsAtOrBelow(real, real_top.empty() ? "/" : real_top))
            continue;
        const std::string_view rest = std::string_view(real).substr(real_top.size());
        if (rest.size() > 1 && !IsSystemTopFolder(rest.substr(1, rest.find('/', 1) - 1)))
            AddFolder(out, real);
    }
    return out;
}

bool IsSystemTopFolder(std::string_view name)
{
    constexpr std::string_view kSystem[] = {"bin",  "boot", "dev", "etc", "lib", "lib32", "lib64", "libx32", "opt",
                                            "proc", "run",  "sbin", "snap", "sys", "usr", "var",  "tmp", "nix", "gnu"};
    return std::find(std::begin(kSystem), std::end(kSystem), name) != std::end(kSystem);
}

bool IsEmptied(const View& view, const std::string& path)
{
    // The sandbox's top holds the system's folders and links alone: anything else there, a
    // file or a folder not listed, is not in it.
    if (path.size() > 1 && path[0] == '/' && !IsSystemTopFolder(std::string_view(path).substr(1, path.find('/', 1) - 1)))
        return true;
    return IsAtOrBelow(path, "/tmp") ||
           std::any_of(view.emptied.begin(), view.emptied.end(),
                       [&](const std::string& folder) { return IsAtOrBelow(path, folder); });
}

bool SameInsideSandbox(const std::string& path)
{
    struct statfs fs {};
    return !IsAtOrBelow(path, "/proc") && !IsAtOrBelow(path, "/dev") &&
           !(::statfs(path.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC);
}

bool InView(const View& view, const std::string& path)
{
    for (const std::string& root : view.roots)
        if (IsAtOrBelow(path, root))
            return true;
    return !IsEmptied(view, path);
}

namespace {

// The view without the folders of its covered names looked at.
bool BuildUnstampedView(const std::vector<std::string>& roots, View& view, std::string& error)
{
    view = View{};
    view.emptied = EmptiedFolders();
    for (const std::string& root : roots)
        AddFolder(view.roots, root);
    // A root inside another is walked with it.
    std::vector<std::string> outer;
    for (const std::string& root : view.roots)
        if (std::none_of(view.roots.begin(), view.roots.end(),
                         [&](const std::string& other) { return other != root && IsAtOrBelow(root, other); }))
            outer.push_back(root);
    view.roots = outer;

    const std::shared_ptr<const SecretStorePaths> stores = SecretStorePaths::Current();
    view.hidden = HiddenPaths();
    for (HiddenPath& socket : SocketPaths())
        view.hidden.push_back(std::move(socket));
    std::vector<HiddenPath> in_system;
    if (!SystemHiddenPaths(view.emptied, in_system)) {
        error = std::string(kSystemWalkNotReady);
        return false;
    }
    // A folder that holds a chat's folder stays: the chat's folder is the user's to show.
    for (HiddenPath& system : in_system)
        if (std::none_of(view.roots.begin(), view.roots.end(), [&](const std::string& root) {
                return IsAtOrBelow(root, system.path) || IsAtOrBelow(system.path, root);
            }))
            view.hidden.push_back(std::move(system));
    static std::mutex mutex;
    static std::vector<std::unique_ptr<KeptWalk>> kept;
    std::lock_guard lock(mutex);
    const std::vector<HiddenPath> outside = view.hidden;
    const std::vector<Mount> table = MountTableNow();
    for (const std::string& root : view.roots) {
        // What is mounted in a chat's folder is shown with it, and walked as the rest of it.
        std::vector<Mount> mounts;
        for (const Mount& mount : table)
            if (IsAtOrBelow(mount.point, root))
                mounts.push_back(mount);
        view.mounts.insert(view.mounts.end(), mounts.begin(), mounts.end());
        const auto same = std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k->root == root; });
        if (same != kept.end() && (*same)->stores == stores && (*same)->mounts == mounts &&
            (*same)->Update(view, outside)) {
            view.hidden.insert(view.hidden.end(), (*same)->hidden.begin(), (*same)->hidden.end());
            continue;
        }
        if (same != kept.end())
            kept.erase(same);
        auto entry = std::make_unique<KeptWalk>();
        std::vector<HiddenPath> found = outside;
        vt::ChangeWatch watch;
        Walk walk{*stores, view, found, &watch, &entry->watched};
        bool ok = walk.IsHiddenFolder(root) || walk.Folder(root);
        if (ok && walk.new_link) {
            // Names listed before the refused name of their file: walked again, knowing them all.
            std::vector<HiddenPath> again = outside;
            Walk second{*stores, view, again};
            second.linked = walk.linked;
            ok = second.Folder(root);
            found = std::move(again);
        }
        if (!ok) {
            error = "the folder " + root + " holds too many files for the sandbox to check what a command may see";
            return false;
        }
        found.erase(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(outside.size()));
        view.hidden.insert(view.hidden.end(), found.begin(), found.end());
        if (!watch.Valid() || walk.followed_link)
            continue;
        entry->root = root;
        entry->stores = stores;
        entry->hidden = std::move(found);
        entry->linked = std::move(walk.linked);
        entry->mounts = std::move(mounts);
        entry->watch = std::move(watch);
        // A few chats' folders at a time.
        if (kept.size() >= 8)
            kept.erase(kept.begin());
        kept.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

bool BuildView(const std::vector<std::string>& roots, View& view, std::string& error)
{
    if (!BuildUnstampedView(roots, view, error))
        return false;
    std::vector<std::string> covered;
    for (const HiddenPath* h : CoveredPaths(view))
        covered.push_back(h->path);
    view.covered = StampFolders(covered);
    return true;
}

bool HidesMoreNow(const std::vector<std::string>& roots, const View& before)
{
    View now;
    std::string error;
    if (!BuildUnstampedView(roots, now, error) || now.mounts != before.mounts)
        return true;
    std::unordered_set<std::string> hidden;
    for (const HiddenPath& h : before.hidden)
        hidden.insert(h.path);
    const std::vector<const HiddenPath*> covered = CoveredPaths(now);
    if (std::any_of(covered.begin(), covered.end(), [&](const HiddenPath* h) { return !hidden.contains(h->path); }))
        return true;
    std::vector<std::string> names;
    for (const FolderStamp& stamp : before.covered)
        names.push_back(stamp.folder + "/");
    return StampFolders(names) != before.covered;
}

}  // namespace shell_sandbox
