// The recovery copies' folders: the preferred one in the data folder and the fallbacks on other
// disks, each made owner-only; writing into the first that takes the copy; finding them all.
#include "conversations/recovery_copies.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "app/base/user_folders.h"
#include "app/base/path_text.h"

namespace recovery_copies {

namespace {

std::string DataFolder()
{
    return VtUserLocalDataDir() + "/recovery";
}

std::string AppName()
{
    return vt_path::FileName(VtUserLocalDataDir(), vt_path::kNativeSeparator);
}

// An absolute folder named by the environment variable `name`, or empty.
std::string FromEnvironment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value == '/' ? std::string(value) : std::string();
}

// This user's folder in the folders every user may write in. A test run names a folder of its own
// to stand for the root of those (VANTORELL_TEST_SHARED_ROOT), so that runs of the same user never
// see each other's copies; otherwise they are the system's own.
std::string SharedFolder(const char* place)
{
    const std::string root = FromEnvironment("VANTORELL_TEST_SHARED_ROOT");
    return root + place + "/vantorell-recovery-" + std::to_string(::getuid()) + "-" + FolderKey(VtUserLocalDataDir());
}

// Such a folder must be this user's own; others are made with their parents.
bool InSharedPlace(const std::string& folder)
{
    return folder == SharedFolder("/var/tmp") || folder == SharedFolder("/tmp");
}

bool MakeFolders(const std::string& folder)
{
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        ::mkdir(folder.substr(0, at).c_str(), 0700);
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string FolderKey(const std::string& dataFolder)
{
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : dataFolder) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

std::vector<std::string> Folders()
{
    std::vector<std::string> folders = {DataFolder()};
    const std::string app = AppName();
    if (const std::string runtime = FromEnvironment("XDG_RUNTIME_DIR"); !runtime.empty())
        folders.push_back(vt_path::Join(vt_path::Join(runtime, app), "recovery-" + FolderKey(VtUserLocalDataDir())));
    std::string cache = FromEnvironment("XDG_CACHE_HOME");
    if (cache.empty() && !VtHomeDir().empty())
        cache = VtHomeDir() + "/.cache";
    if (!cache.empty())
        folders.push_back(vt_path::Join(vt_path::Join(cache, app), "recovery-" + FolderKey(VtUserLocalDataDir())));
    folders.push_back(SharedFolder("/var/tmp"));
    folders.push_back(SharedFolder("/tmp"));
    return folders;
}

bool Prepare(const std::string& folder)
{
    if (InSharedPlace(folder)) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    } else if (!MakeFolders(folder)) {
        return false;
    }
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

std::string WriteFirst(const std::vector<std::string>& folders, const std::string& name,
                       const std::function<bool(const std::string& path)>& write, std::vector<std::string>* refused)
{
    for (const std::string& folder : folders) {
        struct stat st {};
        const bool existed = ::lstat(folder.c_str(), &st) == 0;
        if (Prepare(folder)) {
            const std::string path = vt_path::Join(folder, name);
            if (write(path))
                return path;
            if (!existed)
                ::rmdir(folder.c_str());  // only when nothing is in it
        }
        if (refused)
            refused->push_back(folder);
    }
    return {};
}

std::vector<std::string> List()
{
    std::vector<std::pair<std::time_t, std::string>> found;
    for (const std::string& folder : Folders()) {
        struct stat own {};
        // A folder in a shared place counts only while it is this user's own.
        if (InSharedPlace(folder) && (::lstat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) ||
                                      own.st_uid != ::getuid() || (own.st_mode & 077) != 0))
            continue;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir)
            continue;
        while (const dirent* entry = ::readdir(dir)) {
            if (::fnmatch("chat_*.json", entry->d_name, 0) != 0)
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                found.emplace_back(st.st_mtime, vt_path::Join(folder, entry->d_name));
        }
        ::closedir(dir);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> paths;
    for (auto& entry : found)
        paths.push_back(std::move(entry.second));
    return paths;
}

bool InTemporaryPlace(const std::string& path)
{
    return path.rfind(DataFolder() + "/", 0) != 0;
}

}  // namespace recovery_copies
