// The sidebar's listing of saved conversations. It never parses a whole file: it reads the top
// lines of each one as text, picks out the few top-level values the list needs, and stops at the
// line that opens the message list. A per-path cache keyed by the file's time and size spares
// re-reading files that did not change between refreshes. GUI thread only, no window needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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
    int64_t updatedAtMs = 0;  // 0 when the stored time was not known
    int64_t mtimeMs = 0;      // 0 when the file's time was unavailable
    uint64_t size = 0;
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

class ConversationScanner {
public:
    // Lists the "*.json" files directly inside `folder`, newest first. Never fails: an unreadable
    // folder gives an empty list (and leaves the cache alone), an unreadable file an entry.
    std::vector<ConversationEntry> Scan(const std::string& folder);
    // Forgets the cached values of these paths, so the next scan reads them again.
    void Invalidate(const std::vector<std::string>& paths);
    // The cached pinned flag of a path; false when it is not cached.
    bool CachedPinned(const std::string& path) const;
    size_t CacheSize() const { return cache_.size(); }

private:
    std::unordered_map<std::string, MetaCacheEntry> cache_;
};

}  // namespace sidebar_scan
