// Drop import: busy and size checks, the working directory, the exclusive streamed copy under a
// free name, the relative tool argument and the transcript notices.
#include "attachments/drop_import.h"
#include "app/base/byte_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/path_text.h"
#include "conversation/tool_staged_write.h"

namespace {

// Checks a dropped file, makes sure it lies in the working directory and hands its absolute and
// relative paths to an attach callback. The typed Queue methods differ only in the spec they
// build; QueueDroppedFileImport runs the steps in a fixed order: busy, regular file, extension,
// size, working directory, copy if outside, relative path, attach. The free functions do the
// naming, copying and path work and keep no state, so the controller holds nothing but its
// callbacks. True means that the attach callback took the file; false comes with a transcript
// message in some cases and silently in others.
constexpr const char* kSep = "  \xC2\xB7  ";
constexpr const char* kPage = "\xF0\x9F\x93\x84";
constexpr const char* kChart = "\xF0\x9F\x93\x8A";
constexpr const char* kPackage = "\xF0\x9F\x93\xA6";

// Stem and extension (without the dot) of a file name; ".env" has no extension.
void SplitName(const std::string& name, std::string& stem, std::string& ext)
{
    // The last dot decides: "archive.tar.gz" gives the stem "archive.tar" and the extension "gz".
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) {
        stem = name;
        ext.clear();
        return;
    }
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
}

bool EntryExists(const std::string& path)
{
    struct stat st {};
    // lstat looks at the entry itself. With stat, a dangling link would look like a free name.
    return ::lstat(path.c_str(), &st) == 0;
}

// Makes the path absolute and removes "." and ".." as text, without resolving links:
// "/a/b/../c.pdf" becomes "/a/c.pdf". An empty path stays empty, so the caller can still tell that
// there was none.
std::string Normalised(const std::string& path)
{
    if (path.empty())
        return path;
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    return absolute.lexically_normal().string();
}

}  // namespace

// Works on the text of the paths alone, so both must come in the same normalised form. `relative`
// is written only on success.
bool DropImport_MakeRelativePathIfInsideCwd(const std::string& file, const std::string& folder, std::string& relative)
{
    if (file.empty() || folder.empty())
        return false;
    const std::filesystem::path rel = std::filesystem::path(file).lexically_relative(folder);
    if (rel.empty())
        return false;
    const std::string text = rel.string();
    // With the folder "/w", "/w/a.pdf" gives "a.pdf" and passes, while "/x/a.pdf" gives
    // "../x/a.pdf" and is refused. The slash in the test lets a file named "..notes.txt" through.
    if (text == "." || text == ".." || text.rfind("../", 0) == 0)
        return false;
    for (char c : text) {
        // Where char is signed, the bytes of a UTF-8 name are negative; without the cast they
        // would count as control characters and be refused.
        const auto u = static_cast<unsigned char>(c);
        if (c == ':' || u < 0x20 || u == 0x7F)
            return false;
    }
    relative = text;
    return true;
}

// The answer holds only for the moment of the check. If another process takes the name afterwards,
// the copy's refusal to overwrite settles it.
std::string DropImport_MakeUniqueDestination(const std::string& folder, const std::string& source)
{
    const std::string name = vt_path::FileName(source, vt_path::kNativeSeparator);
    const std::string first = vt_path::Join(folder, name);
    if (!EntryExists(first))
        return first;
    std::string stem, ext;
    SplitName(name, stem, ext);
    const std::string suffix = ext.empty() ? std::string() : "." + ext;
    for (int n = 1; n <= 9999; ++n) {
        // For "report.pdf" the tries are "report (1).pdf", "report (2).pdf" and so on; the number
        // goes before the extension so that the file type is kept.
        const std::string candidate = vt_path::Join(folder, stem + " (" + std::to_string(n) + ")" + suffix);
        if (!EntryExists(candidate))
            return candidate;
    }
    return vt_path::Join(folder, stem + " - imported" + suffix);
}

bool DropImport_CopyFileExclusive(const std::string& source, const std::string& destination)
{
    // Opened before anything is staged, so an unreadable source leaves nothing to clean up.
    const int in = vt::OpenRegularFile(source);
    if (in < 0)
        return false;
    // Copied whole into a staged sibling, then moved in under the name, never over an entry that
    // is there (a link included): a full disk or a kill mid-copy leaves no cut file under it.
    tool_staged_write::StagedTempFile staged = tool_staged_write::CreateStagedTempFile(destination, 0666);
    bool ok = staged.fd >= 0;
    // One mebibyte per read, whatever the file size. The buffer stays empty when staging failed,
    // as the loop is then skipped.
    std::vector<char> buffer(ok ? 1 << 20 : 0);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file and negative is a read error: both end the loop, but only
        // the first leaves `ok` true.
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        ok = vt::WriteAll(staged.fd, std::string_view(buffer.data(), static_cast<size_t>(got))) == 0;
    }
    ::close(in);
    if (staged.fd < 0)
        return false;
    // Closing can report a write error that was held back, so it comes before the promotion and
    // counts as a failed copy.
    if (::close(staged.fd) != 0)
        ok = false;
    int error = 0;
    // The short circuit keeps an incomplete staged file from ever being moved under the final
    // name; the unlink below then removes it.
    ok = ok && tool_staged_write::PromoteSiblingTempFile(staged.path, destination, false, error);
    if (!ok)
        ::unlink(staged.path.c_str());
    return ok;
}

void DropImportController::DisplaySystemMessage(const std::string& text) const
{
    if (m_callbacks.displaySystemMessage)
        m_callbacks.displaySystemMessage(text);
}

bool DropImportController::QueuePdfAttachmentFromDrop(const std::string& path) const
{
    // The fields in order are extension, label, emoji, limit in bytes and attach callback.
    // 104857600 is 100 × 1024 × 1024.
    return QueueDroppedFileImport(path, {"pdf", "PDF", kPage, 104857600, m_callbacks.attachPdf});
}

bool DropImportController::QueueSpreadsheetAttachmentFromDrop(const std::string& path) const
{
    return QueueDroppedFileImport(path, {"xlsx", "Spreadsheet", kChart, 104857600, m_callbacks.attachSpreadsheet});
}

bool DropImportController::QueueDocxAttachmentFromDrop(const std::string& path) const
{
    return QueueDroppedFileImport(path, {"docx", "Word Document", kPage, 104857600, m_callbacks.attachDocx});
}

bool DropImportController::QueueCsvAttachmentFromDrop(const std::string& path) const
{
    return QueueDroppedFileImport(path, {"csv", "CSV", kChart, 104857600, m_callbacks.attachCsv});
}

bool DropImportController::QueueZipAttachmentFromDrop(const std::string& path) const
{
    return QueueDroppedFileImport(path, {"zip", "ZIP", kPackage, 104857600, m_callbacks.attachZip});
}

bool DropImportController::QueueLargeTextAttachmentFromDrop(const std::string& path) const
{
    // The empty extension switches the extension check off, so a file of any name passes. The
    // limit is 64 × 1024 × 1024 bytes.
    return QueueDroppedFileImport(path, {"", "Text file", kPage, 67108864, m_callbacks.attachLargeText});
}

bool DropImportController::QueueDroppedFileImport(const std::string& path, const DroppedFileSpec& spec) const
{
    const std::string prefix = spec.emoji + " " + spec.kindLabel;
    const std::string& label = spec.kindLabel;
    // Asked first, so a drop during a running task neither copies a file nor changes the
    // conversation.
    if (m_callbacks.isBusy && m_callbacks.isBusy()) {
        DisplaySystemMessage(prefix + " Drop\nVantorell is busy right now. Drop the " + label +
                             " again after the current task finishes.");
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a regular file is accepted; folders, devices and missing
    // paths are turned away without a message.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string stem, ext;
    SplitName(vt_path::FileName(path, vt_path::kNativeSeparator), stem, ext);
    // The name is lowered first, so "Report.PDF" matches "pdf". A mismatch returns silently.
    if (!spec.extension.empty() && vt_ascii::Lower(ext) != spec.extension)
        return false;
    const std::string source = Normalised(path);
    const std::string name = vt_path::FileName(source, vt_path::kNativeSeparator);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // A file of exactly the limit still passes.
    if (size > spec.maxBytes) {
        DisplaySystemMessage(prefix + " Import" + kSep + "blocked\n> " + name + "\n\nThat " + label +
                             " is too large for drag-and-drop import.\nLimit: " + VtHumanBytes(spec.maxBytes) +
                             "\nFile size: " + VtHumanBytes(size));
        return false;
    }
    std::string cwd = Normalised(m_callbacks.currentWorkingDirectory ? m_callbacks.currentWorkingDirectory()
                                                                     : std::string());
    // Normalising keeps a trailing slash, which would break the prefix test below. A lone "/" is
    // left as it is.
    while (cwd.size() > 1 && cwd.back() == '/')
        cwd.pop_back();
    struct stat dirSt {};
    if (cwd.empty() || ::stat(cwd.c_str(), &dirSt) != 0 || !S_ISDIR(dirSt.st_mode)) {
        DisplaySystemMessage(prefix + " Drop\nThe current Vantorell working directory was not found.\n\n"
                                      "Current working directory:\n" + cwd);
        return false;
    }
    std::string destination;
    std::string relative;
    // The character after the prefix must be a slash, or "/work2/a.pdf" would count as inside
    // "/work". The root is a case of its own because its slash is already part of the prefix.
    const bool inside = source.size() > cwd.size() && source.compare(0, cwd.size(), cwd) == 0 &&
                        (cwd == "/" || source[cwd.size()] == '/');
    // Can fail for a file inside when its relative path holds a colon or a control character; it
    // is checked before "Ready" is reported.
    if (inside && !DropImport_MakeRelativePathIfInsideCwd(source, cwd, relative)) {
        DisplaySystemMessage(prefix + " Import" + kSep + "failed\nThe " + label +
                             " is in the working directory, but Vantorell could not prepare a safe relative path for "
                             "the tool.");
        return false;
    }
    if (inside) {
        // Used where it lies: no copy is made and the conversation is not marked as changed.
        destination = source;
        DisplaySystemMessage(prefix + " Ready" + kSep + "already in working directory\n> " + name);
    } else {
        destination = DropImport_MakeUniqueDestination(cwd, source);
        if (!DropImport_CopyFileExclusive(source, destination)) {
            DisplaySystemMessage(prefix + " Import" + kSep + "failed\n> " + name + "\n\nVantorell could not copy the " +
                                 label + " into the current working directory.\n\nCurrent working directory:\n" + cwd);
            return false;
        }
        // Marked as soon as the copy exists, because the file stays in the directory even if a
        // later step fails.
        if (m_callbacks.markConversationChanged)
            m_callbacks.markConversationChanged();
        if (!DropImport_MakeRelativePathIfInsideCwd(destination, cwd, relative)) {
            DisplaySystemMessage(prefix + " Import" + kSep + "failed\nThe " + label +
                                 " was copied, but Vantorell could not prepare a safe relative path for the tool.");
            return false;
        }
        // The name is taken from the destination, as the copy may be called "report (1).pdf".
        DisplaySystemMessage(prefix + " Imported" + kSep + "copied" + kSep + VtHumanBytes(size) + "\n> " +
                             vt_path::FileName(destination, vt_path::kNativeSeparator) + "\n\nSaved to working directory:\n" + destination);
    }
    if (!spec.attach)
        return false;
    if (!spec.attach(destination, relative)) {
        // Without this the user would read "Ready" or "Imported" and see no chip.
        const bool full = m_callbacks.pendingCount && m_callbacks.pendingCount() >= 10;
        DisplaySystemMessage(prefix + " Not attached\n> " + vt_path::FileName(destination, vt_path::kNativeSeparator) +
                             "\n\nThe file is in the working directory but was not attached to the next message" +
                             (full ? std::string(": the limit of 10 attachments is reached. Remove one and add it "
                                                 "again.")
                                   : std::string(".")));
        return false;
    }
    if (m_callbacks.restoreComposerFocus)
        m_callbacks.restoreComposerFocus();
    return true;
}

// Only posts the notice; the file is neither opened nor copied.
void DropImportController::NotifyDocmDropRejected(const std::string& path) const
{
    DisplaySystemMessage(std::string(kPage) + " Word Document (.docm)" + kSep + "not auto-attached\n> " +
                         vt_path::FileName(path, vt_path::kNativeSeparator) +
                         "\n\nMacro-enabled .docm files can contain executable VBA macros, so Vantorell does not "
                         "auto-attach them via drag-and-drop. If the file does not need macros, save it as .docx and "
                         "try again. Otherwise place it manually in this conversation's working directory and ask "
                         "the assistant to inspect it from there.");
}
