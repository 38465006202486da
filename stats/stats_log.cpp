#include "stats/stats_log.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"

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
    static constexpr std::string_view kMarker = "\ntime\t";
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
        const std::string next_overlap = chunk.substr(0, kMarker.size());
        chunk += overlap;
        overlap = next_overlap;
        size_t line_start = std::string::npos;
        const size_t at = chunk.rfind(kMarker);
        if (at != std::string::npos)
            line_start = at + 1;
        else if (pos == 0 && chunk.compare(0, 5, "time\t") == 0)
            line_start = 0;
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

}  // namespace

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
