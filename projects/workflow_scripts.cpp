// The Python scripts of workflow and Skill folders: the folders holding a contract, the .py files
// directly in them and in their scripts/ subfolders, listed with the kept folder listings.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>

#include "app/base/path_text.h"
#include "projects/project_store_internal.h"

namespace project_store {

namespace {

// Folders are read (or, where their listings are kept, looked at) by up to kFolderHelpers threads
// beside the caller, in chunks of kFoldersPerChunk folders: a folder not listed before is read
// whole, a few microseconds, and a thousand Skill folders with their scripts/ take two thousand
// reads. A background reading takes chunks of kFoldersPerSmallChunk folders: a look-up that joins
// it waits for the chunk the background holds, which gives way to every other thread.
constexpr std::size_t kFoldersPerChunk = 50;
constexpr std::size_t kFoldersPerSmallChunk = 5;
constexpr std::size_t kFolderHelpers = 3;

// True when the listing of the first folder of `entries` below `top` is kept: folders listed
// together are kept together, so the first one tells.
bool FolderListingsKept(const OpenFolder& top, const std::vector<DirEntry>& entries)
{
    const auto first =
        std::find_if(entries.begin(), entries.end(), [](const DirEntry& e) { return e.kind == DirEntry::kFolder; });
    return first != entries.end() && HasKeptListing(top, first->name);
}

// Appends the .py files of `entries`, the listing of `relative` below `top` (at `path`).
void AddScripts(const OpenFolder& top, const std::string& relative, const std::vector<DirEntry>& entries,
                const std::string& path, bool with_sizes, std::vector<ProjectWorkflowScriptInfo>& out)
{
    for (const DirEntry& e : entries) {
        if (e.kind != DirEntry::kFile || !HasLowerSuffix(e.name, ".py"))
            continue;
        std::uint64_t size = 0;
        if (with_sizes)
            top.StatNoFollow(vt_path::Join(relative, e.name), size);
        out.push_back({e.name, vt_path::Join(path, e.name), size});
    }
}

bool Holds(const std::vector<DirEntry>& entries, const std::string& name, DirEntry::Kind kind)
{
    return std::any_of(entries.begin(), entries.end(),
                       [&](const DirEntry& d) { return d.kind == kind && d.name == name; });
}

// Only a folder with its contract file (a file or a folder of that name, not a link) counts.
bool HoldsContract(const std::vector<DirEntry>& entries, const std::string& contract)
{
    return Holds(entries, contract, DirEntry::kFile) || Holds(entries, contract, DirEntry::kFolder);
}

}  // namespace

void ScriptSources::Read(const std::string& relative, const std::optional<FolderStamp>& stamp)
{
    if (stamp)
        stamps.emplace_back(relative, *stamp);
    stamped = stamped && stamp.has_value();
}

void ScriptSources::Add(const std::string& root, const std::string& relative, FolderListing listing)
{
    if (indexed) {
        const std::string path = relative.empty() ? root : vt_path::Join(root, relative);
        for (const DirEntry& e : *listing) {
            if (e.kind == DirEntry::kFile && HasLowerSuffix(e.name, ".py"))
                scripts.back().emplace_back(ProjectWorkflowScriptInfo {e.name, vt_path::Join(path, e.name), 0});
        }
    }
    folders.emplace_back(relative, std::move(listing));
}

void ScriptSources::Append(ScriptSources&& part)
{
    stamped = stamped && part.stamped;
    stamps.insert(stamps.end(), std::make_move_iterator(part.stamps.begin()), std::make_move_iterator(part.stamps.end()));
    folders.insert(folders.end(), std::make_move_iterator(part.folders.begin()),
                   std::make_move_iterator(part.folders.end()));
    scripts.insert(scripts.end(), std::make_move_iterator(part.scripts.begin()),
                   std::make_move_iterator(part.scripts.end()));
}

SourceChunks::SourceChunks(std::string root, std::string contract, bool indexed, bool small_chunks)
    : root_(std::move(root)),
      contract_(std::move(contract)),
      top_(root_),
      out_(indexed),
      per_chunk_(small_chunks ? kFoldersPerSmallChunk : kFoldersPerChunk)
{
}

bool SourceChunks::ReadRoot()
{
    std::optional<FolderStamp> stamp;
    folders_ = ListFolderCached(top_, "", &stamp);
    if (!folders_)
        return false;
    out_.Read("", stamp);
    out_.Add(root_, "", folders_);
    parts_.assign((folders_->size() + per_chunk_ - 1) / per_chunk_, ScriptSources(out_.indexed));
    kept_ = FolderListingsKept(top_, *folders_);
    return true;
}

// Where the listings are kept each folder costs one look; where they are not, each folder is
// opened and read, no path looked up twice. A chunk keeps what it read under one hold of the
// cache's lock.
void SourceChunks::ReadChunk(std::size_t chunk)
{
    ScriptSources& part = parts_[chunk];
    KeepBatch batch;
    std::optional<FolderStamp> stamp;
    const std::size_t end = std::min(folders_->size(), (chunk + 1) * per_chunk_);
    for (std::size_t i = chunk * per_chunk_; i < end; ++i) {
        const DirEntry& e = (*folders_)[i];
        if (e.kind != DirEntry::kFolder)
            continue;
        const OpenFolder opened = kept_ ? OpenFolder(-1) : OpenFolder(top_, e.name);
        const FolderListing inner =
            kept_ ? ListFolderCached(top_, e.name, &stamp, &batch) : ListOpenFolderCached(opened, &stamp, &batch);
        part.Read(e.name, stamp);
        if (!inner || !HoldsContract(*inner, contract_))
            continue;
        part.Add(root_, e.name, inner);
        if (!Holds(*inner, "scripts", DirEntry::kFolder))
            continue;
        const std::string scripts_path = e.name + "/scripts";
        const FolderListing scripts = kept_ ? ListFolderCached(top_, scripts_path, &stamp, &batch)
                                            : ListOpenFolderCached(OpenFolder(opened, "scripts"), &stamp, &batch);
        part.Read(scripts_path, stamp);
        if (scripts)
            part.Add(root_, scripts_path, scripts);
    }
}

ScriptSources SourceChunks::Join()
{
    std::size_t stamps = out_.stamps.size();
    std::size_t folders = out_.folders.size();
    for (const ScriptSources& part : parts_) {
        stamps += part.stamps.size();
        folders += part.folders.size();
    }
    out_.stamps.reserve(stamps);
    out_.folders.reserve(folders);
    out_.part_ends.reserve(parts_.size() + 1);
    out_.part_ends.push_back(out_.stamps.size());
    for (ScriptSources& part : parts_) {
        out_.Append(std::move(part));
        out_.part_ends.push_back(out_.stamps.size());
    }
    parts_.clear();
    return std::move(out_);
}

std::size_t SourceChunks::Chunks() const
{
    return parts_.size();
}

void SourceChunks::Help(const std::shared_ptr<ChunkWork>& work)
{
    ChunkWork::StartHelpers(work, kFolderHelpers);
}

namespace {

std::vector<ProjectWorkflowScriptInfo> ScriptsOf(const OpenFolder& top, const std::string& root,
                                                 const ScriptSources& sources, bool with_sizes)
{
    std::vector<ProjectWorkflowScriptInfo> list;
    for (const auto& [relative, listing] : sources.folders)
        AddScripts(top, relative, *listing, relative.empty() ? root : vt_path::Join(root, relative), with_sizes, list);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
}

}  // namespace

std::vector<ProjectWorkflowScriptInfo> ListWorkflowScriptsInDir(const std::string& root,
                                                                const std::string& contract, std::size_t limit,
                                                                bool with_sizes)
{
    SourceChunks chunks(root, contract, false, false);
    if (!chunks.ReadRoot())
        return {};
    ShareOut(chunks.Chunks(), kFolderHelpers, [&chunks](std::size_t chunk) { chunks.ReadChunk(chunk); });
    const ScriptSources sources = chunks.Join();
    SaveKeptListings();
    std::vector<ProjectWorkflowScriptInfo> list = ScriptsOf(chunks.Top(), root, sources, with_sizes);
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
    return list;
}

}  // namespace project_store
