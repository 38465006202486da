// Starting children: program search, environment, the common spawn set-up, long-running
// children (Spawn, SpawnPiped) and their handle. Run lives in vt_process_run.cpp.
#include "app/base/vt_process.h"

#include <csignal>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "app/base/vt_process_internal.h"

extern char** environ;

namespace vt_process {
namespace detail {

std::vector<std::string> BuildEnv(const std::vector<std::string>& add, const std::vector<std::string>& unset)
{
    auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = nameOf(entry);
        bool drop = false;
        for (const auto& u : unset)
            drop = drop || name == u;
        for (const auto& a : add)
            drop = drop || name == nameOf(a);
        if (!drop)
            out.emplace_back(entry);
    }
    out.insert(out.end(), add.begin(), add.end());
    return out;
}

int ResolveProgram(const std::vector<std::string>& argv, const std::string& cwd, std::string& program)
{
    if (argv.empty())
        return EINVAL;
    // A relative path names a program in the folder the child runs in, not in ours.
    const std::string& name = argv[0];
    const bool relativePath = !name.empty() && name[0] != '/' && name.find('/') != std::string::npos;
    program = FindExecutable(relativePath && !cwd.empty() ? cwd + "/" + name : name);
    return program.empty() ? ENOENT : 0;
}

bool SetCloexecNonblock(int fd, bool nonBlocking)
{
    const int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags < 0 || fcntl(fd, F_SETFD, fdFlags | FD_CLOEXEC) < 0)
        return false;
    if (!nonBlocking)
        return true;
    const int flFlags = fcntl(fd, F_GETFL);
    return flFlags >= 0 && fcntl(fd, F_SETFL, flFlags | O_NONBLOCK) >= 0;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        Reset();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::Reset()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

int MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return errno;
    readEnd = UniqueFd(fds[0]);
    writeEnd = UniqueFd(fds[1]);
    return 0;
}

SpawnSetup::SpawnSetup()
{
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The child starts with a clean slate whatever this process has blocked or ignored
    // (SIGPIPE in particular), and in a group of its own: pgid = its pid.
    int rc = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&attr_, 0);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr_, &all);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr_, &none);
    setupError_ = rc;
}

SpawnSetup::~SpawnSetup()
{
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
}

void SpawnSetup::NewSession()
{
    if (setupError_ == 0)
        setupError_ = posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
}

void SpawnSetup::Dup(int fd, int target)
{
    if (setupError_ == 0)
        setupError_ = posix_spawn_file_actions_adddup2(&actions_, fd, target);
}

void SpawnSetup::PassAsFd3(int fd)
{
    // dup2 onto itself clears close-on-exec in the child too.
    Dup(fd, 3);
    firstClosed_ = 4;
}

void SpawnSetup::Open(int target, const std::string& path, int flags, mode_t mode)
{
    if (setupError_ == 0)
        setupError_ = posix_spawn_file_actions_addopen(&actions_, target, path.c_str(), flags, mode);
}

int SpawnSetup::Spawn(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>* env, pid_t& pid)
{
    pid = -1;
    // Nothing but 0-2 (and a passed descriptor 3) reaches the child, whatever other threads
    // opened without O_CLOEXEC.
    if (setupError_ == 0)
        setupError_ = posix_spawn_file_actions_addclosefrom_np(&actions_, firstClosed_);
    if (setupError_ == 0 && !cwd.empty())
        setupError_ = posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str());
    if (setupError_ != 0)
        return setupError_;

    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    if (env) {
        for (const auto& e : *env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }
    return posix_spawn(&pid, program.c_str(), &actions_, &attr_, args.data(), env ? envp.data() : environ);
}

namespace {

// The state letter of `pid` from /proc/<pid>/stat; 0 when it cannot be read (gone).
char ProcessState(const char* pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    // "pid (comm) state ..."; comm may itself hold ')' so the last one counts.
    const char* commEnd = strrchr(buf, ')');
    char state = 0;
    if (!commEnd || sscanf(commEnd + 1, " %c", &state) != 1)
        return 0;
    return state;
}

}  // namespace

bool GroupHasLiveMembers(pid_t pgid)
{
    DIR* proc = opendir("/proc");
    if (!proc)
        return kill(-pgid, 0) == 0;
    // The group of each process is one cheap call; only members of this group have their
    // state read, since a zombie (the unreaped leader among them) no longer runs anything.
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(proc);
        if (!entry)
            break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;
        const auto pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
        if (getpgid(pid) != pgid)
            continue;
        const char state = ProcessState(entry->d_name);
        found = state != 0 && state != 'Z' && state != 'X';
    }
    closedir(proc);
    return found;
}

bool HasEnded(pid_t pid, bool& gone)
{
    gone = false;
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;
        if (errno == EINTR)
            continue;
        // ECHILD: collected elsewhere (or SIGCHLD ignored); nothing left to wait for.
        gone = errno == ECHILD;
        return gone;
    }
}

int Reap(pid_t pid)
{
    int status = 0;
    pid_t rc;
    do {
        rc = waitpid(pid, &status, 0);
    } while (rc < 0 && errno == EINTR);
    if (rc != pid)
        return -1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return -1;
}

}  // namespace detail

using namespace detail;

void IgnoreSigpipeProcessWide()
{
    std::signal(SIGPIPE, SIG_IGN);
}

std::string FindExecutable(const std::string& name)
{
    if (name.empty())
        return {};
    if (name.find('/') != std::string::npos)
        return access(name.c_str(), X_OK) == 0 ? name : std::string();

    const char* envPath = std::getenv("PATH");
    std::string search = envPath && *envPath ? envPath : "/usr/bin:/bin:/usr/sbin:/sbin";
    return FindInFolders(name, search + ":/usr/local/bin:/usr/bin");
}

std::string FindInFolders(const std::string& name, const std::string& search)
{
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    size_t start = 0;
    while (start <= search.size()) {
        size_t end = search.find(':', start);
        if (end == std::string::npos)
            end = search.size();
        if (end > start) {
            const std::string candidate = search.substr(start, end - start) + "/" + name;
            struct stat st;
            if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

std::shared_ptr<Child> Spawn(const SpawnOptions& options, int& error)
{
    std::string program;
    if ((error = ResolveProgram(options.argv, options.cwd, program)) != 0)
        return nullptr;
    pid_t pid = -1;
    if (options.endWithParent) {
        error = SpawnTiedToParent(program, options.argv, options.cwd, options.logFile, pid);
        return error == 0 ? std::make_shared<Child>(pid) : nullptr;
    }
    SpawnSetup setup;
    if (options.newSession)
        setup.NewSession();
    setup.Open(0, "/dev/null", O_RDONLY, 0);
    if (options.logFile.empty())
        setup.Open(1, "/dev/null", O_WRONLY, 0);
    else
        setup.Open(1, options.logFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    setup.Dup(1, 2);
    error = setup.Spawn(program, options.argv, options.cwd, nullptr, pid);
    if (error != 0)
        return nullptr;
    return std::make_shared<Child>(pid);
}

std::shared_ptr<Child> SpawnPiped(const SpawnOptions& options, PipeEnds& pipes, int& error)
{
    pipes = PipeEnds{};
    std::string program;
    if ((error = ResolveProgram(options.argv, options.cwd, program)) != 0)
        return nullptr;
    // Writes to a child that closed its input fail with EPIPE: SIGPIPE is ignored process-wide
    // at start-up (Linux has no per-descriptor switch for it).
    UniqueFd inRead, inWrite, outRead, outWrite, errRead, errWrite;
    if ((error = MakePipe(inRead, inWrite)) != 0 || (error = MakePipe(outRead, outWrite)) != 0
        || (error = MakePipe(errRead, errWrite)) != 0)
        return nullptr;

    SpawnSetup setup;
    setup.Dup(inRead.Get(), 0);
    setup.Dup(outWrite.Get(), 1);
    setup.Dup(errWrite.Get(), 2);
    const std::vector<std::string> env = BuildEnv(options.env, options.unsetEnv);
    pid_t pid = -1;
    error = setup.Spawn(program, options.argv, options.cwd, &env, pid);
    if (error != 0)
        return nullptr;
    pipes.stdinWrite = inWrite.Release();
    pipes.stdoutRead = outRead.Release();
    pipes.stderrRead = errRead.Release();
    return std::make_shared<Child>(pid);
}

// The group id is our child's pid; it cannot be reused while the child is alive or a zombie.
// So signals go out only while `exited_` is clear (not yet reaped), and the leftovers of the
// group are killed before the zombie is collected.
bool Child::CheckLocked(bool killGroupOnExit)
{
    if (exited_ || pid_ <= 0)
        return exited_;
    bool gone = false;
    if (!HasEnded(pid_, gone))
        return false;
    if (!gone) {
        if (killGroupOnExit)
            kill(-pid_, SIGKILL);
        exitCode_ = Reap(pid_);
    }
    exited_ = true;
    return true;
}

void Child::SignalGroupLocked(int sig)
{
    if (!exited_ && pid_ > 0)
        kill(-pid_, sig);
}

bool Child::Exited(int* exitCode)
{
    std::lock_guard lock(mutex_);
    CheckLocked(false);
    if (exitCode)
        *exitCode = exitCode_;
    return exited_;
}

bool Child::ExitedKillingGroup(int* exitCode)
{
    std::lock_guard lock(mutex_);
    CheckLocked(true);
    if (exitCode)
        *exitCode = exitCode_;
    return exited_;
}

int Child::Wait()
{
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    int exitCode = -1;
    Exited(&exitCode);
    return exitCode;
}

void ReapInBackground(std::shared_ptr<Child> child)
{
    if (!child)
        return;
    // Not background work exit waits for (background_work.h): the child may outlive this process.
    try {
        std::thread([child = std::move(child)] { child->Wait(); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child stays a zombie until this process ends.
    }
}

void Child::KillGroup()
{
    std::lock_guard lock(mutex_);
    SignalGroupLocked(SIGKILL);
}

bool Child::Terminate(int graceMs)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kStep = std::chrono::milliseconds(50);
    auto checkKilling = [this] {
        std::lock_guard lock(mutex_);
        return CheckLocked(true);
    };
    {
        std::lock_guard lock(mutex_);
        if (CheckLocked(false))
            return true;
        SignalGroupLocked(SIGTERM);
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMs);
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        if (checkKilling())
            return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(kStep, deadline - now));
    }
    {
        std::lock_guard lock(mutex_);
        if (CheckLocked(true))
            return true;
        SignalGroupLocked(SIGKILL);
    }
    for (int i = 0; i < 40; ++i) {
        if (checkKilling())
            return true;
        std::this_thread::sleep_for(kStep);
    }
    return checkKilling();
}

}  // namespace vt_process
