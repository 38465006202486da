/*
 * Takes a file-changing tool from path text to staged bytes: the text is resolved to a target, the
 * target is tested against the writable roots, and the content goes into a temporary sibling of
 * it. StageBesideTarget ends with a flushed and closed file; putting that file in the target's
 * place is left to the caller. Failures come back as text for the model.
 */
#include "tools/files/write_common.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/base/atomic_file.h"
#include "tools/files/mutation_guard.h"

#include "app/base/path_safety.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"

namespace file_change {

std::string ResolveWriteTarget(const std::string& text, const ToolContext& ctx)
{
    if (!ctx.project_root.empty() && tool_path_safety::IsKnownProjectRelativePath(text)) {
        std::string in_project = ResolveToolPath(text, ctx.project_root);
        if (!in_project.empty())
            return in_project;
    }
    return ResolveToolPath(text, ctx.cwd);
}

bool InsideWriteRoots(const std::string& path, const ToolContext& ctx)
{
    using tool_path_safety::IsUnderCwd;
    if (IsUnderCwd(path, ctx.cwd))
        return true;
    // An empty root is skipped here and below, so an unset project, Skills folder or grant takes
    // no part in the test.
    if (!ctx.project_root.empty() && IsUnderCwd(path, ctx.project_root))
        return true;
    if (!ctx.skills_dir.empty() && IsUnderCwd(path, ctx.skills_dir))
        return true;
    for (const std::string& root : ctx.write_roots) {
        if (!root.empty() && IsUnderCwd(path, root))
            return true;
    }
    return false;
}

std::string WriteRootsDiagnostic(const ToolContext& ctx)
{
    return tool_path_safety::AllowedWriteRootsDiagnostic(ctx.cwd, ctx.project_root, ctx.skills_dir, ctx.write_roots);
}

bool IsSafeName(const std::string& name)
{
    const std::string safe = path_safety::SanitizeFilename(name, "");
    // The name must come through sanitizing unchanged, so one that would be altered is refused
    // instead of being silently renamed.
    return !safe.empty() && safe == name;
}

std::string SystemText(int error_number)
{
    return std::strerror(error_number);
}

bool StageBesideTarget(tool_mutation_guard::Guard& guard, const std::string& resolved, std::string_view content,
                       tool_staged_write::StagedTempFile& staged, std::string& error)
{
    staged = guard.CreateStagedSibling();
    if (staged.fd < 0) {
        error = "Could not create unique temp file near '" + resolved + "' for writing (" + SystemText(staged.error) +
                ").";
        if (!staged.path.empty())
            error += "\nLast attempted temp path: " + staged.path;
        return false;
    }
    int error_number = vt::WriteAll(staged.fd, content);
    if (error_number == 0)
        tool_staged_write::FlushToDisk(staged.fd, error_number);
    if (error_number != 0) {
        guard.DiscardStagedSibling(staged);
        error = "Writing the temp file failed (" + SystemText(error_number) + ").";
        return false;
    }
    const int closed = ::close(staged.fd);
    // The descriptor is given up even when close fails, because a second close could hit a number
    // the process has since reused.
    staged.fd = -1;
    if (closed != 0) {
        error = "Closing the temp file failed (" + SystemText(errno) + "); tmp file preserved at: " + staged.path;
        return false;
    }
    return true;
}

}  // namespace file_change
