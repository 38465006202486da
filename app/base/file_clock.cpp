/*
 * Tries the caller's folder, then TMPDIR, then /tmp, and takes the time from the first where a
 * nameless file can be made and examined.
 */
#include "app/base/file_clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace vt_file_clock {

namespace {

int64_t Nanos(const struct timespec& ts) { return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec; }

bool StampInFolder(const char* folder, int64_t& ns)
{
    // O_TMPFILE creates no directory entry, so closing the descriptor is the whole cleanup; where
    // it is unsupported, the open fails and the next folder is tried.
    const int fd = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (ok)
        ns = Nanos(st.st_ctim);
    return ok;
}

}  // namespace

int64_t NowNs(const std::string& folder)
{
    int64_t ns = 0;
    if (!folder.empty() && StampInFolder(folder.c_str(), ns))
        return ns;
    const char* tmp = std::getenv("TMPDIR");
    if ((tmp && *tmp && StampInFolder(tmp, ns)) || StampInFolder("/tmp", ns))
        return ns;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return Nanos(now);
}

}  // namespace vt_file_clock
