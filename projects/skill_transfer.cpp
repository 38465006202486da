// The bounded walk of a Skill folder and the file operations that the import, the archive
// extraction and the export share. Nothing here follows a link below the walked folder: a Skill
// downloaded with a link to a private file must not carry that file into the Skills folder or
// into an archive.
#include "projects/skill_transfer_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "projects/project_store_internal.h"
#include "app/base/path_text.h"

using project_store::DirEntry;
using project_store::OpenFolder;

namespace skill_transfer {

namespace {

constexpr std::array<std::string_view, 6> kSkippedFolders = {".git",        "venv",         ".vs",
                                                             "__pycache__", "node_modules", ".venv"};

bool TooDeep(int depth, std::string& error)
{
    if (depth <= kMaxDepth)
        return false;
    error = "Skill folder is nested deeper than " + std::to_string(kMaxDepth) +
            " levels; this does not look like a Skill folder.";
    return true;
}

bool Walk(const OpenFolder& dir, const std::string& folder, const std::string& prefix, int depth,
          std::uint64_t& file_count, std::uint64_t& total_bytes, const FolderCallback& on_folder,
          const FileCallback& on_file, std::string& error)
{
    if (TooDeep(depth, error))
        return false;
    std::vector<DirEntry> entries;
    if (!dir.Read(entries)) {
        error = "Could not open folder: " + folder;
        return false;
    }
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFile)
            continue;
        std::uint64_t size = 0;
        if (!dir.StatNoFollow(e.name, size))
            continue;  // replaced by a link or removed since the listing
        const std::string full = vt_path::Join(folder, e.name);
        ++file_count;
        total_bytes += size;
        if (file_count > kMaxFiles) {
            error = "Skill folder has more than " + std::to_string(kMaxFiles) +
                    " files; this does not look like a Skill folder.";
            return false;
        }
        if (total_bytes > kMaxTotalBytes) {
            error = "Skill folder is larger than 64 MB; this does not look like a Skill folder.";
            return false;
        }
        if (on_file && !on_file(full, prefix + e.name)) {
            error = "Could not copy file: " + full;
            return false;
        }
    }
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFolder || SkillImportSkipsDirName(e.name))
            continue;
        const std::string relative = prefix + e.name;
        if (on_folder && !on_folder(relative)) {
            error = "Could not create folder: " + relative;
            return false;
        }
        const std::string path = vt_path::Join(folder, e.name);
        const OpenFolder sub(dir, e.name);
        if (!Walk(sub, path, relative + "/", depth + 1, file_count, total_bytes, on_folder, on_file, error))
            return false;
    }
    return true;
}

constexpr std::string_view kStagingStem = ".VtSkillImport-";

// Older versions staged under $TMPDIR (else /tmp), as "VtSkillImport-<pid>-<n>".
std::string LegacyTempBase()
{
    const char* env = std::getenv("TMPDIR");
    if (env != nullptr && env[0] == '/' && project_store::IsFolder(env))
        return env;
    return "/tmp";
}

// Imports stage beside the Skills folder, on its file system, so that a whole Skill is renamed
// into place in one step.
std::string StagingBase()
{
    return project_store::VantorellUserRootDirForProjects();
}

// The writer's process id of "<stem><pid>-<n>", or 0 when `name` is not such a name.
long StagingWriter(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem))
        return 0;
    name.remove_prefix(stem.size());
    const std::size_t dash = name.find('-');
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.size() <= 10 && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dash == std::string_view::npos || !digits(name.substr(0, dash)) || !digits(name.substr(dash + 1)))
        return 0;
    return std::strtol(std::string(name.substr(0, dash)).c_str(), nullptr, 10);
}

// Removes this user's staging folders named with `stem` in `base` whose writer is gone.
std::size_t SweepStagingFolders(const std::string& base, std::string_view stem, std::time_t program_start)
{
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return 0;
    std::vector<std::string> abandoned;
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = StagingWriter(entry->d_name, stem);
        struct stat st {};
        if (pid <= 0 || ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        if (!vt::ProcessRuns(pid) || st.st_mtime < program_start)
            abandoned.push_back(vt_path::Join(base, entry->d_name));
    }
    ::closedir(dir);
    for (const std::string& path : abandoned)
        RemoveTree(path);
    return abandoned.size();
}

}  // namespace

bool WalkSkillImportTree(const std::string& folder, const std::string& prefix, int depth,
                         std::uint64_t& file_count, std::uint64_t& total_bytes, const FolderCallback& on_folder,
                         const FileCallback& on_file, std::string& error)
{
    if (TooDeep(depth, error))
        return false;
    const OpenFolder dir(folder);
    if (!dir.IsOpen()) {
        error = "Could not open folder: " + folder;
        return false;
    }
    return Walk(dir, folder, prefix, depth, file_count, total_bytes, on_folder, on_file, error);
}

bool SkillImportSkipsDirName(const std::string& name)
{
    const std::string lower = vt_ascii::Lower(name);
    for (std::string_view skipped : kSkippedFolders) {
        if (lower == skipped)
            return true;
    }
    return false;
}

bool CreateSkillImportTempRoot(std::string& root)
{
    root.clear();
    const std::string base = StagingBase();
    if (!project_store::EnsureFolder(base))
        return false;
    const std::string stem = std::string(kStagingStem) + std::to_string(::getpid()) + "-";
    for (int n = 0; n < 64; ++n) {
        const std::string candidate = vt_path::Join(base, stem + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            root = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    return false;
}

std::size_t RemoveAbandonedSkillImportStaging(std::time_t program_start)
{
    return SweepStagingFolders(StagingBase(), kStagingStem, program_start) +
           SweepStagingFolders(LegacyTempBase(), kStagingStem.substr(1), program_start);
}

bool ReadChunks(int fd, std::vector<char>& buffer, const std::function<bool(const char*, std::size_t)>& sink)
{
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!sink(buffer.data(), static_cast<std::size_t>(got)))
            return false;
    }
}

void RemoveTree(const std::string& path)
{
    if (path.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path), ec);
}

bool CopyRegularFile(const std::string& source, const std::string& target, bool exclusive)
{
    const int in = vt::OpenRegularFile(source, O_NOFOLLOW);
    if (in < 0)
        return false;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
    const int out = ::open(target.c_str(), flags, st.st_mode & 0777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    std::vector<char> buffer(kChunkBytes);
    bool ok = ReadChunks(in, buffer,
                         [out](const char* data, std::size_t size) { return vt::WriteAll(out, {data, size}) == 0; });
    // The copy starts for the disk at once, while the next file is copied: whoever makes the
    // copies durable (an import, before its Skill appears) then waits for what is still on its way.
    if (ok)
        ::sync_file_range(out, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    return ok;
}

}  // namespace skill_transfer
