// The sidebar's listing of saved conversations. It never parses a whole file: it reads the top
// lines of each one as text, picks out the few top-level values the list needs, and stops at the
// line that opens the message list. A per-path cache keyed by the file's time and size spares
// re-reading files that did not change between refreshes, and a change watch on the folder
// spares looking at them at all: a refresh after one autosave checks that one file. GUI thread
// only, no window needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/base/change_watch.h"

namespace sidebar_scan {

// One listed conversation file. Times are milliseconds since the epoch.
struct ConversationEntry {
    std::string path;
    std::string title;
    // The stored update time when `timeKnown`, else the file's time, else 0.
    int64_t updatedAtMs = 0;
    bool timeKnown = false;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
};

struct MetaCacheEntry {
    std::string title;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
    bool timeKnown = false;
    int64_t updatedAtMs = 0;  // the stored time when known
    int64_t mtimeMs = 0;      // 0 when the file's time was unavailable
    uint64_t size = 0;
    uint64_t listing = 0;     // the last full listing that saw the file
};

// Reads `line` as holding `key` with a string value; true and the unescaped value when it does.
bool ReadLineStringValue(std::string_view line, std::string_view key, std::string& value);
// Sets `value` when `line` holds `key` with a true or false value; leaves it otherwise.
void ReadLineBoolValue(std::string_view line, std::string_view key, bool& value);
// Parses a stored "updated_at" text into milliseconds since the epoch; false when rejected.
// A text without a zone is local time.
bool ParseTimestampMs(std::string_view text, int64_t& ms);

// Reads one conversation file's listing values (the title falls back to the file name).
ConversationEntry ReadConversationFile(const std::string& path, int64_t fileTimeMs);

// What one look at a changed file found: whether the listing held it before (and archived) and
// whether it holds it now, with its values.
struct ScanChange {
    bool wasListed = false;
    bool wasArchived = false;
    bool listed = false;
    ConversationEntry entry;  // its path always; its values when listed
};

class ConversationScanner {
public:
    ConversationScanner() : watch_(vt::ChangeWatch::None()) {}
    ConversationScanner(const ConversationScanner&) = delete;
    ConversationScanner& operator=(const ConversationScanner&) = delete;

    // Lists the "*.json" files directly inside `folder`, newest first (ties by path). Never
    // fails: an unreadable folder gives an empty list (and leaves the cache alone), an
    // unreadable file an entry. While the folder's change watch holds, only files named by its
    // events are looked at again; without one (or after it overflowed) every file is.
    std::vector<ConversationEntry> Scan(const std::string& folder);
    // Brings the cache up to date by looking only at the files the watch named since the last
    // scan, and tells what each look found; the listing is the previous one with these changes.
    // False, with nothing reported, when only a whole listing can tell (no listing of `folder`
    // yet, no watch, or events lost): then `Scan` is the way.
    bool ScanChanges(const std::string& folder, std::vector<ScanChange>& changes);
    // Marks the cached values of these paths stale, so the next scan reads them again.
    void Invalidate(const std::vector<std::string>& paths);
    // The cached pinned flag of a path; false when it is not cached.
    bool CachedPinned(const std::string& path) const;
    // The "*.json" names the scans left out because they are no regular file (a folder, a link
    // to a device), each as "<path> (a folder)" and each only the first time it was left out.
    std::vector<std::string> TakeLeftOut();
    size_t CacheSize() const { return cache_.size(); }

private:
    // Starts watching `folder` (dropping any earlier watch); the cache is not a listing of it yet.
    void Watch(const std::string& folder);
    // Takes the watch's queued events into `dirty_`; false when they cannot be trusted to name
    // every change (overflow, the folder itself changed or went).
    bool TakeEvents();
    // Lists the whole folder and prunes the cache to it; false when the folder cannot be read.
    bool ListAll(const std::string& folder);
    // Brings the cache entry of `path` up to date: read again unless its time and size match
    // (an unknown time, 0, never matches); returns the entry.
    MetaCacheEntry* Update(const std::string& path, int64_t mtimeMs, uint64_t size);
    // Looks at each dirty path again; reports what it found when `changes` is given.
    void RecheckDirty(std::vector<ScanChange>* changes);

    std::unordered_map<std::string, MetaCacheEntry> cache_;
    std::string watchedFolder_;
    vt::ChangeWatch watch_;
    bool listed_ = false;                     // the cache lists exactly `watchedFolder_`'s files
    uint64_t listing_ = 0;                    // count of full listings
    std::unordered_set<std::string> dirty_;   // paths to look at again
    std::unordered_set<std::string> named_;   // paths left out and named once
    std::vector<std::string> leftOut_;        // left out since the last TakeLeftOut
    void NoteLeftOut(const std::string& path, mode_t mode);
};

}  // namespace sidebar_scan
