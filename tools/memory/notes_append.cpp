// notes_append: argument grammar, limits, the guarded read-check-write of the notes file.
#include "tools/memory/notes_append.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/atomic_file.h"
#include "conversation/chat_folders.h"
#include "tools/files/mutation_guard.h"
#include "tools/memory/notes_index.h"
#include "tools/memory/notes_text.h"
#include "app/base/path_text.h"

namespace {

// Counted in UTF-8 characters rather than bytes, so accented text gets the same room as plain
// ASCII.
constexpr size_t kMaxCharacters = 300;
// Blank lines do not count; FormatBullet drops them as well.
constexpr size_t kMaxLines = 3;
constexpr const char* kDefaultFile = "paths.md";
// Written once, when paths.md is new or empty, so the file starts with its description block.
constexpr const char* kPathsHeader =
    "---\ndescription: Saved paths, names, handles, and short facts (one per line)\n---\n\n";

// The parsed arguments. When `refusal` is set the other fields are not meant for use, so it must
// be checked first.
struct Request {
    std::string target = kDefaultFile;
    // Tells a target the caller named from the default one; a named file other than paths.md must
    // already exist.
    bool file_line = false;
    std::string entry;
    std::string refusal;  // why the "file:" line was refused
};

// Empty parts are kept so that ParseTarget can refuse them: "a/" gives "a" and "".
std::vector<std::string> SplitComponents(const std::string& name)
{
    std::vector<std::string> parts(1);
    for (const char c : name) {
        if (c == '/' || c == '\\')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// The target named on a "file:" line, or the reason it is refused.
bool ParseTarget(std::string_view rest, std::string& target, std::string& reason)
{
    std::string name = notes_text::StripMatchingQuotes(TrimAsciiWhitespace(rest), "\"'`");
    // Both spellings of the prefix are 6 characters long, so "Notes/paths.md" and "paths.md" name
    // the same file.
    if (vt_ascii::StartsWithNoCase(name, "notes\\") || vt_ascii::StartsWithNoCase(name, "notes/"))
        name.erase(0, 6);
    if (name.empty()) {
        reason = "empty file name";
        return false;
    }
    // The colon test catches drive paths such as "C:\x.md". Reading `name[0]` relies on the empty
    // check above.
    if (name.find(':') != std::string::npos || name[0] == '/' || name[0] == '\\') {
        reason = "use a name relative to the Notes folder (for example paths.md or workstation/setup-log.md), not an "
                 "absolute path";
        return false;
    }
    std::vector<std::string> parts = SplitComponents(name);
    if (parts.size() >= 3) {
        reason = "notes files may be at most one subfolder deep (folder/file.md)";
        return false;
    }
    for (std::string& part : parts) {
        part = TrimAsciiWhitespace(part);
        // Refusing a leading dot covers ".", ".." and hidden names, so "../x.md" cannot climb out
        // of the Notes folder.
        if (part.empty() || part[0] == '.') {
            reason = "invalid path component in '" + name + "'";
            return false;
        }
        for (const char c : part) {
            // The cast matters where char is signed: bytes of non-ASCII letters would be negative
            // and would be taken for control characters.
            if (static_cast<unsigned char>(c) < 0x20 || std::string_view("\"*<>?|").find(c) != std::string_view::npos) {
                reason = "file name contains a character note names may not have (control characters, \" * < > ? |)";
                return false;
            }
        }
    }
    // "setup" becomes "setup.md", while "setup.txt" already has a dot, stays as it is and is
    // refused by the next test.
    if (parts.back().find('.') == std::string::npos)
        parts.back() += ".md";
    if (!notes_text::EndsWithMd(parts.back())) {
        reason = "notes files must be .md files";
        return false;
    }
    // Joined again from the trimmed parts with a forward slash: "workstation\log" ends up as
    // "workstation/log.md".
    target = parts.size() == 2 ? parts[0] + "/" + parts[1] : parts[0];
    return true;
}

// Looks for a target on the first non-blank line alone. "file: a.md", a line break and "fact" give
// the target a.md and the entry "fact"; without such a line the whole text is the entry for
// paths.md.
Request ParseArgs(std::string text)
{
    Request request;
    // Takes out CR bytes first, so CRLF input splits like LF input and no CR reaches the saved
    // bullet.
    std::erase(text, '\r');
    const size_t start = text.find_first_not_of(" \t\n");
    if (start != std::string::npos) {
        const size_t lf = text.find('\n', start);
        const std::string_view first =
            TrimAsciiView(std::string_view(text).substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (vt_ascii::StartsWithNoCase(first, "file:")) {
            request.file_line = true;
            if (!ParseTarget(first.substr(5), request.target, request.refusal))
                return request;
            // A "file:" line with nothing after it leaves the entry empty, which NotesAppend
            // refuses.
            request.entry = TrimAsciiWhitespace(lf == std::string::npos ? std::string_view() : std::string_view(text).substr(lf + 1));
            return request;
        }
    }
    request.entry = TrimAsciiWhitespace(text);
    return request;
}

size_t CountCharacters(std::string_view text)
{
    size_t n = 0;
    // Counts each byte that is not a UTF-8 continuation byte (binary 10xxxxxx): "é" is 0xC3 0xA9,
    // and 0xA9 & 0xC0 is 0x80, so it adds one.
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

size_t CountLines(std::string_view text)
{
    size_t n = 0;
    while (true) {
        const size_t lf = text.find('\n');
        // Adds 1 for a line with visible text and 0 for a blank one; "a", a blank line and "b"
        // make 2.
        n += !TrimAsciiView(text.substr(0, lf)).empty();
        if (lf == std::string_view::npos)
            return n;
        text.remove_prefix(lf + 1);
    }
}

// The bullet as a whole line (or lines) of `content` read with its CR bytes removed: the CR bytes
// are stepped over in place, so a large notes file is never copied.
bool HoldsLine(std::string_view content, std::string_view line)
{
    // `at` stands at the start of a line each time, so text in the middle of a line is never taken
    // for the bullet. A bullet of several lines matches across the file's line breaks.
    for (size_t at = 0;;) {
        size_t i = at;
        size_t matched = 0;
        while (matched < line.size() && i < content.size()) {
            if (content[i] == '\r') {
                ++i;
                continue;
            }
            if (content[i] != line[matched])
                break;
            ++i;
            ++matched;
        }
        if (matched == line.size()) {
            while (i < content.size() && content[i] == '\r')
                ++i;
            // The match must end where the line ends; otherwise "- foo" would be found in "-
            // foobar" and the new fact would not be saved.
            if (i == content.size() || content[i] == '\n')
                return true;
        }
        const size_t lf = content.find('\n', at);
        if (lf == std::string_view::npos)
            return false;
        at = lf + 1;
    }
}

// The folder exists or was made with its missing parents (0777 less the umask).
bool EnsureFolder(const std::string& folder)
{
    if (folder.empty())
        return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
        std::filesystem::create_directories(folder, ec);
    // This second look decides, not the error of the creation: a folder that another process made
    // in the meantime is just as good.
    return std::filesystem::is_directory(folder, ec);
}

NotesResult Failure(const std::string& chip, const std::string& error)
{
    NotesResult result;
    result.chips = {chip};
    result.error = error;
    return result;
}

// Serves a new bullet and one already present alike; the chips tell them apart.
NotesResult Saved(const std::string& bullet, std::vector<std::string> chips)
{
    NotesResult result;
    result.chips = std::move(chips);
    result.body = bullet + "\n";
    result.body_language = "markdown";
    return result;
}

// Stages `head` and `tail` back to back beside the guarded target, flushes them to the disk and
// renames the file into place (over the target only with `replace`, else exclusively). 0 or the
// error number; on failure the target is as it was and no staged file is left.
int WriteGuarded(tool_mutation_guard::Guard& guard, std::string_view head, std::string_view tail, bool replace)
{
    tool_staged_write::StagedTempFile staged = guard.CreateStagedSibling();
    // Falls back to EIO when no error number was given, because returning 0 would report a save
    // that never happened.
    if (staged.fd < 0)
        return staged.error != 0 ? staged.error : EIO;
    // From here `error` carries the first failure, and each later step runs only while it is 0, so
    // an incomplete file is never renamed into place.
    int error = vt::WriteAll(staged.fd, head);
    if (error == 0)
        error = vt::WriteAll(staged.fd, tail);
    if (error == 0)
        tool_staged_write::FlushToDisk(staged.fd, error);
    if (error == 0) {
        // Closed before the rename because close can still report a failed write. `fd` is reset
        // even then, so that the number is not used again.
        const int closed = ::close(staged.fd);
        staged.fd = -1;
        if (closed != 0)
            error = errno;
    }
    // A refused rename that names no error becomes EIO, for the same reason as above.
    if (error == 0 && !guard.PromoteStagedSibling(staged.path, replace, error) && error == 0)
        error = EIO;
    if (error != 0)
        guard.DiscardStagedSibling(staged);
    return error;
}

}  // namespace

// Starts with "- ", indents the following lines by two spaces and leaves out blank ones: "a", a
// blank line and "b" become "- a" and "  b". The result has no final line break; NotesAppend adds
// it, and HoldsLine relies on its absence.
std::string FormatBullet(const std::string& entry)
{
    std::string bullet;
    std::string_view rest(entry);
    while (true) {
        const size_t lf = rest.find('\n');
        const std::string_view line = TrimAsciiView(rest.substr(0, lf));
        if (!line.empty()) {
            bullet += bullet.empty() ? "- " : "\n  ";
            bullet += line;
        }
        if (lf == std::string_view::npos)
            return bullet;
        rest.remove_prefix(lf + 1);
    }
}

// The order matters: arguments and limits are checked before the disk is touched, the target is
// guarded before it is read, and it is compared with what was read just before the write. Each
// early return leaves the notes file unchanged.
NotesResult NotesAppend(const std::string& args, const ToolContext&)
{
    const Request request = ParseArgs(args);
    if (!request.refusal.empty())
        return Failure("failed", "notes_append: bad 'file:' line -- " + request.refusal + ".");
    if (request.entry.empty())
        return Failure("failed", "notes_append requires a non-empty entry");

    const std::string folder = GetNotesRootDir();
    const size_t characters = CountCharacters(request.entry);
    const size_t lines = CountLines(request.entry);
    if (characters > kMaxCharacters || lines > kMaxLines) {
        return Failure("too long",
                       "notes_append holds short facts only (max " + std::to_string(kMaxCharacters) + " characters and " +
                           std::to_string(kMaxLines) + " lines; this entry has " + std::to_string(characters) +
                           " characters, " + std::to_string(lines) +
                           " lines). Nothing was saved.\nIf this is one fact, shorten it. If it is longer material "
                           "(setup history, project details, a procedure), put it in its own notes file instead: "
                           "create it with write under " + folder +
                           " (for example workstation/setup-log.md), starting with a frontmatter description line. "
                           "The notes index lists it automatically.");
    }

    const std::string path = vt_path::Join(folder, request.target);
    struct stat st {};
    const bool is_file = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // paths.md may be missing even when it was named, since it is created on first use; another
    // missing name is refused, so a typing error does not start a new file.
    if (!is_file && request.file_line && request.target != kDefaultFile) {
        return Failure("failed", "Notes file '" + request.target +
                                     "' does not exist. Nothing was saved.\nShort facts go to paths.md (omit the "
                                     "file: line). To start a new subject file, create it with write under " + folder +
                                     " with a frontmatter description, then append to it.");
    }
    // Has to come before the guard begins, which reports a missing parent as a failure.
    if (!EnsureFolder(folder))
        return Failure("failed", "Could not create the notes folder: " + folder);

    tool_mutation_guard::Guard guard;
    if (!guard.Begin(path, false))
        return Failure(guard.ParentMissing() ? "failed" : "blocked", guard.ErrorText() + "\nNothing was saved.");
    const bool existed = guard.TargetExisted();
    // The file is held once, as read; what is added is written after it.
    notes_text::FileBytes bytes;
    if (existed && !notes_text::ReadFileBytes(path, bytes, 0))
        return Failure("failed", "Could not read notes file before appending: " + path);
    // A view into `bytes`, so `bytes` must live until the write is done. For a new file it is
    // empty.
    const std::string_view content = bytes.View();

    const std::string bullet = FormatBullet(request.entry);
    // A byte-order mark is no part of the first line.
    std::string_view searched = content;
    // Just the searched view loses the mark; `content` keeps it and is written back byte for byte.
    if (searched.starts_with("\xEF\xBB\xBF"))
        searched.remove_prefix(3);
    // Repeating a fact counts as success and writes nothing, so the same call can be made again
    // without adding a second line.
    if (HoldsLine(searched, bullet))
        return Saved(bullet, {"already saved", request.target});

    std::string added;
    // Without this, a file ending in "- a" would get the new bullet on that same line.
    if (!content.empty() && content.back() != '\n')
        added += '\n';
    // Assigning is fine here: empty content means that no line break was added above.
    if (content.empty() && request.target == kDefaultFile)
        added = kPathsHeader;
    added += bullet + "\n";

    // An existing file is compared with the bytes read earlier, so an edit made in between ends as
    // a conflict instead of being overwritten by the older copy.
    if (!(existed ? guard.VerifyUnchanged(content) : guard.VerifyUnchanged()))
        return Failure("conflict", guard.ErrorText() + "\nNothing was saved.");
    guard.CloseTarget();
    // `existed` is also the replace flag: a new file is put in place exclusively, so one that
    // appeared meanwhile gives EEXIST and is reported as a conflict.
    if (const int error = WriteGuarded(guard, content, added, existed)) {
        return Failure(error == EEXIST ? "conflict" : "failed",
                       "Could not write notes file (atomic save failed, error " + std::to_string(error) + "): " + path +
                           "\nNothing was saved.");
    }
    // The old bytes plus the added ones are the size of the file just written, so it need not be
    // measured again.
    const size_t total = content.size() + added.size();
    return Saved(bullet, {"saved", request.target, notes_text::FormatByteSize(total) + " total"});
}
