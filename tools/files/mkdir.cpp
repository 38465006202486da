/*
 * Creates a folder together with whatever parents it lacks. The argument is trimmed, resolved and
 * checked against the write roots before a guard takes the process-wide lock and pins the folders
 * that already exist. A climb from the target up to the nearest existing folder then collects the
 * missing ones, and a second loop creates them from the top down, each inside the folder pinned
 * last. Every way out, good or bad, is a MkdirResult built by one helper, and the guard has to
 * live until then because its destructor drops the pins and the lock.
 */
#include "tools/files/mkdir.h"

#include <cerrno>
#include <vector>

#include "app/base/ascii_trim.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/write_common.h"

namespace {

// The outcome chip comes first and the elapsed time second. The "created" and "exists" outcomes
// pass an empty error, the others an empty body.
MkdirResult Outcome(const char* chip, const std::string& error, const std::string& body, ToolClock::time_point start)
{
    MkdirResult result;
    result.chips = {chip, VtElapsedChip(start)};
    result.error = error;
    result.body = body;
    return result;
}

}  // namespace

MkdirResult MakeDirectory(const std::string& arg, const ToolContext& ctx)
{
    using file_change::SystemText;
    const auto start = ToolClock::now();
    const std::string text = TrimAsciiWhitespace(arg);
    if (text.empty())
        return Outcome("failed", "mkdir requires a directory path in <args>.", "", start);
    if (ctx.cwd.empty())
        return Outcome("blocked", "No working directory set; refuse to create.", "", start);
    const std::string resolved = file_change::ResolveWriteTarget(text, ctx);
    if (resolved.empty())
        return Outcome("failed", "Could not resolve path: " + text, "", start);
    if (!file_change::InsideWriteRoots(resolved, ctx)) {
        return Outcome("blocked",
                       "Refuses to create directories outside the allowed write roots.\n  resolved: " + resolved +
                           file_change::WriteRootsDiagnostic(ctx),
                       "", start);
    }
    tool_mutation_guard::Guard guard;
    // With true, a missing parent is no failure: Begin stops there and leaves the deepest existing
    // folder pinned, which is where creation starts.
    if (!guard.Begin(resolved, true))
        return Outcome("blocked", guard.ErrorText(), "", start);
    const std::string exists_body = "Directory already exists: " + resolved + "\n";
    if (IsDirectory(resolved))
        return Outcome("exists", "", exists_body, start);
    if (IsFile(resolved))
        return Outcome("failed", "A file already exists at this path: " + resolved, "", start);

    // Filled deepest first: for /w/a/b with only /w present it holds /w/a/b, then /w/a.
    std::vector<std::string> missing;
    std::string current = resolved;
    bool found_parent = false;
    while (!current.empty()) {
        if (IsDirectory(current)) {
            found_parent = true;
            break;
        }
        if (IsFile(current))
            return Outcome("failed", "A file exists where a directory is needed: " + current, "", start);
        const std::string name = vt_path::FileName(current);
        // Only names about to be created are checked, since the loop ends at the first folder that
        // exists.
        if (!file_change::IsSafeName(name)) {
            return Outcome("blocked", "Directory name '" + name + "' has " + file_change::kUnsafeNameShape + ".",
                           "", start);
        }
        missing.push_back(current);
        const std::string parent = tool_path_safety::ParentDir(current);
        // A parent equal to its child means the top was reached; without this test the climb would
        // never end.
        if (parent.empty() || parent == current)
            break;
        current = parent;
    }
    if (!found_parent)
        return Outcome("failed", "Could not find an existing parent while creating: " + resolved, "", start);

    int created_count = 0;
    // Walked backwards so that /w/a exists and is pinned before /w/a/b is made in it.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const std::string& folder = *it;
        if (!file_change::InsideWriteRoots(folder, ctx))
            return Outcome("blocked", "A missing parent directory is outside the granted write roots: " + folder, "", start);
        if (path_safety::Utf8ToWide(folder).empty())
            return Outcome("failed", "Path conversion failed: " + folder, "", start);
        // Each folder is made inside the one pinned before it, never through a path that could
        // have been re-linked since.
        if (tool_path_safety::ParentDir(folder) != guard.PinnedPath() &&
            !(guard.PinnedPath() == "/" && folder.rfind('/') == 0)) {
            // No system call failed here; ESTALE only supplies the wording for a parent that is
            // not the pinned folder.
            return Outcome("blocked", "Cannot safely lock a parent directory (" + SystemText(ESTALE) + ").", "", start);
        }
        bool created = false;
        if (!guard.MakeAndPinChildDirectory(vt_path::FileName(folder), created)) {
            // The order of these tests matters: the guard sets ErrorText() for links and failed
            // pins, but leaves it empty when mkdirat itself fails or a non-folder holds the name,
            // and then LastError() tells which.
            if (!guard.ErrorText().empty())
                return Outcome("blocked", guard.ErrorText(), "", start);
            if (guard.LastError() == EEXIST)
                return Outcome("failed", "A file appeared where a directory is needed: " + folder, "", start);
            return Outcome("failed", "mkdir failed for " + folder + " (" + SystemText(guard.LastError()) + ").", "",
                           start);
        }
        // A folder that something else made in the meantime is accepted and pinned but not
        // counted.
        if (created)
            ++created_count;
    }
    if (created_count == 0)
        return Outcome("exists", "", exists_body, start);
    std::string body = "Created directory " + resolved;
    // A count of 3 gives "including 2 intermediate directories", and 2 gives "1 intermediate
    // directory".
    if (created_count > 1) {
        body += " (including " + std::to_string(created_count - 1) + " intermediate director" +
                (created_count == 2 ? "y" : "ies") + ")";
    }
    return Outcome("created", "", body + "\n", start);
}
