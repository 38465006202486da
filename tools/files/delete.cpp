/*
 * Removes one file or one empty folder after a chain of refusals, each returning early with a
 * status chip, a message and the elapsed time. The path is resolved and held against the write
 * roots first, then a mutation guard is opened on it, and the checks on roots, name, kind and
 * extension follow. The same guard is asked right before the removal whether the target is
 * unchanged, and then carries out the removal itself, so it has to live through the whole call.
 * Folders are not emptied recursively: one with entries is refused with their count.
 */
#include "tools/files/delete.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/base/ascii_trim.h"
#include "app/base/path_safety.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/file_class.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/write_common.h"

namespace tool_delete {

int CountDirEntries(const std::string& folder)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return 0;
    int count = 0;
    // Stopping at 16 bounds the work on a huge folder, as the caller needs just a rough figure for
    // its message.
    while (count < 16) {
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr)
            break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            ++count;
    }
    ::closedir(dir);
    return count;
}

uint64_t FileSize(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

}  // namespace tool_delete

namespace {

// Appends the elapsed time as the last chip, so callers pass the status chip first and any details
// after it.
DeleteResult Finish(std::vector<std::string> chips, const std::string& error, const std::string& body,
                    ToolClock::time_point start)
{
    DeleteResult result;
    result.chips = std::move(chips);
    result.chips.push_back(VtElapsedChip(start));
    result.error = error;
    result.body = body;
    return result;
}

}  // namespace

DeleteResult DeleteEntry(const std::string& arg, const ToolContext& ctx)
{
    using file_change::SystemText;
    const auto start = ToolClock::now();
    const std::string text = TrimAsciiWhitespace(arg);
    if (text.empty())
        return Finish({"failed"}, "delete requires a path in <args>.", "", start);
    if (ctx.cwd.empty())
        return Finish({"blocked"}, "No working directory set; refuse to delete.", "", start);
    // From here on the checks use the resolved path; the raw text serves just for messages and the
    // hint.
    const std::string resolved = file_change::ResolveWriteTarget(text, ctx);
    if (resolved.empty())
        return Finish({"failed"}, "Could not resolve path: " + text, "", start);
    if (!file_change::InsideWriteRoots(resolved, ctx)) {
        return Finish({"blocked"},
                      "Refuses to delete outside the allowed write roots.\n  resolved: " + resolved +
                          file_change::WriteRootsDiagnostic(ctx),
                      "", start);
    }
    // Begin comes before the target is inspected and VerifyUnchanged after, so the checks in
    // between are covered by that comparison.
    tool_mutation_guard::Guard guard;
    if (!guard.Begin(resolved, false)) {
        if (guard.ParentMissing()) {
            return Finish({"failed"}, guard.ErrorText() + tool_path_safety::ConversationLaneWriteHint(text, ctx.cwd), "",
                          start);
        }
        return Finish({"blocked"}, guard.ErrorText(), "", start);
    }
    using tool_path_safety::SamePath;
    // Being inside the write roots is not enough, because a root lies inside itself; the working
    // directory, the project root and the granted roots are therefore refused one by one.
    if (SamePath(resolved, ctx.cwd))
        return Finish({"blocked"}, "Refuses to delete the working directory itself: " + resolved, "", start);
    if (!ctx.project_root.empty() && SamePath(resolved, ctx.project_root))
        return Finish({"blocked"}, "Refuses to delete the active project root itself: " + resolved, "", start);
    for (const std::string& root : ctx.write_roots) {
        // The directory test limits this refusal to folders: a granted root that is a single file
        // can still be deleted.
        if (!root.empty() && SamePath(resolved, root) && IsDirectory(resolved))
            return Finish({"blocked"}, "Refuses to delete a chat-granted write root itself: " + resolved, "", start);
    }
    const std::string name = tool_path_safety::Basename(resolved);
    if (!file_change::IsSafeName(name)) {
        return Finish({"blocked"},
                      "Filename '" + name + "' has " + file_change::kUnsafeNameShape + "; refuse to operate on it.",
                      "", start);
    }
    // The file test wins, so at most one of the two flags is set, and neither being set is
    // reported as not found.
    const bool is_file = IsFile(resolved);
    const bool is_dir = !is_file && IsDirectory(resolved);
    if (!is_file && !is_dir)
        return Finish({"not found"}, "Path does not exist: " + resolved, "", start);
    if (is_file && ClassifyForOpen(resolved) == 2) {
        return Finish({"blocked"},
                      "Refuses to delete files with executable or scriptable extensions. If the user wants this, they "
                      "can delete the file manually.",
                      "", start);
    }
    if (path_safety::Utf8ToWide(resolved).empty())
        return Finish({"failed"}, "Path conversion failed: " + resolved, "", start);

    if (is_file) {
        // The size has to be read before the unlink, since afterwards there is nothing left to
        // measure. It is used for the message alone.
        const uint64_t size = tool_delete::FileSize(resolved);
        if (!guard.VerifyUnchanged())
            return Finish({"conflict"}, guard.ErrorText(), "", start);
        if (const int error = guard.UnlinkTarget(); error != 0)
            return Finish({"failed"}, "Delete failed (" + SystemText(error) + ").", "", start);
        // Zero stands for an empty file as well as for an unreadable status, so the message then
        // leaves the size out.
        if (size == 0)
            return Finish({"deleted"}, "", "Deleted file: " + resolved + "\n", start);
        return Finish({"deleted", VtHumanBytes(size, kToolByteStyle)}, "",
                      "Deleted " + VtHumanBytes(size, kToolByteStyle) + " file: " + resolved + "\n", start);
    }
    // An unreadable folder also counts as 0 and goes on to the removal, which reports its own
    // error.
    const int entries = tool_delete::CountDirEntries(resolved);
    if (entries > 0) {
        // The count stops at 16, so 16 reads "16+ entries", while 1 reads "1 entry" and 3 reads "3
        // entries".
        const std::string count = std::to_string(entries) + (entries >= 16 ? "+" : "") + (entries == 1 ? " entry" : " entries");
        return Finish({"not empty", count},
                      "Directory is not empty: " + resolved +
                          ".\nDelete its contents first (one ls + one delete per entry), then retry deleting the "
                          "directory.",
                      "", start);
    }
    if (!guard.VerifyUnchanged())
        return Finish({"conflict"}, guard.ErrorText(), "", start);
    // The count above is a snapshot. An entry created since then makes the removal fail, and POSIX
    // lets that failure be either ENOTEMPTY or EEXIST, so both are reported as not empty.
    if (const int error = guard.RemoveTargetDirectory(); error != 0) {
        if (error == ENOTEMPTY || error == EEXIST)
            return Finish({"not empty"}, "Directory became non-empty during the operation: " + resolved, "", start);
        return Finish({"failed"}, "Remove directory failed (" + SystemText(error) + ").", "", start);
    }
    return Finish({"deleted", "directory"}, "", "Deleted directory: " + resolved + "\n", start);
}
