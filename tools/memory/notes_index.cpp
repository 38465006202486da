// The Notes folder, its listing and the index block of the system prompt.
#include "tools/memory/notes_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "conversation/chat_folders.h"
#include "projects/skill_frontmatter.h"
#include "tools/memory/notes_text.h"
#include "app/base/path_text.h"

namespace {

// DescriptionOf hands this limit to the frontmatter reader; the fallback text is cut by
// notes_text::ClipForIndex, which has its own limit of 160, so changing one does not change the
// other.
constexpr std::size_t kDescriptionLimit = 160;
// Descriptions are looked for in this much of a file's start, so the index never loads a long note
// whole; a description that begins later is not found.
constexpr std::size_t kHeadBytes = 8192;
// Compared with the sum of the file lines alone, not the headings around them.
// BuildNotesIndexBlock and NotesIndexSummarizedByNames must share this value, or the second would
// predict a summary the first does not make.
constexpr std::size_t kFullListingBytes = 2048;
// Room for the root folder's own file lines once the index is summarized; the subfolder lines come
// on top of it.
constexpr std::size_t kRootBudgetBytes = 1200;

struct Entry {
    std::string name;
    bool is_dir = false;
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};

// The visible regular files and folders of `folder` (links followed), in enumeration order.
// Without `times`, an entry the listing names as a file or folder is not examined (size and time
// stay 0).
std::vector<Entry> ReadFolder(const std::string& folder, bool& opened, bool times)
{
    std::vector<Entry> entries;
    DIR* dir = ::opendir(folder.c_str());
    opened = dir != nullptr;
    if (!dir)
        return entries;
    // The descriptor belongs to `dir` and is closed with it by closedir, so it must not be closed
    // separately.
    const int fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        // This also drops "." and "..", which would otherwise be listed as subfolders.
        if (e->d_name[0] == '.')
            continue;
        // Links and entries of unknown type still go on to fstatat, since their d_type does not
        // say whether a file or a folder is behind the name.
        if (!times && (e->d_type == DT_REG || e->d_type == DT_DIR)) {
            entries.push_back({e->d_name, e->d_type == DT_DIR});
            continue;
        }
        struct stat st {};
        // Flags of 0 make fstatat follow a link, so a linked file or folder is listed as what it
        // points to.
        if (::fstatat(fd, e->d_name, &st, 0) != 0) {
            // A name the folder lists but that cannot be examined: a file of unknown size.
            if (e->d_type == DT_REG || e->d_type == DT_LNK)
                entries.push_back({e->d_name, false, 0});
            continue;
        }
        // Pipes, sockets and devices match neither branch and are left out.
        if (S_ISDIR(st.st_mode))
            entries.push_back({e->d_name, true, 0});
        else if (S_ISREG(st.st_mode))
            entries.push_back({e->d_name, false, static_cast<uint64_t>(st.st_size),
                               static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    ::closedir(dir);
    return entries;
}

void AppendNotes(const std::string& folder, const std::string& prefix, const std::vector<Entry>& entries,
                 std::vector<NoteFileInfo>& out)
{
    for (const Entry& e : entries) {
        if (!e.is_dir && notes_text::EndsWithMd(e.name))
            out.push_back({prefix + e.name, vt_path::Join(folder, e.name), e.size, e.mtime_ns});
    }
}

// Whether `a` sorts before `b` once both are lowered (ASCII), without lowering copies: a listing
// is sorted for every prompt.
bool LowerBefore(std::string_view a, std::string_view b)
{
    // Names are compared byte by byte, and a name that is the start of another comes first.
    // "Log.md" sorts before "log2.md": the first three letters are equal once lowered, then "."
    // (46) is below "2" (50).
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned so that bytes from 128 up sort after ASCII whether or not char is
        // signed.
        const auto x = static_cast<unsigned char>(vt_ascii::Lower(a[i]));
        const auto y = static_cast<unsigned char>(vt_ascii::Lower(b[i]));
        if (x != y)
            return x < y;
    }
    return a.size() < b.size();
}

void SortNotes(std::vector<NoteFileInfo>::iterator first, std::vector<NoteFileInfo>::iterator last)
{
    // Names that differ only in ASCII case compare as equal; the stable sort leaves those in
    // enumeration order.
    std::stable_sort(first, last, [](const NoteFileInfo& a, const NoteFileInfo& b) {
        return LowerBefore(a.relative_name, b.relative_name);
    });
}

bool StartsWithBom(std::string_view text)
{
    return text.starts_with("\xEF\xBB\xBF");
}

// The first meaningful line of the head of a notes file, or a "description:" of a frontmatter
// block the reader of complete blocks did not find.
std::string DescriptionFromText(std::string text)
{
    std::erase(text, '\r');
    std::string_view rest(text);
    if (StartsWithBom(rest))
        rest.remove_prefix(3);
    bool first = true;
    bool in_frontmatter = false;
    while (!rest.empty()) {
        const size_t lf = rest.find('\n');
        const std::string_view raw = rest.substr(0, lf);
        rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
        const std::string_view line = TrimAsciiView(raw);
        // Only the very first line can open a frontmatter block; a "---" further down is treated
        // as a line of marker characters and skipped.
        if (first) {
            first = false;
            if (line == "---") {
                in_frontmatter = true;
                continue;
            }
        }
        // Other fields of the block are passed over. If the block is not closed within the head
        // that was read and has no description, the loop runs out and the result is empty.
        if (in_frontmatter) {
            if (line == "---") {
                in_frontmatter = false;
            } else if (vt_ascii::StartsWithNoCase(line, "description:")) {
                // 12 is the length of "description:". The line `Description: "My paths"` gives `My
                // paths`.
                const std::string value =
                    notes_text::StripMatchingQuotes(TrimAsciiWhitespace(line.substr(12)), "\"'");
                if (!value.empty())
                    return notes_text::ClipForIndex(value);
            }
            continue;
        }
        // Leading heading, bullet and quote marks are removed, so "## - Build steps" becomes
        // "Build steps". A line of nothing but such marks, such as "***", has no start and the
        // search goes on.
        const size_t start = line.find_first_not_of(" \t#*->");
        if (start == std::string_view::npos)
            continue;
        const std::string stripped = TrimAsciiWhitespace(line.substr(start));
        if (!stripped.empty())
            return notes_text::ClipForIndex(stripped);
    }
    return {};
}

std::string DescriptionOf(const NoteFileInfo& file)
{
    std::string head;
    if (!notes_text::ReadFileUtf8(file.full_path, head, kHeadBytes))
        return {};
    const std::string described = VtReadFrontmatterFieldFromText(head, "description", kDescriptionLimit);
    // A line feed inside the value would break the rule of one index line per file, so whitespace
    // is collapsed first.
    if (!described.empty())
        return CollapseAsciiWhitespace(described);
    return DescriptionFromText(std::move(head));
}

bool IsNested(const std::string& name)
{
    return name.find_first_of("/\\") != std::string::npos;
}

// The line of a file in the index: "    - " name " -- " description LF, the description never
// empty.
constexpr std::size_t kShortestLineExtra = 12;

std::vector<NoteFileInfo> ListNotes(bool times)
{
    std::vector<NoteFileInfo> notes;
    const std::string root = GetNotesRootDir();
    bool opened = false;
    const std::vector<Entry> top = ReadFolder(root, opened, times);
    if (!opened)
        return notes;
    AppendNotes(root, "", top, notes);
    SortNotes(notes.begin(), notes.end());

    std::vector<std::string> folders;
    for (const Entry& e : top) {
        if (e.is_dir)
            folders.push_back(e.name);
    }
    // Sorting makes the order independent of the enumeration, so the same folders give the same
    // prompt text.
    std::sort(folders.begin(), folders.end());
    for (const std::string& name : folders) {
        const std::string folder = vt_path::Join(root, name);
        // An unreadable subfolder comes back empty and adds nothing; the other folders are still
        // listed.
        const std::vector<Entry> inside = ReadFolder(folder, opened, times);
        // Only the run just added is sorted. Sorting the whole list would mix root files with
        // subfolder files and split the runs that BuildNotesIndexBlock counts.
        const size_t before = notes.size();
        AppendNotes(folder, name + "/", inside, notes);
        SortNotes(notes.begin() + static_cast<std::ptrdiff_t>(before), notes.end());
    }
    return notes;
}

}  // namespace

std::string GetVantorellUserRootDir()
{
    return VantorellUserRootDir();
}

std::string GetNotesRootDir()
{
    return vt_path::Join(GetVantorellUserRootDir(), "Notes");
}

std::string GetLegacyNotesPath()
{
    return vt_path::Join(GetVantorellUserRootDir(), "NOTES.md");
}

std::vector<NoteFileInfo> ListNoteFiles()
{
    return ListNotes(true);
}

std::vector<NoteFileInfo> ListNoteNames()
{
    return ListNotes(false);
}

bool NotesIndexSummarizedByNames(const std::vector<NoteFileInfo>& files)
{
    size_t shortest = 0;
    for (const NoteFileInfo& file : files) {
        // The 12 is 6 bytes of "    - ", 4 of " -- ", one byte of description and the LF. With
        // 20-byte names each file counts 32: 64 files make exactly 2048, which is not over the
        // limit, and the 65th returns true.
        shortest += kShortestLineExtra + file.relative_name.size();
        if (shortest > kFullListingBytes)
            return true;
    }
    return false;
}

bool IsNestedNote(const NoteFileInfo& file)
{
    return IsNested(file.relative_name);
}

std::string BuildNotesIndexBlock(const std::vector<NoteFileInfo>& files)
{
    std::string block = "User notes (cross-conversation memory; only this index is loaded -- read a file only when "
                        "the task needs it):\n";
    block += "  Folder: " + GetNotesRootDir() + "\n";
    if (files.empty()) {
        block += "  (no notes files yet -- notes_append creates paths.md on the first save)\n";
    } else {
        // A file's line needs the head of the file, so lines are made only when needed: until the
        // listing is known to be too large, and then for the files in the folder root only.
        std::vector<std::string> lines(files.size());
        // Builds a line on first use and keeps it, so a file's head is read at most once per
        // block. An empty string marks a line not built yet; a built one is never empty.
        auto line = [&](size_t i) -> const std::string& {
            if (lines[i].empty()) {
                std::string description = DescriptionOf(files[i]);
                if (description.empty())
                    description = "(no description)";
                lines[i] = "    - " + files[i].relative_name + " -- " + description + "\n";
            }
            return lines[i];
        };
        size_t total = 0;
        // Stops as soon as the limit is passed, so the files after that point are not opened here.
        for (size_t i = 0; i < files.size() && total <= kFullListingBytes; ++i)
            total += line(i).size();
        // Reaching this with the total in bounds means the loop visited each file, so `lines` has
        // no unbuilt entries and can be copied as it is.
        if (total <= kFullListingBytes) {
            block += "  Files (name relative to the folder -- description):\n";
            for (const std::string& text : lines)
                block += text;
        } else {
            block += "  Files (index is large, so subfolders are summarized -- ls a subfolder to see its files):\n";
            size_t written = 0;
            size_t left_out = 0;
            for (size_t i = 0; i < files.size(); ++i) {
                if (IsNested(files[i].relative_name))
                    continue;
                // A line that does not fit is counted and skipped, but a later, shorter one may
                // still go in: with 1150 bytes written, a line of 80 is left out and a following
                // one of 40 is added.
                if (written + line(i).size() <= kRootBudgetBytes) {
                    block += lines[i];
                    written += lines[i].size();
                } else {
                    ++left_out;
                }
            }
            if (left_out > 0)
                block += "    - (" + std::to_string(left_out) + " more files in the folder root -- ls the folder)\n";
            // One line per run of consecutive files of the same subfolder.
            std::string group;
            size_t count = 0;
            auto flush = [&] {
                if (count > 0)
                    block += "    - " + group + "/ (" + std::to_string(count) + (count == 1 ? " file" : " files") + ")\n";
            };
            // Relies on files of one subfolder standing next to each other, as ListNotes returns
            // them; a list in another order would give the same folder several lines.
            for (const NoteFileInfo& file : files) {
                if (!IsNested(file.relative_name))
                    continue;
                const std::string name = file.relative_name.substr(0, file.relative_name.find_first_of("/\\"));
                if (count > 0 && name == group) {
                    ++count;
                    continue;
                }
                flush();
                group = name;
                count = 1;
            }
            // The last run has no following file to close it, so it is written here.
            flush();
        }
    }
    const std::string legacy = GetLegacyNotesPath();
    struct stat st {};
    if (::stat(legacy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        block += "  Legacy notes (older single-file notes, not yet sorted into the folder): " + legacy +
                 " -- read it only when the notes files above do not answer.\n";
    }
    return block;
}

std::string BuildNotesIndexBlock()
{
    return BuildNotesIndexBlock(ListNoteFiles());
}
