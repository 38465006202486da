// Folder listings kept between calls and reused while the folder is unchanged. Resolving a Skill
// script lists every Skill folder and its scripts/ subfolder; one fstatat per folder tells
// whether the listing from the last call still holds, where reading it again takes four calls.
// A folder not listed yet is opened first and its times read from the descriptor, which spares
// the look-up of its path. The kept listings are saved for the next run (saved_folder_listings).
#include "projects/project_store_internal.h"

#include "app/base/background_work.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace project_store {

namespace {

// A folder whose time is this close to the moment it was listed may change again within the same
// tick of the file system's clock without its time changing, so its listing is not reused.
constexpr int64_t kSettledNs = 2'000'000'000;
// More folders than any user root holds; past this the cache starts over.
constexpr size_t kMaxCachedFolders = 50000;

int64_t Ns(const timespec& t)
{
    return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// The test hooks are never destroyed either: a background reading may still list at exit.
std::function<int64_t()>& ClockHook()
{
    static auto* hook = new std::function<int64_t()>;
    return *hook;
}

std::function<void(std::uint64_t)>& ReadHook()
{
    static auto* hook = new std::function<void(std::uint64_t)>;
    return *hook;
}

int64_t WallClockNs()
{
    if (const auto& hook = ClockHook())
        return hook();
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return Ns(now);
}

struct Cached {
    int64_t mtime = 0;
    int64_t ctime = 0;
    FolderListing entries;
    // Read or used in this process.
    bool seen = false;
    // For a listing taken in from a save: how many runs in a row saved it without using it.
    std::uint8_t unseen_saves = 0;
};

struct FolderKeyHash {
    std::size_t operator()(const std::pair<dev_t, ino_t>& key) const
    {
        return std::hash<std::uint64_t>()(static_cast<std::uint64_t>(key.second) * 0x9E3779B97F4A7C15ull ^
                                          static_cast<std::uint64_t>(key.first));
    }
};

// Look-ups share the lock (a thousand Skill folders looked up by a few threads at once would
// otherwise take turns); new listings are kept under it alone.
struct ListingCache {
    std::shared_mutex mutex;
    std::unordered_map<std::pair<dev_t, ino_t>, Cached, FolderKeyHash> folders;
    // Set, under the lock held alone, once the saved listings were taken in.
    std::atomic<bool> loaded {false};
    bool changed = false;
};

// Built on first use and never destroyed: a worker thread may still list at exit.
ListingCache& Cache()
{
    static ListingCache* cache = new ListingCache;
    return *cache;
}

// How many runs in a row may save a listing they did not use.
constexpr int kSavesUnseen = 8;
// Takes in the saved listings, once; the caller holds the cache's lock alone.
void LoadSavedLocked(ListingCache& cache)
{
    if (cache.loaded.load(std::memory_order_relaxed))
        return;
    cache.loaded.store(true, std::memory_order_release);
    std::vector<SavedListing> saved;
    if (!ReadSavedListings(kMaxCachedFolders, saved))
        return;
    for (SavedListing& l : saved) {
        const std::pair<dev_t, ino_t> key(static_cast<dev_t>(l.stamp.dev), static_cast<ino_t>(l.stamp.ino));
        cache.folders.emplace(key, Cached {l.stamp.mtime, l.stamp.ctime, std::move(l.entries), false, l.unseen_saves});
    }
}

// Opens `relative` below `dirfd` one step at a time, never through a link; the first step opens
// straight from `dirfd` (a listing of thousands of folders would pay a copy of it for each).
int OpenBelow(int dirfd, const std::string& relative)
{
    int fd = -1;
    size_t start = 0;
    while (start < relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos)
            end = relative.size();
        const std::string step = relative.substr(start, end - start);
        start = end + 1;
        if (step.empty())
            continue;
        const int next = ::openat(fd >= 0 ? fd : dirfd, step.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        fd = next;
        if (fd < 0)
            return -1;
    }
    return fd >= 0 ? fd : ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

FolderStamp StampOf(const struct stat& st)
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), Ns(st.st_mtim),
            Ns(st.st_ctim)};
}

// Keeps the listings of `batch` under one hold of the lock.
void KeepAll(std::vector<std::pair<FolderStamp, FolderListing>>& batch)
{
    if (batch.empty())
        return;
    ListingCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    LoadSavedLocked(cache);
    if (cache.folders.size() + batch.size() >= kMaxCachedFolders)
        cache.folders.clear();
    for (auto& [stamp, entries] : batch) {
        cache.folders[{static_cast<dev_t>(stamp.dev), static_cast<ino_t>(stamp.ino)}] = {
            stamp.mtime, stamp.ctime, std::move(entries), true};
    }
    cache.changed = true;
    batch.clear();
}

// The listing of `folder`, whose status `st` was read before its entries; kept (at once, or with
// `batch` when given) when settled and `keep`, and then its stamp in `stamp` (when given).
FolderListing ReadAndKeep(const OpenFolder& folder, const struct stat& st, int64_t now, bool keep,
                          std::optional<FolderStamp>* stamp, KeepBatch* batch)
{
    if (const auto& hook = ReadHook())
        hook(static_cast<std::uint64_t>(st.st_ino));
    auto entries = std::make_shared<std::vector<DirEntry>>();
    if (!folder.Read(*entries))
        return nullptr;
    // Remembered only once settled; the times read before the listing describe what was listed or
    // something older, so a later change never matches them.
    if (keep && now - Ns(st.st_mtim) >= kSettledNs && now - Ns(st.st_ctim) >= kSettledNs) {
        if (batch) {
            batch->Add(StampOf(st), entries);
        } else {
            std::vector<std::pair<FolderStamp, FolderListing>> one {{StampOf(st), entries}};
            KeepAll(one);
        }
        if (stamp)
            *stamp = StampOf(st);
    }
    return entries;
}

FolderListing Kept(const struct stat& st)
{
    ListingCache& cache = Cache();
    if (!cache.loaded.load(std::memory_order_acquire)) {
        std::lock_guard lock(cache.mutex);
        LoadSavedLocked(cache);
    }
    std::shared_lock lock(cache.mutex);
    const auto it = cache.folders.find({st.st_dev, st.st_ino});
    if (it == cache.folders.end() || it->second.mtime != Ns(st.st_mtim) || it->second.ctime != Ns(st.st_ctim))
        return nullptr;
    // Readers share the lock: the mark is the one thing they write.
    std::atomic_ref(it->second.seen).store(true, std::memory_order_relaxed);
    return it->second.entries;
}

}  // namespace

void KeepBatch::Add(const FolderStamp& stamp, FolderListing entries)
{
    pending_.emplace_back(stamp, std::move(entries));
}

void KeepBatch::Flush()
{
    KeepAll(pending_);
}

void SetListingClockForTesting(std::function<int64_t()> clock)
{
    ClockHook() = std::move(clock);
}

void SetFolderReadHookForTesting(std::function<void(std::uint64_t)> hook)
{
    ReadHook() = std::move(hook);
}

void SaveKeptListings()
{
    {
        ListingCache& cache = Cache();
        std::lock_guard lock(cache.mutex);
        if (!cache.changed)
            return;
    }
    // One save at a time, each of the listings kept when it starts: the last written is the newest.
    static std::mutex* const writing = new std::mutex;
    const auto write = [] {
        std::lock_guard one(*writing);
        ListingCache& cache = Cache();
        std::vector<SavedListing> listings;
        {
            std::lock_guard lock(cache.mutex);
            if (!cache.changed)
                return;
            cache.changed = false;
            // A listing this process did not use is saved again for a few runs, then left out:
            // its folder is likely gone, or belongs to something no longer looked at.
            for (const auto& [key, kept] : cache.folders) {
                const int unseen = kept.seen ? 0 : kept.unseen_saves + 1;
                if (unseen < kSavesUnseen)
                    listings.push_back({{key.first, key.second, kept.mtime, kept.ctime}, kept.entries,
                                        static_cast<std::uint8_t>(unseen)});
            }
        }
        WriteSavedListings(listings);
    };
    if (!vt::StartBackgroundThread(write))
        write();
}

void ForgetKeptListingsForTesting()
{
    ListingCache& cache = Cache();
    std::lock_guard lock(cache.mutex);
    cache.folders.clear();
    cache.loaded = false;
    cache.changed = false;
}

bool HasKeptListing(const OpenFolder& parent, const std::string& relative)
{
    struct stat st {};
    if (!parent.IsOpen() || ::fstatat(parent.Fd(), relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(st.st_mode))
        return false;
    return Kept(st) != nullptr;
}

bool FolderHasStamp(const OpenFolder& parent, const char* relative, const FolderStamp& stamp)
{
    struct stat st {};
    const int flags = relative[0] == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    return parent.IsOpen() && ::fstatat(parent.Fd(), relative, &st, flags) == 0 && S_ISDIR(st.st_mode) &&
           StampOf(st) == stamp;
}

FolderListing ListFolderCached(const OpenFolder& parent, const std::string& relative,
                               std::optional<FolderStamp>* stamp, KeepBatch* batch)
{
    if (stamp)
        stamp->reset();
    if (!parent.IsOpen())
        return nullptr;
    struct stat st {};
    const int flags = relative.empty() ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(parent.Fd(), relative.c_str(), &st, flags) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    if (FolderListing kept = Kept(st)) {
        if (stamp)
            *stamp = StampOf(st);
        return kept;
    }
    const int64_t now = WallClockNs();
    const OpenFolder folder(OpenBelow(parent.Fd(), relative));
    // Kept only when the folder read is the one looked at.
    struct stat opened {};
    const bool same = ::fstat(folder.Fd(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino;
    return ReadAndKeep(folder, st, now, same, stamp, batch);
}

FolderListing ListOpenFolderCached(const OpenFolder& folder, std::optional<FolderStamp>* stamp, KeepBatch* batch)
{
    if (stamp)
        stamp->reset();
    if (!folder.IsOpen())
        return nullptr;
    const int64_t now = WallClockNs();
    struct stat st {};
    if (::fstat(folder.Fd(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    if (FolderListing kept = Kept(st)) {
        if (stamp)
            *stamp = StampOf(st);
        return kept;
    }
    return ReadAndKeep(folder, st, now, true, stamp, batch);
}

}  // namespace project_store
