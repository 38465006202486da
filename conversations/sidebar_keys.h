// Small pieces the conversation sidebar shares: search keys, the date buckets every project
// group is split into, the relative time text of a row, and the sidebar's colours (theme mixes
// and the per-project accent). Stateless; "now" is passed in so callers and tests pin it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/base/rgb.h"

struct ThemeData;

namespace sidebar_keys {

// Lower-cased copy of a UTF-8 text (full Unicode folding, whatever the process locale).
std::string SearchKeyFromUtf8(std::string_view text);

// "pinned", "today", "yesterday", "previous7" or "older". `timeMs` and `nowMs` are
// milliseconds since the epoch, compared by their local calendar days.
const char* DateBucketIdFor(int64_t timeMs, bool pinned, bool timeKnown, int64_t nowMs);
// The same rule for many times against one "now", remembering each local midnight it worked
// out (a listing of thousands of chats needs only a few).
class DateBucketer {
public:
    explicit DateBucketer(int64_t nowMs);
    const char* BucketFor(int64_t timeMs, bool pinned, bool timeKnown);
    // The local midnight that starts "today": two bucketers with the same one bucket alike.
    int64_t TodayMidnightMs() const { return todayMidnight_; }

private:
    int64_t MidnightOf(int64_t timeMs);

    int64_t todayMidnight_ = 0;
    std::unordered_map<int64_t, int64_t> midnights_;  // quarter hour -> its local midnight
};
// The header label of a bucket id; anything unknown reads "OLDER".
const char* DateBucketLabel(std::string_view bucketId);
// The five bucket ids in display order.
const char* const* DateBucketOrder();
constexpr int kDateBucketCount = 5;
// Group key, the unit separator, bucket id.
std::string MakeDateHeaderKey(std::string_view groupKey, std::string_view bucketId);
// "Just now", "5 min ago", "3h ago", "Yesterday", "4 days ago", "2w ago" or the local "%b %d".
std::string RelativeTimeString(int64_t timeMs, int64_t nowMs);
// Milliseconds since the epoch of the current time.
int64_t NowMs();

// `a` moved `percent` per cent of the way towards `b`.
vt::Rgb Mix(const vt::Rgb& a, const vt::Rgb& b, int percent);
// The "+ New Chat" button's background.
vt::Rgb PrimaryButtonBackground(const ThemeData& theme);
// A project's accent (a palette colour picked by a hash of the id); the muted one for no project.
vt::Rgb ProjectAccent(const ThemeData& theme, std::string_view projectId);
// The palette index a project id picks.
int ProjectAccentIndex(std::string_view projectId);
// The text a project tag draws: whole up to 15 characters, else the first 12 and "...".
std::wstring ProjectTagDisplayText(const std::wstring& full);
// A project tag's width for a text measured `textWidth` pixels wide (42 to 104).
int ProjectTagWidth(int textWidth);
// A count badge's width for a count; 0 when the badge is hidden.
int CountBadgeWidth(int count);

}  // namespace sidebar_keys
