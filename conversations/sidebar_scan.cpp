/*
 * Lists a folder of conversation JSON files newest first, then keeps that listing current by
 * rereading the files that inotify events or Invalidate named. The header of a file is read line
 * by line from a bounded prefix; whole-file JSON parsing is a fallback for a missing title. The
 * scanner's methods share cache_, keyed by path, and dirty_, the paths to check again. Scan has to
 * list a folder before ScanChanges can report on it, and a false from ScanChanges calls for
 * another Scan. With no working watch each Scan lists the folder, yet files with unchanged time
 * and size still come from the cache.
 */
#include "conversations/sidebar_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <unordered_set>
#include <utility>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "app/base/path_text.h"
#include "conversation/chat_titles.h"
#include "conversation/conversation_file_json.h"

namespace sidebar_scan {
namespace {

// ReadInto replaces a title that begins with this, and cuts the same text, up to its first ']',
// from the user message it takes the new title from.
constexpr std::string_view kLegacyTitlePrefix = "[Session context:";
// What a scan reads of one file: a conversation's header and first messages fit many times over.
constexpr size_t kScanPrefixBytes = 256 * 1024;

bool IsSkippedSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// The value of `key` on `line`: what follows the colon and the spaces after it; npos when the
// line does not hold the key (the key must be the line's first non-blank text).
size_t ValueStart(std::string_view line, std::string_view key)
{
    // For the line `  "title": "A"` and the key `title`, first is 2, the colon is at 9 and the
    // result is 11, the value's opening quote.
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t'))
        ++first;
    // The length test comes first, as it keeps both quote positions inside the line. Checking the
    // closing quote stops `title` from matching a longer key such as `title_x`.
    if (line.size() < first + key.size() + 2 || line[first] != '"' ||
        line.compare(first + 1, key.size(), key) != 0 || line[first + 1 + key.size()] != '"')
        return std::string_view::npos;
    const size_t colon = line.find(':', first + key.size() + 2);
    if (colon == std::string_view::npos)
        return colon;
    size_t start = colon + 1;
    while (start < line.size() && IsSkippedSpace(line[start]))
        ++start;
    // A colon with nothing after it counts as no value, so callers may index the line at the
    // result.
    return start < line.size() ? start : std::string_view::npos;
}

// Gives -1 when the text ends early or holds a non-digit, so callers can test for a negative value
// without checking the length themselves.
int Digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Whole milliseconds: 5 s and 250000000 ns give 5250.
int64_t FileTimeMs(const struct stat& st)
{
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Runs of blanks become one space and those at either end vanish: a space is only written once
// another character follows, and none is pending while `out` is empty. "  a \t b " gives "a b".
std::string CollapseSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (IsSkippedSpace(c)) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace)
            out.push_back(' ');
        pendingSpace = false;
        out.push_back(c);
    }
    return out;
}

// The start of the file, where the header and the first messages are; a line cut at the end of
// it reads as far as it goes.
std::string ReadPrefix(const std::string& path)
{
    // Opening at the end lets tellg give the size. A file that cannot be opened counts as size 0
    // and yields an empty prefix.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string prefix(static_cast<size_t>(std::clamp<std::streamoff>(size, 0, kScanPrefixBytes)), '\0');
    in.seekg(0);
    in.read(prefix.data(), static_cast<std::streamsize>(prefix.size()));
    // The file may have shrunk since its size was taken; only the bytes really read are kept, not
    // the zero filling.
    prefix.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return prefix;
}

// A title the chat's window would replace by one from its first user message.
bool IsNoTitle(const std::string& title)
{
    return title.empty() || title == chat_titles::kUntitledTitle;
}

// The title the window gives a whole file of another layout (one written by hand on one line,
// say) when it opens it: its own, else one from its first user message; empty when it has none
// or is no JSON object.
std::string TitleOfParsedFile(const std::string& text)
{
    try {
        const Poco::Dynamic::Var root = conversation_json::ParseFileText(text);
        if (root.type() != typeid(Poco::JSON::Object::Ptr))
            return {};
        const Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
        if (object->has("title") && object->get("title").isString() && !IsNoTitle(object->getValue<std::string>("title")))
            return object->getValue<std::string>("title");
        // A missing `messages` array gives a null pointer, which ends the loop before its first
        // step.
        const Poco::JSON::Array::Ptr messages = object->getArray("messages");
        for (size_t i = 0; messages && i < messages->size(); ++i) {
            const Poco::JSON::Object::Ptr message = messages->getObject(static_cast<unsigned>(i));
            if (!message || !message->has("role") || !message->get("role").isString() ||
                message->getValue<std::string>("role") != "user" || !message->has("content") ||
                !message->get("content").isString())
                continue;
            std::string title = chat_titles::TitleFromUserText(message->getValue<std::string>("content"));
            if (!title.empty())
                return title;
        }
    } catch (...) {
    }
    return {};
}

// Reads one key per line, so it depends on the file's line layout. Header fields count only up to
// the line naming "messages"; reading goes on past it only if the title is missing or has the
// legacy prefix. Fields not found keep the values the caller put in `entry`.
void ReadInto(const std::string& prefix, ConversationEntry& entry)
{
    bool haveTitle = false, haveId = false, haveName = false, timeSeen = false;
    bool messageMode = false;
    std::string content;
    bool haveContent = false;
    for (std::string_view rest = prefix; !rest.empty();) {
        const size_t lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
        if (messageMode) {
            std::string value;
            // Within a message the content line is expected before the role line, so the content
            // is held until the role tells whose it is.
            if (ReadLineStringValue(line, "content", value)) {
                content = std::move(value);
                haveContent = true;
            } else if (ReadLineStringValue(line, "role", value)) {
                if (value != "user") {
                    // Dropping this content keeps it from being taken for that of a later user
                    // message.
                    haveContent = false;
                    content.clear();
                    continue;
                }
                if (!haveContent)
                    continue;
                std::string_view text = content;
                if (IsNoTitle(entry.title)) {
                    // As the window titles the chat once it opens it.
                    std::string title = chat_titles::TitleFromUserText(content);
                    if (!title.empty()) {
                        entry.title = std::move(title);
                        return;
                    }
                    // This message yields no title, so the next user message is tried.
                    haveContent = false;
                    content.clear();
                    continue;
                }
                // "[Session context: x] Fix  the build" gives "Fix the build". With no closing
                // bracket, or nothing after it, the stored title stays.
                if (text.substr(0, kLegacyTitlePrefix.size()) == kLegacyTitlePrefix) {
                    const size_t close = text.find(']');
                    if (close == std::string_view::npos)
                        return;
                    text.remove_prefix(close + 1);
                }
                std::string title = CollapseSpaces(text);
                if (!title.empty())
                    entry.title = std::move(title);
                return;
            }
            continue;
        }
        if (line.find("\"messages\"") != std::string::npos) {
            if (entry.title.compare(0, kLegacyTitlePrefix.size(), kLegacyTitlePrefix) == 0 || IsNoTitle(entry.title)) {
                messageMode = true;
                continue;
            }
            return;
        }
        // The first title, id, name and time win, whereas a later `pinned` or `archived` line
        // overrides an earlier one.
        if (!haveTitle)
            haveTitle = ReadLineStringValue(line, "title", entry.title);
        if (!haveId)
            haveId = ReadLineStringValue(line, "project_id", entry.projectId);
        if (!haveName)
            haveName = ReadLineStringValue(line, "project_name", entry.projectName);
        if (!timeSeen) {
            std::string stamp;
            if (ReadLineStringValue(line, "updated_at", stamp)) {
                // Set even if the stamp does not parse: no later one is tried, and the file time
                // already in `entry` stays with timeKnown unset.
                timeSeen = true;
                int64_t ms = 0;
                if (ParseTimestampMs(stamp, ms)) {
                    entry.updatedAtMs = ms;
                    entry.timeKnown = true;
                }
            }
        }
        ReadLineBoolValue(line, "pinned", entry.pinned);
        ReadLineBoolValue(line, "archived", entry.archived);
    }
}

}  // namespace

// Returns false and leaves `value` alone if the key is absent or its value is no string. A string
// without a closing quote, as on the cut last line of a prefix, is taken up to the line's end.
bool ReadLineStringValue(std::string_view line, std::string_view key, std::string& value)
{
    const size_t start = ValueStart(line, key);
    if (start == std::string_view::npos || line[start] != '"')
        return false;
    size_t end = start + 1;
    for (; end < line.size(); ++end) {
        if (line[end] != '"')
            continue;
        // A quote ends the string only after an even number of backslashes: in `a\"b` one
        // backslash escapes it, in `a\\"` the two form a pair and the quote closes.
        size_t slashes = 0;
        for (size_t i = end; i > start + 1 && line[i - 1] == '\\'; --i)
            ++slashes;
        if (slashes % 2 == 0)
            break;
    }
    const std::string_view raw = line.substr(start + 1, end - start - 1);
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        // A backslash with nothing after it is kept as it stands, which also keeps the read of the
        // next character in range.
        if (raw[i] != '\\' || i + 1 == raw.size()) {
            out.push_back(raw[i]);
            continue;
        }
        const char next = raw[++i];
        const bool space = next == 'b' || next == 'f' || next == 'n' || next == 'r' || next == 't';
        out.push_back(space ? ' ' : next);
    }
    value = std::move(out);
    return true;
}

// Anything but true or false after the key leaves `value` as it was.
void ReadLineBoolValue(std::string_view line, std::string_view key, bool& value)
{
    const size_t start = ValueStart(line, key);
    if (start == std::string_view::npos)
        return;
    const std::string_view rest = line.substr(start);
    if (rest.substr(0, 4) == "true")
        value = true;
    else if (rest.substr(0, 5) == "false")
        value = false;
}

bool ParseTimestampMs(std::string_view text, int64_t& ms)
{
    // 19 characters is the length of "2024-05-01T10:20:30"; checking it first makes the fixed
    // positions below valid to index.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':')
        return false;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ')
        return false;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
    int second = Digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    // A leap second is folded into the second before it, so it does not carry into the next
    // minute.
    if (second == 60)
        second = 59;
    size_t at = 19;
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The scale runs 100, 10, 1, 0, so ".1234" gives 123 and further digits are passed over to
        // reach the zone.
        int scale = 100;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            if (scale > 0)
                millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
    }
    bool utc = false;
    int offsetMinutes = 0;
    if (at < text.size()) {
        const char zone = text[at];
        if (zone == 'Z' || zone == 'z') {
            utc = true;
        } else if (zone == '+' || zone == '-') {
            const int oh = Digits(text, at + 1, 2);
            size_t minuteAt = at + 3;
            if (minuteAt < text.size() && text[minuteAt] == ':')
                ++minuteAt;
            const int om = Digits(text, minuteAt, 2);
            if (oh < 0 || oh > 23 || om < 0 || om > 59)
                return false;
            utc = true;
            // Minutes ahead of UTC, taken off below: 12:00:00+02:00 gives 120, so 7200 s are
            // subtracted and 10:00 UTC remains.
            offsetMinutes = (oh * 60 + om) * (zone == '-' ? -1 : 1);
        }
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Matters to a stamp without a zone, which is read as local time: mktime then works out itself
    // whether daylight saving applies.
    tm.tm_isdst = -1;
    time_t seconds = utc ? timegm(&tm) : mktime(&tm);
    // -1 is the error value but also a real time, 1969-12-31 23:59:59 UTC, so it is accepted for
    // that date.
    if (seconds == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        return false;
    seconds -= static_cast<time_t>(offsetMinutes) * 60;
    ms = static_cast<int64_t>(seconds) * 1000 + millis;
    return true;
}

// Always returns an entry, even for an unreadable file: then it has the given file time and the
// file's name as its title.
ConversationEntry ReadConversationFile(const std::string& path, int64_t fileTimeMs)
{
    ConversationEntry entry;
    entry.path = path;
    entry.updatedAtMs = fileTimeMs;
    try {
        const std::string prefix = ReadPrefix(path);
        ReadInto(prefix, entry);
        // A prefix shorter than the limit is taken as the whole file; one that fills it may be cut
        // and would not parse.
        if (IsNoTitle(entry.title) && prefix.size() < kScanPrefixBytes) {
            std::string parsed = TitleOfParsedFile(prefix);
            if (!parsed.empty())
                entry.title = std::move(parsed);
        }
    } catch (...) {
        // What was gathered so far stays.
    }
    if (entry.title.empty())
        entry.title = vt_path::FileName(path, vt_path::kNativeSeparator);
    return entry;
}

namespace {

ConversationEntry EntryOf(const std::string& path, const MetaCacheEntry& meta)
{
    ConversationEntry entry;
    entry.path = path;
    entry.title = meta.title;
    entry.projectId = meta.projectId;
    entry.projectName = meta.projectName;
    entry.pinned = meta.pinned;
    entry.archived = meta.archived;
    entry.timeKnown = meta.timeKnown;
    // Without a usable stamp the file's own time places the chat in the order.
    entry.updatedAtMs = meta.timeKnown ? meta.updatedAtMs : meta.mtimeMs;
    return entry;
}

// IN_MOVED_TO catches a file put in place by a rename, and IN_ONLYDIR makes the watch fail on a
// path that is not a folder.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// Whether a folder entry's name is one the listing takes.
bool IsListedName(std::string_view name)
{
    // The length test has to come first: it keeps both name[0] and the subtraction in range.
    return name.size() >= 5 && name[0] != '.' && name.substr(name.size() - 5) == ".json";
}

}  // namespace

// Starts over for `folder`; cache_ is kept, so the full listing that follows rereads only files
// whose time or size differs.
void ConversationScanner::Watch(const std::string& folder)
{
    watchedFolder_ = folder;
    listed_ = false;
    // Paths given to Invalidate are dropped here too, but their cached time of 0 remains, so the
    // listing still rereads them.
    dirty_.clear();
    // Without a watch (no inotify, or its limits reached) every scan lists the whole folder.
    watch_ = vt::ChangeWatch();
    if (watch_.Add(folder, kWatchMask) < 0)
        watch_.Close();
}

// Moves the waiting events into dirty_. False means the names gathered cannot be relied on to be
// complete, and both callers then set the watch again.
bool ConversationScanner::TakeEvents()
{
    if (!watch_.Valid())
        return false;
    bool trusted = true;
    // Only the events tell whether changes went unseen; a failed read adds no name.
    watch_.Read([&](const vt::ChangeWatch::Event& event) {
        if (event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT) ||
            event.name.empty()) {
            trusted = false;  // lost events, or the folder itself changed (moved, removed, its access)
            return true;
        }
        // The path must be spelled like the one ListAll stores, because cache_ is looked up by
        // that text.
        if (IsListedName(event.name))
            dirty_.insert(watchedFolder_ + "/" + std::string(event.name));
        return true;
    });
    return trusted;
}

// Returns the cached data, reading the file only if its time or size differs. A time of 0 stands
// for unknown and never counts as a match. Both callers use the pointer at once, before cache_
// changes again.
MetaCacheEntry* ConversationScanner::Update(const std::string& path, int64_t mtimeMs, uint64_t size)
{
    const auto cached = cache_.find(path);
    if (cached != cache_.end() && mtimeMs != 0 && cached->second.mtimeMs == mtimeMs && cached->second.size == size)
        return &cached->second;
    const ConversationEntry entry = ReadConversationFile(path, mtimeMs);
    MetaCacheEntry& meta = cache_[path];
    // The old listing mark is carried over; ListAll sets the current one after this returns.
    meta = MetaCacheEntry{entry.title,     entry.projectId,   entry.projectName, entry.pinned, entry.archived,
                          entry.timeKnown, entry.updatedAtMs, mtimeMs,           size,         meta.listing};
    return &meta;
}

bool ConversationScanner::ListAll(const std::string& folder)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    // Entries not seen by this listing are pruned after it.
    ++listing_;
    const int dirFd = dirfd(dir);
    while (const dirent* item = readdir(dir)) {
        if (!IsListedName(item->d_name))
            continue;
        std::string path = vt_path::Join(folder, item->d_name);
        struct stat st {};
        // Flag 0 follows symbolic links, so a link to a regular file is listed. If the call fails
        // the file is still listed, with time 0, and is read again next time.
        const bool haveStat = fstatat(dirFd, item->d_name, &st, 0) == 0;
        if (haveStat && !S_ISREG(st.st_mode)) {
            NoteLeftOut(path, st.st_mode);
            continue;
        }
        Update(path, haveStat ? FileTimeMs(st) : 0, haveStat ? static_cast<uint64_t>(st.st_size) : 0)->listing =
            listing_;
    }
    closedir(dir);
    // Drops files that are gone and those skipped above, since neither got this listing's mark.
    std::erase_if(cache_, [this](const auto& item) { return item.second.listing != listing_; });
    return true;
}

// Brings cache_ up to date for the dirty paths alone. With null `changes` it does just that;
// otherwise each change also says how the chat stood before.
void ConversationScanner::RecheckDirty(std::vector<ScanChange>* changes)
{
    for (const std::string& path : dirty_) {
        // Only files directly inside the watched folder belong to its listing.
        if (path.size() <= watchedFolder_.size() + 1 || path.compare(0, watchedFolder_.size(), watchedFolder_) != 0 ||
            path[watchedFolder_.size()] != '/' || path.find('/', watchedFolder_.size() + 1) != std::string::npos)
            continue;
        ScanChange change;
        // The old state has to be taken before Update or erase below overwrites it.
        if (const auto cached = cache_.find(path); cached != cache_.end()) {
            change.wasListed = true;
            change.wasArchived = cached->second.archived;
        }
        struct stat st {};
        const bool found = stat(path.c_str(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            if (found && IsListedName(std::string_view(path).substr(watchedFolder_.size() + 1)))
                NoteLeftOut(path, st.st_mode);
            cache_.erase(path);
            change.entry.path = path;
        } else {
            change.listed = true;
            change.entry = EntryOf(path, *Update(path, FileTimeMs(st), static_cast<uint64_t>(st.st_size)));
        }
        // A file that came and went between two scans was listed neither before nor now, so it is
        // not reported.
        if (changes && (change.wasListed || change.listed))
            changes->push_back(std::move(change));
    }
    dirty_.clear();
}

std::vector<ConversationEntry> ConversationScanner::Scan(const std::string& folder)
{
    // Events lost, or the folder itself changed (moved, removed, its access): start afresh.
    if (folder != watchedFolder_ || !watch_.Valid() || !TakeEvents())
        Watch(folder);
    if (listed_) {
        RecheckDirty(nullptr);
    } else {
        // The full listing covers whatever these paths named. Changes made while it runs wait as
        // events for the next call, as the watch was set before it.
        dirty_.clear();
        if (!ListAll(folder))
            return {};
        // Stays false without a watch, which makes the next Scan list the whole folder again.
        listed_ = watch_.Valid();
    }
    std::vector<ConversationEntry> entries;
    entries.reserve(cache_.size());
    for (const auto& [path, meta] : cache_)
        entries.push_back(EntryOf(path, meta));
    // The same rule as ListedBefore in sidebar_list_update.cpp, so the two must be altered
    // together. Paths are unique, so no two entries tie.
    std::sort(entries.begin(), entries.end(), [](const ConversationEntry& a, const ConversationEntry& b) {
        return a.updatedAtMs != b.updatedAtMs ? a.updatedAtMs > b.updatedAtMs : a.path < b.path;
    });
    return entries;
}

// On true, `changes` holds what differs since the last Scan or ScanChanges, possibly nothing. Each
// change is handed out once, because the cache has moved on by then; a caller that cannot apply
// one needs a full Scan.
bool ConversationScanner::ScanChanges(const std::string& folder, std::vector<ScanChange>& changes)
{
    changes.clear();
    if (folder != watchedFolder_ || !listed_ || !watch_.Valid())
        return false;
    if (!TakeEvents()) {
        // The next scan lists the folder afresh.
        Watch(folder);
        return false;
    }
    RecheckDirty(&changes);
    return true;
}

// Reads nothing itself: the next Scan or ScanChanges does. It serves changes that may leave time
// and size as they were.
void ConversationScanner::Invalidate(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        // An unknown time never matches, so the file is read again; its old values stay until
        // then, as what the listing held.
        if (const auto cached = cache_.find(path); cached != cache_.end())
            cached->second.mtimeMs = 0;
        // Paths not yet cached are added too, so a new chat can be picked up without waiting for
        // its event.
        dirty_.insert(path);
    }
}

void ConversationScanner::NoteLeftOut(const std::string& path, mode_t mode)
{
    // TakeLeftOut empties leftOut_ but not named_, so a path is reported once, however often it is
    // met again.
    if (!named_.insert(path).second)
        return;
    const char* what = S_ISDIR(mode)   ? "a folder"
                       : S_ISCHR(mode) ? "a character device"
                       : S_ISBLK(mode) ? "a block device"
                       : S_ISFIFO(mode) ? "a pipe"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    leftOut_.push_back(path + " (" + what + ")");
}

std::vector<std::string> ConversationScanner::TakeLeftOut()
{
    return std::exchange(leftOut_, {});
}

// Answers from the cache without touching the disk, so it is as recent as the last scan; an
// unknown path counts as not pinned.
bool ConversationScanner::CachedPinned(const std::string& path) const
{
    const auto found = cache_.find(path);
    return found != cache_.end() && found->second.pinned;
}

}  // namespace sidebar_scan
