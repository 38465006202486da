// A long-running child that ends with this process: the kernel sends it SIGKILL when the thread
// that started it dies, so even a killed program leaves no server behind. posix_spawn cannot
// arm that signal, so this starter forks and sets the child up by hand, with only
// async-signal-safe calls between fork and exec.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "app/base/vt_process.h"
#include "app/base/vt_process_internal.h"

extern char** environ;

namespace vt_process::detail {

namespace {

// Closes every descriptor from `first` on except `keep`; close_range where the kernel has it.
void CloseFromExcept(int first, int keep)
{
    if (keep > first && ::syscall(SYS_close_range, first, keep - 1, 0) != 0)
        for (int fd = first; fd < keep; ++fd)
            ::close(fd);
    const int from = keep >= first ? keep + 1 : first;
    if (::syscall(SYS_close_range, from, ~0U, 0) != 0) {
        const long most = ::sysconf(_SC_OPEN_MAX);
        for (long fd = from; fd < (most > 0 ? most : 1024); ++fd)
            ::close(static_cast<int>(fd));
    }
}

[[noreturn]] void FailChild(int reportFd, int error)
{
    while (::write(reportFd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

// The child side: runs between fork and exec, so it allocates nothing and takes no lock.
[[noreturn]] void StartChild(pid_t parent, bool armDeathSignal, const char* program, char* const* argv,
                             const char* logFile, const char* cwd, int reportFd)
{
    ::setpgid(0, 0);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig)
        ::sigaction(sig, &fallback, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (armDeathSignal) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
            FailChild(reportFd, errno);
        // The parent may have died before the signal was armed: then nothing would ever send it.
        if (::getppid() != parent)
            ::_exit(127);
    }
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = ::open(logFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0)
        FailChild(reportFd, errno);
    if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)
        FailChild(reportFd, errno);
    if (cwd[0] != '\0' && ::chdir(cwd) != 0)
        FailChild(reportFd, errno);
    CloseFromExcept(3, reportFd);
    ::execve(program, argv, environ);
    FailChild(reportFd, errno);
}

}  // namespace

int SpawnTiedToParent(const std::string& program, const std::vector<std::string>& argv, const std::string& cwd,
                      const std::string& logFile, pid_t& pid)
{
    pid = -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string log = logFile.empty() ? "/dev/null" : logFile;
    UniqueFd reportRead, reportWrite;
    if (const int rc = MakePipe(reportRead, reportWrite); rc != 0)
        return rc;
    // The signal follows the thread that forks, so it is armed only from the main thread, which
    // lives as long as the process.
    const bool armDeathSignal = ::gettid() == ::getpid();
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0)
        return errno;
    if (child == 0)
        StartChild(parent, armDeathSignal, program.c_str(), args.data(), log.c_str(), cwd.c_str(), reportWrite.Get());
    reportWrite.Reset();
    int childError = 0;
    ssize_t n;
    while ((n = ::read(reportRead.Get(), &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof childError)) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return childError != 0 ? childError : ECHILD;
    }
    pid = child;
    return 0;
}

}  // namespace vt_process::detail
