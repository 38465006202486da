/*
 * Finds which regular files below a folder appeared or changed by comparing two listings of it,
 * then reports them as manifest text and as file cards. Take is called before and after the
 * change, and Diff matches the two maps by path. FormatManifest and AddCreatedFileCards need the
 * after snapshot next to the delta, because the delta holds paths without sizes. Files that
 * disappeared are not reported. The path functions at the end build comparison keys and pick a
 * card's language.
 */
#include "tools/shell_web/workspace_delta.h"
#include "app/base/byte_format.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>

#include <wx/filename.h>

#include "app/base/ascii_case.h"
#include "app/base/path_text.h"

namespace workspace_delta {
namespace detail {

bool ShouldSkipScanDir(const std::string& name)
{
    static constexpr std::array<const char*, 16> kSkipped = {
        ".git", ".hg", ".svn", ".vs", ".cache", ".idea", ".mypy_cache", ".pytest_cache", "__pycache__",
        "node_modules", "vcpkg_installed", ".venv", "venv", "env", "site-packages", "system"};
    // Whole names are compared, so "Node_Modules" is skipped but "environment" is not. Entries
    // added to the list must be lower case. The scan root is never tested, so a root named "env"
    // is still scanned.
    const std::string lower = vt_ascii::Lower(name);
    for (const char* s : kSkipped) {
        if (lower == s)
            return true;
    }
    return false;
}

void ScanRecursive(const std::string& folder, Snapshot& snapshot, int& counter)
{
    // One counter is passed by reference through the whole recursion, so the cap covers the tree
    // rather than each folder. The truncated flag says that the scan stopped early, not that more
    // files surely exist.
    if (counter >= kScanCap) {
        snapshot.truncated = true;
        return;
    }
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened adds nothing and leaves the truncated flag alone.
    if (!dir)
        return;
    while (const dirent* entry = readdir(dir)) {
        if (counter >= kScanCap) {
            snapshot.truncated = true;
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st;
        // The status is that of a link itself, which is neither folder nor regular file below, so
        // links are dropped and cannot lead the recursion in circles. An entry that vanished since
        // it was listed is passed over.
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!ShouldSkipScanDir(name))
                ScanRecursive(path, snapshot, counter);
        } else if (S_ISREG(st.st_mode)) {
            ++counter;
            // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns give 2000000005.
            snapshot.files[path] = FileSig{static_cast<int64_t>(st.st_size),
                                            static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
        }
    }
    closedir(dir);
}

std::string DisplayRelative(const std::string& path, const std::string& root)
{
    // The extra 2 stands for a separator and at least one character after it. With root "/w",
    // "/w/a" becomes "a", while "/work/a" stays whole because "o" follows the prefix.
    if (!root.empty() && path.size() >= root.size() + 2 && path.compare(0, root.size(), root) == 0
        && (path[root.size()] == '/' || path[root.size()] == '\\'))
        return path.substr(root.size() + 1);
    return path;
}

}  // namespace detail

Snapshot Take(const std::string& root)
{
    Snapshot snapshot;
    int counter = 0;
    detail::ScanRecursive(root, snapshot, counter);
    return snapshot;
}

Delta Diff(const Snapshot& before, const Snapshot& after)
{
    Delta delta;
    // Paths are matched as plain text, so both snapshots must be taken with the same spelling of
    // the root. Map order keeps both result lists sorted by path.
    for (const auto& [path, sig] : after.files) {
        const auto it = before.files.find(path);
        if (it == before.files.end())
            delta.created.push_back(path);
        else if (!(it->second == sig))
            delta.modified.push_back(path);
    }
    delta.truncated = before.truncated || after.truncated;
    return delta;
}

std::string FormatManifest(const Delta& delta, const Snapshot& after, const std::string& root, int cap)
{
    if (delta.created.empty() && delta.modified.empty())
        return {};
    const std::string capLine =
        "(workspace scan capped at " + std::to_string(cap) + " entries; changes beyond the cap may be missing)\n";
    std::string text = "[workspace changes]\n";
    // With 15 created files, 12 are listed and the line after the loop reports 3 more.
    for (size_t i = 0; i < delta.created.size() && i < kManifestCreated; ++i) {
        const auto it = after.files.find(delta.created[i]);
        const uint64_t size = it == after.files.end() ? 0 : static_cast<uint64_t>(it->second.size);
        text += "created: " + detail::DisplayRelative(delta.created[i], root) + " (" + VtHumanBytes(size) + ")\n";
    }
    if (delta.created.size() > kManifestCreated)
        text += "...and " + std::to_string(delta.created.size() - kManifestCreated) + " more created file(s)\n";
    for (size_t i = 0; i < delta.modified.size() && i < kManifestModified; ++i)
        text += "modified: " + detail::DisplayRelative(delta.modified[i], root) + "\n";
    if (delta.modified.size() > kManifestModified)
        text += "...and " + std::to_string(delta.modified.size() - kManifestModified) + " more modified file(s)\n";
    if (delta.truncated)
        text += capLine;
    return text;
}

void AddCreatedFileCards(const Delta& delta, const Snapshot& after, CmdResult& result)
{
    size_t added = 0;
    for (const std::string& path : delta.created) {
        // Only cards made in this call count, so files skipped below use up no place.
        if (added >= kMaxCreatedCards)
            break;
        const auto it = after.files.find(path);
        // The test for sizes below 1 comes before the cast, so a negative size cannot turn into a
        // huge unsigned one.
        if (it == after.files.end() || it->second.size < 1 || static_cast<uint64_t>(it->second.size) > kMaxCardBytes)
            continue;
        if (PresentedFileAlreadyAddedLocal(result, path))
            continue;
        PresentedFile card;
        card.display_name = BaseNameLocal(path);
        card.language = LanguageForCreatedFileLocal(path);
        card.disk_path = path;
        card.size_bytes = static_cast<uint64_t>(it->second.size);
        result.presented_files.push_back(std::move(card));
        ++added;
    }
}

}  // namespace workspace_delta

std::string BaseNameLocal(const std::string& path)
{
    return vt_path::BaseName(path);
}

std::string LanguageForCreatedFileLocal(const std::string& path)
{
    const std::string base = BaseNameLocal(path);
    const size_t dot = base.rfind('.');
    // Without a dot the language is empty, as it is for an extension missing from the table. The
    // last dot decides, so "a.tar.json" gives "json".
    if (dot == std::string::npos)
        return {};
    const std::string ext = vt_ascii::Lower(std::string_view(base).substr(dot + 1));
    static const std::pair<const char*, const char*> kLanguages[] = {
        {"ps1", "powershell"}, {"py", "python"}, {"cpp", "cpp"},   {"hpp", "cpp"},   {"h", "cpp"},
        {"c", "cpp"},          {"md", "markdown"}, {"json", "json"}, {"csv", "csv"},   {"txt", "text"},
        {"log", "text"},       {"html", "html"}, {"htm", "html"},   {"xml", "xml"}};
    for (const auto& [e, lang] : kLanguages) {
        if (ext == e)
            return lang;
    }
    return {};
}

std::string NormalizePathForCompareLocal(const std::string& path)
{
    // Making an empty path absolute would turn it into the current folder, so it is returned as it
    // is.
    if (path.empty())
        return {};
    wxFileName name(wxString::FromUTF8(path));
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_ABSOLUTE);
    std::string full = name.GetFullPath().utf8_string();
    for (char& c : full) {
        // The result is a key for comparing, not a path to open: "/W/A.txt" becomes "\w\a.txt".
        c = c == '/' ? '\\' : vt_ascii::Lower(c);
    }
    while (!full.empty() && full.back() == '\\')
        full.pop_back();
    return full;
}

bool PresentedFileAlreadyAddedLocal(const CmdResult& result, const std::string& path)
{
    const std::string key = NormalizePathForCompareLocal(path);
    for (const PresentedFile& card : result.presented_files) {
        // Both sides are normalised, so different spellings of one path still match. Cards without
        // a disk path are ignored.
        if (!card.disk_path.empty() && NormalizePathForCompareLocal(card.disk_path) == key)
            return true;
    }
    return false;
}

bool IsPathUnderRootLocal(const std::string& path, const std::string& root)
{
    const std::string p = NormalizePathForCompareLocal(path);
    std::string r = NormalizePathForCompareLocal(root);
    if (p.empty() || r.empty())
        return false;
    // The root counts as being under itself.
    if (p == r)
        return true;
    // The separator keeps "\work2\a" from passing as a path below "\work".
    if (r.back() != '\\')
        r += '\\';
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0;
}
