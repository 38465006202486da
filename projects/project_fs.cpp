// File-system and text helpers of the project store. Entries inside the store's roots are read
// without following links, so a link placed in a project or Skills folder never leads the store
// (or the tools that use its results) to files outside.
#include "projects/project_store_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <filesystem>

#include "app/base/ascii_case.h"
#include "app/base/folder_entries.h"
#include "app/base/launch_policy.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "conversation/chat_folders.h"
#include "conversation/tool_staged_write.h"
#include "app/base/ascii_trim.h"

namespace project_store {

namespace {

// Read passes the mode of a no-follow stat, so a symbolic link arrives here as a link and becomes
// kOther, whatever it points to.
DirEntry::Kind KindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return DirEntry::kFile;
    if (S_ISDIR(mode))
        return DirEntry::kFolder;
    return DirEntry::kOther;
}

}  // namespace

std::string VantorellUserRootDirForProjects()
{
    return VantorellUserRootDir();
}

bool WriteUtf8File(const std::string& path, std::string_view text)
{
    return tool_staged_write::AtomicReplaceFile(path, text, true);
}

// lstat looks at the entry itself, so a dangling link counts as existing here, while IsFolder and
// IsRegularFile follow the link and return false for it.
bool FileOrDirExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A result of 0 can mean an empty file, a missing path or something that is not a regular file;
// callers that need to tell these apart must check separately.
std::uint64_t FileSizeBytes(const std::string& path)
{
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

std::string FileStemLower(const std::string& name)
{
    std::string leaf = vt_path::FileName(name);
    const std::size_t dot = leaf.rfind('.');
    // A dot in first place belongs to the name: ".env" stays whole, while "Report.Final.MD" loses
    // just its last extension and gives "report.final".
    if (dot != std::string::npos && dot != 0)
        leaf.erase(dot);
    return vt_ascii::Lower(leaf);
}

std::string NormalizeExistingPathForCompare(const std::string& path)
{
    std::string out = path_safety::NormalizeModelPathForCompare(path);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    // Stopping at one character keeps the root "/" from becoming an empty string.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

// Only `text` is folded to lower case, so `lower_suffix` must already be lower case or its
// capitals never match. An empty suffix matches every text.
bool HasLowerSuffix(std::string_view text, std::string_view lower_suffix)
{
    if (text.size() < lower_suffix.size())
        return false;
    const std::string_view tail = text.substr(text.size() - lower_suffix.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        if (vt_ascii::Lower(tail[i]) != lower_suffix[i])
            return false;
    }
    return true;
}

bool EnsureFolder(const std::string& path)
{
    if (path.empty())
        return false;
    if (IsFolder(path))
        return true;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path), ec);
    // The final check decides, not `ec`: a folder that someone else created in the meantime counts
    // as success, and a plain file in its place as failure.
    return IsFolder(path);
}

// Returns 0 or an errno value. Anything already at the path gives EEXIST, so success means this
// call made the folder; missing parents are not created.
int MakeFolderExclusive(const std::string& path)
{
    if (path.empty())
        return EINVAL;
    return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno;
}

OpenFolder::OpenFolder(const std::string& path)
{
    if (!path.empty())
        fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// O_NOFOLLOW covers just the last path component, so `name` should be a single entry name. The
// path constructor has no such flag and accepts a link as the starting folder.
OpenFolder::OpenFolder(const OpenFolder& parent, const std::string& name)
{
    if (parent.IsOpen() && !name.empty())
        fd_ = ::openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

OpenFolder::~OpenFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool OpenFolder::Read(std::vector<DirEntry>& out) const
{
    out.clear();
    // The descriptor keeps its read position, so a repeated Read must rewind first or it would
    // find nothing; the first one saves that call.
    if (fd_ < 0 || (consumed_ && ::lseek(fd_, 0, SEEK_SET) != 0))
        return false;
    consumed_ = true;
    // Straight into one buffer: listings run for every unresolved tool path, over thousands of
    // Skill folders, so each saved system call counts.
    alignas(8) char buffer[32768];
    return vt::ForEachFolderEntry(fd_, buffer, sizeof buffer, [&](const dirent64& e) {
        if (e.d_name[0] == '.')
            return;
        DirEntry entry;
        entry.name = e.d_name;
        if (e.d_type == DT_REG)
            entry.kind = DirEntry::kFile;
        else if (e.d_type == DT_DIR)
            entry.kind = DirEntry::kFolder;
        else if (e.d_type == DT_UNKNOWN) {
            // Some file systems don't report entry types, and only then is a stat paid for. If it
            // fails, the entry is still listed with its default kind.
            struct stat st {};
            if (::fstatat(fd_, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                entry.kind = KindOfMode(st.st_mode);
        }
        out.push_back(std::move(entry));
    });
}

bool OpenFolder::StatNoFollow(const std::string& relative, std::uint64_t& size, std::int64_t* mtime_ns) const
{
    size = 0;
    struct stat st {};
    if (fd_ < 0 || ::fstatat(fd_, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISREG(st.st_mode))
        size = static_cast<std::uint64_t>(st.st_size);
    // The time is also stored for entries such as links, for which the function then returns
    // false; after a failed stat it is left untouched.
    if (mtime_ns)
        *mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

bool ReadFolder(const std::string& path, std::vector<DirEntry>& out)
{
    return OpenFolder(path).Read(out);
}

// Earlier passes take precedence. If the first pass matches nothing and the second only index 1,
// the result is 1; if the second matches 0 and 2, the result is kAmbiguous and later passes are
// not tried.
long MatchInPasses(std::size_t count, const std::vector<std::function<bool(std::size_t)>>& passes)
{
    for (const auto& pass : passes) {
        long found = kNoMatch;
        for (std::size_t i = 0; i < count; ++i) {
            if (!pass(i))
                continue;
            if (found != kNoMatch)
                return kAmbiguous;
            found = static_cast<long>(i);
        }
        if (found != kNoMatch)
            return found;
    }
    return kNoMatch;
}

std::string StripMatchingQuotes(std::string_view text)
{
    std::string out = TrimCSpace(text);
    // Removes one pair at most, and the size check keeps a lone quote from counting as both ends.
    if (out.size() >= 2 && (out.front() == '"' || out.front() == '\'') && out.back() == out.front())
        out = TrimCSpace(std::string_view(out).substr(1, out.size() - 2));
    return out;
}

std::string NormalizeReference(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    std::size_t start = 0;
    // Backslashes are already converted, so ".\.\x.md" is "././x.md" here, `start` reaches 4 and
    // "x.md" remains. A leading "../" does not match and stays.
    while (out.compare(start, 2, "./") == 0)
        start += 2;
    return out.substr(start);
}

}  // namespace project_store
