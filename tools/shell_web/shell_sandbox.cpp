#include "tools/shell_web/shell_sandbox.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include <Poco/Logger.h>

#include "app/base/vt_process.h"
#include "tools/core/secret_guard.h"

namespace shell_sandbox {

namespace {

// Trial answer: 0 not tried, 1 runs, 2 does not.
std::mutex g_probe_mutex;
int g_probe_state = 0;

std::string Resolved(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::weakly_canonical(path, ec);
    if (ec)
        return path;
    std::string out = p.string();
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// The namespaces every sandboxed run has, and the mounts of its own it needs before its view. The
// /proc of its own is needed: the outer one shows the environment of every process of the user.
// The command is the namespace's first process itself (no waiting process in between): when it
// ends, the namespace and whatever it left running end with it. The filter applies to the command
// only, after bubblewrap has set up the namespaces.
std::vector<std::string> BaseArguments(const std::string& bwrap)
{
    return {bwrap,    "--unshare-user", "--unshare-pid",     "--unshare-net", "--unshare-ipc", "--unshare-uts",
            "--dev",  "/dev",           "--proc",            "/proc",         "--tmpfs",       "/tmp",
            "--die-with-parent",        "--new-session",     "--cap-drop",    "ALL",           "--as-pid-1",
            "--seccomp",                std::to_string(kFilterFd)};
}

// The top of the file system inside: the sandbox starts from an empty tree of its own, where the
// system's folders are bound read-only and the links at the top are made again; every other
// folder there is an empty one (a mount point for the chat's folders at most), and nothing else
// is there. Returns the folders bound.
std::vector<std::string> AddTop(std::vector<std::string>& argv, const View& view)
{
    std::vector<std::string> bound;
    DIR* dir = ::opendir("/");
    if (!dir)
        return bound;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || name == "proc" || name == "dev" || name == "tmp")
            continue;
        const std::string path = "/" + std::string(name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t size = ::readlink(path.c_str(), target, sizeof target);
            if (size > 0 && static_cast<size_t>(size) < sizeof target)
                argv.insert(argv.end(), {"--symlink", std::string(target, static_cast<size_t>(size)), path});
        } else if (S_ISDIR(st.st_mode)) {
            if (IsSystemTopFolder(name) && !IsEmptied(view, path)) {
                argv.insert(argv.end(), {"--ro-bind", path, path});
                bound.push_back(path);
            } else {
                argv.insert(argv.end(), {"--dir", path});
            }
        }
    }
    ::closedir(dir);
    return bound;
}

// Adds `path` resolved when it exists; a folder is hidden as one.
void AddExisting(std::vector<HiddenPath>& out, const std::string& path, bool folder)
{
    if (path.empty() || path[0] != '/')
        return;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return;
    out.push_back({Resolved(path), S_ISDIR(st.st_mode) || folder});
}

// The path of a "unix:path=/x,guid=..." bus address; empty for any other kind.
std::string BusSocketPath(const char* address)
{
    const std::string_view text = address ? address : "";
    const size_t at = text.find("unix:path=");
    if (at == std::string_view::npos)
        return {};
    const std::string_view rest = text.substr(at + 10);
    return std::string(rest.substr(0, rest.find_first_of(",;")));
}

}  // namespace

std::vector<HiddenPath> HiddenPaths()
{
    const std::shared_ptr<const SecretStorePaths> stores = SecretStorePaths::Current();
    std::vector<HiddenPath> out;
    for (const SecretStorePaths::Location& store : stores->ExistingLocations())
        out.push_back({store.path, store.folder});
    return out;
}

std::vector<HiddenPath> SocketPaths()
{
    std::vector<HiddenPath> out;
    AddExisting(out, "/run/user/" + std::to_string(::getuid()), true);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        AddExisting(out, runtime, true);
    AddExisting(out, BusSocketPath(std::getenv("DBUS_SESSION_BUS_ADDRESS")), false);
    if (const char* agent = std::getenv("SSH_AUTH_SOCK"))
        AddExisting(out, agent, false);
    return out;
}

bool IsAtOrBelow(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string BwrapPath()
{
    const char* path = std::getenv("PATH");
    return vt_process::FindInFolders("bwrap", path && *path ? path : "/usr/bin:/bin");
}

std::vector<std::string> WrapArgv(const std::string& bwrap, const std::string& cwd, const View& view,
                                  const std::vector<std::string>& command)
{
    std::vector<std::string> argv = BaseArguments(bwrap);
    const std::vector<std::string> bound = AddTop(argv, view);
    // The emptied folders within the system's (/var/tmp, /run/media) or the private /tmp: empty
    // ones, made read-only once everything inside them is in place. Those at the top are empty
    // folders of the tree.
    std::vector<std::string> emptied;
    for (const std::string& folder : view.emptied) {
        bool inside = false;
        for (const std::string& other : view.emptied)
            inside = inside || (other != folder && IsAtOrBelow(folder, other));
        const auto within = [&](const std::string& top) { return folder != top && IsAtOrBelow(folder, top); };
        if (!inside && (within("/tmp") || std::any_of(bound.begin(), bound.end(), within))) {
            argv.insert(argv.end(), {"--tmpfs", folder});
            emptied.push_back(folder);
        }
    }
    // A working folder out of sight is an empty one.
    if (!cwd.empty() && !InView(view, Resolved(cwd)))
        argv.insert(argv.end(), {"--dir", cwd});
    // The chat's folders that lie in an emptied one (or below /tmp) come back read-only.
    for (const std::string& root : view.roots)
        if (IsEmptied(view, root))
            argv.insert(argv.end(), {"--ro-bind", root, root});
    for (const HiddenPath* h : CoveredPaths(view)) {
        // What is gone since the view was built needs no cover, and a cover on a path the sandbox
        // does not have (its own /proc and /dev) could not be made.
        struct stat now {};
        if (!SameInsideSandbox(h->path) || ::lstat(h->path.c_str(), &now) != 0 || S_ISLNK(now.st_mode))
            continue;
        if (S_ISDIR(now.st_mode))
            argv.insert(argv.end(), {"--perms", "0555", "--tmpfs", h->path});
        else
            argv.insert(argv.end(), {"--ro-bind", "/dev/null", h->path});
    }
    for (const std::string& folder : emptied)
        argv.insert(argv.end(), {"--remount-ro", folder});
    // The tree itself last: the mount points above are made in it.
    argv.insert(argv.end(), {"--remount-ro", "/"});
    if (!cwd.empty())
        argv.insert(argv.end(), {"--chdir", cwd});
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

std::vector<const HiddenPath*> CoveredPaths(const View& view)
{
    std::vector<const HiddenPath*> out;
    std::vector<const std::string*> folders;
    for (const HiddenPath& h : view.hidden)
        if (h.folder)
            folders.push_back(&h.path);
    std::unordered_set<std::string> covered;
    for (const HiddenPath& h : view.hidden) {
        // In sight: in a chat's folder or in a system's folder, and not emptied there.
        bool seen = InView(view, h.path) && !covered.contains(h.path);
        // Inside a folder hidden as a whole: already out of sight (and a mount point inside an
        // empty folder could not be made).
        for (size_t j = 0; j < folders.size() && seen; ++j)
            seen = !(IsAtOrBelow(h.path, *folders[j]) && *folders[j] != h.path);
        if (!seen)
            continue;
        covered.insert(h.path);
        out.push_back(&h);
    }
    return out;
}

bool SetupFailed(int exit_code, std::string_view out, std::string_view err)
{
    while (err.ends_with('\n'))
        err.remove_suffix(1);
    return exit_code == 1 && out.empty() && err.starts_with("bwrap: ") && err.find('\n') == std::string_view::npos;
}

bool ProbeNow()
{
    const std::string bwrap = BwrapPath();
    if (bwrap.empty())
        return false;
    const SocketFilterFile filter;
    if (filter.Fd() < 0)
        return false;
    vt_process::Options options;
    options.argv = WrapArgv(bwrap, "/", View{}, {"/bin/true"});
    options.timeoutMs = 10000;
    options.passAsFd3 = filter.Fd();
    const vt_process::Result run = vt_process::Run(options);
    return run.started && run.exitCode == 0;
}

bool Available()
{
    std::lock_guard lock(g_probe_mutex);
    if (g_probe_state == 0) {
        g_probe_state = ProbeNow() ? 1 : 2;
        if (g_probe_state == 1)
            StartSystemWalk();
        if (g_probe_state == 2) {
            Poco::Logger& log = Poco::Logger::get("Vantorell");
            if (log.warning())
                log.warning("Shell sandbox: bubblewrap (bwrap) cannot run on this system, so every shell command "
                            "asks for approval.");
        }
    }
    return g_probe_state == 1;
}

void ForgetProbeForTesting()
{
    std::lock_guard lock(g_probe_mutex);
    g_probe_state = 0;
}

}  // namespace shell_sandbox
