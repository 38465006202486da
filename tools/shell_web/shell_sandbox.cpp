#include "tools/shell_web/shell_sandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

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

// The namespaces and mounts every sandboxed run has, before its own folders. The /proc of its own
// is needed: the outer one shows the environment of every process of the user. The command is
// the namespace's first process itself (no waiting process in between): when it ends, the
// namespace and whatever it left running end with it.
std::vector<std::string> BaseArguments(const std::string& bwrap)
{
    return {bwrap,        "--unshare-user", "--unshare-pid", "--unshare-net",   "--unshare-ipc", "--unshare-uts",
            "--ro-bind",  "/",              "/",             "--dev",           "/dev",          "--proc",
            "/proc",      "--tmpfs",        "/tmp",          "--die-with-parent", "--new-session", "--cap-drop",
            "ALL",        "--as-pid-1"};
}

}  // namespace

std::vector<HiddenPath> HiddenPaths()
{
    std::vector<HiddenPath> out;
    for (const SecretStorePaths::Location& store : SecretStoreLocations()) {
        struct stat st;
        if (store.path.empty() || store.path[0] != '/' || ::stat(store.path.c_str(), &st) != 0)
            continue;
        out.push_back({store.path, S_ISDIR(st.st_mode) || store.folder});
    }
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

std::vector<std::string> WrapArgv(const std::string& bwrap, const std::string& cwd,
                                  const std::vector<std::string>& visible, const std::vector<HiddenPath>& hidden,
                                  const std::vector<std::string>& command)
{
    std::vector<std::string> argv = BaseArguments(bwrap);
    // Folders below /tmp would vanish under the private /tmp: they are bound back read-only.
    std::vector<std::string> kept;
    for (const std::string& folder : visible) {
        if (folder.empty() || folder[0] != '/')
            continue;
        const std::string real = Resolved(folder);
        if (!IsAtOrBelow(real, "/tmp"))
            continue;
        argv.insert(argv.end(), {"--ro-bind", real, real});
        kept.push_back(real);
    }
    for (const HiddenPath& h : hidden) {
        bool seen = !IsAtOrBelow(h.path, "/tmp");
        for (const std::string& k : kept)
            seen = seen || IsAtOrBelow(h.path, k);
        if (!seen)
            continue;  // already out of sight
        // An empty folder no one may write to, in one mount (a second one would make it read-only).
        if (h.folder)
            argv.insert(argv.end(), {"--perms", "0555", "--tmpfs", h.path});
        else
            argv.insert(argv.end(), {"--ro-bind", "/dev/null", h.path});
    }
    if (!cwd.empty())
        argv.insert(argv.end(), {"--chdir", cwd});
    argv.push_back("--");
    argv.insert(argv.end(), command.begin(), command.end());
    return argv;
}

bool ProbeNow()
{
    const std::string bwrap = BwrapPath();
    if (bwrap.empty())
        return false;
    vt_process::Options options;
    options.argv = WrapArgv(bwrap, "/", {}, {}, {"/bin/true"});
    options.timeoutMs = 10000;
    const vt_process::Result run = vt_process::Run(options);
    return run.started && run.exitCode == 0;
}

bool Available()
{
    std::lock_guard lock(g_probe_mutex);
    if (g_probe_state == 0) {
        g_probe_state = ProbeNow() ? 1 : 2;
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
