#include "tests/support/crash_report.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <unistd.h>

namespace vt_test {
namespace {

// "Suite.Test" of the running test, or "(between tests)". Written on the test thread, read only by
// the handler of a dying process.
char g_running[512] = "(between tests)";

void Write(const char* text)
{
    const size_t length = std::strlen(text);
    for (size_t done = 0; done < length;) {
        const ssize_t n = ::write(STDERR_FILENO, text + done, length - done);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

void Report(int signal)
{
    // Only calls that are safe in a handler, apart from backtrace(), whose library is loaded at
    // installation.
    Write("\n*** ");
    const char* name = sigabbrev_np(signal);
    Write(name ? name : "signal");
    Write(" during ");
    Write(g_running);
    Write("; backtrace:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
    // The handler was reset on entry: the signal now ends the process as it would have.
    ::raise(signal);
}

class RunningTest : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        std::snprintf(g_running, sizeof g_running, "%s.%s", info.test_suite_name(), info.name());
    }
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::snprintf(g_running, sizeof g_running, "(between tests)");
    }
};

}  // namespace

void InstallCrashReport()
{
    // A stack of its own, so a stack overflow is reported too.
    static char stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = sizeof stack;
    ::sigaltstack(&alternate, nullptr);
    void* warm[1];
    ::backtrace(warm, 1);
    struct sigaction action{};
    action.sa_handler = &Report;
    action.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(signal, &action, nullptr);
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTest);
}

}  // namespace vt_test
