// The edit tool's body: argument grammar, target checks, the single match and the guarded commit.
#include "tools/files/edit.h"

#include <memory>

#include "app/base/ascii_case.h"
#include "app/base/path_safety.h"
#include "app/base/path_text.h"
#include "tools/core/tool_path.h"
#include "tools/core/tool_path_safety.h"
#include "tools/files/file_class.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/read_common.h"
#include "tools/files/write_common.h"

namespace {

using tool_edit::kMaxBytes;

// The parsed call. Both texts hold LF line breaks, without the break that separates the old text
// from the NEW marker.
struct EditArgs {
    std::string path;
    std::string old_text;
    std::string new_text;
};

// Parses the grammar; on failure returns the message of the refusal.
std::string ParseEditArgs(const std::string& arg, EditArgs& out)
{
    if (arg.empty())
        return "edit args are empty.";
    std::string text;
    text.reserve(arg.size());
    // CR LF and a lone CR both become one LF, so "a\r\nb\rc" turns into "a\nb\nc" and the marker
    // search has a single kind of line break to deal with. ToLf is narrower: it leaves a lone CR
    // alone.
    for (size_t i = 0; i < arg.size(); ++i) {
        if (arg[i] == '\r') {
            text += '\n';
            if (i + 1 < arg.size() && arg[i + 1] == '\n')
                ++i;
            continue;
        }
        text += arg[i];
    }
    const size_t first_feed = text.find('\n');
    if (first_feed == std::string::npos)
        return "edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks.";
    out.path = text.substr(0, first_feed);
    // Blanks are cut from the end of the path alone; leading ones stay.
    while (!out.path.empty() && IsAsciiWhitespace(out.path.back()))
        out.path.pop_back();
    if (out.path.empty())
        return "edit requires a path on the first line of <args>.";
    const size_t old_marker = tool_edit::FindOnOwnLine(text, tool_edit::kOldMarker, first_feed + 1);
    if (old_marker == std::string::npos) {
        // A marker that exists but shares its line with other text gets its own message, so the
        // caller learns that the placement is wrong and not that the marker is absent.
        if (text.find(tool_edit::kOldMarker) != std::string::npos)
            return "<<<OLD>>> must be on its own line.";
        return "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text being "
               "replaced\n  <<<NEW>>>\n  text replacing it\n  </args>";
    }
    // The extra 1 steps over the line break after the marker. If the marker ends the text, the
    // result is one past its size, which means that nothing follows and a NEW marker cannot exist.
    const size_t old_start = old_marker + tool_edit::kOldMarker.size() + 1;
    if (old_start > text.size())
        return "missing <<<NEW>>> sentinel after <<<OLD>>>.";
    const size_t new_marker = tool_edit::FindOnOwnLine(text, tool_edit::kNewMarker, old_start);
    if (new_marker == std::string::npos) {
        if (text.find(tool_edit::kNewMarker, old_start) != std::string::npos)
            return "<<<NEW>>> must be on its own line.";
        return "missing <<<NEW>>> sentinel.";
    }
    // The break before the NEW marker belongs to the grammar and is dropped. For
    // "p\n<<<OLD>>>\nab\n<<<NEW>>>\ncd" the old text starts at 12 and the marker at 15, giving
    // length 15 - 1 - 12 = 2, "ab". With the markers on adjacent lines that unsigned subtraction
    // would wrap, hence the separate case.
    out.old_text = new_marker == old_start ? std::string() : text.substr(old_start, new_marker - 1 - old_start);
    const size_t new_start = new_marker + tool_edit::kNewMarker.size() + 1;
    // The new text runs to the end of the arguments, a final line break included. Nothing after
    // the marker is valid and means that the old text is deleted.
    out.new_text = new_start >= text.size() ? std::string() : text.substr(new_start);
    if (out.old_text.empty()) {
        return "<<<OLD>>> block is empty. Provide the text you want replaced, with enough surrounding context that it "
               "appears exactly once in the file. To prepend, include the file's first line as OLD and "
               "your-prepended-text + that line as NEW.";
    }
    return {};
}

// Leaves the body empty; outcomes reached once a diff exists add it through `with_diff` below.
EditResult Finish(std::vector<std::string> chips, const std::string& error, ToolClock::time_point start)
{
    EditResult result;
    result.chips = std::move(chips);
    result.chips.push_back(VtElapsedChip(start));
    result.error = error;
    return result;
}

}  // namespace

// Works in three stages: checks on the arguments and target, an in-memory edit of the bytes read,
// and a commit through a staged file. The target itself is not written to before the final
// promotion, so every earlier return leaves its content as it was.
EditResult EditFile(const std::string& arg, const ToolContext& ctx)
{
    using file_change::SystemText;
    const auto start = ToolClock::now();
    EditArgs args;
    if (std::string bad = ParseEditArgs(arg, args); !bad.empty())
        return Finish({"failed"}, bad, start);
    if (ctx.cwd.empty())
        return Finish({"blocked"}, "No working directory set; refuse to edit.", start);
    const std::string resolved = file_change::ResolveWriteTarget(args.path, ctx);
    if (resolved.empty())
        return Finish({"failed"}, "Could not resolve path: " + args.path, start);
    if (!file_change::InsideWriteRoots(resolved, ctx)) {
        return Finish({"blocked"},
                      "Refuses to edit outside the allowed write roots.\n  resolved: " + resolved +
                          file_change::WriteRootsDiagnostic(ctx),
                      start);
    }
    // The guard is opened before the file is read and stays alive until the promotion, because
    // staging, comparison and replacement all go through it.
    tool_mutation_guard::Guard guard;
    if (!guard.Begin(resolved, false)) {
        if (guard.ParentMissing()) {
            return Finish({"failed"}, guard.ErrorText() + tool_path_safety::ConversationLaneWriteHint(args.path, ctx.cwd),
                          start);
        }
        return Finish({"blocked"}, guard.ErrorText(), start);
    }
    const std::string name = vt_path::FileName(resolved);
    if (!file_change::IsSafeName(name)) {
        return Finish({"blocked"}, "Filename '" + name + "' has " + file_change::kUnsafeNameShape + ".",
                      start);
    }
    // The path is lowered before the suffix test, so ".PS1" gets the same exception as ".ps1".
    if (ClassifyForOpen(resolved) == 2 && !vt_ascii::Lower(resolved).ends_with(".ps1")) {
        return Finish({"blocked"},
                      "Refuses to edit files with executable or scriptable extensions (.ps1 scripts are the exception, "
                      "after approval). If the user wants this, they can edit the file manually.",
                      start);
    }
    if (!IsFile(resolved)) {
        if (IsDirectory(resolved))
            return Finish({"missing"}, "Path is a directory, not a file: " + resolved, start);
        return Finish({"missing"}, "File does not exist: " + resolved + ".\nUse write to create new files.", start);
    }
    if (path_safety::Utf8ToWide(resolved).empty())
        return Finish({"failed"}, "Path conversion failed: " + resolved, start);

    read_detail::OpenedFile file;
    OtherNames names(ToolReachedFolders(ctx));
    switch (file.Open(resolved, nullptr, &names)) {
    case read_detail::OpenedFile::Status::kOk:
        break;
    case read_detail::OpenedFile::Status::kNotRegular:
        return Finish({"failed"}, read_detail::NotRegularFileMessage(resolved), start);
    case read_detail::OpenedFile::Status::kNoSize:
        return Finish({"failed"}, "Could not determine file size: " + resolved, start);
    case read_detail::OpenedFile::Status::kCredentialStore:
        return Finish({"blocked"}, read_detail::CredentialRefusalMessage(file), start);
    default:
        return Finish({"failed"}, "Could not open file for reading: " + resolved, start);
    }
    const uint64_t size = file.Size();
    // Tested before the buffer is allocated, so the file's size cannot force an allocation above
    // 1048576 bytes. The result is held to the same limit further down.
    if (size > kMaxBytes) {
        return Finish({"too large"},
                      "File too large to edit: " + VtHumanBytes(size, kToolByteStyle) + " (max " + VtHumanBytes(kMaxBytes, kToolByteStyle) + ").",
                      start);
    }
    std::string bytes(size, '\0');
    const size_t got = size == 0 ? 0 : file.ReadAt(0, bytes.data(), size);
    // A short read has to stop the edit: the buffer is later written back as the whole file, so
    // the part that was not read would be lost.
    if (got != size) {
        return Finish({"failed"},
                      "Could not read the complete file: " + resolved + " (expected " + VtHumanBytes(size, kToolByteStyle) +
                          ", read " + VtHumanBytes(got, kToolByteStyle) + ").",
                      start);
    }
    if (bytes.find('\0') != std::string::npos) {
        return Finish({"blocked"},
                      "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " + resolved,
                      start);
    }

    // The search runs on an LF view while the splice runs on the original bytes, and `map` leads
    // from one to the other. For "a\r\nb\r\nc" the view is "a\nb\nc" and the map is 0, 1, 3, 4, 6,
    // 7. Replacing "b" matches at 2 in the view, so the span in the bytes is map[2] = 3 to map[3]
    // = 4.
    std::vector<uint64_t> map;
    const std::string view = tool_edit::ToLfWithMap(bytes, map);
    const std::string old_text = tool_edit::ToLf(args.old_text);
    const std::string new_text = tool_edit::ToLf(args.new_text);
    // Overlapping matches count separately, so "aa" in "aaa" is ambiguous and not a single match.
    const int count = tool_edit::CountOccurrences(view, old_text);
    if (count == 0) {
        return Finish({"not found"},
                      "OLD string not found in file: " + resolved +
                          ".\nThe match is byte-for-byte (with line endings normalized to LF). If the file has "
                          "indentation or whitespace different from your OLD block, copy the exact text from a read of "
                          "the file first.",
                      start);
    }
    if (count >= 2) {
        std::string lines;
        // Two matches on the same line list that line number twice.
        for (int line : tool_edit::LinesOfOccurrences(view, old_text))
            lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        // Counting stops at the cap, so a count equal to it means that many or more.
        const bool capped = count >= tool_edit::kMaxCounted;
        return Finish({"ambiguous", capped ? "16+x" : std::to_string(count) + "x"},
                      "OLD string matches " + std::to_string(count) + (capped ? " or more" : "") + " places in " +
                          resolved + " (lines " + lines +
                          ").\nAdd more surrounding context to your OLD block so it identifies exactly one location.",
                      start);
    }
    const size_t match = view.find(old_text);
    const size_t span_start = map[match];
    // The map's extra last entry keeps this index valid when the match ends at the end of the
    // file. A match that ends with a line break maps to the byte after the LF, so a CR LF pair is
    // replaced whole.
    const size_t span_end = map[match + old_text.size()];
    // The new text is in LF form here and takes on CR LF where the surroundings use it.
    const std::string replacement =
        tool_edit::LocalLineEnding(bytes, span_start, span_end) ? tool_edit::ToCrlf(new_text) : new_text;
    const uint64_t new_size = span_start + replacement.size() + (bytes.size() - span_end);
    if (new_size > kMaxBytes) {
        return Finish({"too large"},
                      "Result of edit would exceed cap: " + VtHumanBytes(new_size, kToolByteStyle) + " (max " +
                          VtHumanBytes(kMaxBytes, kToolByteStyle) + ").",
                      start);
    }
    std::string content;
    content.reserve(new_size);
    // Bytes outside the span are copied from the original and not from the view, so a file with
    // mixed line endings keeps them everywhere else.
    content.append(bytes, 0, span_start);
    content.append(replacement);
    content.append(bytes, span_end);

    int removed = 0;
    int added = 0;
    // The diff takes the view, the match offset in the view and the LF text; `span_start` and
    // `replacement` belong to the raw bytes and would not fit. It is built before anything is
    // written, so failures from here on can show the attempted change too.
    const std::string diff = tool_edit::MakeDiff(view, match, old_text.size(), new_text, removed, added);
    const auto with_diff = [&](std::vector<std::string> chips, const std::string& error) {
        EditResult result = Finish(std::move(chips), error, start);
        result.body = diff;
        result.body_language = "diff";
        return result;
    };
    tool_staged_write::StagedTempFile staged;
    std::string stage_error;
    if (!file_change::StageBesideTarget(guard, resolved, content, staged, stage_error))
        return with_diff({"failed"}, stage_error);
    // Passing the bytes read lets the guard compare them with the target. This comes after staging
    // and directly before the promotion, to keep the time in which another writer could slip in
    // short.
    if (!guard.VerifyUnchanged(&bytes))
        return with_diff({"conflict"}, guard.ErrorText() + "\nThe attempted edit is preserved at: " + staged.path);
    int error_number = 0;
    // On failure the message names the staged path, so the edited content can still be recovered.
    if (!guard.PromoteStagedSibling(staged.path, true, error_number)) {
        return with_diff({"failed"}, "Rename failed (" + SystemText(error_number) +
                                         ").\nThe edited content is preserved at: " + staged.path);
    }
    return with_diff({"edited", std::to_string(removed) + "-", std::to_string(added) + "+"}, "");
}
