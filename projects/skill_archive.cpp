// Unpacking of a Skill archive into a fresh private temporary folder. Every entry is checked
// from its stored central-directory record before anything of it is written: its name must be a
// plain relative UTF-8 path inside the folder, and links and special files are refused. Output
// files never follow a link and take no permission bits from the archive. Unpacking stops at the
// first refusal, at the first damaged entry, and as soon as the file count, the folder count or
// the unpacked size passes its limit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/base/atomic_file.h"
#include "app/base/utf8_scrub.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "projects/skill_transfer_internal.h"
#include "projects/skill_zip_directory.h"
#include "app/base/path_text.h"

using namespace project_store;
using namespace skill_transfer;

namespace {

// Counts named parts only: "a/b/c.md" has three, and the slash that ends a folder's name adds
// none.
constexpr std::size_t kMaxSegments = 8;
constexpr std::uint32_t kDosFolderAttribute = 0x10;

// The stored name in "/" form when it is a safe relative path; empty otherwise.
bool IsSafeEntryName(const std::string& stored, std::string& slashed)
{
    // Go by the return value alone: `slashed` holds the converted name even when the name is
    // refused. Backslashes are turned first so that the checks below see "..\x" and "../x" alike.
    slashed = stored;
    for (char& c : slashed) {
        if (c == '\\')
            c = '/';
    }
    // A colon would allow a drive prefix such as "C:", and a NUL would cut the path short once it
    // is passed on as a C string.
    if (slashed.empty() || slashed.front() == '/' || slashed.find(':') != std::string::npos ||
        slashed.find('\0') != std::string::npos || vt_utf8::WellFormedPrefix(slashed) != slashed.size())
        return false;
    std::size_t segments = 0;
    std::size_t start = 0;
    // With `<=`, a name ending in "/" gets one more pass with an empty last segment: "a/" gives
    // "a", then "" at position 2.
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos)
            end = slashed.size();
        const std::string_view segment(slashed.data() + start, end - start);
        // Only that last segment may be empty. "a//b" is refused, its empty segment ending at 2 of
        // 4, and so is "a//".
        if (segment.empty() && end != slashed.size())
            return false;
        if (segment == "." || segment == "..")
            return false;
        if (!segment.empty() && ++segments > kMaxSegments)
            return false;
        start = end + 1;
    }
    return true;
}

// Gives the reader's name the same separators as IsSafeEntryName gives the stored one, so that the
// two can be compared.
std::string Slashed(const wxString& name)
{
    std::string out = name.utf8_string();
    for (char& c : out) {
        if (c == '\\')
            c = '/';
    }
    return out;
}

// Uses lstat, so a link named SKILL.md does not count, even when it leads to a regular file.
bool HasRegularFileNoFollow(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder holding the Skill: the root itself, or its one visible folder that holds SKILL.md.
std::string LocateSkill(const std::string& root)
{
    // A SKILL.md at the root settles it; folders below that hold one too are then part of this
    // Skill.
    if (HasRegularFileNoFollow(vt_path::Join(root, "SKILL.md")))
        return root;
    std::vector<DirEntry> entries;
    ReadFolder(root, entries);
    std::string found;
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFolder)
            continue;
        const std::string folder = vt_path::Join(root, e.name);
        if (!HasRegularFileNoFollow(vt_path::Join(folder, "SKILL.md")))
            continue;
        // A second folder with a SKILL.md makes the choice ambiguous, and the empty result refuses
        // both. Folders without one don't matter: "a/SKILL.md" beside "docs/x.md" still gives "a".
        if (!found.empty())
            return {};
        found = folder;
    }
    return found;
}

// Serves one Run: the counts add up over the whole archive and are never reset. It keeps
// references to the caller's root and error, which must outlive it. A false result can leave files
// behind, and the error empty, for the caller to deal with.
class Extraction {
public:
    Extraction(const std::string& root, std::string& error) : root_(root), error_(error), buffer_(kChunkBytes) {}

    bool Run(const std::string& archive)
    {
        skill_zip::CentralDirectory directory;
        wxFFileInputStream file(wxString::FromUTF8(archive));
        if (!file.IsOk() || !directory.Open(archive)) {
            error_ = "Could not open the .zip file.";
            return false;
        }
        wxZipInputStream zip(file, wxConvUTF8);
        skill_zip::CentralRecord record;
        // The directory and the reader advance together, one record to one entry, so each record
        // is checked against the entry whose data gets written.
        while (directory.Next(record)) {
            std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
            if (!Entry(record, entry.get(), zip))
                return false;
        }
        // The loop also ends when no further record can be had, so running out of records alone is
        // not success.
        if (!directory.Complete())
            return false;
        if (files_ == 0) {
            error_ = "The archive contains no files.";
            return false;
        }
        return true;
    }

private:
    bool Entry(const skill_zip::CentralRecord& record, wxZipEntry* entry, wxZipInputStream& zip)
    {
        std::string relative;
        if (!IsSafeEntryName(record.name, relative)) {
            error_ = "The archive contains an unsafe entry name: " + vt_utf8::Scrub(record.name);
            return false;
        }
        // Zero means that no Unix type is given; such an entry is judged by its name and its DOS
        // attribute.
        const unsigned type = skill_zip::UnixFileType(record);
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            error_ = "The archive contains a link or special file, which a Skill never needs: " + record.name;
            return false;
        }
        // Any one of three signs makes a folder, as archives mark them differently.
        const bool is_folder = relative.back() == '/' || type == S_IFDIR ||
                               (record.external_attributes & kDosFolderAttribute) != 0;
        // Cannot empty the name: IsSafeEntryName refuses a leading slash, so at least one named
        // part remains.
        while (!relative.empty() && relative.back() == '/')
            relative.pop_back();
        // The reader walks the same directory; an entry it names otherwise is not the one checked.
        if (entry == nullptr || Slashed(entry->GetInternalName()) != relative)
            return false;
        const std::string path = vt_path::Join(root_, relative);
        if (is_folder) {
            if (++folders_ > kMaxFolders) {
                error_ = "The archive has more than " + std::to_string(kMaxFolders) +
                         " folders; this does not look like a Skill.";
                return false;
            }
            if (!EnsureFolder(path)) {
                error_ = "Could not create folder: " + path;
                return false;
            }
            return true;
        }
        if (++files_ > kMaxFiles) {
            error_ = "The archive has more than " + std::to_string(kMaxFiles) +
                     " files; this does not look like a Skill.";
            return false;
        }
        // A slash at root_.size() is the one right after the root, which exists already. With root
        // "/tmp/x", "/tmp/x/a.md" needs no folder, while "/tmp/x/d/a.md" needs "/tmp/x/d". If
        // making it fails, the open below reports it.
        const std::size_t slash = path.rfind('/');
        if (slash != std::string::npos && slash > root_.size())
            EnsureFolder(path.substr(0, slash));
        // A name stored twice truncates the first file, so the later entry's content stays. The
        // umask still narrows 0666.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            error_ = "Could not write file: " + path;
            return false;
        }
        const bool ok = CopyData(zip, fd, path, record.name);
        // Closed whether or not the copy worked; a failing close, which may report a late write
        // error, must not replace the message CopyData set.
        if (::close(fd) != 0 && ok) {
            error_ = "Could not write file: " + path;
            return false;
        }
        return ok;
    }

    bool CopyData(wxZipInputStream& zip, int fd, const std::string& path, const std::string& name)
    {
        while (true) {
            zip.Read(buffer_.data(), buffer_.size());
            const std::size_t got = zip.LastRead();
            if (got == 0)
                break;
            // Counts bytes actually unpacked, over all entries, not sizes the archive states. The
            // check comes before the write, so nothing past the limit reaches the disk.
            total_ += got;
            if (total_ > kMaxTotalBytes) {
                error_ = "The archive expands past 64 MB; this does not look like a Skill.";
                return false;
            }
            if (vt::WriteAll(fd, {buffer_.data(), got}) != 0) {
                error_ = "Could not write file: " + path;
                return false;
            }
        }
        // A read of zero bytes ends the loop both at the entry's end and on damage; only the
        // stream's error state tells them apart.
        if (zip.GetLastError() == wxSTREAM_READ_ERROR) {
            error_ = "The archive is damaged; this entry could not be read intact: " + vt_utf8::Scrub(name);
            return false;
        }
        return true;
    }

    const std::string& root_;
    std::string& error_;
    std::vector<char> buffer_;
    std::uint64_t files_ = 0;
    std::uint64_t folders_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace

// On success the temporary folder stays on disk for the caller, and `skill_folder` is that folder
// or one directly inside it. On failure both stay empty.
bool ProjectManager::ExtractSkillZipToTemp(const std::string& archive, std::string& temp_root,
                                           std::string& skill_folder, std::string& error)
{
    temp_root.clear();
    skill_folder.clear();
    error.clear();
    if (archive.empty() || !IsRegularFile(archive)) {
        error = "The selected .zip file does not exist.";
        return false;
    }
    std::string root;
    if (!CreateSkillImportTempRoot(root)) {
        error = "Could not create a temporary extraction folder.";
        return false;
    }
    // The reader reports damaged entries itself; they come back here as a failed read.
    const wxLogNull quiet;
    std::string found;
    if (Extraction(root, error).Run(archive)) {
        found = LocateSkill(root);
        if (found.empty())
            error = "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single "
                    "top-level folder).";
    }
    // Failed unpacking and a missing or ambiguous Skill both end here, so partly written files go
    // with the folder.
    if (found.empty()) {
        RemoveTree(root);
        if (error.empty())
            error = "Extracting the .zip failed.";
        return false;
    }
    temp_root = root;
    skill_folder = found;
    return true;
}
