// Faults for the stores' tests: writes that fail as on a full disk, and work run in a child
// process with a deadline, so that a read that would wait for ever fails its test instead of
// holding up the run.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace vt_test {

// Runs `body` with writes past `bytes` bytes of any file failing (EFBIG, as ENOSPC on a full
// disk: the bytes up to the limit are written, the rest refused), then lifts the limit again.
template <typename Body>
auto WithFileSizeLimit(rlim_t bytes, Body body)
{
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto result = body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    return result;
}

// Runs `body` in a forked child that is killed once `seconds` have passed. Its exit code, or -1
// when it did not exit by itself (killed at the deadline, or crashed).
inline int ExitCodeInChild(unsigned seconds, const std::function<int()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(seconds);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace vt_test
