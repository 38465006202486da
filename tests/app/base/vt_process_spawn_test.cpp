// Long-running children (Spawn to a log file, SpawnPiped, Child::Exited/Terminate), the
// program search and the child environment.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/base/vt_process.h"
#include "app/base/vt_process_internal.h"
#include "tests/app/base/process_test_helpers.h"
#include "tests/support/test_env.h"

namespace {

using vt_process::SpawnOptions;

// Waits (bounded) for a real child to end; a deadline, not a timer the test depends on.
bool WaitExited(vt_process::Child& child, int& code)
{
    return vt_test::WaitUntil([&] { return child.Exited(&code); });
}

std::string ReadAll(int fd)
{
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

void MakeExecutable(const std::string& path)
{
    ASSERT_TRUE(vt_test::WriteFile(path, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// Both starters of Spawn: posix_spawn, and the fork that ties the child to this process.
TEST(ProcessSpawn, SpawnWritesBothStreamsToTheLogFile)
{
  for (const bool tied : {false, true}) {
    SCOPED_TRACE(tied ? "tied" : "spawned");
    const vt_test::HeldOpenFile held;
    ASSERT_TRUE(held.Held());
    const std::string dir = vt_test::MakeTempDir("spawn");
    const std::string log = dir + "/child.log";
    ASSERT_TRUE(vt_test::WriteFile(log, "old content that must be truncated\n"));
    SpawnOptions o;
    o.argv = {"sh", "-c", "echo out; echo err >&2; pwd; read x || echo no-input; "
                          "ls -l /proc/$$/fd/ > fds; grep -c -e held-open-by-parent -e pipe: -e socket: fds; "
                          "grep SigIgn /proc/self/status; exit 4"};
    o.cwd = dir;
    o.logFile = log;
    o.endWithParent = tied;
    int error = -1;
    auto child = vt_process::Spawn(o, error);
    ASSERT_TRUE(child) << error;
    EXPECT_EQ(error, 0);
    EXPECT_GT(child->Pid(), 0);
    int code = 0;
    ASSERT_TRUE(WaitExited(*child, code));
    EXPECT_EQ(code, 4);
    // Neither the file this process holds open nor any pipe or socket reaches the child (its
    // streams are the log file and /dev/null); SIGPIPE, which this process ignores, is not
    // ignored by the child.
    const std::string text = vt_test::ReadFile(log);
    const size_t mask = text.find("SigIgn:\t");
    ASSERT_NE(mask, std::string::npos) << text;
    EXPECT_EQ(text.substr(0, mask), "out\nerr\n" + dir + "\nno-input\n0\n");
    EXPECT_EQ((std::stoull(text.substr(mask + 8), nullptr, 16) >> (SIGPIPE - 1)) & 1u, 0u) << text;
    // The exit stays recorded.
    code = 0;
    EXPECT_TRUE(child->Exited(&code));
    EXPECT_EQ(code, 4);
  }
}

TEST(ProcessSpawn, SpawnFailures)
{
    int error = 0;
    SpawnOptions none;
    EXPECT_FALSE(vt_process::Spawn(none, error));
    EXPECT_EQ(error, EINVAL);

    SpawnOptions missing;
    missing.argv = {"vt-no-such-program-xyz"};
    EXPECT_FALSE(vt_process::Spawn(missing, error));
    EXPECT_EQ(error, ENOENT);

    SpawnOptions badLog;
    badLog.argv = {"true"};
    badLog.logFile = vt_test::HomeDir() + "/no/such/dir/x.log";
    EXPECT_FALSE(vt_process::Spawn(badLog, error));
    EXPECT_EQ(error, ENOENT);
    // The tied starter reports what failed in the child before exec the same way.
    badLog.endWithParent = true;
    EXPECT_FALSE(vt_process::Spawn(badLog, error));
    EXPECT_EQ(error, ENOENT);
    SpawnOptions badFolder;
    badFolder.argv = {"/bin/true"};
    badFolder.cwd = vt_test::HomeDir() + "/no/such/dir";
    badFolder.endWithParent = true;
    EXPECT_FALSE(vt_process::Spawn(badFolder, error));
    EXPECT_EQ(error, ENOENT);

    vt_process::PipeEnds pipes;
    EXPECT_FALSE(vt_process::SpawnPiped(missing, pipes, error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(pipes.stdinWrite, -1);
    EXPECT_EQ(pipes.stdoutRead, -1);
    EXPECT_EQ(pipes.stderrRead, -1);
}

// A parent killed with SIGKILL takes a tied child with it; an untied one outlives it (as the
// stale-server clean-up of the next start expects).
TEST(ProcessSpawn, ATiedChildEndsWhenItsParentIsKilled)
{
    for (const bool tied : {true, false}) {
        SCOPED_TRACE(tied ? "tied" : "spawned");
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            // The stand-in parent: single-threaded, so its main thread starts the child.
            SpawnOptions o;
            o.argv = {"sleep", "60"};
            o.endWithParent = tied;
            int error = 0;
            auto child = vt_process::Spawn(o, error);
            const int pid = child ? child->Pid() : -1;
            (void)!write(report[1], &pid, sizeof pid);
            pause();
            _exit(0);
        }
        close(report[1]);
        int grandchild = -1;
        ASSERT_EQ(read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild));
        close(report[0]);
        ASSERT_GT(grandchild, 0);
        ASSERT_EQ(kill(parent, SIGKILL), 0);
        ASSERT_EQ(waitpid(parent, nullptr, 0), parent);
        if (tied) {
            EXPECT_TRUE(vt_test::ProcessDies(grandchild));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            EXPECT_EQ(kill(grandchild, 0), 0) << "an untied child lives on";
            kill(grandchild, SIGKILL);
        }
    }
}

TEST(ProcessSpawn, SpawnPipedTalksThroughThreePipes)
{
    SpawnOptions o;
    o.argv = {"sh", "-c", "read line; echo \"got $line\"; echo \"$VT_PIPED\" >&2"};
    o.env = {"VT_PIPED=extra"};
    vt_process::PipeEnds pipes;
    int error = -1;
    auto child = vt_process::SpawnPiped(o, pipes, error);
    ASSERT_TRUE(child) << error;
    ASSERT_GE(pipes.stdinWrite, 0);
    ASSERT_EQ(write(pipes.stdinWrite, "ping\n", 5), 5);
    close(pipes.stdinWrite);
    EXPECT_EQ(ReadAll(pipes.stdoutRead), "got ping\n");
    EXPECT_EQ(ReadAll(pipes.stderrRead), "extra\n");
    close(pipes.stdoutRead);
    close(pipes.stderrRead);
    int code = -1;
    ASSERT_TRUE(WaitExited(*child, code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessSpawn, TerminateEndsTheChildAndItsGroup)
{
    // A background sleeper in the same group must not outlive Terminate.
    SpawnOptions o;
    o.argv = {"sh", "-c", "sleep 60 & echo $!; exec sleep 60"};
    vt_process::PipeEnds pipes;
    int error = -1;
    auto child = vt_process::SpawnPiped(o, pipes, error);
    ASSERT_TRUE(child);
    close(pipes.stdinWrite);
    std::string line;
    char c;
    while (read(pipes.stdoutRead, &c, 1) == 1 && c != '\n')
        line.push_back(c);
    const int sleeper = std::atoi(line.c_str());
    ASSERT_GT(sleeper, 0);

    EXPECT_FALSE(child->Exited());
    EXPECT_TRUE(child->Terminate(5000));
    int code = 0;
    EXPECT_TRUE(child->Exited(&code));
    EXPECT_EQ(code, 128 + SIGTERM);
    EXPECT_TRUE(vt_test::ProcessDies(sleeper));
    close(pipes.stdoutRead);
    close(pipes.stderrRead);

    // An exited child answers at once, without signalling anything.
    EXPECT_TRUE(child->Terminate(5000));
}

TEST(ProcessSpawn, TerminateKillsAChildThatIgnoresSigterm)
{
    SpawnOptions o;
    o.argv = {"sh", "-c", "trap '' TERM; echo armed; while :; do sleep 1; done"};
    vt_process::PipeEnds pipes;
    int error = -1;
    auto child = vt_process::SpawnPiped(o, pipes, error);
    ASSERT_TRUE(child);
    char buf[6];
    ASSERT_EQ(read(pipes.stdoutRead, buf, 6), 6);  // the trap is set
    EXPECT_TRUE(child->Terminate(100));
    int code = 0;
    EXPECT_TRUE(child->Exited(&code));
    EXPECT_EQ(code, 128 + SIGKILL);
    close(pipes.stdinWrite);
    close(pipes.stdoutRead);
    close(pipes.stderrRead);
}

TEST(ProcessSpawn, EndIsSeenWhileTheGroupIdIsStillHeld)
{
    // Leftovers of a group are signalled between noticing the leader's end and collecting it;
    // until collected, the leader stays a zombie and keeps its pid (the group id) reserved.
    SpawnOptions o;
    o.argv = {"true"};
    int error = -1;
    auto child = vt_process::Spawn(o, error);
    ASSERT_TRUE(child);
    bool gone = false;
    vt_test::WaitUntil([&] { return vt_process::detail::HasEnded(child->Pid(), gone); });
    EXPECT_FALSE(gone);
    const std::string statPath = "/proc/" + std::to_string(child->Pid()) + "/stat";
    const std::string stat = vt_test::ReadFile(statPath);
    ASSERT_NE(stat.rfind(')'), std::string::npos);
    EXPECT_EQ(stat.substr(stat.rfind(')') + 2, 1), "Z");

    int code = -1;
    EXPECT_TRUE(child->Exited(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(vt_test::ReadFile(statPath), "");
}

TEST(ProcessSpawn, FindExecutable)
{
    EXPECT_EQ(vt_process::FindExecutable(""), "");
    EXPECT_EQ(vt_process::FindExecutable("vt-no-such-program-xyz"), "");
    const std::string sh = vt_process::FindExecutable("sh");
    EXPECT_TRUE(sh == "/usr/bin/sh" || sh == "/bin/sh") << sh;

    // A path is answered as given when executable.
    const std::string dir = vt_test::MakeTempDir("find");
    MakeExecutable(dir + "/tool");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/plain", "data"));
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(vt_process::FindExecutable("./tool"), "./tool");
    EXPECT_EQ(vt_process::FindExecutable("./plain"), "");
    ASSERT_EQ(chdir(saved), 0);

    // A folder named like the program is skipped; empty components are ignored.
    const std::string first = vt_test::MakeTempDir("find-first");
    const std::string second = vt_test::MakeTempDir("find-second");
    ASSERT_EQ(mkdir((first + "/vt-tool").c_str(), 0755), 0);
    MakeExecutable(second + "/vt-tool");
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", ("::" + first + ":" + second).c_str(), 1);
    EXPECT_EQ(vt_process::FindExecutable("vt-tool"), second + "/vt-tool");

    // Without PATH the standard folders are searched.
    unsetenv("PATH");
    EXPECT_EQ(vt_process::FindExecutable("sh"), "/usr/bin/sh");
    setenv("PATH", "", 1);
    EXPECT_EQ(vt_process::FindExecutable("sh"), "/usr/bin/sh");
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(ProcessSpawn, BuildEnv)
{
    setenv("PATH", "/inherited", 1);
    setenv("VT_KEEP", "1", 1);
    setenv("VT_DROP", "1", 1);
    setenv("VT_BOTH", "old", 1);
    const auto env = vt_process::detail::BuildEnv({"PATH=/x", "VT_BOTH=new", "VT_NEW=a=b"}, {"VT_DROP", "VT_BOTH"});
    auto count = [&](const std::string& prefix) {
        return std::count_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    };
    EXPECT_EQ(count("PATH="), 1);
    EXPECT_EQ(count("VT_BOTH="), 1);
    EXPECT_EQ(count("VT_DROP="), 0);
    EXPECT_EQ(count("VT_KEEP=1"), 1);
    // Added entries come last, in their order.
    ASSERT_GE(env.size(), 3u);
    EXPECT_EQ(env[env.size() - 3], "PATH=/x");
    EXPECT_EQ(env[env.size() - 2], "VT_BOTH=new");
    EXPECT_EQ(env[env.size() - 1], "VT_NEW=a=b");
    // Removal is exact and case-sensitive.
    const auto kept = vt_process::detail::BuildEnv({}, {"vt_keep", "VT_KEE"});
    EXPECT_NE(std::find(kept.begin(), kept.end(), "VT_KEEP=1"), kept.end());
}

}  // namespace
