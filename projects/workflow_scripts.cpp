// The Python scripts of workflow and Skill folders: the folders holding a contract, the .py files
// directly in them and in their scripts/ subfolders, listed with the kept folder listings, and
// the index of their names the references are matched on.
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/base/ascii_case.h"
#include "app/base/path_text.h"
#include "projects/project_store_internal.h"

namespace project_store {

namespace {

// Folders are read (or, where their listings are kept, looked at) by up to kFolderHelpers threads
// beside the caller, in chunks of kFoldersPerChunk folders: a folder not listed before is read
// whole, a few microseconds, and a thousand Skill folders with their scripts/ take two thousand
// reads.
constexpr std::size_t kFoldersPerChunk = 50;
constexpr std::size_t kFolderHelpers = 3;

std::size_t ChunksOf(std::size_t count)
{
    return (count + kFoldersPerChunk - 1) / kFoldersPerChunk;
}

// Runs `work(begin, end, chunk)` over the items [0, count) in ChunksOf(count) chunks numbered from
// 0, shared with helpers.
void InChunks(std::size_t count, const std::function<void(std::size_t, std::size_t, std::size_t)>& work)
{
    ShareOut(ChunksOf(count), kFolderHelpers, [&](std::size_t chunk) {
        work(chunk * kFoldersPerChunk, std::min(count, (chunk + 1) * kFoldersPerChunk), chunk);
    });
}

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
            top.StatNoFollow(relative.empty() ? e.name : relative + "/" + e.name, size);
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

// The folder listings a script list is made from.
struct ScriptSources {
    explicit ScriptSources(bool indexed) : indexed(indexed) {}

    // Every folder read, relative to the root ("" for the root), with the stamp of its kept
    // listing: while each folder still has its stamp, the list is the same.
    std::vector<std::pair<std::string, FolderStamp>> stamps;
    // False when a listing read was not a kept one (a folder changed within the last moments, or
    // one that could not be read): the stamps then do not vouch for the list.
    bool stamped = true;
    // The folders whose scripts count, relative to the root, with their listings.
    std::vector<std::pair<std::string, FolderListing>> folders;
    // With `indexed`, the scripts of `folders` in their order, made by the thread that read them,
    // in parts as the threads made them.
    const bool indexed;
    std::vector<std::vector<ScriptIndex::Entry>> scripts {1};

    void Read(const std::string& relative, const std::optional<FolderStamp>& stamp)
    {
        if (stamp)
            stamps.emplace_back(relative, *stamp);
        stamped = stamped && stamp.has_value();
    }

    // A folder of `root` whose scripts count.
    void Add(const std::string& root, const std::string& relative, FolderListing listing)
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

    void Append(ScriptSources&& part)
    {
        stamped = stamped && part.stamped;
        stamps.insert(stamps.end(), std::make_move_iterator(part.stamps.begin()),
                      std::make_move_iterator(part.stamps.end()));
        folders.insert(folders.end(), std::make_move_iterator(part.folders.begin()),
                       std::make_move_iterator(part.folders.end()));
        scripts.insert(scripts.end(), std::make_move_iterator(part.scripts.begin()),
                       std::make_move_iterator(part.scripts.end()));
    }
};

// The listings of `root` (open as `top`), its folders holding `contract` and their scripts/.
bool GatherScriptSources(const OpenFolder& top, const std::string& root, const std::string& contract,
                         ScriptSources& out)
{
    std::optional<FolderStamp> stamp;
    const FolderListing folders = ListFolderCached(top, "", &stamp);
    if (!folders)
        return false;
    out.Read("", stamp);
    out.Add(root, "", folders);
    // Where the listings are kept each folder costs one look; where they are not, each folder is
    // opened and read, no path looked up twice. Each chunk's folders come in the listing's order,
    // the chunks in theirs; a chunk keeps what it read under one hold of the cache's lock.
    std::vector<ScriptSources> parts(ChunksOf(folders->size()), ScriptSources(out.indexed));
    const bool kept = FolderListingsKept(top, *folders);
    InChunks(folders->size(), [&](std::size_t begin, std::size_t end, std::size_t chunk) {
        ScriptSources& part = parts[chunk];
        KeepBatch batch;
        std::optional<FolderStamp> stamp;
        for (std::size_t i = begin; i < end; ++i) {
            const DirEntry& e = (*folders)[i];
            if (e.kind != DirEntry::kFolder)
                continue;
            const OpenFolder opened = kept ? OpenFolder(-1) : OpenFolder(top, e.name);
            const FolderListing inner =
                kept ? ListFolderCached(top, e.name, &stamp, &batch) : ListOpenFolderCached(opened, &stamp, &batch);
            part.Read(e.name, stamp);
            if (!inner || !HoldsContract(*inner, contract))
                continue;
            part.Add(root, e.name, inner);
            if (!Holds(*inner, "scripts", DirEntry::kFolder))
                continue;
            const std::string scripts_path = e.name + "/scripts";
            const FolderListing scripts =
                kept ? ListFolderCached(top, scripts_path, &stamp, &batch)
                     : ListOpenFolderCached(OpenFolder(opened, "scripts"), &stamp, &batch);
            part.Read(scripts_path, stamp);
            if (scripts)
                part.Add(root, scripts_path, scripts);
        }
    });
    std::size_t stamps = out.stamps.size();
    std::size_t folders_kept = out.folders.size();
    for (const ScriptSources& part : parts) {
        stamps += part.stamps.size();
        folders_kept += part.folders.size();
    }
    out.stamps.reserve(stamps);
    out.folders.reserve(folders_kept);
    for (ScriptSources& part : parts)
        out.Append(std::move(part));
    return true;
}

std::vector<ProjectWorkflowScriptInfo> ScriptsOf(const OpenFolder& top, const std::string& root,
                                                 const ScriptSources& sources, bool with_sizes)
{
    std::vector<ProjectWorkflowScriptInfo> list;
    for (const auto& [relative, listing] : sources.folders)
        AddScripts(top, relative, *listing, relative.empty() ? root : vt_path::Join(root, relative), with_sizes, list);
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return list;
}

// The last index of each root, with the folders it was made from and their stamps; the folders'
// paths lie one after another in `paths_`, each ended by a NUL, for a quick check of them all.
class KeptIndex {
public:
    KeptIndex(const std::vector<std::pair<std::string, FolderStamp>>& stamps, std::shared_ptr<const ScriptIndex> index)
        : index_(std::move(index))
    {
        stamps_.reserve(stamps.size());
        for (const auto& [relative, stamp] : stamps) {
            stamps_.push_back(stamp);
            paths_.append(relative).push_back('\0');
        }
    }

    const std::shared_ptr<const ScriptIndex>& Index() const { return index_; }

    bool StillHolds(const OpenFolder& top) const
    {
        const char* path = paths_.c_str();
        for (const FolderStamp& stamp : stamps_) {
            if (!FolderHasStamp(top, path, stamp))
                return false;
            path += std::strlen(path) + 1;
        }
        return true;
    }

private:
    std::shared_ptr<const ScriptIndex> index_;
    std::vector<FolderStamp> stamps_;
    std::string paths_;
};

// More roots than one process resolves scripts in (the Skills and a few projects' Workflows).
constexpr std::size_t kMaxIndexedRoots = 16;

struct KeptIndexes {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const KeptIndex>> roots;
};

// Built on first use and never destroyed, like the kept listings.
KeptIndexes& Indexes()
{
    static KeptIndexes* indexes = new KeptIndexes;
    return *indexes;
}

}  // namespace

ScriptIndex::Entry::Entry(ProjectWorkflowScriptInfo info)
    : script(std::move(info)), lower(vt_ascii::Lower(script.name)), stem(FileStemLower(lower))
{
}

ScriptIndex::ScriptIndex(std::vector<ProjectWorkflowScriptInfo> list) : scripts(std::move(list))
{
    lower.reserve(scripts.size());
    stems.reserve(scripts.size());
    for (const ProjectWorkflowScriptInfo& s : scripts) {
        lower.push_back(vt_ascii::Lower(s.name));
        stems.push_back(FileStemLower(lower.back()));
    }
}

ScriptIndex::ScriptIndex(std::vector<std::vector<Entry>> parts)
{
    // Sorted by address, each entry moved once: in a new process every copy of a few thousand
    // entries touches fresh memory.
    std::vector<Entry*> order;
    for (std::vector<Entry>& part : parts) {
        for (Entry& e : part)
            order.push_back(&e);
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry* a, const Entry* b) { return a->script.name < b->script.name; });
    scripts.reserve(order.size());
    lower.reserve(order.size());
    stems.reserve(order.size());
    for (Entry* e : order) {
        scripts.push_back(std::move(e->script));
        lower.push_back(std::move(e->lower));
        stems.push_back(std::move(e->stem));
    }
}

std::vector<ProjectWorkflowScriptInfo> ListWorkflowScriptsInDir(const std::string& root,
                                                                const std::string& contract, std::size_t limit,
                                                                bool with_sizes)
{
    const OpenFolder top(root);
    ScriptSources sources(false);
    if (!GatherScriptSources(top, root, contract, sources))
        return {};
    SaveKeptListings();
    std::vector<ProjectWorkflowScriptInfo> list = ScriptsOf(top, root, sources, with_sizes);
    if (limit != 0 && list.size() > limit)
        list.resize(limit);
    return list;
}

void ForgetScriptIndexesForTesting()
{
    KeptIndexes& indexes = Indexes();
    std::lock_guard lock(indexes.mutex);
    indexes.roots.clear();
}

std::shared_ptr<const ScriptIndex> WorkflowScriptIndex(const std::string& root, const std::string& contract)
{
    KeptIndexes& indexes = Indexes();
    std::mutex& mutex = indexes.mutex;
    auto& kept = indexes.roots;
    const std::string key = root + '\n' + contract;
    std::shared_ptr<const KeptIndex> last;
    {
        std::lock_guard lock(mutex);
        if (const auto it = kept.find(key); it != kept.end())
            last = it->second;
    }
    const OpenFolder top(root);
    // One look at each folder when nothing changed: no listing, no string.
    if (last && last->StillHolds(top))
        return last->Index();
    ScriptSources sources(true);
    if (!GatherScriptSources(top, root, contract, sources))
        return std::make_shared<const ScriptIndex>();
    // The save spares the next process its reads; it is written beside the index, not before.
    std::shared_ptr<const ScriptIndex> index;
    SaveKeptListings([&] { index = std::make_shared<const ScriptIndex>(std::move(sources.scripts)); });
    std::lock_guard lock(mutex);
    if (!sources.stamped) {
        kept.erase(key);
        return index;
    }
    if (kept.size() >= kMaxIndexedRoots && !kept.contains(key))
        kept.clear();
    kept[key] = std::make_shared<const KeptIndex>(sources.stamps, index);
    return index;
}

}  // namespace project_store
