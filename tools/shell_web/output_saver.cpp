/*
 * Moves a stream too large to show into a text file of its own and leaves a preview in its place.
 * The stream is measured against the inline limits, a folder and a free file name are made, and
 * the bytes are written before the result changes, so an early return leaves stream and cards as
 * they were. Then a card is added, and head and tail lines are copied out under a byte budget to
 * build the replacement text.
 */
#include "tools/shell_web/output_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/base/atomic_file.h"
#include "app/base/utf8_scrub.h"
#include "server/server_manager.h"
#include "tools/core/tool_path.h"
#include "tools/shell_web/workspace_delta.h"
#include "app/base/path_text.h"

namespace {

constexpr int kMaxNameAttempts = 1000;
constexpr size_t kMaxStem = 48;

// mkdir makes one level at a time, so "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
// empty prefix before a leading slash. Results are ignored because an existing folder fails too; a
// folder that could not be made shows up when the file is opened.
void MakeFolders(const std::string& folder)
{
    for (size_t at = 1; at <= folder.size(); ++at) {
        if (at == folder.size() || folder[at] == '/')
            mkdir(folder.substr(0, at).c_str(), 0777);
    }
}

// Creates the first free name of the base with one exclusive create, so two windows saving
// into the shared folder at once never write the same file. -1 when all names are taken.
int CreateFreeFile(const std::string& folder, const std::string& base, std::string& path)
{
    for (int n = 1; n <= kMaxNameAttempts; ++n) {
        const std::string name = n == 1 ? base + ".txt" : base + "_" + std::to_string(n) + ".txt";
        path = vt_path::Join(folder, name);
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        // Only a taken name is worth another number; a missing folder or refused permission would
        // stop the next name as well.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// Appends lines while they fit `budget`; the first that does not is cut at a character
// boundary and marked, and the rest of the section is left to the saved file.
void AppendLines(std::string& out, const std::vector<std::string>& lines, size_t from, size_t to, size_t budget)
{
    size_t used = 0;
    for (size_t i = from; i < to; ++i) {
        const std::string& line = lines[i];
        if (used + line.size() + 1 <= budget) {
            out += line;
            out += '\n';
            used += line.size() + 1;
            continue;
        }
        // The 1 is for the line feed: with a budget of 100 and 60 bytes used, a 50-byte line is
        // cut to at most 39. The marker comes on top of the budget.
        const size_t room = budget > used + 1 ? budget - used - 1 : 0;
        out.append(line, 0, vt_utf8::CharBoundaryPrefix(line, room));
        out += " ...[line clamped: " + std::to_string(line.size()) + " bytes; the saved file has it all]\n";
        return;
    }
}

}  // namespace

bool StreamFitsInline(std::string_view stream)
{
    return stream.size() <= kInlineStreamBytes && CountTextLines(stream) <= kInlineStreamLines;
}

// Lowercases letters, turns a run of blanks, slashes, colons, backslashes or bars into one
// underscore and drops other bytes: "Git Status: /tmp" becomes "git_status_tmp". No slash
// survives, so the result stays one path component.
std::string SafeOutputStemLocal(std::string_view text, const std::string& fallback)
{
    std::string slug;
    for (char ch : text) {
        if (slug.size() >= kMaxStem)
            break;
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
            slug += static_cast<char>(c);
        } else if (c >= 'A' && c <= 'Z') {
            slug += static_cast<char>(c - 'A' + 'a');
        } else if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == ':'
                   || c == '\\' || c == '|') {
            if (!slug.empty() && slug.back() != '_')
                slug += '_';
        }
    }
    while (!slug.empty() && (slug.back() == '.' || slug.back() == '_'))
        slug.pop_back();
    return slug.empty() ? fallback : slug;
}

std::vector<std::string> SplitLinesLocal(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        const bool last = nl == std::string_view::npos;
        if (last)
            nl = text.size();
        size_t end = nl;
        if (end > start && text[end - 1] == '\r')
            --end;
        lines.emplace_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

void ExternalizeOneStreamLocal(CmdResult& result, std::string& stream, const std::string& cwd,
                               const std::string& stem, const std::string& stream_name, bool truncated)
{
    if (stream.empty() || StreamFitsInline(stream))
        return;
    std::string folder = ServerManager::ConversationLaneDirForCwd(cwd, "ToolOutputs");
    if (folder.empty())
        folder = vt_path::Join(".", "ToolOutputs");
    MakeFolders(folder);
    // The stream name comes last, so a long stem can push it past the 48-character cut; two
    // streams then share a base and differ only by the number.
    const std::string base = SafeOutputStemLocal(stem + "_" + stream_name, "tool_output");

    std::string path;
    const int fd = CreateFreeFile(folder, base, path);
    if (fd < 0)
        return;
    // The cap note opens with its own line feed, so this one ends a line cut by the cap, and a
    // blank line stands before the note either way.
    const bool addBreak = truncated && stream.back() != '\n';
    static constexpr std::string_view kCapNote =
        "\n[Vantorell output capture cap reached; additional output was discarded.]\n";
    const bool written = vt::WriteAll(fd, stream) == 0 && (!addBreak || vt::WriteAll(fd, "\n") == 0) &&
                         (!truncated || vt::WriteAll(fd, kCapNote) == 0);
    close(fd);
    if (!written)
        return;

    const size_t count = CountTextLines(stream);
    struct stat st;
    PresentedFile card;
    card.display_name = BaseNameLocal(path);
    card.language = "text";
    card.disk_path = path;
    card.size_bytes = stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    card.line_count = static_cast<int32_t>(count + (truncated ? CountTextLines(kCapNote) : 0));
    result.presented_files.push_back(std::move(card));

    // The lines of SplitLinesLocal: only the head and the tail are taken out.
    const size_t headCount = count < 111 ? count : 80;
    // From 111 lines on, 80 head and 30 tail lines are kept, so at least one is left out; a
    // shorter stream is listed whole.
    std::vector<std::string> lines;
    lines.reserve(headCount + 30);
    const std::string_view all = stream;
    auto lineAt = [&](size_t start, size_t end) {
        std::string_view l = all.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.remove_suffix(1);
        return std::string(l);
    };
    // Relies on count matching the line feeds: after a last line without one, at lies one past the
    // end, and another round would make substr throw.
    size_t at = 0;
    for (size_t i = 0; i < headCount; ++i) {
        const size_t nl = all.find('\n', at);
        const size_t end = nl == std::string_view::npos ? all.size() : nl;
        lines.push_back(lineAt(at, end));
        at = end + 1;
    }
    if (count >= 111) {
        std::vector<std::string> tail;
        // A final line feed ends the last line and does not start another. The tail is then
        // collected backwards, last line first.
        size_t end = all.back() == '\n' ? all.size() - 1 : all.size();
        for (int i = 0; i < 30; ++i) {
            const size_t nl = end == 0 ? std::string_view::npos : all.rfind('\n', end - 1);
            const size_t start = nl == std::string_view::npos ? 0 : nl + 1;
            tail.push_back(lineAt(start, end));
            end = start == 0 ? 0 : start - 1;
        }
        lines.insert(lines.end(), tail.rbegin(), tail.rend());
    }
    std::string preview = "Large output saved to " + path + ".\n";
    preview += "Showing preview of " + std::to_string(count) + " captured line" + (count == 1 ? "" : "s") + ".";
    if (truncated)
        preview += " Output hit the capture cap; the saved file contains the captured portion.";
    preview += "\n\n";
    if (count < 111) {
        AppendLines(preview, lines, 0, count, kPreviewBytes);
    } else {
        // Head and tail have separate budgets, 24576 and 8192 bytes, so long head lines cannot
        // crowd out the end of the output.
        AppendLines(preview, lines, 0, 80, kPreviewBytes * 3 / 4);
        preview += "\n[... " + std::to_string(count - 110) + " lines omitted; open " + path
                   + " for full captured output ...]\n\n";
        AppendLines(preview, lines, 80, 110, kPreviewBytes / 4);
    }
    // Comes last because all is a view into the stream.
    stream = std::move(preview);
}
