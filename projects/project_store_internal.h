// Helpers shared by the files of the project store: path and text helpers, a directory reader
// that never follows links out of a root, exclusive folder creation and the one-time layout
// migration of flat workflow files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "projects/project_manager.h"
#include "app/base/ascii_trim.h"

namespace project_store {

std::string VantorellUserRootDirForProjects();
// Crash-safe replace (staged sibling, renamed over the target, flushed); no parents created.
bool WriteUtf8File(const std::string& path, std::string_view text);
// Something (file, folder or link) exists at `path`; a dangling link counts as taken.
bool FileOrDirExists(const std::string& path);
// A folder at `path`, links followed (roots may be links).
bool IsFolder(const std::string& path);
// A regular file at `path`, links followed.
bool IsRegularFile(const std::string& path);
std::uint64_t FileSizeBytes(const std::string& path);
// The name without its last extension (a leading dot does not count), ASCII-lowered; only the
// text after the last "/" or "\" is looked at.
std::string FileStemLower(const std::string& name);
// Absolute, "~" expanded, "." and ".." removed, "\" as "/", no trailing "/"; links untouched.
std::string NormalizeExistingPathForCompare(const std::string& path);
bool HasLowerSuffix(std::string_view text, std::string_view lower_suffix);
// Creates the folder and its missing parents (0777 before the umask); true when it is a folder.
bool EnsureFolder(const std::string& path);
// Creates one new folder; 0 or the POSIX error (EEXIST: the name is taken).
int MakeFolderExclusive(const std::string& path);

// One entry of a folder. Links are `kOther`: nothing is followed.
struct DirEntry {
    enum Kind { kFile, kFolder, kOther };
    std::string name;
    Kind kind = kOther;
};

// An open folder whose entries are read once and below which paths are looked at relative to
// it, without resolving the folder's path again for each.
class OpenFolder {
public:
    // The folder at `path`; a link to a folder is followed (roots may be links).
    explicit OpenFolder(const std::string& path);
    // Takes over an open folder descriptor (-1: not open).
    explicit OpenFolder(int fd) : fd_(fd) {}
    // The folder `name` directly in `parent`; never through a link.
    OpenFolder(const OpenFolder& parent, const std::string& name);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // The entries, hidden names (a leading dot) skipped; false when the folder is not open or
    // cannot be read.
    bool Read(std::vector<DirEntry>& out) const;
    // A regular file (with its size) or a folder (size 0) at `relative`, the last step not
    // through a link; `mtime_ns`, when given, receives its last-write time in nanoseconds.
    bool StatNoFollow(const std::string& relative, std::uint64_t& size, std::int64_t* mtime_ns = nullptr) const;

private:
    int fd_ = -1;
    mutable bool consumed_ = false;
};

// The entries of the folder at `path`; false when it cannot be opened.
bool ReadFolder(const std::string& path, std::vector<DirEntry>& out);

// The entries of a folder as `OpenFolder::Read` gives them, shared and never changed.
using FolderListing = std::shared_ptr<const std::vector<DirEntry>>;
// What a kept listing was read under: the folder's device, inode and change and status times.
struct FolderStamp {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t mtime = 0;
    std::int64_t ctime = 0;
    bool operator==(const FolderStamp&) const = default;
};
// Listings read by one worker among several, kept together when it flushes them (at the latest
// when the batch ends): each new listing would otherwise take the cache's lock on its own.
class KeepBatch {
public:
    KeepBatch() = default;
    ~KeepBatch() { Flush(); }
    KeepBatch(const KeepBatch&) = delete;
    KeepBatch& operator=(const KeepBatch&) = delete;
    void Add(const FolderStamp& stamp, FolderListing entries);
    void Flush();

private:
    std::vector<std::pair<FolderStamp, FolderListing>> pending_;
};
// The entries of the folder `relative` below `parent` ("": `parent` itself), no step through a
// link; null when it is no folder or cannot be read. A listing is reused, process-wide and for
// any thread, while the folder's own change and status times stay as they were when it was read
// (folders changed within the last 2 seconds are read again); a new one is kept at once, or when
// `batch` (when given) is flushed. Where the listing given is such a kept one, `stamp` (when
// given) receives what it was read under; else it is left empty.
FolderListing ListFolderCached(const OpenFolder& parent, const std::string& relative,
                               std::optional<FolderStamp>* stamp = nullptr, KeepBatch* batch = nullptr);
// The same for the folder open as `folder`, whose times are read from its descriptor: no path is
// looked up, which suits a folder whose listing is likely not kept (read right after opening).
FolderListing ListOpenFolderCached(const OpenFolder& folder, std::optional<FolderStamp>* stamp = nullptr,
                                   KeepBatch* batch = nullptr);
// True when the folder `relative` below `parent` ("": `parent` itself; not through a link) is
// still as `stamp` describes it, so a kept listing read under that stamp still holds.
bool FolderHasStamp(const OpenFolder& parent, const char* relative, const FolderStamp& stamp);
// True when ListFolderCached would answer for that folder from its kept listing.
bool HasKeptListing(const OpenFolder& parent, const std::string& relative);
// Replaces the wall clock (nanoseconds) that decides whether a folder has settled; empty: the
// real one.
void SetListingClockForTesting(std::function<int64_t()> clock);
// Calls `hook`, on the reading thread, with the inode of each folder about to be read (not of
// one a kept listing answers for); empty: none.
void SetFolderReadHookForTesting(std::function<void(std::uint64_t)> hook);
// Writes the kept listings to SavedListingsPath(), where the first use of the kept listings in a
// later process finds them; nothing when no listing was kept since the last save. A listing taken
// in from a save that a few runs in a row saved without using is left out. Failures are ignored:
// the file only spares reads. The save is written on a thread of its own that the program's exit
// waits for; this call returns at once.
void SaveKeptListings();
// Forgets every kept listing, as a new process starts; the next use loads the saved ones again.
void ForgetKeptListingsForTesting();

// A kept listing as saved between runs.
struct SavedListing {
    FolderStamp stamp;
    FolderListing entries;
    // How many runs in a row saved the listing without using it.
    std::uint8_t unseen_saves = 0;
};
// The file of the saved listings, in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache);
// empty without a home.
std::string SavedListingsPath();
// The saved listings, at most `max_listings`; false (nothing in `out`) without a whole, well-formed
// save of at most 64 MiB.
bool ReadSavedListings(std::size_t max_listings, std::vector<SavedListing>& out);
// Replaces the save with `listings`, readable by this user only; failures are ignored.
void WriteSavedListings(const std::vector<SavedListing>& listings);
std::string EncodeListings(const std::vector<SavedListing>& listings);
// The listings of `text`, at most `max_listings`; false, with nothing in `out`, unless the text is
// one whole, well-formed save.
bool DecodeListings(std::string_view text, std::size_t max_listings, std::vector<SavedListing>& out);

// The chunks [0, chunks) of one piece of work, each run once by whichever thread takes it: the
// thread that made the work, helpers it started and any other thread that takes part.
class ChunkWork {
public:
    ChunkWork(std::size_t chunks, std::function<void(std::size_t)> work);
    ChunkWork(const ChunkWork&) = delete;
    ChunkWork& operator=(const ChunkWork&) = delete;
    // Starts up to `helpers` threads that take chunks as they come free.
    static void StartHelpers(const std::shared_ptr<ChunkWork>& self, std::size_t helpers);
    // How many chunks were taken so far: each chunk from this number on is taken after this call.
    std::size_t Taken() const;
    // Runs chunks until none is left to take, then waits until every chunk taken has run. A
    // thread that takes part never waits for a helper to start.
    void TakePart();

private:
    void RunChunks();

    const std::size_t chunks_;
    const std::function<void(std::size_t)> work_;
    std::atomic<std::size_t> next_ {0};
    std::atomic<std::size_t> done_ {0};
};
// Runs `work(chunk)` once for each chunk in [0, chunks), on this thread and on up to `helpers`
// threads that take chunks as they come free; returns when every chunk has run.
void ShareOut(std::size_t chunks, std::size_t helpers, const std::function<void(std::size_t)>& work);

// Layout migration of flat "*.workflow.md" files (true once per existing folder and run).
bool ClaimLayoutMigration(const std::string& folder);
void MigrateFlatWorkflowsToFolders(const std::string& folder, const std::string& contract_name);

// Workflows and Skills.
std::string KebabCaseAsciiStem(const std::string& text);
// The first free folder name for `stem` ("x", then "x-2" or "x (2)" up to 9999); empty when all
// are taken.
std::string UniqueWorkflowStem(const std::string& root, const std::string& stem, bool is_skill);
std::string LeafFolderName(const std::string& path);
// The workflow in `folder` of the open `top` (at `root`), as ListWorkflowsInDir lists it; false
// when the folder holds no contract.
bool WorkflowInFolder(const OpenFolder& top, const std::string& root, const std::string& folder,
                      const std::string& contract, ProjectWorkflowInfo& info);
std::vector<ProjectWorkflowInfo> ListWorkflowsInDir(const std::string& root, const std::string& contract,
                                                    std::size_t limit);
// The same listing: the folders of `root` are kept (process-wide) while one inotify watch on
// `root` reports no change, and each contract is looked at again on every call; listed afresh on
// every call where no watch can be set.
std::vector<ProjectWorkflowInfo> ListWorkflowsWatched(const std::string& root, const std::string& contract,
                                                      std::size_t limit);
// Without `with_sizes` every size is 0 (resolvers read the size of the one entry they return).
std::vector<ProjectWorkflowScriptInfo> ListWorkflowScriptsInDir(const std::string& root,
                                                                const std::string& contract, std::size_t limit,
                                                                bool with_sizes = true);
// The script list of the resolvers: every entry of ListWorkflowScriptsInDir, sizes left at 0, with
// the ASCII-lowered names and their stems the references are matched on.
struct ScriptIndex {
    // One script with the names it is matched on.
    struct Entry {
        explicit Entry(ProjectWorkflowScriptInfo info);
        ProjectWorkflowScriptInfo script;
        std::string lower;
        std::string stem;
    };
    ScriptIndex() = default;
    explicit ScriptIndex(std::vector<ProjectWorkflowScriptInfo> list);
    // The entries of the parts sorted by name, ties in the order given (part by part).
    explicit ScriptIndex(std::vector<std::vector<Entry>> parts);
    std::vector<ProjectWorkflowScriptInfo> scripts;
    std::vector<std::string> lower;
    std::vector<std::string> stems;
};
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
    // With `indexed`, the scripts of `folders` in their order, in parts as the threads that read
    // them made them.
    bool indexed;
    std::vector<std::vector<ScriptIndex::Entry>> scripts {1};
    // Where SourceChunks joined them: the count of `stamps` after the root's and after each chunk's.
    std::vector<std::size_t> part_ends;

    void Read(const std::string& relative, const std::optional<FolderStamp>& stamp);
    // A folder of `root` whose scripts count.
    void Add(const std::string& root, const std::string& relative, FolderListing listing);
    void Append(ScriptSources&& part);
};
// The listings of `root`, its folders holding `contract` and their scripts/, read in chunks of
// folders (a few, with `small_chunks`), each chunk into a part of its own; the folders come in the
// listing's order.
class SourceChunks {
public:
    SourceChunks(std::string root, std::string contract, bool indexed, bool small_chunks);
    // Reads the root's listing; false when the root cannot be read.
    bool ReadRoot();
    // After ReadRoot: how many chunks the root's folders make, and the reading of one of them
    // (each exactly once, on any thread).
    std::size_t Chunks() const;
    void ReadChunk(std::size_t chunk);
    // Starts the few helpers that share the reading of the chunks of `work`.
    static void Help(const std::shared_ptr<ChunkWork>& work);
    // Once every chunk has run: what was read, in order.
    ScriptSources Join();
    const OpenFolder& Top() const { return top_; }

private:
    const std::string root_;
    const std::string contract_;
    const OpenFolder top_;
    ScriptSources out_;
    const std::size_t per_chunk_;
    FolderListing folders_;
    bool kept_ = false;
    std::vector<ScriptSources> parts_;
};
// The index of the scripts of `root`'s folders holding `contract`. The same index is given again
// (process-wide) while every folder it was made from still has the stamp of its kept listing, so
// a look-up among unchanged folders pays one look at each and no string work. One index is made
// for a root at a time: a look-up that comes while it is made takes part in it (and looks at its
// folders once more afterwards) rather than reading them again.
std::shared_ptr<const ScriptIndex> WorkflowScriptIndex(const std::string& root, const std::string& contract);
// Starts making that index on a thread of low priority, after `prepare` (when given) ran there,
// and returns at once.
void WarmWorkflowScriptIndex(const std::string& root, const std::string& contract, std::function<void()> prepare);
std::shared_ptr<const ScriptIndex> ProjectWorkflowScriptIndex(const std::string& project_root);
std::shared_ptr<const ScriptIndex> SkillScriptIndex();
// Forgets the kept indexes, as a new process starts.
void ForgetScriptIndexesForTesting();
// The script list of a project's prompt: every entry, sizes left at 0.
std::vector<ProjectWorkflowScriptInfo> ProjectWorkflowScriptsWithoutSizes(const std::string& project_root);
bool CreateWorkflowInternal(const std::string& root, bool is_skill, const std::string& name, bool with_script,
                            ProjectWorkflowInfo& info, ProjectWorkflowScriptInfo* script, std::string& error);

// The files directly in a project's Sources folder, sorted; sizes only when asked for.
std::vector<ProjectSourceInfo> ListSources(const std::string& root, std::size_t limit, bool with_sizes);

// References.
constexpr long kNoMatch = -1;
constexpr long kAmbiguous = -2;
// Runs the passes in order over entries 0..count-1; the first pass that matches anything
// decides: the index of its one match, or kAmbiguous. kNoMatch when no pass matches.
long MatchInPasses(std::size_t count, const std::vector<std::function<bool(std::size_t)>>& passes);
std::string StripMatchingQuotes(std::string_view text);
// Backslashes as slashes, leading "./" removed.
std::string NormalizeReference(std::string_view text);

}  // namespace project_store
