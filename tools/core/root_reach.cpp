/*
 * Decides from permission bits whether a read made as root needs approval. AskReason first rules
 * out a non-root process, an empty path and the chat's folders, and only then lets OthersMayReach
 * query the file system. That walks the folders from the top down and leaves the entry itself to
 * OthersMayRead. Nothing is cached, so an answer reflects the modes at the time of the call.
 */
#include "tools/core/root_reach.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace root_reach {

namespace {

bool IsAtOrBelow(const std::string& path, const std::string& folder)
{
    if (folder.empty())
        return false;
    if (folder == "/")
        return path.starts_with('/');
    // The match must end at a name boundary: `/home/al` covers `/home/al/x` but not `/home/alice`.
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

bool RunningAsRoot()
{
    return ::geteuid() == 0;
}

bool OthersMayRead(const struct stat& st)
{
    if (S_ISDIR(st.st_mode))
        return (st.st_mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH);
    return S_ISLNK(st.st_mode) || (st.st_mode & S_IROTH) != 0;
}

bool OthersMayReach(const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return true;
    struct stat st {};
    size_t slash = 0;
    // For `/a/b/c` this checks `/a`, then `/a/b`; the search starts past index 0, so `/` itself is
    // skipped.
    while ((slash = path.find('/', slash + 1)) != std::string::npos) {
        if (::stat(path.substr(0, slash).c_str(), &st) != 0)
            return true;
        if (slash > 0 && (st.st_mode & S_IXOTH) == 0)
            return false;
    }
    return ::stat(path.c_str(), &st) != 0 || OthersMayRead(st);
}

std::string AskReason(const std::string& path, const std::vector<std::string>& folders)
{
    if (!RunningAsRoot() || path.empty() ||
        std::any_of(folders.begin(), folders.end(), [&](const std::string& f) { return IsAtOrBelow(path, f); }) ||
        OthersMayReach(path))
        return {};
    return "Reads " + path +
           ", which an ordinary account could not read: Vantorell runs as root here, and outside the chat's folders a "
           "file that others may not read, or one in a folder others may not enter, is read only with approval.";
}

}  // namespace root_reach
