// A project's Sources folder: files copied in under free names, the flat listing, and the
// resolution of a loose reference ("sources/Report.PDF", "report") to exactly one file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "app/base/ascii_case.h"
#include "app/base/atomic_file.h"
#include "app/base/path_safety.h"
#include "conversation/tool_staged_write.h"
#include "projects/project_manager.h"
#include "projects/project_store_internal.h"
#include "app/base/path_text.h"
#include "app/base/ascii_trim.h"

using namespace project_store;

namespace {

// Copies files into a project's Sources folder and finds them again from loosely written
// references. Copying goes file by file: the name is cleaned, a free path is picked, and the bytes
// reach that path through a staged sibling, so one bad file is skipped without stopping the rest.
// Listing and resolving share ListSources, which reads the folder through the listing cache;
// resolving asks it for no sizes and measures just the file it returns. The result depends on what
// is on disk at the time of the call.
constexpr int kMaxNumberedName = 9999;

// A free path in `folder` for `name`: "report.pdf", then "report (2).pdf", ...; candidate 10000
// untested when all are taken (the exclusive copy then refuses it).
std::string UniqueProjectFilePath(const std::string& folder, const std::string& name)
{
    std::string stem = name;
    std::string ext;
    const std::size_t dot = name.rfind('.');
    // The last dot splits the name, so "archive.tar.gz" is numbered as "archive.tar (2).gz". A dot
    // in front does not count: ".env" stays whole and becomes ".env (2)".
    if (dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    if (stem.empty())
        stem = "source_file";
    auto candidate = [&](int n) {
        std::string file = stem;
        if (n >= 2)
            file += " (" + std::to_string(n) + ")";
        if (!ext.empty())
            file += "." + ext;
        return vt_path::Join(folder, file);
    };
    for (int n = 1; n <= kMaxNumberedName; ++n) {
        // This is a look, not a reservation: another process can take the path before the copy is
        // finished. The exclusive promotion in CopyIntoFreeName has the last word.
        std::string path = candidate(n);
        if (!FileOrDirExists(path))
            return path;
    }
    return candidate(kMaxNumberedName + 1);
}

// Copies a file in under a name nobody holds: the bytes go into a staged sibling that is renamed
// onto `target` only when complete and never over an existing file, so a crash or a full disk
// never leaves a half-copied source under its name.
bool CopyIntoFreeName(const std::string& from, const std::string& target)
{
    const int in = vt::OpenRegularFile(from);
    if (in < 0)
        return false;
    tool_staged_write::StagedTempFile staged = tool_staged_write::CreateStagedTempFile(target);
    // Without a staged file the loop is passed over, the input is still closed, and the function
    // leaves before anything touches the missing descriptor.
    bool ok = staged.fd >= 0;
    char buffer[1 << 16];
    while (ok) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        // A read interrupted by a signal has moved no data and is simply repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Zero is the end of the file and a success, also for an empty source; a negative
            // count is a read error.
            ok = got == 0;
            break;
        }
        ok = vt::WriteAll(staged.fd, std::string_view(buffer, static_cast<std::size_t>(got))) == 0;
    }
    ::close(in);
    if (staged.fd < 0)
        return false;
    // The data is flushed before the rename, so the final name does not appear ahead of the bytes
    // it stands for.
    ok = ok && ::fsync(staged.fd) == 0;
    // The close stands on the left of the "&&" so that it runs even after an earlier failure; a
    // failing close also fails the copy.
    ok = ::close(staged.fd) == 0 && ok;
    int error = 0;
    ok = ok && tool_staged_write::PromoteSiblingTempFile(staged.path, target, false, error);
    // After a failed promotion or copy the staged file is still under its temporary name and would
    // stay in Sources as litter.
    if (!ok)
        ::unlink(staged.path.c_str());
    return ok;
}

// Strips the folder prefixes a model puts before a source name, in any letter case.
std::string StripSourcesPrefix(std::string text)
{
    static constexpr std::string_view kPrefixes[] = {"sources/", "source/", "project sources/",
                                                     "project source/"};
    // Starts over after each removal, so stacked prefixes go too: "Sources/source/a.txt" becomes
    // "source/a.txt", then "a.txt". Each round shortens the text, which ends the loop.
    for (bool again = true; again;) {
        again = false;
        for (std::string_view prefix : kPrefixes) {
            if (vt_ascii::StartsWithNoCase(text, prefix)) {
                text.erase(0, prefix.size());
                again = true;
                break;
            }
        }
    }
    return text;
}

}  // namespace

// Returns true when at least one file was copied, or when none was asked for; callers must look at
// `skipped` to learn of a partial result. Skipped entries hold the paths as given, while `copied`
// holds the names and paths inside Sources. A file listed twice is copied twice, the second time
// under a numbered name, because the first copy is in place by then.
bool ProjectManager::CopyFilesToProjectSources(const std::string& root, const std::vector<std::string>& files,
                                               std::vector<ProjectSourceInfo>& copied,
                                               std::vector<std::string>& skipped, std::string& error)
{
    copied.clear();
    skipped.clear();
    error.clear();
    if (!IsFolder(root)) {
        error = "The active project folder does not exist.";
        return false;
    }
    const std::string sources = ProjectSourcesPath(root);
    if (!EnsureFolder(sources)) {
        error = "Could not create the project Sources folder.";
        return false;
    }
    for (const std::string& file : files) {
        if (file.empty() || !IsRegularFile(file)) {
            skipped.push_back(file.empty() ? std::string("<blank path>") : file);
            continue;
        }
        const std::string name = path_safety::SanitizeFilename(vt_path::FileName(file, vt_path::kNativeSeparator), "source_file");
        const std::string target = UniqueProjectFilePath(sources, name);
        if (!CopyIntoFreeName(file, target)) {
            skipped.push_back(file);
            continue;
        }
        copied.push_back({vt_path::FileName(target, vt_path::kNativeSeparator), target, FileSizeBytes(target)});
    }
    if (copied.empty() && !files.empty()) {
        error = "No files were copied into the project Sources folder.";
        return false;
    }
    return true;
}

// Returns an empty list for an empty root or an unreadable folder, so callers cannot tell those
// from a folder without files. A `limit` of 0 means no limit.
std::vector<ProjectSourceInfo> project_store::ListSources(const std::string& root, std::size_t limit,
                                                          bool with_sizes)
{
    std::vector<ProjectSourceInfo> sources;
    if (root.empty())
        return sources;
    const std::string path = ProjectManager::ProjectSourcesPath(root);
    const OpenFolder folder(path);
    const FolderListing entries = ListFolderCached(folder, "");
    if (!entries)
        return sources;
    for (const DirEntry& e : *entries) {
        std::uint64_t size = 0;
        // With sizes wanted, a file that has vanished since the listing was read is dropped;
        // without them it stays, with size 0.
        if (e.kind != DirEntry::kFile || (with_sizes && !folder.StatNoFollow(e.name, size)))
            continue;
        sources.push_back({e.name, vt_path::Join(path, e.name), size});
    }
    std::sort(sources.begin(), sources.end(),
              [](const ProjectSourceInfo& a, const ProjectSourceInfo& b) { return a.name < b.name; });
    // Cut after sorting, so a limit keeps the first names in byte order, whatever order the folder
    // gave them in.
    if (limit != 0 && sources.size() > limit)
        sources.resize(limit);
    return sources;
}

std::vector<ProjectSourceInfo> ProjectManager::ListProjectSources(const std::string& root, std::size_t limit)
{
    return ListSources(root, limit, true);
}

bool ProjectManager::ResolveProjectSource(const std::string& root, const std::string& reference,
                                          ProjectSourceInfo& info, std::string& error)
{
    info = ProjectSourceInfo {};
    error.clear();
    // The quotes go first, since they would hide the prefix, and backslashes become slashes before
    // the prefixes are compared: a quoted "Sources\Report.PDF" ends as "Report.PDF".
    const std::string r = TrimCSpace(StripSourcesPrefix(NormalizeReference(StripMatchingQuotes(reference))));
    if (r.empty()) {
        error = "Project source reference is blank.";
        return false;
    }
    // Absolute paths, drive letters and URLs are turned away here instead of being matched loosely
    // against file names.
    if (r.find(':') != std::string::npos || r.front() == '/') {
        error = "Not a project source reference.";
        return false;
    }
    const std::vector<ProjectSourceInfo> sources = ListSources(root, 0, false);
    if (sources.empty()) {
        error = "This project has no source files in Sources/.";
        return false;
    }
    // Normalized again because removing the prefix can bring a "./" to the front:
    // "sources/./a.txt" leaves "./a.txt", which becomes "a.txt".
    const std::string exact = NormalizeReference(r);
    const std::string needle = vt_ascii::Lower(exact);
    std::vector<std::string> lower(sources.size());
    std::vector<std::string> stems(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        lower[i] = vt_ascii::Lower(sources[i].name);
        stems[i] = FileStemLower(sources[i].name);
    }
    // A name equal byte for byte wins first, and every listed file is its own entry: "a.txt"
    // and "A.txt" are two files here.
    const long match = MatchInPasses(
        sources.size(),
        {
            [&](std::size_t i) { return sources[i].name == exact; },
            [&](std::size_t i) { return lower[i] == needle; },
            [&](std::size_t i) { return NormalizeReference(lower[i]) == needle; },
            [&](std::size_t i) { return stems[i] == needle; },
            [&](std::size_t i) {
                return lower[i].find(needle) != std::string::npos || stems[i].find(needle) != std::string::npos;
            },
        });
    if (match >= 0) {
        info = sources[static_cast<std::size_t>(match)];
        // The list was read without sizes, so the size of the chosen file is filled in here.
        info.size_bytes = FileSizeBytes(info.path);
        return true;
    }
    if (match == kAmbiguous) {
        error = "Project source reference is ambiguous: " + r;
        return false;
    }
    error = "No matching project source found in Sources/: " + r;
    return false;
}
