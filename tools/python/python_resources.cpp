/*
 * Reads the built-in Python scripts from the resources folder and installs helper scripts on disk.
 * Load keeps each script in memory for the life of the process. WriteHelperScript writes to a
 * uniquely named file beside the target and renames it into place, so a reader finds the old or
 * the new content but no half-written file. The sidecar functions supply those names and open the
 * files.
 */
#include "tools/python/python_resources.h"

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/path_safety.h"
#include "server/server_manager.h"
#include "app/base/path_text.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

std::string SystemText(int err) { return std::strerror(err); }

// Held for the whole of WriteHelperScript, so two threads cannot install the same script at once.
std::mutex& WrittenMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

// Lower-cased target paths that this process has installed; touch it only with WrittenMutex held.
std::set<std::string>& WrittenPaths()
{
    static std::set<std::string>* s = new std::set<std::string>;
    return *s;
}

// Shared by all threads, so two calls in the same millisecond still get different names.
std::atomic<uint64_t> s_counter{0};

}  // namespace

namespace vt_pyres {

// The returned pointer stays valid after the lock is released: map entries do not move when others
// are added, and none is changed or erased.
bool Load(const std::string& name, const char** data, size_t* size, std::string& error)
{
    *data = nullptr;
    *size = 0;
    // Built on first use and never destroyed: detached workers may still read at exit.
    static std::mutex* mutex = new std::mutex;
    static std::map<std::string, std::string>* cache = new std::map<std::string, std::string>;
    std::lock_guard<std::mutex> lock(*mutex);
    auto it = cache->find(name);
    if (it == cache->end()) {
        const std::string path = vt_path::Join(vt_path::Join(ServerManager::ResourcesDir(), "python"), name + ".py");
        std::ifstream in(path, std::ios::binary);
        // A missing file is not cached, so a later call tries again.
        if (!in) {
            error = "Built-in Python script '" + name + "' is missing from the resources folder (" + path +
                    "). Rebuild Vantorell.";
            return false;
        }
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        it = cache->emplace(name, std::move(bytes)).first;
    }
    // An empty script has been cached by now, so later calls in this process report the same
    // error.
    if (it->second.empty()) {
        error = "Built-in Python script '" + name + "' in the resources folder is empty.";
        return false;
    }
    *data = it->second.data();
    *size = it->second.size();
    return true;
}

}  // namespace vt_pyres

// Without a root folder, the parent of the workspace folder takes its place.
std::string BuiltInHelperScriptsDir()
{
    std::string root = ServerManager::GetVantorellRootDir();
    if (root.empty())
        root = vt_path::ParentDir(ServerManager::GetWorkspaceDir());
    return vt_path::Join(vt_path::Join(root, "System"), "PythonHelpers");
}

// `path` receives the target even when the call fails, so only the return value tells whether the
// script was installed.
bool WriteHelperScript(const std::string& name, const char* data, size_t size, std::string& path, std::string& error)
{
    const std::string dir = BuiltInHelperScriptsDir();
    const std::string dest = vt_path::Join(dir, name + ".py");
    path = dest;
    std::lock_guard<std::mutex> lock(WrittenMutex());
    const std::string key = vt_ascii::Lower(dest);
    // The first call in a process replaces any file already there, such as an older copy. Later
    // calls check only that the file exists, and write it again if it was deleted.
    if (WrittenPaths().count(key)) {
        if (FileExistsRegular(dest))
            return true;
        WrittenPaths().erase(key);
    }
    {
        wxLogNull quiet;
        wxFileName::Mkdir(wxString::FromUTF8(dir), 0777, wxPATH_MKDIR_FULL);
    }
    std::string temp;
    int fd = -1;
    if (!CreateUniqueSidecarForWrite(dest, ".tmp", "atomic write", temp, fd, error))
        return false;
    const int write_err = vt::WriteAll(fd, std::string_view(data, size));
    int flush_err = 0;
    // fsync runs only after a complete write and before the rename, so the target name is not
    // given to data that failed to reach the disk.
    if (write_err != 0)
        error = "Failed while writing temporary file for: " + dest + ", error=" + SystemText(write_err);
    else if (::fsync(fd) != 0) {
        // Saved at once, because later calls may overwrite errno.
        flush_err = errno;
        error = "Failed to flush temporary file for: " + dest + ", error=" + SystemText(flush_err);
    }
    ::close(fd);
    if (write_err != 0 || flush_err != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The temporary file lies in the target's own folder, which keeps the rename on one file
    // system, where it replaces the target in a single step.
    if (::rename(temp.c_str(), dest.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        error = "Could not install file atomically: " + dest + ", error=" + SystemText(err);
        return false;
    }
    // Recorded only after success, so a failed install is tried again on the next call.
    WrittenPaths().insert(key);
    return true;
}

// Builds a name from process id, clock and counter: "a.py" with suffix ".tmp" may give
// "a.py.tmp.812.5000.3.tmp". It creates nothing, so another process could still take the name; the
// exclusive open in CreateUniqueSidecarForWrite settles that.
std::string UniqueSidecarPathNear(const std::string& target, const std::string& suffix)
{
    const std::string folder = vt_path::ParentDir(target);
    const std::string base = vt_path::BaseName(target);
    if (folder.empty() || base.empty())
        return {};
    for (int i = 0; i < 100; ++i) {
        const uint64_t n = ++s_counter;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        const std::string candidate = vt_path::Join(folder, base + ".tmp." + std::to_string(::getpid()) + "." +
                                                           std::to_string(ms) + "." + std::to_string(n) + suffix);
        if (!FileExistsRegular(candidate))
            return candidate;
    }
    return {};
}

// On success the caller owns `fd` and the file, and must close the one and rename or unlink the
// other. On failure `fd` is -1 and `temp_path` is empty.
bool CreateUniqueSidecarForWrite(const std::string& target, const std::string& suffix, const std::string& purpose,
                                 std::string& temp_path, int& fd, std::string& error)
{
    temp_path.clear();
    fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = UniqueSidecarPathNear(target, suffix);
        if (candidate.empty()) {
            error = "Could not allocate temporary path for " + purpose + ": " + target;
            return false;
        }
        const int opened = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (opened >= 0) {
            temp_path = candidate;
            fd = opened;
            return true;
        }
        // EEXIST means that the name was taken in the meantime, so another is tried. Other errors,
        // such as a missing folder, would only repeat.
        if (errno != EEXIST) {
            error = "Could not create temporary file for " + purpose + ": " + target + ", error=" + SystemText(errno);
            return false;
        }
    }
    error = "Could not create a unique temporary file for " + purpose + " after multiple attempts: " + target;
    return false;
}

// stat follows links, so a link to a regular file counts. A folder, a dangling link or an empty
// path gives false.
bool FileExistsRegular(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
