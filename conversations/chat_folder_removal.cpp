// Marked removal of chat folders: the one-rename mark, the removal, and the start-up sweep.
#include "conversations/chat_folder_removal.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/base/atomic_file.h"
#include "app/base/path_text.h"

namespace chat_folder_removal {

namespace {

namespace fs = std::filesystem;

// The most marked names one folder name may take at once (removals that failed and were kept).
constexpr int kMaxMarks = 1000;
// Room for the mark within a file name's 255 bytes.
constexpr size_t kMaxKeptName = 200;

bool IsMarked(const std::string& name)
{
    return name.rfind(kMarkPrefix, 0) == 0 && name.size() > sizeof kMarkPrefix - 1;
}

}  // namespace

bool Mark(const std::string& folder, std::string& marked)
{
    marked.clear();
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return errno == ENOENT;
    const fs::path path(folder);
    const std::string parent = path.parent_path().string();
    const std::string name = path.filename().string().substr(0, kMaxKeptName);
    for (int n = 0; n < kMaxMarks; ++n) {
        const std::string candidate = parent + "/" + kMarkPrefix + std::to_string(n) + "-" + name;
        const int err = vt::RenameNoReplace(folder, candidate);
        if (err == 0) {
            marked = candidate;
            return true;
        }
        if (err != EEXIST && err != ENOTEMPTY)
            return false;
    }
    return false;
}

bool Unmark(const std::string& marked, const std::string& folder)
{
    return marked.empty() || vt::RenameNoReplace(marked, folder) == 0;
}

bool Remove(const std::string& marked)
{
    std::error_code ec;
    fs::remove_all(marked, ec);
    return !ec && !fs::exists(fs::symlink_status(marked, ec));
}

size_t RemoveMarkedIn(const std::vector<std::string>& parents)
{
    size_t removed = 0;
    for (const std::string& parent : parents) {
        std::vector<std::string> found;
        if (DIR* dir = ::opendir(parent.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (IsMarked(entry->d_name))
                    found.push_back(vt_path::Join(parent, entry->d_name));
            ::closedir(dir);
        }
        for (const std::string& marked : found)
            removed += Remove(marked) ? 1 : 0;
    }
    return removed;
}

}  // namespace chat_folder_removal
