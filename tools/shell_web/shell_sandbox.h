// The sandbox that shell commands run without asking go through: bubblewrap with the system
// folders read-only, a private /tmp, its own /dev and /proc, no network, no capabilities, its own
// session, and no way to create a socket. Of the account's files it shows a view: every home,
// /root, /mnt, /media, /run/media, /var/tmp, /srv, /var/www, /var/mail and every folder at the top
// of the file system that is not the system's own (/data, /work) are empty folders except the
// chat's own folders, bound back read-only; inside those, every file the credential guard refuses
// (by its name, by its first bytes, or as a hard link of a store) is hidden under every name it
// has there, and so is every store of the guard's list and the user's runtime folder and sockets
// wherever they lie in view. In the system's folders, every file whose bytes are a secret is hidden
// too, and running as root, what others may not read there.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace shell_sandbox {

struct HiddenPath {
    std::string path;  // resolved
    bool folder = false;
};

// The existing credential stores of this account, the program's own secrets, key store and
// settings among them: the guard's one list, as the guard keeps it.
std::vector<HiddenPath> HiddenPaths();

// The sockets of this account that may lie in view of a sandboxed command: the user's runtime
// folder (/run/user/<uid>, $XDG_RUNTIME_DIR), and the agent and bus sockets the program's
// environment names. Hiding them is the lesser half: the filter below refuses every socket
// whatever its path (and a socket in the chat's folders stays in sight for it alone).
std::vector<HiddenPath> SocketPaths();

// What the sandbox hides in the system's folders it shows as they are (below none of `emptied`):
// every file whose first bytes are a secret (a private key, a password database, a browser's login
// or cookie database, a keytab), whatever its name; and when this program runs as root, what
// others may not read. Found by one walk in the background, kept up to date by a change watch;
// the bytes of a file a package installed and nobody changed since are not read. False when the
// first walk has not ended within a minute (then the command does not run).
bool SystemHiddenPaths(const std::vector<std::string>& emptied, std::vector<HiddenPath>& out);
// How many times this process walked the system's folders whole: once, and again only when the
// change watch could not keep what it found up to date.
size_t SystemWalksSoFar();
// Starts that walk, when it has not started yet and bubblewrap is there, so that it is done before
// the first command.
void StartSystemWalk();
// Waits for that first walk to end, starting it when needed; false when it did not end within the
// minute a command waits for it. True at once without bubblewrap (nothing runs sandboxed then).
bool WaitForSystemWalk();

// One walk of the system's `folder` as the walk above does it, without a watch (for measuring it).
struct SystemWalkCount {
    size_t files = 0;     // files that are not folders
    size_t read = 0;      // of them, those whose bytes were looked at (or found already looked at)
    size_t hidden = 0;    // files and folders hidden
    size_t packaged = 0;  // files the package lists name, when passed over
};
SystemWalkCount WalkSystemFolderOnce(const std::string& folder, bool skip_packaged);

// What a command that waited too long for that walk says instead of running.
inline constexpr std::string_view kSystemWalkNotReady =
    "the sandbox is still looking through the system's folders for keys and password databases to hide from it; "
    "run it again in a moment";

// The descriptor of the child that bubblewrap reads the system-call filter from.
inline constexpr int kFilterFd = 3;

// The filter as classic BPF: creating a socket fails with EACCES (a connected AF_UNIX stream pair
// of socketpair excepted), io_uring is refused, a foreign calling convention ends the process.
// Built once; empty when it cannot be.
const std::string& SocketFilterProgram();

// The filter in an anonymous in-memory file, read from its start; handed to the child as
// descriptor `kFilterFd`. Fd() is -1 when it could not be made (then nothing runs sandboxed).
class SocketFilterFile {
public:
    SocketFilterFile();
    ~SocketFilterFile();
    SocketFilterFile(const SocketFilterFile&) = delete;
    SocketFilterFile& operator=(const SocketFilterFile&) = delete;
    int Fd() const { return fd_; }

private:
    int fd_ = -1;
};

// True when `path` is `folder` or lies below it (both without a trailing "/", or "/").
bool IsAtOrBelow(const std::string& path, const std::string& folder);

// bubblewrap on PATH; empty when there is none.
std::string BwrapPath();

// The folders shown empty (resolved, existing ones only; /tmp is private besides): the user's
// home and every other, /root, /mnt, /media, /run/media, /var/tmp, /srv, /var/www, /var/mail and
// every folder at the top of the file system but the system's (/usr, /etc, /opt, /var and the like).
std::vector<std::string> EmptiedFolders();

// One mount of a mount table: its id (a new mount has a new one) and where it is mounted.
struct Mount {
    int id = 0;
    std::string point;
    bool operator==(const Mount&) const = default;
};
// The mount table of the process `pid` (0: this one's), in its order; empty when it cannot be read.
std::vector<Mount> MountTable(pid_t pid);
// This process's, read again only when it changed since the last call.
std::vector<Mount> MountTableNow();

// A folder that holds a covered name, as it was when a view was built. A cover is mounted on a
// name, not on a file: when the name is removed or renamed, or another file is renamed over it,
// the cover comes off, and the name may lead to a file no cover hides (the very same file, given
// the name back). Each of these changes the folder's change time, which cannot be set back; a file
// written in place keeps its cover, and changes it not. A folder replaced has another identity.
struct FolderStamp {
    std::string folder;
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed{};
    bool operator==(const FolderStamp& other) const;
};
// The folders of `paths` as they are now, each once, in the order of their first path.
std::vector<FolderStamp> StampFolders(const std::vector<std::string>& paths);

// What a sandboxed command sees of the account's files.
struct View {
    std::vector<std::string> emptied;  // EmptiedFolders()
    std::vector<std::string> roots;    // the chat's folders, resolved, bound back read-only
    std::vector<HiddenPath> hidden;    // in view but hidden (stores, sockets, refused files)
    std::vector<Mount> mounts;         // the mounts at or below the roots, shown with them
    std::vector<FolderStamp> covered;  // the folders of the names covered in sight, as they were
};

// The hidden paths of `view` a sandbox covers: in sight, not inside a folder hidden whole, each
// once (those on a file system of the sandbox's own, its /proc and /dev, it cannot cover).
std::vector<const HiddenPath*> CoveredPaths(const View& view);

// The folders at the top of `top` ("/" for the file system's own) that hold the account's or the
// site's files: every folder there but the system's (/usr, /etc, /opt, /var and the like),
// resolved. A link counts by what it leads to below `top`; one that leads nowhere, out of `top`
// or into the system's folders counts for nothing.
std::vector<std::string> SiteFolders(const std::string& top);

// Whether `name` at the top of the file system is one of the system's own folders (usr, etc, var
// and the like): the only folders the sandbox shows there as they are.
bool IsSystemTopFolder(std::string_view name);

// Whether the resolved `path` lies where the sandbox shows nothing but the chat's folders: an
// emptied folder, the private /tmp, or anything at the top of the file system that is not one of
// the system's folders.
bool IsEmptied(const View& view, const std::string& path);
// Whether the resolved `path` is the same file inside the sandbox as outside: not so below /proc
// and /dev (the sandbox has its own) nor on any other process file system.
bool SameInsideSandbox(const std::string& path);
// Whether the resolved `path` is in sight inside the sandbox of `view` (hidden files aside).
bool InView(const View& view, const std::string& path);

// The view for a command whose chat's folders are `roots`: the stores and sockets, and every file
// below the roots that the guard refuses by name (under any of the names it has there), by
// identity (a hard link of a store file) or through a symbolic link to something in view. False with `error` set when a root holds more
// than a check can cover (then the command does not run).
bool BuildView(const std::vector<std::string>& roots, View& view, std::string& error);

// The bubblewrap arguments (program first) that run `command` in `cwd` with `view`. The child
// must hold a SocketFilterFile at descriptor `kFilterFd`.
std::vector<std::string> WrapArgv(const std::string& bwrap, const std::string& cwd, const View& view,
                                  const std::vector<std::string>& command);

// What a command that the sandbox could not be set up for says instead of running.
inline constexpr std::string_view kSetupFailed =
    "the sandbox could not be set up for it (a file in the chat's folders may have changed meanwhile); run it "
    "again";

// Why the output of a command is withheld when `HidesMoreNow`.
inline constexpr std::string_view kChangedWhileRunning =
    "while it ran, a file that Vantorell keeps from the model came into its sight (another program wrote, "
    "renamed, replaced, linked or mounted it in the chat's folders or the system's), and the command may have read "
    "it; run it again, and it will not see that file";

// Whether what `before` (the view the command ran with) kept from the command may have come into
// its sight while it ran: the view for `roots` now hides a file in sight that `before` did not
// (in the chat's folders or the system's), a name `before` covered was removed, renamed or
// replaced (its cover came off with it), or a mount came or went in the chat's folders. True too
// when the view cannot be built now.
bool HidesMoreNow(const std::vector<std::string>& roots, const View& before);

// Whether a sandboxed run ended before its command started: bubblewrap gave up setting the sandbox
// up (its one line of complaint, its exit code 1, nothing on standard output).
bool SetupFailed(int exit_code, std::string_view out, std::string_view err);

// Whether the sandbox runs on this system: tried once per process with a trivial command and
// remembered; a failure is logged once.
bool Available();
// Runs the trial again now, without remembering (for tests and the one remembered answer).
bool ProbeNow();
// Forgets the remembered answer, so the next `Available` tries again.
void ForgetProbeForTesting();

}  // namespace shell_sandbox
