// The kernel folder: its private root, new folders, capture-file cap and salvage, removal.
#include "tools/python/py_session.h"
#include "app/base/path_text.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every thread that makes a folder, so two folders made by this process in the same
// millisecond still get different names.
std::atomic<uint64_t> s_dir_counter{0};

// A folder of the effective user, mode 0700, not a link.
bool IsPrivateDir(const std::string& path)
{
    // lstat looks at the name itself, so a link to a good folder is refused. The 07777 mask also
    // takes in the setuid, setgid and sticky bits: 01700 fails just as 0755 does.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 07777) == 0700;
}

// Creates `path` 0700 when missing, then checks it.
bool EnsurePrivateDir(const std::string& path, std::string& error)
{
    // EEXIST is let through because the folder normally remains from an earlier session. What
    // exists may still be a file, a link or another user's folder, so the check below has the
    // final word.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "could not create session temp dir " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!IsPrivateDir(path)) {
        error = "could not create session temp dir " + path + ": it is not a private folder of this user";
        return false;
    }
    return true;
}

}  // namespace

// Returns the folder that holds all session folders, or an empty string with `error` set. The
// runtime folder is taken only if it passes the private check; otherwise the user id goes into the
// name, because /tmp is shared between users. For user 1000 with neither variable set the result
// is /tmp/Vantorell-1000/PySessions.
std::string PySessionsRoot(std::string& error)
{
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && IsPrivateDir(runtime)) {
        base = std::string(runtime) + "/Vantorell";
    } else {
        const char* tmp = std::getenv("TMPDIR");
        std::string root = tmp && *tmp ? tmp : "/tmp";
        // "/var/tmp//" becomes "/var/tmp", while a lone "/" is kept.
        while (root.size() > 1 && root.back() == '/')
            root.pop_back();
        base = root + "/Vantorell-" + std::to_string(::geteuid());
    }
    const std::string sessions = base + "/PySessions";
    // mkdir makes one level at a time, so the parent comes first. If it fails, the second call is
    // skipped and the first error stands.
    if (!EnsurePrivateDir(base, error) || !EnsurePrivateDir(sessions, error))
        return {};
    return sessions;
}

std::string MakeSessionTempDir(std::string& error)
{
    const std::string root = PySessionsRoot(error);
    if (root.empty())
        return {};
    for (;;) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        const std::string dir = root + "/s" + std::to_string(::getpid()) + "_" + std::to_string(s_dir_counter++) +
                                "_" + std::to_string(ms);
        // Only a folder made here is used: whatever already sits at a name is passed over.
        if (::mkdir(dir.c_str(), 0700) == 0)
            return dir;
        // A taken name leads to another round with the next counter value. Any other error would
        // probably repeat, so it ends the loop.
        if (errno != EEXIST) {
            error = "could not create session temp dir " + dir + ": " + std::strerror(errno);
            return {};
        }
    }
}

void CleanupSessionTempDir(const std::string& dir)
{
    if (dir.empty())
        return;
    // Missing files are no problem, as the results are ignored. rmdir removes only an empty
    // folder, so a folder holding anything besides these three names stays.
    for (const char* name : {"vt_kernel.py", "out.log", "err.log"})
        ::unlink(vt_path::Join(dir, name).c_str());
    ::rmdir(dir.c_str());
}

// Cuts the file back to its first kPyCaptureCapBytes bytes; a file of exactly that size is left
// alone. The cheap stat spares the open in the usual case of a small file.
void CapCaptureFile(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || static_cast<uint64_t>(st.st_size) <= kPyCaptureCapBytes)
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // Type and size are checked again on the open descriptor, because the path could name
    // something else since the stat above.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kPyCaptureCapBytes)
        (void)::ftruncate(fd, static_cast<off_t>(kPyCaptureCapBytes));
    ::close(fd);
}

void CapCaptureFiles(const std::string& dir)
{
    CapCaptureFile(dir + "/out.log");
    CapCaptureFile(dir + "/err.log");
}

// Returns at most kPySalvageCapBytes bytes from the start of the file, passed through
// SanitizeUtf8Lossy. A file that cannot be opened gives the same empty text as an empty one, with
// `truncated` false.
std::string ReadFileCapped(const std::string& path, bool& truncated)
{
    truncated = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    std::string bytes;
    char piece[8192];
    while (bytes.size() < kPySalvageCapBytes) {
        const ssize_t n = ::read(fd, piece, std::min(sizeof piece, kPySalvageCapBytes - bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(piece, static_cast<size_t>(n));
    }
    // A full buffer does not show whether the file ended right there, so one more byte is tried:
    // getting it means that something was left out.
    if (bytes.size() == kPySalvageCapBytes) {
        char one;
        ssize_t n;
        do {
            n = ::read(fd, &one, 1);
        } while (n < 0 && errno == EINTR);
        truncated = n == 1;
    }
    ::close(fd);
    return SanitizeUtf8Lossy(bytes);
}

std::string SanitizeUtf8Lossy(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t follow = 0;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0)
            follow = 1;
        else if ((c & 0xF0) == 0xE0)
            follow = 2;
        else if ((c & 0xF8) == 0xF0)
            follow = 3;
        // A sequence cut off by the end of the text is not whole. With the two bytes E2 82,
        // `follow` is 2 and 0 + 2 < 2 fails, so each byte becomes its own '?'.
        bool whole = follow > 0 && i + follow < size;
        for (size_t k = 1; whole && k <= follow; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (whole) {
            out.append(text, i, follow + 1);
            i += follow + 1;
        } else {
            // Only the one bad byte is replaced, so a good character right after it survives: C3
            // 41 gives "?A".
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

// Returns false, leaving `bytes` untouched, when the status file cannot be opened, and also false
// when it has no VmRSS line. A missing VmSwap line counts as zero.
bool ReadProcessFootprint(int pid, uint64_t& bytes)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status)
        return false;
    uint64_t rss = 0, swap = 0;
    bool found = false;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            rss = std::strtoull(line.c_str() + 6, nullptr, 10);
            found = true;
        } else if (line.rfind("VmSwap:", 0) == 0) {
            swap = std::strtoull(line.c_str() + 7, nullptr, 10);
        }
    }
    // The kernel reports these fields in kB: 2048 resident and 1024 swapped give 3145728 bytes.
    bytes = (rss + swap) * 1024;
    return found;
}
