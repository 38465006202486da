#include "stats/stats_log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "stats/tsv_table.h"

namespace vt_stats {
namespace {

constexpr size_t kChunk = 64 * 1024;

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

// Whether the last line of the file that starts with "time" and a tab equals `header`; reads
// the file backwards from its end and stops at that line. False with `failed` on a read error.
bool LastHeaderMatches(int fd, off_t size, const std::string& header, bool& failed)
{
    static constexpr std::string_view kMarker = "\ntime\t";  // its tail is the overlap
    off_t pos = size;
    std::string chunk;
    std::string overlap;  // the first bytes of the later chunk, for a marker across the boundary
    while (pos > 0) {
        const size_t length = static_cast<size_t>(std::min<off_t>(pos, kChunk));
        pos -= static_cast<off_t>(length);
        if (!ReadAt(fd, pos, length, chunk)) {
            failed = true;
            return false;
        }
        const std::string next_overlap = chunk.substr(0, kMarker.size() - 1);
        chunk += overlap;
        overlap = next_overlap;
        // A line that starts this chunk is only known to start a line at the file's start; one
        // that begins in an earlier chunk is found there through the overlap.
        size_t line_start = vt_tsv::LastHeaderLineBefore(chunk, chunk.size(), 0);
        if (line_start == 0 && pos != 0)
            line_start = std::string::npos;
        if (line_start == std::string::npos)
            continue;
        // Compare the whole header line (one trailing CR allowed).
        std::string line;
        const off_t start = pos + static_cast<off_t>(line_start);
        const size_t want = static_cast<size_t>(std::min<off_t>(size - start, static_cast<off_t>(header.size() + 2)));
        if (!ReadAt(fd, start, want, line)) {
            failed = true;
            return false;
        }
        const size_t lf = line.find('\n');
        if (lf != std::string::npos)
            line.resize(lf);
        else if (line.size() > header.size() + 1)
            return false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return line == header;
    }
    return false;
}

// Start offset of the last header line that begins before `before`; -1 when there is none.
// Reads backwards in chunks.
off_t LastHeaderOffsetBefore(int fd, off_t before, bool& failed)
{
    off_t pos = before;
    std::string chunk;
    std::string overlap;
    while (pos > 0) {
        const size_t length = static_cast<size_t>(std::min<off_t>(pos, kChunk));
        pos -= static_cast<off_t>(length);
        if (!ReadAt(fd, pos, length, chunk)) {
            failed = true;
            return -1;
        }
        const std::string next_overlap = chunk.substr(0, 5);
        chunk += overlap;
        overlap = next_overlap;
        const size_t line_start = vt_tsv::LastHeaderLineBefore(chunk, chunk.size(), 0);
        if (line_start == std::string::npos || (line_start == 0 && pos != 0))
            continue;
        return pos + static_cast<off_t>(line_start);
    }
    return -1;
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

}  // namespace

bool ReadLogTail(const std::string& path, size_t tail_bytes, std::string& text, bool& whole)
{
    text.clear();
    whole = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    const off_t size = st.st_size;
    if (ok && static_cast<uint64_t>(size) <= tail_bytes * 2) {
        ok = ReadAt(fd, 0, static_cast<size_t>(size), text);
        whole = ok;
    } else if (ok) {
        // The tail from the first line start after the cut.
        off_t cut = size - static_cast<off_t>(tail_bytes);
        std::string tail;
        ok = ReadAt(fd, cut, static_cast<size_t>(size - cut), tail);
        const size_t lf = ok ? tail.find('\n') : std::string::npos;
        std::string first;
        std::string in_effect;
        bool failed = false;
        if (ok && lf != std::string::npos) {
            cut += static_cast<off_t>(lf + 1);
            tail.erase(0, lf + 1);
            ok = ReadLine(fd, 0, size, first);
            const off_t header = ok ? LastHeaderOffsetBefore(fd, cut, failed) : -1;
            ok = ok && !failed;
            if (ok && header > 0)
                ok = ReadLine(fd, header, size, in_effect);
        }
        if (ok && lf != std::string::npos) {
            text = first + "\n";
            if (!in_effect.empty())
                text += in_effect + "\n";
            text += tail;
        } else if (ok) {
            ok = ReadAt(fd, 0, static_cast<size_t>(size), text);
            whole = ok;
        }
    }
    ::close(fd);
    return ok;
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
        bool failed = false;
        write_header = !header_confirmed && !LastHeaderMatches(fd, st.st_size, header, failed);
        if (failed) {
            ::close(fd);
            return false;
        }
    }
    if (write_header) {
        payload += header;
        payload += '\n';
    }
    payload += row;
    payload += '\n';
    const int error = vt::WriteAll(fd, payload);
    ::close(fd);
    return error == 0;
}

std::string LocalTimeText(std::time_t when)
{
    std::tm local {};
    ::localtime_r(&when, &local);
    char buffer[32];
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(buffer, n);
}

}  // namespace vt_stats
