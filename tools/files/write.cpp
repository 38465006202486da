/*
 * Writes text or exact bytes to one path, and refuses before touching the target whenever a check
 * fails. The entry points only split the argument or set options; they all end in one core that
 * checks size, location, name and extension, stages the content beside the target, and then moves
 * it into place. A mutation guard spans the work from the first look at the path to the final
 * move, so the order of its calls matters. Every exit returns a WriteResult, with the refusal text
 * in its error.
 */
#include "tools/files/write.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/file_class.h"
#include "tools/files/mkdir.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/python_syntax.h"
#include "tools/files/write_common.h"

namespace {

constexpr char kToolsHint[] = "Use overwrite_file to replace the whole file, or edit for a small unique text replacement.";
constexpr char kCopyHint[] = "Set overwrite to true (native) or add a third line \"overwrite\" (text form) to replace it.";

// Builds every refusal, with the elapsed time as the last chip. The error must not be empty,
// because callers tell failure from success by it alone.
WriteResult RefuseWrite(std::vector<std::string> chips, const std::string& error, ToolClock::time_point start)
{
    WriteResult result;
    result.chips = std::move(chips);
    result.chips.push_back(VtElapsedChip(start));
    result.error = error;
    return result;
}

// The test ignores ASCII case, so "Setup.PY" counts, and it looks only at the end of the path, so
// "a.py.txt" does not.
bool IsPythonPath(const std::string& path)
{
    const std::string lower = vt_ascii::Lower(path);
    return lower.ends_with(".py") || lower.ends_with(".pyw");
}

}  // namespace

// The checks run from cheap to costly, and nothing is written until the path, name and extension
// have passed. `start` comes from the caller, so the reported time covers its work too.
WriteResult WriteContentCore(const std::string& path_text, std::string_view content, const ToolContext& ctx,
                             const WriteOptions& options, ToolClock::time_point start, bool* replaced)
{
    using file_change::SystemText;
    if (content.size() > options.write_cap) {
        return RefuseWrite({"too large"},
                      "Content exceeds write cap: " + VtHumanBytes(content.size(), kToolByteStyle) + " (max " +
                          VtHumanBytes(options.write_cap, kToolByteStyle) + ").",
                      start);
    }
    if (ctx.cwd.empty())
        return RefuseWrite({"blocked"}, "No working directory set; refuse to write.", start);
    const std::string resolved = file_change::ResolveWriteTarget(path_text, ctx);
    if (resolved.empty())
        return RefuseWrite({"failed"}, "Could not resolve path: " + path_text, start);
    if (!file_change::InsideWriteRoots(resolved, ctx)) {
        return RefuseWrite({"blocked"},
                      "Refuses to write outside the allowed write roots.\n  resolved: " + resolved +
                          file_change::WriteRootsDiagnostic(ctx),
                      start);
    }
    // Held by pointer because the folder step below has to release the guard and begin a fresh
    // one.
    auto guard = std::make_unique<tool_mutation_guard::Guard>();
    bool make_folder = false;
    // A missing parent is the one failure that can be tolerated, and only when the options allow
    // creating it. The folder is merely noted here, so a name or extension refused further down
    // leaves no new folder behind.
    if (!guard->Begin(resolved, false)) {
        if (!guard->ParentMissing())
            return RefuseWrite({"blocked"}, guard->ErrorText(), start);
        if (!options.create_missing_folder) {
            return RefuseWrite({"failed"},
                          guard->ErrorText() + tool_path_safety::ConversationLaneWriteHint(path_text, ctx.cwd), start);
        }
        make_folder = true;
    }
    // The name is judged after resolving, so it is the final component that would land on disk.
    // The cleaned form is only suggested in the message, never used in place of the requested one.
    const std::string name = vt_path::FileName(resolved);
    if (!file_change::IsSafeName(name)) {
        const std::string safe = path_safety::SanitizeFilename(name, "");
        return RefuseWrite({"blocked"},
                      "Filename '" + name + "' has " + file_change::kUnsafeNameShape + ". Try '" +
                          (safe.empty() ? std::string("another name") : safe) + "'.",
                      start);
    }
    if (ClassifyForOpen(resolved) == 2) {
        return RefuseWrite({"blocked"},
                      options.overwrite
                          ? "Refuses to overwrite files with executable or scriptable extensions. For .ps1 scripts use "
                            "edit for targeted changes (it needs approval); otherwise edit the file manually."
                          : "Refuses to create files with executable or scriptable extensions. Drop the file in "
                            "manually if it is needed.",
                      start);
    }
    // Taken from the resolved path, so the folder that is created and the folder that is checked
    // are the same one.
    const std::string parent = tool_path_safety::ParentDir(resolved);
    std::string created_folder;
    if (make_folder) {
        // mkdir takes the lock itself; this call's guard is taken again afterwards.
        guard.reset();
        const MkdirResult made = MakeDirectory(parent, ctx);
        if (!made.error.empty())
            return RefuseWrite({"failed"}, "Could not create the missing folder " + parent + ": " + made.error, start);
        // The folder is mentioned in the report only if this call made it. Another result without
        // an error leaves `created_folder` empty.
        if (!made.chips.empty() && made.chips.front() == "created")
            created_folder = parent;
        guard = std::make_unique<tool_mutation_guard::Guard>();
        // The path was unguarded while the folder was made, so it is examined anew. This time a
        // missing parent is final and there is no second attempt.
        if (!guard->Begin(resolved, false))
            return RefuseWrite({guard->ParentMissing() ? "failed" : "blocked"}, guard->ErrorText(), start);
    }
    if (parent.empty() || !IsDirectory(parent)) {
        return RefuseWrite({"failed"},
                      "Parent directory does not exist: " + parent + ".\nUse mkdir to create it first." +
                          tool_path_safety::ConversationLaneWriteHint(path_text, ctx.cwd),
                      start);
    }
    // Without overwrite, an existing file or directory ends in "exists". With it, a file goes on
    // and a directory is refused, while a path that holds neither is simply created in both modes.
    const bool is_file = IsFile(resolved);
    const bool is_dir = IsDirectory(resolved);
    if (!options.overwrite && (is_file || is_dir)) {
        return RefuseWrite({"exists"}, "File or directory already exists: " + resolved + ".\n" + options.exists_hint,
                      start);
    }
    if (options.overwrite && is_dir)
        return RefuseWrite({"blocked"}, "Refuses to overwrite a directory: " + resolved, start);
    // Empty content over a file with bytes in it is taken for a lost argument, not a wish to clear
    // the file. A target that is already zero bytes long passes.
    if (options.overwrite && is_file && content.empty()) {
        struct stat st {};
        if (::stat(resolved.c_str(), &st) == 0 && st.st_size != 0) {
            return RefuseWrite({"blocked"},
                          "overwrite_file received EMPTY content for an existing non-empty file, so nothing was "
                          "changed: " + resolved +
                              "\nSend the full new file contents (native calls: the \"content\" string parameter; "
                              "text calls: content on the lines after the path). To make the file empty on purpose, "
                              "delete it and write it again.",
                          start);
        }
    }
    // The converted text is thrown away; the call serves only to test that the path converts at
    // all.
    if (path_safety::Utf8ToWide(resolved).empty())
        return RefuseWrite({"failed"}, "Path conversion failed: " + resolved, start);

    // From here the full content sits in a sibling file, and the target keeps its old bytes until
    // the promotion below.
    tool_staged_write::StagedTempFile staged;
    std::string stage_error;
    if (!file_change::StageBesideTarget(*guard, resolved, content, staged, stage_error))
        return RefuseWrite({"failed"}, stage_error, start);
    // The staged copy is checked, not the target, so a syntax error costs the existing file
    // nothing. This is the only refusal after staging that discards the copy; the later ones keep
    // it and name its path.
    if (options.python_check && IsPythonPath(resolved)) {
        const tool_python_syntax::CheckResult check = tool_python_syntax::CheckFile(staged.path);
        if (!check.passed) {
            guard->DiscardStagedSibling(staged);
            return RefuseWrite({"failed", "syntax error"},
                          std::string("Python syntax check failed; the file was not ") +
                              (options.overwrite ? "overwritten" : "created") + ".\n\n" + check.message,
                          start);
        }
    }
    // Comes after the syntax check, so a change made to the target during that check is noticed as
    // well. The caller's content survives in the staged file.
    if (!guard->VerifyUnchanged()) {
        return RefuseWrite({"conflict"}, guard->ErrorText() + "\nThe proposed file is preserved at: " + staged.path, start);
    }
    int error_number = 0;
    // Replacing is allowed only if overwrite was asked for and the guard saw a target at the
    // start. In overwrite mode with no earlier file, one that turns up meanwhile is therefore
    // reported through EEXIST, not silently replaced.
    if (!guard->PromoteStagedSibling(staged.path, options.overwrite && guard->TargetExisted(), error_number)) {
        if (error_number == EEXIST) {
            return RefuseWrite({"exists"},
                          "File appeared at the target path during write: " + resolved +
                              ".\nThe staged content is preserved at: " + staged.path,
                          start);
        }
        return RefuseWrite({"failed"},
                      "Rename failed (" + SystemText(error_number) + ").\nThe staged content is preserved at: " +
                          staged.path,
                      start);
    }
    // Set only on success; after a refusal the caller's variable keeps its old value. It tells
    // whether a target was there, whereas the chip and the report follow the requested mode.
    if (replaced != nullptr)
        *replaced = guard->TargetExisted();

    const size_t lines = CountTextLines(content);
    WriteResult result;
    result.chips.push_back(options.overwrite ? "overwritten" : "created");
    if (content.empty()) {
        result.chips.push_back("empty");
    } else {
        result.chips.push_back(VtHumanBytes(content.size(), kToolByteStyle));
        result.chips.push_back(VtCount(lines, "line", "lines"));
    }
    result.chips.push_back(VtElapsedChip(start));
    if (!created_folder.empty())
        result.body = "Created folder " + created_folder + "\n";
    result.body += std::string(options.overwrite ? "Overwrote " : "Wrote ") +
                   (content.empty() ? std::string("empty file") : VtHumanBytes(content.size(), kToolByteStyle)) + " to " +
                   resolved + "\n";
    result.presented_path = resolved;
    result.presented_name = tool_path_safety::Basename(resolved);
    result.size_bytes = content.size();
    result.line_count = static_cast<int32_t>(lines);
    return result;
}

// Text form: the first line is the path and the rest is the content. "a.txt \nhi" gives the path
// "a.txt" and the content "hi\n".
WriteResult WriteFileContent(const std::string& arg, const ToolContext& ctx, bool overwrite)
{
    const auto start = ToolClock::now();
    // Without a line feed, find returns npos, so substr takes the whole argument as the path and
    // the content is empty.
    const size_t feed = arg.find('\n');
    std::string path_line = arg.substr(0, feed);
    std::string content = feed == std::string::npos ? std::string() : arg.substr(feed + 1);
    // Only the end is trimmed, so leading blanks stay part of the path.
    while (!path_line.empty() && IsAsciiWhitespace(path_line.back()))
        path_line.pop_back();
    // Non-empty text always ends in a newline. Empty content stays empty, which the core's check
    // for empty overwrites depends on.
    if (!content.empty() && content.back() != '\n')
        content.push_back('\n');
    if (path_line.empty()) {
        return RefuseWrite({"failed"},
                      std::string(overwrite ? "overwrite_file" : "write") +
                          " requires a path on the first line of <args>.",
                      start);
    }
    WriteOptions options;
    options.overwrite = overwrite;
    options.exists_hint = kToolsHint;
    return WriteContentCore(path_line, content, ctx, options, start);
}

WriteResult WriteNewFile(const std::string& arg, const ToolContext& ctx)
{
    return WriteFileContent(arg, ctx, false);
}

WriteResult OverwriteFileContent(const std::string& arg, const ToolContext& ctx)
{
    return WriteFileContent(arg, ctx, true);
}

// Unlike the text form, the bytes are passed on as they are: no newline is added and Python files
// are not checked. A missing parent folder is refused here, not created.
WriteResult WriteExactBytes(const std::string& path_text, std::string_view bytes, const ToolContext& ctx,
                            bool overwrite, bool* replaced)
{
    WriteOptions options;
    options.overwrite = overwrite;
    options.python_check = false;
    // 64 MiB, as 64 * 1024 * 1024; content of exactly this size still passes.
    options.write_cap = 67108864;
    options.create_missing_folder = false;
    options.exists_hint = kCopyHint;
    return WriteContentCore(path_text, bytes, ctx, options, ToolClock::now(), replaced);
}
