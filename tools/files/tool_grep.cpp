#include "tools/files/tool_grep.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/base/ascii_case.h"
#include "app/base/byte_format.h"
#include "app/base/folder_entries.h"
#include "app/base/path_text.h"
#include "app/base/user_folders.h"
#include "app/base/utf8_scrub.h"
#include "tools/core/root_reach.h"
#include "tools/core/tool_path.h"
#include "tools/files/literal_finder.h"
#include "tools/files/read_common.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kClampBytes = 200;
constexpr size_t kClampKeep = 197;
constexpr uint64_t kGrepBudgetCap = 524288;
// Pruned folders named in the report; the rest are counted.
constexpr size_t kPrunedNamesShown = 12;

bool IsPrunedDir(std::string_view name)
{
    static constexpr std::string_view kPruned[] = {
        "node_modules", "x64",  "x86",    "Win32",   "Debug", "Release",           "bin",                 "obj",
        "vcpkg_installed", "target", "build", "cmake-build-debug", "cmake-build-release", "dist", "out", "__pycache__"};
    if (!name.empty() && name[0] == '.')
        return true;
    return std::any_of(std::begin(kPruned), std::end(kPruned),
                       [&](std::string_view p) { return vt_ascii::EqualsNoCase(name, p); });
}

bool TimedOut(const SearchState& s)
{
    return s.timeout_ms > 0
           && std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - s.start).count() >= s.timeout_ms;
}

// Cancel and time-out, each setting its flag: true when the search must stop.
bool Interrupted(SearchState& s)
{
    if (s.cancel && s.cancel->load(std::memory_order_acquire)) {
        s.cancelled = true;
        return true;
    }
    if (TimedOut(s)) {
        s.timed_out = true;
        return true;
    }
    return false;
}

// Whether an ordinary account could read the walked entry `resolved` (status `st`): always, but
// when running as root outside the chat's folders.
bool OrdinaryMayRead(const SearchState& s, const std::string& resolved, const struct stat& st)
{
    if (!s.ordinary_outside || root_reach::OthersMayRead(st))
        return true;
    return std::any_of(s.ordinary_outside->begin(), s.ordinary_outside->end(), [&](const std::string& folder) {
        return resolved.starts_with(folder) && (resolved.size() == folder.size() || resolved[folder.size()] == '/');
    });
}

// The four stop checks of the walk and of every file, in their order.
bool MustStop(SearchState& s)
{
    if (Interrupted(s))
        return true;
    if (s.matches.size() >= kGrepMatchCap) {
        s.match_cap_hit = true;
        return true;
    }
    if (s.files_opened >= kGrepFileScanCap) {
        s.file_cap_hit = true;
        return true;
    }
    return false;
}

// The line feeds in [p, end), eight bytes at a time: a byte is a line feed where its XOR with
// one is zero, and a zero byte is the one whose low seven bits plus 0x7F do not carry into its
// high bit, with the high bit itself clear. Each byte of `ones` counts its lane's feeds; they are
// summed (by one multiplication) before any lane could pass 255 or the sum 255.
uint64_t CountLineFeeds(const char* p, const char* end)
{
    constexpr uint64_t kFeeds = 0x0A0A0A0A0A0A0A0Aull, kLow = 0x7F7F7F7F7F7F7F7Full,
                       kBytes = 0x0101010101010101ull;
    constexpr int kRound = 31;  // 8 lanes x 31 <= 255
    uint64_t count = 0;
    while (end - p >= 8) {
        uint64_t ones = 0;
        for (int i = 0; i < kRound && end - p >= 8; ++i, p += 8) {
            uint64_t word;
            std::memcpy(&word, p, 8);
            const uint64_t x = word ^ kFeeds;
            ones += (~(((x & kLow) + kLow) | x) & ~kLow) >> 7;
        }
        count += (ones * kBytes) >> 56;
    }
    for (; p < end; ++p)
        count += *p == '\n' ? 1 : 0;
    return count;
}

// One file's lines in a buffer: line starts, ends and numbers found on demand.
class LineScanner {
public:
    // `firstLine`: the number of the line at `data` (a later block of a file starts further on).
    LineScanner(const char* data, size_t size, std::string_view pattern, LiteralFinder& finder, uint64_t firstLine = 1)
        : d_(data), n_(size), pattern_(pattern), finder_(finder), line_(firstLine)
    {
    }

    size_t LineStart(size_t at) const
    {
        const void* nl = at > 0 ? memrchr(d_, '\n', at) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - d_) + 1 : 0;
    }
    // Offset of the line feed ending the line at `start`, or the size.
    size_t LineEnd(size_t start) const
    {
        const void* nl = start < n_ ? memchr(d_ + start, '\n', n_ - start) : nullptr;
        return nl ? static_cast<size_t>(static_cast<const char*>(nl) - d_) : n_;
    }
    std::string_view Text(size_t start, size_t end) const
    {
        if (end > start && d_[end - 1] == '\r')
            --end;
        return {d_ + start, end - start};
    }
    // Offset of the pattern in the line, or npos.
    size_t MatchAt(std::string_view line) const { return line.find(pattern_); }
    bool Matches(std::string_view line) const { return MatchAt(line) != std::string_view::npos; }
    // Number of the line that starts at `start` (starts are asked in increasing order).
    uint64_t NumberOf(size_t start)
    {
        line_ += CountLineFeeds(d_ + counted_, d_ + start);
        counted_ = start;
        return line_;
    }
    // Start of the first line at or after `from` that holds the pattern, or the size.
    size_t NextMatchingLine(size_t from) const
    {
        while (from < n_) {
            const char* hit = finder_.Find(d_ + from, d_ + n_);
            if (!hit)
                return n_;
            const size_t h = static_cast<size_t>(hit - d_);
            const size_t start = LineStart(h);
            const size_t end = LineEnd(h);
            if (start >= from && Matches(Text(start, end)))
                return start;
            from = end + 1;  // the hit ran over the line end: not a match of this line
        }
        return n_;
    }
    size_t Size() const { return n_; }
    size_t PatternSize() const { return pattern_.size(); }

private:
    const char* d_;
    size_t n_;
    std::string_view pattern_;
    LiteralFinder& finder_;
    size_t counted_ = 0;
    uint64_t line_;
};

// A matching line as the report shows it: clipped around its first match.
std::string ShownMatch(const LineScanner& lines, std::string_view text)
{
    const size_t at = lines.MatchAt(text);
    return at == std::string_view::npos ? ClampMatchLine(text) : ClampMatchLineAround(text, at, lines.PatternSize());
}

void SearchPlain(LineScanner& lines, const std::string& display, SearchState& s, bool& go_on)
{
    size_t pos = 0;
    while (pos < lines.Size()) {
        const size_t start = lines.NextMatchingLine(pos);
        if (start >= lines.Size())
            break;
        if (Interrupted(s)) {
            go_on = false;
            return;
        }
        const size_t end = lines.LineEnd(start);
        s.matches.push_back({display, lines.NumberOf(start), ShownMatch(lines, lines.Text(start, end))});
        if (s.matches.size() >= kGrepMatchCap) {
            s.match_cap_hit = true;
            go_on = false;
            return;
        }
        pos = end + 1;
    }
}

void SearchWithContext(LineScanner& lines, const std::string& display, SearchState& s, bool& go_on)
{
    const auto c = static_cast<uint64_t>(s.context_lines);
    uint64_t after_remaining = 0;
    uint64_t last_written = 0;
    bool written_in_file = false;
    bool stop_matching = false;
    auto write = [&](uint64_t number, std::string_view text, bool is_match, bool& starts_group) {
        s.context_output.push_back(
            {display, number, is_match ? ShownMatch(lines, text) : ClampMatchLine(text), is_match, starts_group});
        starts_group = false;
        last_written = number;
        written_in_file = true;
    };
    size_t pos = 0;
    uint64_t since_check = 0;
    while (pos < lines.Size()) {
        size_t start = pos;
        if (after_remaining == 0) {
            if (stop_matching)
                break;
            start = lines.NextMatchingLine(pos);
            if (start >= lines.Size())
                break;
        }
        if (++since_check >= 256 || after_remaining == 0) {
            since_check = 0;
            if (Interrupted(s)) {
                go_on = false;
                return;
            }
        }
        const size_t end = lines.LineEnd(start);
        const std::string_view text = lines.Text(start, end);
        const uint64_t number = lines.NumberOf(start);
        if (!stop_matching && lines.Matches(text)) {
            const uint64_t first = number > c ? number - c : 1;
            bool starts_group = written_in_file ? last_written + 1 < first : !s.context_output.empty();
            // The lines before it, oldest first, that were not written yet.
            std::vector<std::pair<size_t, size_t>> before;
            size_t at = start;
            for (uint64_t k = number - 1; k >= first && k > last_written && at > 0; --k) {
                const size_t prev = lines.LineStart(at - 1);
                before.emplace_back(prev, at - 1);
                at = prev;
            }
            uint64_t n = number - before.size();
            for (auto it = before.rbegin(); it != before.rend(); ++it, ++n)
                write(n, lines.Text(it->first, it->second), false, starts_group);
            write(number, text, true, starts_group);
            s.matches.push_back({display, number, s.context_output.back().text});
            if (s.matches.size() >= kGrepMatchCap) {
                s.match_cap_hit = true;
                stop_matching = true;
            }
            after_remaining = c;
        } else if (after_remaining > 0) {
            bool no_group = false;
            if (number > last_written)
                write(number, text, false, no_group);
            --after_remaining;
        }
        pos = end + 1;
        if (stop_matching && after_remaining == 0)
            break;
    }
    if (stop_matching)
        go_on = false;
}

std::string Plural(uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + (n == 1 ? one : many);
}

}  // namespace

std::string ClampMatchLine(std::string_view line)
{
    if (line.size() <= kClampBytes)
        return std::string(line);
    return std::string(line.substr(0, vt_utf8::CompletePrefix(line.substr(0, kClampKeep)))) + "...";
}

std::string ClampMatchLineAround(std::string_view line, size_t at, size_t length)
{
    if (line.size() <= kClampBytes || at + length <= kClampKeep || at >= line.size())
        return ClampMatchLine(line);
    auto continuation = [&](size_t i) { return (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80; };
    // "..." on both sides leaves 194 bytes of the line; a window that reaches the end needs no
    // closing "..." and may take 197.
    const size_t both = kClampBytes - 6;
    const size_t lead = length < both ? (both - length) / 2 : 0;
    size_t begin = at - std::min(at, lead);
    if (line.size() - begin < kClampKeep)
        begin = std::min(at, line.size() - kClampKeep);
    size_t end = std::min(line.size(), begin + (line.size() - begin <= kClampKeep ? kClampKeep : both));
    while (begin < at && continuation(begin))
        ++begin;
    while (end < line.size() && end > begin && continuation(end))
        --end;
    std::string out = begin > 0 ? "..." : "";
    out.append(line.substr(begin, end - begin));
    if (end < line.size())
        out += "...";
    return out;
}

std::string FormatElapsed(double seconds) { return ElapsedSecondsText(seconds); }

namespace {

// The first read of a file: a small file whole, a larger one's first block.
constexpr size_t kGrepFirstRead = 32 * 1024;
// Files are searched in blocks of whole lines of about this size: the buffer stays in the
// processor's cache, is allocated once per search and never grows for a large file (only for a
// line longer than a block).
constexpr size_t kGrepBlock = 128 * 1024;

// Makes the buffer hold at least `bytes`, keeping its first `keep` bytes.
void EnsureBuffer(SearchState& s, size_t bytes, size_t keep)
{
    if (s.buffer_capacity >= bytes)
        return;
    // Grown by at least half again, so ever longer lines reallocate rarely.
    const size_t capacity = std::min<size_t>(std::max(bytes, s.buffer_capacity * 3 / 2), kGrepMaxFileBytes);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (keep > 0)
        std::memcpy(grown.get(), s.buffer.get(), keep);
    s.buffer = std::move(grown);
    s.buffer_capacity = capacity;
}

// Searches the file of `size` bytes open as `fd` whose first `got` bytes are in the buffer, a
// block of whole lines at a time: the unfinished last line of a block moves to the front and the
// next read completes it, so no line (and no match) is cut.
bool SearchInBlocks(int fd, size_t size, size_t got, const std::string& display_path, SearchState& s)
{
    size_t filled = got;
    size_t offset = got;
    uint64_t firstLine = 1;
    while (true) {
        const bool atEnd = offset >= size;
        size_t cut = filled;
        if (!atEnd) {
            const void* nl = filled > 0 ? memrchr(s.buffer.get(), '\n', filled) : nullptr;
            cut = nl ? static_cast<size_t>(static_cast<const char*>(nl) - s.buffer.get()) + 1 : 0;
        }
        if (cut > 0) {
            LineScanner lines(s.buffer.get(), cut, s.pattern, *s.finder, firstLine);
            bool go_on = true;
            SearchPlain(lines, display_path, s, go_on);
            if (!go_on)
                return false;
            if (atEnd)
                return true;
            firstLine = lines.NumberOf(cut);
            std::memmove(s.buffer.get(), s.buffer.get() + cut, filled - cut);
            filled -= cut;
        } else if (atEnd) {
            return true;
        }
        // A line longer than the buffer: it grows until the line ends.
        if (filled == s.buffer_capacity)
            EnsureBuffer(s, filled + kGrepBlock, filled);
        const size_t n = read_detail::ReadFully(fd, offset, s.buffer.get() + filled,
                                                std::min(size - offset, s.buffer_capacity - filled));
        offset += n, filled += n;
        if (n == 0)
            size = offset;  // the file shrank: what is left is its last line
    }
}

// Reads the open regular file `fd` of `size` bytes and searches it. A probe for a NUL byte comes
// first, so a binary file costs one small read; text is read into the reused buffer (never
// cleared) in blocks, or whole where lines around each match are shown.
bool SearchOpenedFile(int fd, uint64_t size, const std::string& display_path, SearchState& s)
{
    ++s.files_opened;
    if (size == 0) {
        ++s.files_searched;
        return true;
    }
    if (size > kGrepMaxFileBytes) {
        ++s.skipped_oversize;
        return true;
    }
    const size_t want = static_cast<size_t>(size);
    EnsureBuffer(s, kGrepBlock, 0);
    // A small file is read whole at once (most source files); a larger one is read from its first
    // block, so a binary (an object file, an archive) costs that block and not its whole size.
    const size_t first = std::min(want, kGrepFirstRead);
    const size_t probe = read_detail::ReadFully(fd, 0, s.buffer.get(), first);
    if (std::memchr(s.buffer.get(), '\0', std::min<size_t>(probe, kGrepBinaryProbe)) != nullptr) {
        ++s.skipped_binary;
        return true;
    }
    ++s.files_searched;
    // A line never holds a line feed, so such a pattern matches nothing.
    if (s.pattern.find('\n') != std::string::npos)
        return true;
    if (!s.finder)
        s.finder.emplace(s.pattern);
    if (s.context_lines == 0)
        return SearchInBlocks(fd, probe == first ? want : probe, probe, display_path, s);
    // Lines before a match may lie far back: the file is searched whole.
    EnsureBuffer(s, want, probe);
    size_t got = probe;
    if (probe == first && got < want)
        got += read_detail::ReadFully(fd, got, s.buffer.get() + got, want - got);
    LineScanner lines(s.buffer.get(), got, s.pattern, *s.finder);
    bool go_on = true;
    SearchWithContext(lines, display_path, s, go_on);
    return go_on;
}

// A file descriptor closed when dropped.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

constexpr int kOpenFileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// One folder entry the walk goes into or searches.
struct WalkEntry {
    std::string name;
    bool link = false;  // a link to a regular file: opened through the link
};

constexpr size_t kListingBytes = 32 * 1024;

// Searches the folder open as `dir` (owned). `folder` is its path for the links' checks and
// `resolved` the same with no link in it. Names come from the listing with their types: a folder
// or a file costs no lookup of its own, each file is opened relative to the folder, and only the
// opened file is looked at (fstat). Links and entries of unknown type are looked up.
bool WalkOpenFolder(int dir_fd, const std::string& folder, const std::string& resolved, const std::string& prefix,
                    SearchState& s)
{
    const Descriptor owned(dir_fd);
    // A process file system mounted anywhere but /proc is passed over whole, uncounted (under
    // /proc the names decide).
    struct statfs fs {};
    if (s.stores && fstatfs(dir_fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC && resolved != "/proc" &&
        !resolved.starts_with("/proc/"))
        return true;
    std::vector<WalkEntry> files;
    std::vector<std::string> folders;
    std::vector<std::string> pruned;
    if (!s.listing)
        s.listing = std::make_unique_for_overwrite<char[]>(kListingBytes);
    const bool listed = vt::ForEachFolderEntry(dir_fd, s.listing.get(), kListingBytes, [&](const dirent64& entry) {
        const std::string_view name = entry.d_name;
        if (name == "." || name == "..")
            return;
        bool is_dir = entry.d_type == DT_DIR;
        bool is_regular = entry.d_type == DT_REG;
        const bool link = entry.d_type == DT_LNK;
        if (link || entry.d_type == DT_UNKNOWN) {
            struct stat st;
            bool through_link = link;
            if (!link) {
                if (fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return;  // gone since the listing
                through_link = S_ISLNK(st.st_mode);
                is_dir = S_ISDIR(st.st_mode);
                is_regular = S_ISREG(st.st_mode);
            }
            if (through_link) {
                // A link to a file takes the link's name, unless it reaches a credential store;
                // links to anything else are passed over uncounted.
                if (fstatat(dir_fd, entry.d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                    return;
                if (s.stores && !s.stores->Reason(folder + "/" + std::string(name)).empty())
                    return;
                files.push_back({std::string(name), true});
                return;
            }
        }
        // Links to folders, pipes, sockets and devices are passed over uncounted.
        if (is_dir) {
            if (IsPrunedDir(name)) {
                ++s.pruned_dirs;
                pruned.emplace_back(name);
            } else {
                folders.emplace_back(name);
            }
        } else if (is_regular) {
            files.push_back({std::string(name), false});
        }
    });
    if (!listed && files.empty() && folders.empty() && pruned.empty()) {
        ++s.skipped_unreadable;
        return true;
    }
    std::sort(files.begin(), files.end(), [](const WalkEntry& a, const WalkEntry& b) { return a.name < b.name; });
    std::sort(folders.begin(), folders.end());
    std::sort(pruned.begin(), pruned.end());
    const auto shown = [&prefix](const std::string& name) { return prefix.empty() ? name : prefix + "/" + name; };
    for (const std::string& name : pruned) {
        if (s.pruned_paths.size() >= kPrunedNamesShown)
            break;
        s.pruned_paths.push_back(shown(name));
    }
    bool go_on = true;
    for (const WalkEntry& entry : files) {
        if (MustStop(s)) {
            go_on = false;
            break;
        }
        Descriptor file(openat(dir_fd, entry.name.c_str(), kOpenFileFlags | (entry.link ? 0 : O_NOFOLLOW)));
        struct stat st;
        if (file.fd < 0) {
            // Replaced by a link, a pipe or a device since the listing: passed over as those are.
            if (errno != ELOOP && errno != ENXIO)
                ++s.skipped_unreadable;
            continue;
        }
        if (fstat(file.fd, &st) != 0 || st.st_size < 0) {
            ++s.files_opened;
            ++s.files_searched;
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        if (!OrdinaryMayRead(s, resolved + "/" + entry.name, st)) {
            ++s.skipped_unreadable;
            continue;
        }
        if (s.stores && !(entry.link ? s.stores->ReasonForOpenFile(file.fd)
                                     : s.stores->ReasonForOpenStat(resolved + "/" + entry.name, file.fd, st))
                             .empty())
            continue;
        // Another name of a refused file is passed over like it.
        if (s.stores && st.st_nlink > 1 &&
            !(entry.link ? s.names.ReasonForOpenFile(*s.stores, file.fd, st)
                         : s.names.Reason(*s.stores, st, resolved + "/" + entry.name))
                 .empty())
            continue;
        if (!SearchOpenedFile(file.fd, static_cast<uint64_t>(st.st_size), shown(entry.name), s)) {
            go_on = false;
            break;
        }
    }
    for (size_t i = 0; go_on && i < folders.size(); ++i) {
        const std::string& name = folders[i];
        if (MustStop(s)) {
            go_on = false;
            break;
        }
        const std::string child_resolved = resolved + "/" + name;
        if (s.stores) {
            struct stat st {};
            if (!s.stores->ReasonForStat(child_resolved, st).empty())
                continue;
        }
        const int child = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            // Replaced by a link since the listing: passed over as links to folders are.
            if (errno != ELOOP && errno != ENOTDIR)
                ++s.skipped_unreadable;
            continue;
        }
        struct stat child_st {};
        if (s.ordinary_outside && (::fstat(child, &child_st) != 0 || !OrdinaryMayRead(s, child_resolved, child_st))) {
            ::close(child);
            ++s.skipped_unreadable;
            continue;
        }
        go_on = WalkOpenFolder(child, folder + "/" + name, child_resolved, shown(name), s);
    }
    return go_on;
}

}  // namespace

bool SearchFile(const std::string& full_path, const std::string& display_path, SearchState& s)
{
    if (MustStop(s))
        return false;
    read_detail::OpenedFile file;
    switch (file.Open(full_path, s.stores.get(), &s.names)) {
    case read_detail::OpenedFile::Status::kCredentialStore:
        // Refused by what was opened (another name of the file, a link): the answer says why.
        s.target_store_reason = file.Refusal();
        return true;
    case read_detail::OpenedFile::Status::kNotRegular:
        return true;  // pipes, sockets and devices are never read
    case read_detail::OpenedFile::Status::kCannotOpen:
        ++s.skipped_unreadable;
        return true;
    case read_detail::OpenedFile::Status::kNoSize:
        ++s.files_opened;
        ++s.files_searched;
        return true;
    case read_detail::OpenedFile::Status::kOk:
        break;
    }
    return SearchOpenedFile(file.Fd(), file.Size(), display_path, s);
}

bool WalkAndSearch(const std::string& folder, const std::string& prefix, SearchState& s)
{
    if (MustStop(s))
        return false;
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        ++s.skipped_unreadable;
        return true;
    }
    std::string resolved = folder;
    if (s.stores) {
        if (char* real = realpath(folder.c_str(), nullptr)) {
            resolved = real;
            free(real);
        }
    }
    return WalkOpenFolder(dir_fd, folder, resolved, prefix, s);
}

std::string LiteralTextHint(std::string_view pattern)
{
    bool looks = pattern.find('|') != std::string_view::npos || pattern.find(".*") != std::string_view::npos
                 || pattern.find(".+") != std::string_view::npos || (!pattern.empty() && pattern.front() == '^')
                 || (!pattern.empty() && pattern.back() == '$');
    for (size_t i = 0; !looks && i + 1 < pattern.size(); ++i)
        looks = pattern[i] == '\\' && std::string_view("()*+.?[]bdsw|").find(pattern[i + 1]) != std::string_view::npos;
    if (!looks)
        return {};
    std::vector<std::string> terms(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size())
            terms.back() += pattern[++i];
        else if (pattern[i] == '|')
            terms.emplace_back();
        else
            terms.back() += pattern[i];
    }
    std::string suggestion;
    if (std::none_of(terms.begin(), terms.end(), [](const std::string& t) { return t.empty(); })) {
        std::vector<std::string> left;
        for (std::string t : terms) {
            if (!t.empty() && t.front() == '^')
                t.erase(0, 1);
            if (!t.empty() && t.back() == '$')
                t.pop_back();
            if (!t.empty())
                left.push_back(std::move(t));
        }
        if (left.size() >= 2 && left.size() <= 8) {
            suggestion = " Search the terms separately: '" + left[0] + "'";
            for (size_t i = 1; i < left.size(); ++i)
                suggestion += ", '" + left[i] + "'";
            suggestion += ".";
        } else if (left.size() == 1 && left[0] != pattern) {
            suggestion = " Literal form: '" + left[0] + "'.";
        }
    }
    return "[grep matches literal text only; regex syntax is not interpreted, so '|' is not alternation and an "
           "escape like '\\(' searches for a backslash. This \"(no matches)\" applies only to that exact text." +
           suggestion + "]\n";
}

GrepResult BuildGrepReport(const SearchState& s, const std::string& target, GrepTarget kind, int32_t context_tokens,
                           double elapsed_seconds)
{
    GrepResult r;
    r.elapsed_seconds = elapsed_seconds;
    r.cancelled = s.cancelled;
    r.timed_out = s.timed_out;
    const std::string elapsed = FormatElapsed(elapsed_seconds);
    const std::string name = vt_path::FileName(target);
    if (!s.target_store_reason.empty()) {
        r.error = "Nothing was searched: searching " + name + " " + s.target_store_reason +
                  ", and Vantorell never lets tools read stored credentials, tokens or passwords.";
        r.chips = {"failed", elapsed};
        return r;
    }
    if (s.target_not_regular) {
        r.error = "Nothing was searched: " + name +
                  " is not a regular file (pipe, socket or device), so it was never read.";
        r.chips = {"failed", elapsed};
        return r;
    }
    const uint64_t budget = ContextByteBudget(context_tokens, kGrepBudgetCap);
    const uint64_t skipped = s.skipped_binary + s.skipped_oversize + s.skipped_unreadable;
    const bool interrupted = s.cancelled || s.timed_out;

    if (skipped > 0 && s.files_searched == 0 && s.matches.empty() && !interrupted) {
        std::vector<std::string> parts;
        if (s.skipped_binary > 0)
            parts.push_back(std::to_string(s.skipped_binary) + " binary");
        if (s.skipped_oversize > 0)
            parts.push_back(std::to_string(s.skipped_oversize) + " over the 10 MiB per-file limit");
        if (s.skipped_unreadable > 0)
            parts.push_back(std::to_string(s.skipped_unreadable) + " unreadable");
        std::string summary;
        for (const std::string& p : parts)
            summary += (summary.empty() ? "" : ", ") + p;
        if (kind == GrepTarget::kFile) {
            r.error = "Nothing was searched: " + name;
            if (s.skipped_binary > 0)
                r.error += " looks like a binary file (a NUL byte within the first 4 KiB), and grep only scans text. "
                           "This is NOT a \"no matches\" result -- the file was never read. To read strings embedded "
                           "in a binary, run it with a version or help flag through the shell tool (or strings), or "
                           "extract them with py.";
            else if (s.skipped_oversize > 0)
                r.error += " is larger than grep's 10 MiB per-file limit, so it was never read. Narrow the target or "
                           "slice it with read_range.";
            else
                r.error += " could not be opened (permissions or transient IO), so it was never read.";
        } else {
            r.error = "Nothing was searched under " + target + ": every candidate file was skipped (" + summary +
                      "). This is NOT a \"no matches\" result -- no file was read.";
            if (s.pruned_dirs > 0)
                r.error += " " + Plural(s.pruned_dirs, " directory was", " directories were") +
                           " also pruned (dot-directories and build/cache names such as node_modules, bin, obj, "
                           "Debug, Release).";
        }
        r.chips = {"failed", std::to_string(skipped) + " skipped", elapsed};
        return r;
    }

    std::string& body = r.body;
    size_t shown = 0;
    bool byte_cap = false;
    if (s.context_lines == 0) {
        for (const SearchState::Match& m : s.matches) {
            std::string line = m.display_path + ":" + std::to_string(m.line_number) + ": " + m.text + "\n";
            if (body.size() + line.size() > budget) {
                byte_cap = true;
                break;
            }
            body += line;
            ++shown;
        }
    } else {
        bool any_group = false;
        size_t i = 0;
        const auto& out = s.context_output;
        while (i < out.size()) {
            std::string group;
            size_t group_matches = 0;
            size_t j = i;
            do {
                const auto& l = out[j];
                const char* sep = l.is_match ? ":" : "-";
                group += l.display_path + sep + std::to_string(l.line_number) + sep + " " + l.text + "\n";
                group_matches += l.is_match ? 1 : 0;
                ++j;
            } while (j < out.size() && !out[j].starts_group);
            if (body.size() + (any_group ? 3 : 0) + group.size() > budget) {
                byte_cap = true;
                break;
            }
            if (any_group)
                body += "--\n";
            body += group;
            any_group = true;
            shown += group_matches;
            i = j;
        }
    }
    const bool truncated = s.match_cap_hit || s.file_cap_hit || byte_cap;
    if (truncated) {
        body += "\n[... truncated: showing " + std::to_string(shown) + " of " + std::to_string(s.matches.size()) +
                " collected matches";
        if (s.file_cap_hit)
            body += " (file-scan cap " + std::to_string(kGrepFileScanCap) + " hit \xe2\x80\x94 some subtrees skipped)";
        else if (s.match_cap_hit)
            body += " (match cap " + std::to_string(kGrepMatchCap) + " hit)";
        if (byte_cap)
            body += " (ctx byte cap hit \xe2\x80\x94 ctx=" + std::to_string(context_tokens) + " tokens)";
        body += " ...]\n";
    }
    std::string summary;
    if (s.skipped_binary > 0)
        summary += std::to_string(s.skipped_binary) + " binary";
    if (s.skipped_oversize > 0)
        summary += (summary.empty() ? "" : ", ") + std::to_string(s.skipped_oversize) + " over the 10 MiB per-file limit";
    if (s.skipped_unreadable > 0)
        summary += (summary.empty() ? "" : ", ") + std::to_string(s.skipped_unreadable) + " unreadable";
    if (s.matches.empty() && !interrupted)
        body += "(no matches)\n" + LiteralTextHint(s.pattern);
    if (skipped > 0)
        body += "\n[" + Plural(skipped, " file was", " files were") + " skipped and NOT searched: " + summary +
                ". A match count says nothing about skipped content.]\n";
    if (s.pruned_dirs > 0) {
        std::string names;
        for (const std::string& path : s.pruned_paths)
            names += (names.empty() ? "" : ", ") + path;
        if (s.pruned_dirs > s.pruned_paths.size())
            names += " and " + std::to_string(s.pruned_dirs - s.pruned_paths.size()) + " more";
        body += "\n[" + Plural(s.pruned_dirs, " directory was", " directories were") +
                " pruned from the walk and NOT searched: " + names +
                " (dot-directories and build/cache names such as node_modules, bin, obj, Debug, Release). Point "
                "grep at one directly if the target lives there.]\n";
    }

    r.chips.push_back(Plural(s.matches.size(), " match", " matches"));
    if (s.context_lines > 0)
        r.chips.push_back(VtCount(s.context_lines, "context line", "context lines"));
    if (kind == GrepTarget::kFolder)
        r.chips.push_back(Plural(s.files_searched, " file searched", " files searched"));
    if (skipped > 0)
        r.chips.push_back(std::to_string(skipped) + " skipped");
    if (truncated)
        r.chips.push_back("truncated");
    if (s.cancelled)
        r.chips.push_back("cancelled");
    if (s.timed_out)
        r.chips.push_back("timed out");
    r.chips.push_back(elapsed);
    return r;
}

GrepResult RunGrepSearch(const std::string& pattern, const std::string& target, const std::string& echo,
                         const ToolContext& context, int context_lines, std::shared_ptr<std::atomic<bool>> cancel)
{
    SearchState s;
    s.start = Clock::now();
    s.pattern = pattern;
    s.cancel = std::move(cancel);
    s.timeout_ms = context.timeout_ms;
    s.context_lines = context_lines;
    GrepTarget kind = GrepTarget::kNothing;
    struct stat st;
    // One table of the stores for the target and the whole walk.
    s.stores = SecretStorePaths::Current();
    s.names = OtherNames(ToolReachedFolders(context));
    if (root_reach::RunningAsRoot()) {
        s.ordinary_outside.emplace();
        std::vector<std::string> folders = ToolReachedFolders(context);
        folders.push_back(VtHomeDir());  // the account's own files
        for (const std::string& folder : folders)
            if (char real[PATH_MAX]; ::realpath(folder.c_str(), real))
                s.ordinary_outside->push_back(real);
    }
    s.target_store_reason = s.stores->Reason(target);
    if (!s.target_store_reason.empty()) {
        kind = IsDirectory(target) ? GrepTarget::kFolder : GrepTarget::kFile;
    } else if (IsFile(target)) {
        kind = GrepTarget::kFile;
        if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            s.target_not_regular = true;
        else
            SearchFile(target, vt_path::FileName(target), s);
    } else if (IsDirectory(target)) {
        kind = GrepTarget::kFolder;
        WalkAndSearch(target, "", s);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - s.start).count();
    GrepResult r = BuildGrepReport(s, target, kind, context.context_tokens, elapsed);
    r.command_echo = echo;
    return r;
}
