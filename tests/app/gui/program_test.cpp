// The real program under the test display: first start, a second launch by the same user while
// it runs, and the exit on SIGTERM.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/app/app_test_support.h"
#include "tests/support/window_tree.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Launch(const std::vector<std::string>& extraEnv)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = vt_test::BinDir() + "/vantorell";
    char* argv[] = {program.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

// Polls a condition on another process's output, for at most `limit`.
bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30))
{
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Waits for the child to end; its exit status, or -1 when it did not end in time.
int WaitExit(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(30))
{
    int status = 0;
    bool ended = WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsDir(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Whether the process ignores SIGPIPE, from the "SigIgn:" mask of /proc/<pid>/status.
bool IgnoresSigpipe(pid_t pid)
{
    const std::string status = vt_test::ReadFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("SigIgn:");
    if (at == std::string::npos)
        return false;
    const unsigned long long mask = std::strtoull(status.c_str() + at + 7, nullptr, 16);
    return (mask >> (SIGPIPE - 1)) & 1u;
}

TEST(Program, StartsOnceWritesItsLogAndExitsOnSigterm)
{
    vt_app_test::UseVantorellIdentity();
    const std::string home = vt_test::HomeDir();
    const std::string data = home + "/.local/share/Vantorell";
    const std::string logPath = data + "/logs/vantorell.log";
    const std::string alerts = home + "/alerts.txt";

    pid_t first = Launch({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] {
        auto lines = vt_app_test::LogMessages(logPath);
        return lines.size() >= 2;
    })) << "no start-up lines in " << logPath;
    // Title and program name: windows of the test program itself are named after it.
    ASSERT_TRUE(WaitFor([] {
        return vt_test::WindowTree().find("\"Vantorell\": (\"vantorell\"") != std::string::npos;
    })) << vt_test::WindowTree();

    auto lines = vt_app_test::LogMessages(logPath);
    EXPECT_EQ(lines[0], "Vantorell log opened: " + logPath);
    EXPECT_EQ(lines[1], "Application started - Model: , API: http://127.0.0.1:18384, Theme: nord");
    for (const char* dir : {"", "/models", "/logs", "/config", "/conversations", "/cache", "/cache/kvslots"})
        EXPECT_TRUE(IsDir(data + dir)) << dir;
    EXPECT_TRUE(IsDir(home + "/Vantorell/Shared/Workspace"));
    const std::string logBefore = vt_test::ReadFile(logPath);
    // A write to a child or peer that went away fails with EPIPE instead of ending the program.
    EXPECT_TRUE(IgnoresSigpipe(first));

    // A second launch asks the running instance for a window and ends without an alert.
    pid_t second = Launch({"VANTORELL_ALERT_LOG=" + alerts});
    ASSERT_GT(second, 0);
    EXPECT_NE(WaitExit(second), -1) << "the second launch should end by itself";
    EXPECT_EQ(vt_test::ReadFile(alerts), "");
    EXPECT_TRUE(WaitFor([] {
        const std::string tree = vt_test::WindowTree();
        size_t windows = 0;
        for (size_t at = tree.find("\"Vantorell\": (\"vantorell\""); at != std::string::npos;
             at = tree.find("\"Vantorell\": (\"vantorell\"", at + 1))
            ++windows;
        return windows == 2;
    })) << vt_test::WindowTree();
    EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance ended";
    // The second instance writes nothing to the first one's log (which may go on with its own
    // start-up, such as the first-run downloader).
    const std::string logAfter = vt_test::ReadFile(logPath);
    EXPECT_EQ(logAfter.substr(0, logBefore.size()), logBefore);
    EXPECT_EQ(logAfter.find("Application started", logBefore.size()), std::string::npos) << logAfter;

    ASSERT_EQ(::kill(first, SIGTERM), 0);
    EXPECT_EQ(WaitExit(first), 0);
    lines = vt_app_test::LogMessages(logPath);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Application shutting down");
    // The window saved its geometry on the way out.
    EXPECT_NE(vt_test::ReadFile(vt_app_test::SettingsPath()).find("WindowMaximized="), std::string::npos);
}
