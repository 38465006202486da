// The native file-mutation guard: pinning by descriptor, identity checks and the commit steps.
#include "tools/files/mutation_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/base/path_text.h"

namespace tool_mutation_guard {
namespace {

// Content is compared in pieces of this size through a stack buffer, so a large file is never
// loaded whole.
constexpr size_t kCompareChunk = 65536;

std::mutex& HookMutex()
{
    static std::mutex mutex;
    return mutex;
}

StepHook& Hook()
{
    static StepHook hook;
    return hook;
}

// The hook is copied under the lock and called after it is released, so a hook may install another
// one without deadlocking.
void RunHook(std::string_view step, const std::string& target)
{
    StepHook hook;
    {
        std::lock_guard lock(HookMutex());
        hook = Hook();
    }
    if (hook)
        hook(step, target);
}

// The empty path with AT_EMPTY_PATH asks about the descriptor itself, so the answer describes the
// opened object even if its name now leads elsewhere.
bool ReadIdentity(int fd, Identity& id)
{
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return false;
    id.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.inode = sx.stx_ino;
    id.mode = sx.stx_mode;
    id.size = static_cast<off_t>(sx.stx_size);
    id.mtime_sec = sx.stx_mtime.tv_sec;
    id.mtime_nsec = sx.stx_mtime.tv_nsec;
    // Birth time only where the file system keeps one; ctime would change on every chmod.
    id.has_birth = (sx.stx_mask & STATX_BTIME) != 0;
    // Zeroed when absent, so that the member-by-member comparison of two identities sees equal
    // values.
    id.birth_sec = id.has_birth ? sx.stx_btime.tv_sec : 0;
    id.birth_nsec = id.has_birth ? sx.stx_btime.tv_nsec : 0;
    return true;
}

}  // namespace

std::mutex& NativeMutationMutex()
{
    static std::mutex* mutex = new std::mutex;  // lives until process exit, never destroyed early
    return *mutex;
}

void SetStepHookForTesting(StepHook hook)
{
    std::lock_guard lock(HookMutex());
    Hook() = std::move(hook);
}

// A failed try-lock is only remembered here; Begin is what reports it, so its result must be
// checked before anything is changed.
Guard::Guard() : mutex_(NativeMutationMutex()), owns_lock_(mutex_.try_lock()) {}

// Descriptors are closed from the innermost folder outwards, and the lock goes last, so no other
// guard can start while this one still holds pins.
Guard::~Guard()
{
    CloseTarget();
    for (auto it = pinned_.rbegin(); it != pinned_.rend(); ++it)
        ::close(*it);
    if (owns_lock_)
        mutex_.unlock();
}

void Guard::CloseTarget()
{
    if (target_fd_ >= 0)
        ::close(target_fd_);
    target_fd_ = -1;
}

// Always returns false, so a caller can record the error and leave in one statement.
bool Guard::Fail(const std::string& message, int error_number)
{
    last_error_ = error_number;
    error_text_ = message + " (" + std::strerror(error_number) + ").";
    return false;
}

// "/a//b/" gives "a" and "b", since empty pieces are skipped, while "/" leaves no piece and fails.
// After a false return the vector may hold the pieces read so far.
bool Guard::SplitAbsolute(const std::string& path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty() || path[0] != '/')
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string piece = path.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty())
            continue;
        if (piece == "." || piece == "..")
            return false;
        // Read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative and get refused as
        // control characters.
        for (unsigned char c : piece) {
            if (c < 0x20)
                return false;
        }
        components.push_back(std::move(piece));
    }
    return !components.empty();
}

// Pins are added and never cleared, so one guard serves one path.
bool Guard::Begin(const std::string& path, bool allow_missing_folders)
{
    if (!owns_lock_) {
        error_text_ = kBusyText;
        return false;
    }
    std::vector<std::string> components;
    if (!SplitAbsolute(path, components)) {
        error_text_ = kUnsafePathText;
        return false;
    }
    target_path_ = path;
    leaf_ = components.back();
    const int root = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return Fail("Cannot safely lock a parent directory", errno);
    pinned_.push_back(root);
    pinned_path_ = "/";
    parent_pinned_ = true;
    std::string display;
    // The last component is the target and is not pinned: for /w/a/f the pins are "/", "/w" and
    // "/w/a", and f is only inspected.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        display += "/" + components[i];
        if (!PinChild(components[i], display, pinned_.size() == 1)) {
            // The pins made so far stay, so MakeAndPinChildDirectory can go on from the deepest
            // existing folder. Clearing parent_pinned_ makes ParentFd() return -1, because that
            // folder is not the target's parent.
            if (allow_missing_folders && last_error_ == ENOENT) {
                error_text_.clear();
                parent_missing_ = false;
                parent_pinned_ = false;
                break;
            }
            return false;
        }
    }
    // Records the baseline that VerifyIdentity later compares against; a target that doesn't exist
    // is a valid baseline too.
    return Inspect(target_existed_, initial_, nullptr);
}

bool Guard::PinChild(const std::string& name, const std::string& display, bool under_root)
{
    const int parent = pinned_.back();
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Opening a link with both O_DIRECTORY and O_NOFOLLOW can fail with either error, and a plain
    // file also gives ENOTDIR, so fstatat has to tell the two apart.
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
            return Fail("A parent path is not a directory", ENOTDIR);
        // A link is followed only when it stands directly under "/" and belongs to root; anywhere
        // else it ends the pinning.
        if (!under_root || st.st_uid != 0) {
            last_error_ = EACCES;
            error_text_ = kSymlinkText;
            return false;
        }
        // The system's own links at the top level (/tmp on some systems, /bin -> usr/bin).
        fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            last_error_ = ENOENT;
            parent_missing_ = true;
            error_text_ = "Folder does not exist: " + display + ".";
            return false;
        }
        return Fail("Cannot safely lock a parent directory", errno);
    }
    pinned_.push_back(fd);
    pinned_path_ = display;
    last_error_ = 0;
    return true;
}

// A missing target is a success with `existed` false, even when content was expected; judging that
// is left to VerifyIdentity. An existing target stays open in target_fd_ until CloseTarget.
bool Guard::Inspect(bool& existed, Identity& identity, const std::string_view* expected)
{
    CloseTarget();
    existed = false;
    // O_NONBLOCK keeps the open from waiting for a writer when the target is a FIFO.
    constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    const int fd = parent_pinned_ ? ::openat(pinned_.back(), leaf_.c_str(), kFlags) : ::open(target_path_.c_str(), kFlags);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        if (errno == ELOOP) {
            last_error_ = EACCES;
            error_text_ = kSymlinkText;
            return false;
        }
        return Fail("Cannot safely inspect target (it may be in use)", errno);
    }
    existed = true;
    target_fd_ = fd;
    if (!ReadIdentity(fd, identity))
        return Fail("Cannot inspect target identity", errno);
    if (expected == nullptr)
        return true;
    const char kConflict[] = "File conflict: original content changed; read again and retry";
    // Comparing sizes first rejects most changed files without reading them, and bounds the loop
    // below.
    if (S_ISDIR(identity.mode) || static_cast<uint64_t>(identity.size) != expected->size())
        return Fail(kConflict, EIO);
    char buffer[kCompareChunk];
    size_t done = 0;
    while (done < expected->size()) {
        const size_t want = std::min(kCompareChunk, expected->size() - done);
        // Short reads are fine, as `done` moves on by what arrived. With full reads, 70000 bytes
        // take two rounds: 65536 and 4464.
        const ssize_t got = ::pread(fd, buffer, want, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return Fail("Cannot verify original file content", errno);
        }
        // Zero bytes before the end means the file shrank after its size was read.
        if (got == 0 || std::memcmp(buffer, expected->data() + done, static_cast<size_t>(got)) != 0)
            return Fail(kConflict, EIO);
        done += static_cast<size_t>(got);
    }
    return true;
}

bool Guard::VerifyUnchanged(const std::string* expected)
{
    // Null asks for the identity check alone; a pointer to an empty string still demands an empty
    // file.
    if (expected == nullptr)
        return VerifyIdentity(nullptr);
    const std::string_view bytes(*expected);
    return VerifyIdentity(&bytes);
}

bool Guard::VerifyUnchanged(std::string_view expected)
{
    return VerifyIdentity(&expected);
}

bool Guard::VerifyIdentity(const std::string_view* expected)
{
    RunHook("verify", target_path_);
    bool existed = false;
    Identity now;
    if (!Inspect(existed, now, expected))
        return false;
    // Missing both times counts as unchanged, with no identity to compare. A file deleted and
    // created again usually differs in inode or birth time even if its bytes are the same.
    if (existed == target_existed_ && (!existed || now == initial_))
        return true;
    CloseTarget();
    error_text_ = kConflictText;
    return false;
}

bool Guard::PinCreatedDirectory(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            last_error_ = EACCES;
            error_text_ = kSymlinkText;
            return false;
        }
        return Fail("Cannot safely lock a parent directory", errno);
    }
    // Descriptor and path advance together, because MakeAndPinChildDirectory creates through the
    // one and builds its paths from the other.
    pinned_.push_back(fd);
    pinned_path_ = path;
    return true;
}

bool Guard::MakeAndPinChildDirectory(const std::string& name, bool& created)
{
    created = false;
    if (pinned_.empty())
        return Fail("Cannot safely lock a parent directory", EBADF);
    const std::string path = vt_path::Join(pinned_path_, name);
    RunHook("mkdir", path);
    const int parent = pinned_.back();
    // The mode is still reduced by the process umask. EEXIST is let through, since the open below
    // finds out whether a folder holds the name.
    if (::mkdirat(parent, name.c_str(), 0755) == 0) {
        created = true;
    } else if (errno != EEXIST) {
        // The empty text tells the caller that this is a plain mkdirat error, to be worded from
        // LastError().
        last_error_ = errno;
        error_text_.clear();
        return false;
    }
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            last_error_ = EACCES;
            error_text_ = kSymlinkText;
            return false;
        }
        // Something other than a folder already had the name, so this becomes EEXIST. If this call
        // did make the folder, ENOTDIR means it was replaced since, which is reported as a failed
        // pin.
        if (!created && errno == ENOTDIR) {
            last_error_ = EEXIST;
            error_text_.clear();
            return false;
        }
        return Fail("Cannot safely lock a parent directory", errno);
    }
    pinned_.push_back(fd);
    pinned_path_ = path;
    return true;
}

// A non-empty pin list is not enough: after Begin stopped at a missing folder, the last pin is
// some ancestor, and committing there would hit the wrong folder.
int Guard::ParentFd() const
{
    return parent_pinned_ && !pinned_.empty() ? pinned_.back() : -1;
}

// Like the other commit steps, this does not check the target itself; the caller runs
// VerifyUnchanged first. Flag 0 removes a file or a link but not a folder.
int Guard::UnlinkTarget()
{
    CloseTarget();
    RunHook("unlink", target_path_);
    if (ParentFd() < 0)
        return ENOENT;
    return ::unlinkat(ParentFd(), leaf_.c_str(), 0) == 0 ? 0 : errno;
}

int Guard::RemoveTargetDirectory()
{
    CloseTarget();
    RunHook("rmdir", target_path_);
    if (ParentFd() < 0)
        return ENOENT;
    // AT_REMOVEDIR removes only an empty folder; one with content stays and the error number is
    // returned.
    return ::unlinkat(ParentFd(), leaf_.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

tool_staged_write::StagedTempFile Guard::CreateStagedSibling()
{
    RunHook("stage", target_path_);
    if (ParentFd() < 0) {
        // Without a pinned parent nothing is created, and the caller learns it from the `error`
        // field.
        tool_staged_write::StagedTempFile staged;
        staged.error = ENOENT;
        return staged;
    }
    return tool_staged_write::CreateStagedTempFileAt(ParentFd(), pinned_path_, leaf_);
}

bool Guard::PromoteStagedSibling(const std::string& staged_path, bool overwrite, int& error)
{
    CloseTarget();
    RunHook("rename", target_path_);
    if (ParentFd() < 0) {
        error = ENOENT;
        return false;
    }
    // Only the file name of staged_path is used, so both ends of the rename stay in the pinned
    // parent whatever the path now leads to.
    return tool_staged_write::PromoteSiblingTempFileAt(ParentFd(), vt_path::FileName(staged_path, vt_path::kNativeSeparator), leaf_, overwrite, error);
}

void Guard::DiscardStagedSibling(tool_staged_write::StagedTempFile& staged)
{
    // Passes the same parent that CreateStagedSibling used, so cleanup is aimed at the folder the
    // file was staged in.
    tool_staged_write::DiscardStagedTempFile(staged, ParentFd());
}

}  // namespace tool_mutation_guard
