// Export of one Skill folder as a .zip archive. The archive is written to a hidden temporary file
// beside the destination, flushed to disk, and renamed over the destination only when complete,
// so after a failure or a crash the destination is the earlier file or the whole new archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <wx/datetime.h>
#include <wx/file.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/base/atomic_file.h"
#include "conversation/tool_staged_write.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "projects/skill_transfer_internal.h"
#include "app/base/path_text.h"

using namespace project_store;
using namespace skill_transfer;

namespace {

// ExportSkillToZip checks that the folder holds a regular SKILL.md, then has WalkSkillImportTree
// pass the files to a callback that copies them through one shared buffer into archive entries.
// The walk, the closing of the archive and the final rename can fail separately, and each failure
// removes the temporary file and sets the error text. Files are compared by identity, which keeps
// the archive out of itself when the destination lies inside the Skill folder.
constexpr const char* kNothingWritten = " Nothing was written; any existing file at the destination was left unchanged.";

// Inode numbers are unique only within one device, so both values are needed. They recognize a
// file under a different path spelling.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    // Stays false when stat fails; otherwise two missing files would compare equal as 0 and 0.
    bool known = false;
};

FileId IdOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, true};
}

bool SameFile(const FileId& a, const FileId& b)
{
    return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

// The hidden temporary file "." + stem + ".export-XXXXXX" in the destination's folder.
int CreateExportTempFile(const std::string& destination, std::string& temp_path)
{
    const std::size_t sep = destination.find_last_of('/');
    // The temporary file must share the destination's folder, because rename cannot cross file
    // systems. "/out/notes.zip" gives "/out/.notes.export-XXXXXX"; a file under the root keeps "/"
    // as its folder.
    const std::string folder = sep == std::string::npos ? "." : destination.substr(0, sep == 0 ? 1 : sep);
    std::string leaf = sep == std::string::npos ? destination : destination.substr(sep + 1);
    const std::size_t dot = leaf.rfind('.');
    // A leading dot does not start an extension, so ".zip" keeps its whole name.
    if (dot != std::string::npos && dot != 0)
        leaf.erase(dot);
    std::string pattern = vt_path::Join(folder, "." + leaf + ".export-XXXXXX");
    // mkostemp replaces the six X characters in place and needs a writable, null-terminated
    // buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd >= 0)
        temp_path = buffer.data();
    return fd;
}

// Copies one Skill file into the archive's current entry.
bool CopyIntoEntry(const std::string& source, wxZipOutputStream& zip, std::vector<char>& buffer)
{
    // O_NOFOLLOW makes the open fail if the last path component is a symbolic link.
    const int fd = vt::OpenRegularFile(source, O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st {};
    // The type is checked on the open descriptor, so it describes the very file that is read.
    const bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                    ReadChunks(fd, buffer, [&zip](const char* data, std::size_t size) {
                        return zip.Write(data, size).IsOk();
                    });
    ::close(fd);
    return ok;
}

}  // namespace

bool ProjectManager::ExportSkillToZip(const std::string& contract_path, const std::string& destination,
                                      std::string& error)
{
    error.clear();
    if (destination.empty()) {
        error = "No destination .zip path was given.";
        return false;
    }
    const std::size_t sep = contract_path.find_last_of("/\\");
    if (sep == std::string::npos) {
        error = "Not a Skill contract path.";
        return false;
    }
    const std::string folder = contract_path.substr(0, sep);
    struct stat contract {};
    // lstat does not follow links, so a SKILL.md that is a symbolic link is refused. "/SKILL.md"
    // fails earlier, with an empty folder.
    if (folder.empty() || !IsFolder(folder) || ::lstat(vt_path::Join(folder, "SKILL.md").c_str(), &contract) != 0 ||
        !S_ISREG(contract.st_mode)) {
        error = "The Skill folder or its SKILL.md could not be found.";
        return false;
    }
    const std::string leaf = LeafFolderName(folder);

    // Silences wxWidgets' own log messages in this function; failures are reported through the
    // error text.
    const wxLogNull quiet;
    std::string temp_path;
    const int fd = CreateExportTempFile(destination, temp_path);
    if (fd < 0) {
        error = "Could not create a temporary file next to: " + destination;
        return false;
    }
    // The private mode of a fresh temporary file is not meant for the archive itself.
    ::fchmod(fd, 0644);
    const FileId temp_id = IdOf(temp_path);
    // If the destination does not exist yet, this id is unknown and matches no file.
    const FileId destination_id = IdOf(destination);

    bool walked = false;
    bool closed = false;
    {
        wxFile file(fd);  // owns the descriptor from here on
        wxFileOutputStream out(file);
        wxZipOutputStream zip(out, -1, wxConvUTF8);
        std::vector<char> buffer(kChunkBytes);
        std::uint64_t count = 0;
        std::uint64_t total = 0;
        const auto on_file = [&](const std::string& full, const std::string& relative) {
            const FileId id = IdOf(full);
            // True skips the file and lets the walk go on; false reports a failure.
            if (SameFile(id, temp_id) || SameFile(id, destination_id))
                return true;
            // The Skill's folder name is the top level in the archive, for example
            // "notes/scripts/notes.py".
            std::string name = leaf + "/" + relative;
            for (char& c : name) {
                if (c == '\\')
                    c = '/';
            }
            if (!zip.PutNextEntry(wxString::FromUTF8(name), wxDateTime::Now(), wxInvalidOffset))
                return false;
            return CopyIntoEntry(full, zip, buffer);
        };
        walked = WalkSkillImportTree(folder, "", 1, count, total, {}, on_file, error);
        if (walked) {
            // The order matters: closing the zip writes its central directory, which must reach
            // the file before the flush. The output stream only borrows the wxFile, so the
            // descriptor is still open for flushing. The first failing step stops the chain.
            int flush_error = 0;
            closed = zip.Close() && out.Close() && tool_staged_write::FlushToDisk(file.fd(), flush_error) &&
                     file.Close();
        } else {
            zip.Close();
            out.Close();
            file.Close();
        }
    }
    if (!walked) {
        ::unlink(temp_path.c_str());
        // A message set during the walk is kept; the general one fills in when there is none.
        if (error.empty())
            error = "Zipping the Skill folder failed.";
        error += kNothingWritten;
        return false;
    }
    if (!closed) {
        ::unlink(temp_path.c_str());
        error = "Finalizing the .zip file failed. Any existing file at the destination was left unchanged.";
        return false;
    }
    // Until this call succeeds the destination is untouched; afterwards the temporary name no
    // longer exists and needs no removal.
    if (::rename(temp_path.c_str(), destination.c_str()) != 0) {
        ::unlink(temp_path.c_str());
        error = "Could not replace " + destination + " (is it open in another program?). The existing file was "
                "left unchanged.";
        return false;
    }
    return true;
}
