// Pieces shared by the child-process starters (vt_process.cpp, vt_process_run.cpp); not for
// other callers. Tests use BuildEnv and GroupHasLiveMembers directly.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace vt_process::detail {

// The current environment minus `unset` and minus every name that `add` sets, then `add` in
// its order. Removal applies only to inherited entries.
std::vector<std::string> BuildEnv(const std::vector<std::string>& add, const std::vector<std::string>& unset);

// The program to start for `argv`: 0 with `program` set, EINVAL for an empty list, ENOENT when
// the program cannot be found. A bare name is looked up on PATH; a relative path is taken from
// `cwd` (the child's folder) when one is given.
int ResolveProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string& program);

// Marks `fd` close-on-exec and, when asked, non-blocking. False on failure.
bool SetCloexecNonblock(int fd, bool nonBlocking);

// A started child and the parent ends of its pipes (vt_process_run.cpp).
struct Launched;

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { Reset(); }

    int Get() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    int Release();
    void Reset();

private:
    int fd_ = -1;
};

// A pipe whose two ends are close-on-exec in this process. Returns 0 or errno.
int MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);

// Spawn attributes and file actions shared by every starter: new process group, default
// signal actions, empty signal mask, only descriptors 0-2 inherited.
class SpawnSetup {
public:
    SpawnSetup();
    ~SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // File actions run in the order added; Spawn appends closing every descriptor above 2
    // and the change of folder.
    void Dup(int fd, int target);
    void Open(int target, const std::string& path, int flags, mode_t mode);
    // The child leads a session of its own (and so a group of its own) instead.
    void NewSession();
    // The child gets `fd` as its descriptor 3, kept open across the start.
    void PassAsFd3(int fd);

    // Returns 0 or the spawn's error code.
    int Spawn(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
              const std::vector<std::string>* env, pid_t& pid);

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
    int setupError_ = 0;
    int firstClosed_ = 3;
};

// Starts `program` with the same clean slate as SpawnSetup (own group, default signals, only
// 0-2 inherited, standard input from /dev/null, output and errors to `logFile` or /dev/null) and
// arms SIGKILL for it when this process dies. Returns 0 or errno.
int SpawnTiedToParent(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                      const std::string& logFile, pid_t& pid);

// True when a process other than a zombie is in process group `pgid`. A zombie leader still
// counts as a member for kill(), so membership is read from /proc.
bool GroupHasLiveMembers(pid_t pgid);

// True once `pid` has ended, leaving it a zombie so that its pid (the group id) cannot be
// reused while the group is signalled. Sets `gone` when the pid is not our child any more.
bool HasEnded(pid_t pid, bool& gone);

// Collects an ended child; the exit code (128 + signal for a signal), or -1 when unknown.
int Reap(pid_t pid);

}  // namespace vt_process::detail
