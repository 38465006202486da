// Faults for the stores' tests: writes that fail as on a full disk, work run in a child process
// with a deadline (a read that would wait for ever fails its test instead of holding up the run),
// and a writer killed at a random moment.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>

#include "tests/support/test_env.h"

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

// Runs `work` in a forked child that reports its progress by writing uint32_t values to the
// descriptor it is given, and kills it with SIGKILL at a random moment: once `reports` reports
// came in, after up to `spin` empty loops more and, with `until`, once that holds (polled; a
// moment too brief for a random kill to hit, such as a file seen half-written). `reported` keeps
// the largest value reported. The child never ends by itself: after `work` it waits to be killed.
inline void RunAndKill(const std::function<void(int progress)>& work, int reports, unsigned spin, std::mt19937& random,
                       size_t& reported, int round, const std::function<bool()>& until = {})
{
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(progress[0]);
        work(progress[1]);
        for (;;)
            ::pause();
    }
    ::close(progress[1]);
    // A failed read of the reports ends the test here; the child goes with it.
    struct Reaper {
        pid_t pid;
        int pipe;
        ~Reaper()
        {
            ::close(pipe);
            if (pid > 0 && ::kill(pid, SIGKILL) == 0)
                ::waitpid(pid, nullptr, 0);
        }
    } reaper {child, progress[0]};
    for (int i = 0; i < reports; ++i) {
        uint32_t count = 0;
        ASSERT_EQ(::read(progress[0], &count, sizeof count), static_cast<ssize_t>(sizeof count)) << "round " << round;
        reported = std::max<size_t>(reported, count);
    }
    for (unsigned i = 0, n = random() % spin; i < n; ++i)
        asm volatile("");
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    bool arrived = !until;
    while (!arrived && std::chrono::steady_clock::now() < deadline)
        arrived = until();
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    reaper.pid = 0;
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << " status " << status;
    ASSERT_TRUE(arrived) << "round " << round << ": the moment to kill never came";
}

// Reports `value` to the parent of RunAndKill; a child that cannot ends at once.
inline void ReportProgress(int progress, uint32_t value)
{
    if (::write(progress, &value, sizeof value) != sizeof value)
        ::_exit(5);
}

}  // namespace vt_test
