/*
 * Turns titles, times, project ids and counts into the keys, labels, colours and widths the
 * sidebar groups and paints by. A chat's bucket comes from the distance between two local
 * midnights, which the free function works out afresh and the bucketer caches; both end in the
 * same minute thresholds. The relative text uses plain elapsed time instead. Colours start from
 * the theme and are blended in integer arithmetic.
 */
#include "conversations/sidebar_keys.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>

#include "app/base/text_convert.h"
#include "app/base/themes.h"
#include "app/base/local_time.h"

namespace sidebar_keys {
namespace {

// A UTF-8 locale object for case folding, made once; glibc's "C" locale folds ASCII only.
locale_t FoldingLocale()
{
    // Kept for the life of the process and not freed. Should both calls fail it is null, which
    // SearchKeyFromUtf8 checks before folding.
    static const locale_t locale = [] {
        locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return made ? made : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return locale;
}

int64_t LocalMidnightMs(int64_t ms)
{
    // Division cuts towards zero, so a negative time with a remainder needs one second less: -1500
    // gives -1 - 1 = -2.
    const time_t seconds = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    tm.tm_hour = 0;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    // Lets mktime decide whether daylight saving holds at midnight, which can differ from the hour
    // `ms` falls in.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) * 1000;
}

constexpr std::array<const char*, kDateBucketCount> kBuckets = {"pinned", "today", "yesterday", "previous7", "older"};

}  // namespace

std::string SearchKeyFromUtf8(std::string_view text)
{
    std::wstring wide = vt_utf::Utf8ToWide(std::string(text));
    const locale_t locale = FoldingLocale();
    for (wchar_t& c : wide)
        c = locale ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), locale)) : c;
    return vt_utf::WideToUtf8(wide);
}

namespace {

const char* BucketForMinutes(int32_t minutes)
{
    if (minutes <= 1439)
        return "today";
    if (minutes <= 2879)
        return "yesterday";
    // 2880 to 10079 minutes give 2 to 6 whole days; 10080 gives 7 and is "older".
    return minutes / 1440 <= 6 ? "previous7" : "older";
}

}  // namespace

const char* DateBucketIdFor(int64_t timeMs, bool pinned, bool timeKnown, int64_t nowMs)
{
    if (pinned)
        return "pinned";
    // Without a stored time the row shows the file's time: the bucket follows the same time, and
    // only a chat with no time at all is filed under "older".
    if (!timeKnown && timeMs == 0)
        return "older";
    // A time later than today gives a negative difference and is filed under "today".
    return BucketForMinutes(static_cast<int32_t>((LocalMidnightMs(nowMs) - LocalMidnightMs(timeMs)) / 60000));
}

DateBucketer::DateBucketer(int64_t nowMs) : todayMidnight_(LocalMidnightMs(nowMs)) {}

int64_t DateBucketer::MidnightOf(int64_t timeMs)
{
    // Zone offsets and their changes fall on quarter hours, so one quarter hour has one midnight.
    const int64_t quarter = timeMs >= 0 ? timeMs / 900000 : (timeMs - 899999) / 900000;
    const auto found = midnights_.find(quarter);
    if (found != midnights_.end())
        return found->second;
    const int64_t midnight = LocalMidnightMs(timeMs);
    midnights_.emplace(quarter, midnight);
    return midnight;
}

const char* DateBucketer::BucketFor(int64_t timeMs, bool pinned, bool timeKnown)
{
    if (pinned)
        return "pinned";
    if (!timeKnown && timeMs == 0)
        return "older";
    return BucketForMinutes(static_cast<int32_t>((todayMidnight_ - MidnightOf(timeMs)) / 60000));
}

const char* DateBucketLabel(std::string_view bucketId)
{
    if (bucketId == "pinned")
        return "PINNED";
    if (bucketId == "today")
        return "TODAY";
    if (bucketId == "yesterday")
        return "YESTERDAY";
    if (bucketId == "previous7")
        return "PREVIOUS 7 DAYS";
    return "OLDER";
}

const char* const* DateBucketOrder()
{
    return kBuckets.data();
}

std::string MakeDateHeaderKey(std::string_view groupKey, std::string_view bucketId)
{
    std::string key;
    key.reserve(groupKey.size() + 1 + bucketId.size());
    key.append(groupKey);
    key.push_back('\x1F');
    key.append(bucketId);
    return key;
}

std::string RelativeTimeString(int64_t timeMs, int64_t nowMs)
{
    if (timeMs == 0)
        return {};  // no time at all: neither the file's nor a stored one
    // Whole minutes, cut towards zero; a time in the future gives zero or less and reads "Just
    // now".
    const int32_t m = static_cast<int32_t>((nowMs - timeMs) / 60000);
    if (m <= 0)
        return "Just now";
    if (m <= 59)
        return std::to_string(m) + " min ago";
    if (m <= 1439)
        return std::to_string(m / 60) + "h ago";
    // 24 to 48 elapsed hours, not the previous calendar day, so this text and the row's date
    // bucket can differ.
    if (m <= 2879)
        return "Yesterday";
    if (m <= 10079)
        return std::to_string(m / 1440) + " days ago";
    // Weeks are whole ones: 10080 minutes read "1w ago" and 43199 (29 days) "4w ago".
    if (m <= 43199)
        return std::to_string(m / 1440 / 7) + "w ago";
    return VtLocalTimeText(static_cast<time_t>(timeMs / 1000), "%b %d");
}

int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

vt::Rgb Mix(const vt::Rgb& a, const vt::Rgb& b, int percent)
{
    // Adding 50 before dividing rounds to the nearest value: 0 towards 10 at 18 per cent is 230 /
    // 100 = 2. `percent` must stay within 0 to 100 for the result to lie between the two channels.
    const auto channel = [percent](int x, int y) { return ((100 - percent) * x + percent * y + 50) / 100; };
    return vt::Rgb::Of(channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b));
}

vt::Rgb PrimaryButtonBackground(const ThemeData& theme)
{
    const vt::Rgb& accent = theme.accent;
    // The weights add up to 1000, so the threshold 161000 means 161 on the 0 to 255 scale. A
    // brighter accent is pulled further towards the fixed blue.
    const int brightness = 299 * accent.r + 587 * accent.g + 114 * accent.b;
    return Mix(accent, vt::Rgb::Of(43, 105, 210), brightness >= 161000 ? 48 : 18);
}

int ProjectAccentIndex(std::string_view projectId)
{
    // Unsigned arithmetic makes overflow wrap, so an id keeps its colour from run to run. The low
    // three bits give 0 to 7, matching the eight palette entries; changing the palette's size
    // means changing this mask.
    uint32_t hash = 2166136261u;
    for (unsigned char byte : projectId) {
        hash ^= byte;
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 7u);
}

vt::Rgb ProjectAccent(const ThemeData& theme, std::string_view projectId)
{
    static constexpr std::array<vt::Rgb, 8> palette = {
        vt::Rgb::Of(78, 144, 242), vt::Rgb::Of(45, 184, 166), vt::Rgb::Of(91, 173, 92),  vt::Rgb::Of(153, 110, 230),
        vt::Rgb::Of(221, 151, 55), vt::Rgb::Of(218, 100, 132), vt::Rgb::Of(73, 166, 201), vt::Rgb::Of(202, 115, 69)};
    if (projectId.empty())
        return Mix(theme.textSecondary, theme.surfaceBackground, 28);
    return Mix(palette[ProjectAccentIndex(projectId)], theme.accent, 10);
}

std::wstring ProjectTagDisplayText(const std::wstring& full)
{
    // A cut text has 12 + 3 = 15 characters, no longer than the longest one shown whole.
    return full.size() > 15 ? full.substr(0, 12) + L"..." : full;
}

int ProjectTagWidth(int textWidth)
{
    // The two cases meet without a jump: a width of 26 gives 26 + 16 = 42, and 88 or more gives
    // 104.
    return textWidth < 26 ? 42 : std::min(textWidth, 88) + 16;
}

int CountBadgeWidth(int count)
{
    return count <= 0 ? 0 : count > 99 ? 38 : count > 9 ? 32 : 28;
}

}  // namespace sidebar_keys
