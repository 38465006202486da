/*
 * Finds out which files a Python run produced and turns them into cards on the PythonRunResult.
 * Before the run, SnapshotPythonRunArtifactFiles records the names under the scan roots and a
 * file-clock time; afterwards AttachExplicitPythonRunArtifacts takes the paths the script printed,
 * while AttachNewFilesUnderVantorell walks the trees again and compares them with the snapshot.
 * Both hand their files to AddPresentedDiskFile, which drops repeats. A snapshot must be sealed
 * before it is searched, because its lookups are binary searches. Both walks need the same cwd and
 * project root, or they cover different trees.
 */
#include "tools/python/created_files.h"

#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "app/base/file_clock.h"
#include "app/base/text_lines.h"
#include "server/server_manager.h"
#include "tools/python/python_resources.h"
#include "tools/python/script_resolution.h"
#include "app/base/path_text.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 25 MiB (25 * 1024 * 1024). A larger new file is still listed in the manifest but gets no card.
constexpr uint64_t kMaxCardBytes = 26214400;
// Limits the manifest names and the cards separately in AttachNewFilesUnderVantorell.
constexpr size_t kMaxCreatedCards = 12;

// Entries have to be lower case, since IsSkippedFolder lowers the name first. Folders met below a
// root are tested, not the root itself, so a root with one of these names is still walked.
constexpr std::array<std::string_view, 13> kSkippedFolders{
    ".hg", ".git", ".svn", ".cache", ".mypy_cache", "__pycache__", "node_modules",
    ".pytest_cache", ".venv", "venv", "env", "site-packages", "system"};

// Lower case, because they are matched against a lowered line. The colon ending each prefix is its
// first one, so the path starts right after the first colon of a matching line.
constexpr std::array<std::string_view, 5> kArtifactPrefixes{
    "artifact:", "artifact_file:", "artifact path:", "output artifact:", "user-facing markdown transcript:"};

constexpr std::array<std::string_view, 5> kLanes{"Documents", "Spreadsheets", "PDFs", "Word", "Filled Forms"};
constexpr std::array<std::string_view, 6> kProjectLanes{"Outputs", "Documents", "Spreadsheets",
                                                         "PDFs",    "Word",      "Filled Forms"};

bool IsSkippedFolder(const char* name)
{
    const std::string lower = vt_ascii::Lower(name);
    return std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lower) != kSkippedFolders.end();
}

// Keeps the first spelling of a root and skips later ones with the same compare form. Empty
// strings are dropped, so callers need not test for a missing folder.
void AddRoot(std::vector<std::string>& roots, const std::string& root)
{
    if (root.empty())
        return;
    const std::string key = NormalizePathForCompare(root);
    for (const std::string& r : roots) {
        if (NormalizePathForCompare(r) == key)
            return;
    }
    roots.push_back(root);
}

// Puts a stat time on the scale of PythonRunSnapshot::taken_ns: 2 s and 5 ns become 2000000005.
int64_t Nanos(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

// One walk over a tree with openat and the entry types readdir reports; a file's status is read
// only when the type is unknown or `visit` asks for it. The path of the folder being read is
// built in one buffer that grows and shrinks with the depth.
class TreeWalker {
public:
    // `visit(dir_fd, folder, name)` for each regular file; it answers whether the file counts.
    template <typename Visit>
    void Walk(const std::string& root, Visit&& visit)
    {
        // The file limit applies per tree, so one walker can serve several roots in turn.
        counter_ = 0;
        // The root itself may be a symbolic link; links below it are not followed. A root that
        // cannot be opened yields no files and no error.
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;
        path_ = root;
        while (path_.size() > 1 && path_.back() == '/')
            path_.pop_back();
        WalkFolder(fd, visit);
    }

private:
    // Takes ownership of dir_fd: closedir releases it, or the explicit close does when fdopendir
    // fails. Each level of recursion keeps a descriptor open until its folder is done.
    template <typename Visit>
    void WalkFolder(int dir_fd, Visit& visit)
    {
        DIR* d = ::fdopendir(dir_fd);
        if (!d) {
            ::close(dir_fd);
            return;
        }
        const size_t base = path_.size();
        // counter_ is shared by the whole recursion, so reaching the limit deep down also ends the
        // loops of the folders above.
        while (counter_ < kSnapshotFilesPerTree) {
            const dirent* e = ::readdir(d);
            if (!e)
                break;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            unsigned char type = e->d_type;
            // Some file systems leave d_type unset. The status is read without following links, so
            // a link stays DT_UNKNOWN and is dropped below, just like a reported DT_LNK.
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            if (type != DT_DIR && type != DT_REG)
                continue;
            if (type == DT_DIR && IsSkippedFolder(name))
                continue;
            if (type == DT_DIR) {
                path_.resize(base);
                // The root "/" already ends in a slash: "/" and "data" give "/data", while "/a"
                // and "b" give "/a/b".
                if (base != 1)
                    path_ += '/';
                path_ += name;
                // O_NOFOLLOW also covers an entry replaced by a link after readdir reported it as
                // a folder.
                const int child = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0)
                    WalkFolder(child, visit);
                // The path must name this folder again before its next file is visited, also when
                // the child could not be opened.
                path_.resize(base);
            } else if (visit(::dirfd(d), std::string_view(path_), std::string_view(name))) {
                ++counter_;
            }
        }
        path_.resize(base);
        ::closedir(d);
    }

    std::string path_;
    uint32_t counter_ = 0;
};

// The scan roots that are not inside another one: lanes and the Workspace lie inside the chat
// folder, so each distinct tree is walked once.
std::vector<std::string> DistinctScanTrees(const std::string& cwd, const std::string& project_root)
{
    const std::vector<std::string> roots = PythonAutoArtifactScanRoots(cwd, project_root);
    std::vector<std::string> trees;
    for (size_t i = 0; i < roots.size(); ++i) {
        bool nested = false;
        // Compares with roots on both sides of i in the list, since the chat folder is added after
        // the lanes it contains.
        for (size_t j = 0; j < roots.size() && !nested; ++j)
            nested = j != i && IsPathUnderRootForCompare(roots[i], roots[j]);
        if (!nested)
            trees.push_back(roots[i]);
    }
    return trees;
}

std::string TrimArtifactValue(const std::string& text)
{
    return std::string(TrimBytesView(text, " \t\r\n`\"'"));
}

// "report.docx (Word document)" -> "report.docx"; labels with digits or dots stay.
void StripTrailingLabel(std::string& value)
{
    if (value.empty() || value.back() != ')')
        return;
    // The label needs a space before its bracket, so "f(x)" stays whole. For "a.csv (CSV)", open
    // is 6, the label is "CSV" and the erase starts at 5, taking the space as well.
    const size_t open = value.rfind('(');
    if (open == std::string::npos || open == 0 || value[open - 1] != ' ')
        return;
    const std::string label = value.substr(open + 1, value.size() - open - 2);
    if (label.empty() || label.size() > 32)
        return;
    for (char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '-' || c == '_';
        if (!ok)
            return;
    }
    value.erase(open - 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.pop_back();
}

// FileSizeBytes gives 0 for an unreadable file as well as an empty one, so both fail the lower
// bound.
bool CardSize(const std::string& path)
{
    const uint64_t size = FileSizeBytes(path);
    return size >= 1 && size <= kMaxCardBytes;
}

void EndWithLineBreak(std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
}

}  // namespace

// Falls back to the shared lanes root when no chat folder can be derived from cwd.
std::string ScanRootForCwd(const std::string& cwd)
{
    const std::string chat = ServerManager::ChatFolderFromCwd(cwd);
    return chat.empty() ? ServerManager::GetSharedLanesRootDir() : chat;
}

// The project contributes its lane folders, not its root, so the rest of the project is not walked
// unless another root covers it.
std::vector<std::string> PythonAutoArtifactScanRoots(const std::string& cwd, const std::string& project_root)
{
    std::vector<std::string> roots;
    AddRoot(roots, cwd.empty() ? ServerManager::GetWorkspaceDir() : cwd);
    for (std::string_view lane : kLanes)
        AddRoot(roots, ServerManager::ConversationLaneDirForCwd(cwd, std::string(lane)));
    AddRoot(roots, ServerManager::ChatFolderFromCwd(cwd));
    if (!project_root.empty()) {
        for (std::string_view lane : kProjectLanes)
            AddRoot(roots, vt_path::Join(project_root, std::string(lane)));
    }
    return roots;
}

// Wider than the scan roots on the project side: a printed path may lie anywhere below the project
// root. These roots serve for comparison and are not walked.
std::vector<std::string> PythonArtifactRoots(const std::string& cwd, const std::string& project_root)
{
    std::vector<std::string> roots;
    AddRoot(roots, ScanRootForCwd(cwd));
    AddRoot(roots, project_root);
    return roots;
}

// Needs Seal first: until then folders_ is in walk order and may hold repeats. The match is on
// exact bytes.
size_t PythonRunSnapshot::FolderIndex(std::string_view folder) const
{
    const auto it = std::lower_bound(folders_.begin(), folders_.end(), folder,
                                     [](const std::string& f, std::string_view key) { return f < key; });
    return it != folders_.end() && *it == folder ? static_cast<size_t>(it - folders_.begin()) : npos;
}

// Searches by the pair of folder index and name, the order Seal leaves names_ in. npos is turned
// away before the index is narrowed to 32 bits.
bool PythonRunSnapshot::Contains(size_t folder_index, std::string_view name) const
{
    if (folder_index == npos)
        return false;
    const uint32_t f = static_cast<uint32_t>(folder_index);
    const auto it = std::lower_bound(names_.begin(), names_.end(), name, [&](const Name& n, std::string_view key) {
        return n.folder < f || (n.folder == f && NameText(n) < key);
    });
    return it != names_.end() && it->folder == f && NameText(*it) == name;
}

// Opens a new folder entry whenever the folder differs from the last one. Adding x in /a, y in
// /a/b and z in /a stores the folders /a, /a/b, /a and the text "xyz". Names hold offsets, not
// pointers, so text_ may reallocate as it grows.
void PythonRunSnapshot::Add(std::string_view folder, std::string_view name)
{
    if (folders_.empty() || folders_.back() != folder)
        folders_.emplace_back(folder);
    names_.push_back({static_cast<uint32_t>(folders_.size() - 1), static_cast<uint32_t>(text_.size()),
                      static_cast<uint32_t>(name.size())});
    text_.append(name);
}

void PythonRunSnapshot::Seal()
{
    // A folder comes back after each of its subfolders: one entry per distinct folder, in order.
    std::vector<uint32_t> order(folders_.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [this](uint32_t a, uint32_t b) { return folders_[a] < folders_[b]; });
    // For the folders /a, /a/b, /a the sorted order visits both /a entries first, which gives
    // distinct = {/a, /a/b} and renumber = {0, 1, 0}.
    std::vector<uint32_t> renumber(folders_.size());
    std::vector<std::string> distinct;
    for (uint32_t i : order) {
        if (distinct.empty() || distinct.back() != folders_[i])
            distinct.push_back(std::move(folders_[i]));
        renumber[i] = static_cast<uint32_t>(distinct.size() - 1);
    }
    folders_ = std::move(distinct);
    // Has to precede the name sort: the new indices follow folder path order, and Contains
    // searches by them. text_ is not touched, so start and length stay valid.
    for (Name& n : names_)
        n.folder = renumber[n.folder];
    auto less = [this](const Name& a, const Name& b) {
        return a.folder < b.folder || (a.folder == b.folder && NameText(a) < NameText(b));
    };
    std::sort(names_.begin(), names_.end(), less);
    names_.erase(std::unique(names_.begin(), names_.end(),
                             [this](const Name& a, const Name& b) { return a.folder == b.folder && NameText(a) == NameText(b); }),
                 names_.end());
}

void PythonRunSnapshot::Clear()
{
    folders_.clear();
    text_.clear();
    names_.clear();
}

PythonRunSnapshot SnapshotPythonRunArtifactFiles(const std::string& cwd, const std::string& project_root)
{
    PythonRunSnapshot snapshot;
    const std::vector<std::string> trees = DistinctScanTrees(cwd, project_root);
    // Read before the first folder is opened, so a file created in mid-walk and missed by it can
    // still count as new later.
    snapshot.taken_ns = vt_file_clock::NowNs(trees.empty() ? std::string() : trees.front());
    TreeWalker walker;
    for (const std::string& tree : trees) {
        walker.Walk(tree, [&snapshot](int, std::string_view folder, std::string_view name) {
            snapshot.Add(folder, name);
            return true;
        });
    }
    snapshot.Seal();
    return snapshot;
}

// Returns whether at least one printed line led to a usable file, even if its card was already
// present. A failed run or empty output attaches nothing.
bool AttachExplicitPythonRunArtifacts(PythonRunResult& result, const std::string& cwd, const std::string& project_root)
{
    if (result.exit_code != 0 || result.stdout_text.empty())
        return false;
    const std::vector<std::string> roots = PythonArtifactRoots(cwd, project_root);
    bool attached = false;
    vt_lines::ForEachLine(result.stdout_text, [&](std::string_view text) {
        const std::string line(text);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            return;
        const std::string lower = vt_ascii::Lower(line);
        bool prefixed = false;
        for (std::string_view prefix : kArtifactPrefixes)
            prefixed = prefixed || lower.rfind(prefix, 0) == 0;
        if (!prefixed)
            return;
        // Traced for "`a.csv` (CSV export)": the first trim removes the leading backtick, the
        // label goes and leaves "a.csv`", and the second trim gives "a.csv".
        std::string value = TrimArtifactValue(line.substr(colon + 1));
        StripTrailingLabel(value);
        value = TrimArtifactValue(value);  // a quoted path before the label: `a.csv` (CSV export)
        if (value.empty())
            return;
        std::string path;
        if (value[0] == '/') {
            if (FileExistsRegular(value))
                path = value;
        } else {
            // The first base holding the file wins; later ones are not tried even if the root
            // check below rejects that path. With an empty cwd the shared lanes root is left out.
            for (const std::string& base : {project_root, cwd, cwd.empty() ? std::string() : ScanRootForCwd(cwd)}) {
                if (!base.empty() && FileExistsRegular(vt_path::Join(base, value))) {
                    path = vt_path::Join(base, value);
                    break;
                }
            }
        }
        if (path.empty())
            return;
        // Applies to absolute and relative values alike: an existing file gets no card unless it
        // lies under one of the artifact roots.
        bool under = false;
        for (const std::string& root : roots)
            under = under || IsPathUnderRootForCompare(path, root);
        if (!under || !CardSize(path))
            return;
        AddPresentedDiskFile(result, path);
        attached = true;
    });
    return attached;
}

void AttachNewFilesUnderVantorell(PythonRunResult& result, const PythonRunSnapshot& before, const std::string& cwd,
                                  const std::string& project_root)
{
    // Readdir order shifts as files are added, so a file counts as created only when it is absent
    // from the first walk and its status changed after that walk began (by the file system's own
    // clock). Only such files are looked at more closely.
    const int64_t since = before.taken_ns;
    std::vector<std::string> new_files;
    TreeWalker walker;
    for (const std::string& tree : DistinctScanTrees(cwd, project_root)) {
        std::string folder_seen;
        size_t folder_index = PythonRunSnapshot::npos;
        walker.Walk(tree, [&](int dir_fd, std::string_view folder, std::string_view name) {
            // The folder is looked up when it changes, not for each name, which saves a binary
            // search per file.
            if (folder != folder_seen) {
                folder_seen = folder;
                folder_index = before.FolderIndex(folder);
            }
            // A name known from before is settled without a stat, so a file the run merely rewrote
            // is not reported.
            if (before.Contains(folder_index, name))
                return true;
            struct stat st {};
            if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
                return false;
            // Uses the change time, because a copy can carry over the modification time of its
            // source. An old file that the per-tree limit kept out of the snapshot has an earlier
            // change time and is dropped here.
            if (Nanos(st.st_ctim) >= since)
                new_files.push_back(vt_path::Join(std::string(folder), std::string(name)));
            return true;
        });
    }
    // Sorting makes the manifest, and the choice of which files get cards, independent of readdir
    // order.
    std::sort(new_files.begin(), new_files.end());
    new_files.erase(std::unique(new_files.begin(), new_files.end()), new_files.end());
    size_t created = 0;
    size_t cards = 0;
    size_t uncarded = 0;
    std::string manifest;
    // Example: 15 new files, one of them empty. The manifest names 12 and reports 3 more; 14 pass
    // CardSize, so 12 get cards and uncarded ends at 2.
    for (const std::string& path : new_files) {
        ++created;
        if (created <= kMaxCreatedCards)
            manifest += "created: " + path + "\r\n";
        if (CardSize(path)) {
            if (cards < kMaxCreatedCards) {
                AddPresentedDiskFile(result, path);
                ++cards;
            } else {
                ++uncarded;
            }
        }
    }
    std::string& out = result.stdout_text;
    if (uncarded > 0) {
        EndWithLineBreak(out);
        out += "[Vantorell: " + std::to_string(uncarded) + " more created file(s) exist but only the first " +
               std::to_string(kMaxCreatedCards) + " got artifact cards.]\r\n";
    }
    // Output "done" becomes "done", a line break and a blank line before the heading; with empty
    // output the heading comes first.
    if (!out.empty()) {
        EndWithLineBreak(out);
        out += "\r\n";
    }
    out += "[workspace changes]\r\n";
    if (created > 0) {
        out += manifest;
        if (created > kMaxCreatedCards)
            out += "...and " + std::to_string(created - kMaxCreatedCards) + " more created file(s)\r\n";
    } else {
        out += "no new files were detected in the conversation workspace after this run. If this script was "
               "supposed to create a file in the workspace, it did not. Files written to directories outside the "
               "workspace are not tracked by this manifest; if the script's own output above names a destination "
               "path it wrote to, trust that printed path instead of spending another tool call re-checking it.\r\n";
    }
}

// Goes by the last dot and ignores case: "notes.old.MD" gives ".md" and so "markdown". A name
// without a dot has no kind.
std::string PresentedKindForPath(const std::string& path)
{
    const std::string base = vt_path::BaseName(path);
    const size_t dot = base.rfind('.');
    if (dot == std::string::npos)
        return {};
    const std::string ext = vt_ascii::Lower(base.substr(dot));
    if (ext == ".py")
        return "python";
    if (ext == ".md" || ext == ".markdown")
        return "markdown";
    if (ext == ".txt" || ext == ".log")
        return "text";
    if (ext == ".csv")
        return "csv";
    if (ext == ".tsv")
        return "tsv";
    if (ext == ".json")
        return "json";
    if (ext == ".html" || ext == ".htm")
        return "html";
    if (ext == ".css")
        return "css";
    if (ext == ".cpp" || ext == ".cc" || ext == ".cxx" || ext == ".h" || ext == ".hpp")
        return "cpp";
    return {};
}

// Repeats are found by compare form, so a file printed twice keeps its first card. The size limits
// are left to the callers.
void AddPresentedDiskFile(PythonRunResult& result, const std::string& path)
{
    if (path.empty())
        return;
    const std::string key = NormalizePathForCompare(path);
    for (const PresentedFile& f : result.artifacts) {
        if (NormalizePathForCompare(f.disk_path) == key)
            return;
    }
    PresentedFile card;
    card.display_name = vt_path::FileName(path);
    card.language = PresentedKindForPath(path);
    card.disk_path = path;
    card.size_bytes = FileSizeBytes(path);
    card.line_count = static_cast<int32_t>(CountFileLines(path));
    result.artifacts.push_back(std::move(card));
}

// Opening at the end makes tellg the size. Failure gives 0, which callers cannot tell from an
// empty file.
uint64_t FileSizeBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return 0;
    const auto pos = in.tellg();
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

// A last line without a line break counts too: "a\nb" has one break and gives 2, and "a\nb\n" also
// gives 2. An empty or unreadable file gives 0.
uint32_t CountFileLines(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return 0;
    uint32_t lines = 0;
    char last = '\n';
    bool any = false;
    char buffer[65536];
    // A final short read sets the fail bit, so gcount tells whether bytes still arrived: 70000
    // bytes come as 65536 and then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        lines += static_cast<uint32_t>(std::count(buffer, buffer + n, '\n'));
        last = buffer[n - 1];
        any = true;
    }
    if (!any)
        return 0;
    return last == '\n' ? lines : lines + 1;
}
