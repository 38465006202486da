#include "stats/stats_log.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "conversation/records/tsv_table.h"
#include "app/base/local_time.h"

namespace vt_stats {
namespace {

constexpr size_t kChunk = 256 * 1024;
// How far back an append looks for the header in effect when this process has not read the file
// before: beyond it the header is written again, which every reader takes as the same columns,
// so an append never reads a long log back to its start.
constexpr off_t kAppendWindow = 64 * 1024;

bool ReadAt(int fd, off_t offset, size_t length, std::string& out)
{
    out.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, out.data() + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Start offset of the last header line that begins before `before` and at or after `floor`; -1
// when there is none. Reads backwards in chunks.
off_t ScanLastHeaderBefore(int fd, off_t before, off_t floor, bool& failed)
{
    off_t pos = before;
    std::string chunk;
    std::string overlap;
    while (pos > floor) {
        const size_t length = static_cast<size_t>(std::min<off_t>(pos - floor, kChunk));
        pos -= static_cast<off_t>(length);
        if (!ReadAt(fd, pos, length, chunk)) {
            failed = true;
            return -1;
        }
        const std::string next_overlap = chunk.substr(0, 5);
        chunk += overlap;
        overlap = next_overlap;
        // A line that starts this chunk is only known to start a line at the file's start; one
        // that begins in an earlier chunk is found there through the overlap.
        const size_t line_start = vt_tsv::LastHeaderLineBefore(chunk, chunk.size(), 0);
        if (line_start == std::string::npos || (line_start == 0 && pos != 0))
            continue;
        return pos + static_cast<off_t>(line_start);
    }
    return -1;
}

// The logs only grow, so where the last header of a file's first bytes begins stays true while
// the same file grows: remembered per path, a later look only reads what was added since.
struct KnownPrefix {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;     // bytes looked at
    off_t header = -1;  // the last header line starting before `size`
    std::string edge;   // the bytes just before `size`: a file rewritten in place differs there
};

constexpr off_t kEdgeBytes = 64;

std::mutex& KnownMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, KnownPrefix>& KnownPrefixes()
{
    static std::unordered_map<std::string, KnownPrefix> known;
    return known;
}

void Remember(const std::string& path, const struct stat& st, off_t size, off_t header, std::string edge)
{
    std::lock_guard<std::mutex> lock(KnownMutex());
    KnownPrefixes()[path] = {st.st_dev, st.st_ino, size, header, std::move(edge)};
}

// Start offset of the last header line of `path` (open as `fd`) that begins before `before`;
// -1 when there is none. With a `window`, a file this process has not read before is searched no
// further back than that many bytes: `unknown` tells that no header starts within them.
off_t LastHeaderOffsetBefore(const std::string& path, int fd, const struct stat& st, off_t before, bool& failed,
                             off_t window = 0, bool* unknown = nullptr)
{
    KnownPrefix known;
    {
        std::lock_guard<std::mutex> lock(KnownMutex());
        const auto it = KnownPrefixes().find(path);
        if (it != KnownPrefixes().end())
            known = it->second;
    }
    off_t found = -1;
    bool scanned = false;
    if (known.size > 0 && known.device == st.st_dev && known.inode == st.st_ino && known.size <= before) {
        // Only the bytes added since, after the remembered edge (the line feed before them is
        // its last byte).
        const off_t from = known.size - static_cast<off_t>(known.edge.size());
        std::string added;
        if (!ReadAt(fd, from, static_cast<size_t>(before - from), added)) {
            failed = true;
            return -1;
        }
        if (added.compare(0, known.edge.size(), known.edge) == 0) {
            const size_t at = vt_tsv::LastHeaderLineBefore(added, added.size(), known.edge.size());
            found = at != std::string::npos ? from + static_cast<off_t>(at) : known.header;
            scanned = true;
        }
    }
    if (!scanned) {
        const off_t floor = window > 0 ? std::max<off_t>(0, before - window) : 0;
        found = ScanLastHeaderBefore(fd, before, floor, failed);
        if (failed)
            return -1;
        // Nothing is learnt of the bytes before the window.
        if (found < 0 && floor > 0) {
            if (unknown)
                *unknown = true;
            return -1;
        }
    }
    const off_t edge_start = std::max<off_t>(0, before - kEdgeBytes);
    std::string edge;
    if (!ReadAt(fd, edge_start, static_cast<size_t>(before - edge_start), edge))
        return found;
    Remember(path, st, before, found, std::move(edge));
    return found;
}

bool ReadLine(int fd, off_t start, off_t size, std::string& line)
{
    line.clear();
    std::string chunk;
    while (start < size) {
        const size_t length = static_cast<size_t>(std::min<off_t>(size - start, 4096));
        if (!ReadAt(fd, start, length, chunk))
            return false;
        const size_t lf = chunk.find('\n');
        line.append(chunk, 0, lf);
        if (lf != std::string::npos)
            break;
        start += static_cast<off_t>(length);
    }
    return true;
}

// After a failed append (a full disk takes the first bytes of a row and refuses the rest): cuts
// the file back to `size` when what follows there is the start of `payload`, so that no partial
// row stays to be read as a row with other values. Bytes anyone else appended are left alone.
void CutPartialAppend(int fd, off_t size, std::string_view payload)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_size <= size || now.st_size - size > static_cast<off_t>(payload.size()))
        return;
    std::string written;
    if (ReadAt(fd, size, static_cast<size_t>(now.st_size - size), written) && payload.starts_with(written))
        static_cast<void>(::ftruncate(fd, size));
}

}  // namespace

bool ReadLogTail(const std::string& path, size_t tail_bytes, std::string& text, bool& whole)
{
    text.clear();
    whole = false;
    const int fd = vt::OpenRegularFile(path);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const off_t size = st.st_size;
    if (ok && static_cast<uint64_t>(size) <= tail_bytes * 2) {
        ok = ReadAt(fd, 0, static_cast<size_t>(size), text);
        whole = ok;
        // The whole file at hand tells where its last header is, for the appends that follow.
        if (ok && size > 0) {
            const size_t header = vt_tsv::LastHeaderLineBefore(text, text.size(), 0);
            const size_t edge = text.size() - std::min<size_t>(text.size(), kEdgeBytes);
            Remember(path, st, size, header == std::string::npos ? -1 : static_cast<off_t>(header), text.substr(edge));
        }
    } else if (ok) {
        // The tail from the first line start after the cut, read straight into `text`; the
        // lines that go before it replace the cut-off partial line in place.
        off_t cut = size - static_cast<off_t>(tail_bytes);
        text.reserve(tail_bytes + 4096);
        ok = ReadAt(fd, cut, static_cast<size_t>(size - cut), text);
        const size_t lf = ok ? text.find('\n') : std::string::npos;
        std::string prefix;
        bool failed = false;
        if (ok && lf != std::string::npos) {
            cut += static_cast<off_t>(lf + 1);
            ok = ReadLine(fd, 0, size, prefix);
            prefix += '\n';
            const off_t header = ok ? LastHeaderOffsetBefore(path, fd, st, cut, failed) : -1;
            ok = ok && !failed;
            std::string in_effect;
            if (ok && header > 0)
                ok = ReadLine(fd, header, size, in_effect);
            if (!in_effect.empty())
                prefix += in_effect + '\n';
            text.replace(0, lf + 1, prefix);
        } else if (ok) {
            ok = ReadAt(fd, 0, static_cast<size_t>(size), text);
            whole = ok;
        }
    }
    ::close(fd);
    if (!ok)
        text.clear();
    return ok;
}

std::vector<TurnStats> ReadNewestTurnStats(const std::string& path, size_t max_rows, bool& ok)
{
    std::vector<TurnStats> rows;
    std::string text;
    bool whole = false;
    // A row takes a few hundred bytes: start with enough for the usual case and read further
    // back only when the end held fewer rows (long model names, foreign lines).
    for (size_t tail = std::max<size_t>(max_rows * 256, 64 * 1024);; tail *= 2) {
        ok = ReadLogTail(path, tail, text, whole);
        if (!ok)
            return {};
        rows = TurnStats::ParseTsv(text, max_rows);
        if (whole || rows.size() >= max_rows)
            return rows;
    }
}

bool AppendLogRow(const std::string& path, const std::string& header, const std::string& row, bool header_confirmed)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string payload;
    payload.reserve(header.size() + row.size() + 3);
    bool write_header = true;
    if (st.st_size > 0) {
        std::string last;
        if (!ReadAt(fd, st.st_size - 1, 1, last)) {
            ::close(fd);
            return false;
        }
        if (last != "\n")
            payload += '\n';
        if (!header_confirmed) {
            bool failed = false;
            bool unknown = false;
            const off_t at = LastHeaderOffsetBefore(path, fd, st, st.st_size, failed, kAppendWindow, &unknown);
            std::string line;
            if (failed || (at >= 0 && !ReadLine(fd, at, st.st_size, line))) {
                ::close(fd);
                return false;
            }
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            write_header = at < 0 || unknown || line != header;
        } else {
            write_header = false;
        }
    }
    if (write_header) {
        payload += header;
        payload += '\n';
    }
    payload += row;
    payload += '\n';
    const int error = vt::WriteAll(fd, payload);
    if (error != 0)
        CutPartialAppend(fd, st.st_size, payload);
    ::close(fd);
    return error == 0;
}

std::string LocalTimeText(std::time_t when)
{
    return VtLocalTimeText(when, "%Y-%m-%d %H:%M:%S");
}

}  // namespace vt_stats
