// The view a sandboxed command has of the account's files. A list of hidden paths cannot follow
// the guard's rules by name and by identity, so the account's folders start empty and only the
// chat's own folders come back; those are walked once per command (names and inode numbers from
// the listing, a status read only for a name a key would have) for what the guard refuses there.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/base/user_folders.h"
#include "tools/core/secret_guard.h"
#include "tools/shell_web/shell_sandbox.h"

namespace shell_sandbox {

namespace {

// Entries of the chat's folders looked at per command, and files hidden in them, before the
// command is refused rather than run with a view that was not checked whole.
constexpr size_t kMaxEntries = 200000;
constexpr size_t kMaxHidden = 4000;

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
    size_t entries = 0;

    // A store folder is hidden whole: nothing below it needs a look.
    bool IsHiddenFolder(const std::string& path) const
    {
        return std::any_of(hidden.begin(), hidden.end(),
                           [&](const HiddenPath& h) { return h.folder && IsAtOrBelow(path, h.path); });
    }

    // False past the caps.
    bool Folder(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return true;
        struct stat folder {};
        DIR* dir = ::fstat(fd, &folder) == 0 ? ::fdopendir(fd) : nullptr;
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
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : 0;
            }
            if (type == DT_DIR) {
                below.push_back(std::move(child));
            } else if (type == DT_REG) {
                const auto nlink = [&] {
                    struct stat st {};
                    return ::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? uint64_t(st.st_nlink)
                                                                                       : uint64_t(0);
                };
                if (!stores.ReasonForListed(child, folder.st_dev, entry->d_ino, nlink).empty())
                    hidden.push_back({std::move(child), false});
            } else if (type == DT_LNK) {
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

    // A link leads where the command would read: what it reaches is hidden when it is in view and
    // refused (a store, or a file refused by name outside the chat's folders).
    void Link(const std::string& path)
    {
        const std::string target = RealPath(path);
        if (target.empty() || !InView(view, target) || stores.Reason(target).empty())
            return;
        struct stat st {};
        if (::stat(target.c_str(), &st) == 0)
            hidden.push_back({target, S_ISDIR(st.st_mode)});
    }
};

}  // namespace

std::vector<std::string> EmptiedFolders()
{
    // Asked for every command the policy reads: kept while the home stays the same.
    static std::mutex mutex;
    static std::string key;
    static std::vector<std::string> kept;
    const std::string home = VtHomeDir();
    {
        std::lock_guard lock(mutex);
        if (!kept.empty() && key == home)
            return kept;
    }
    std::vector<std::string> out;
    AddFolder(out, "/home");
    AddFolder(out, VtHomeDir());
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        AddFolder(out, pw->pw_dir);
    for (const char* folder : {"/root", "/mnt", "/media", "/run/media", "/var/tmp", "/srv"})
        AddFolder(out, folder);
    std::lock_guard lock(mutex);
    key = home;
    kept = out;
    return out;
}

bool InView(const View& view, const std::string& path)
{
    for (const std::string& root : view.roots)
        if (IsAtOrBelow(path, root))
            return true;
    if (IsAtOrBelow(path, "/tmp"))
        return false;
    return std::none_of(view.emptied.begin(), view.emptied.end(),
                        [&](const std::string& folder) { return IsAtOrBelow(path, folder); });
}

bool BuildView(const std::vector<std::string>& roots, View& view, std::string& error)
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
    Walk walk{*stores, view, view.hidden};
    for (const std::string& root : view.roots) {
        if (!walk.IsHiddenFolder(root) && !walk.Folder(root)) {
            error = "the folder " + root + " holds too many files for the sandbox to check what a command may see";
            return false;
        }
    }
    return true;
}

}  // namespace shell_sandbox
