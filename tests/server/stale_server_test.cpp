// Recognising a server left behind by an earlier run, through a stand-in for the process table.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <unistd.h>

#include "app/base/vt_process.h"
#include "server/stale_server.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

// Processes as the test describes them; a SIGTERM ends a process unless it ignores it.
class FakeProcesses : public ServerProcessInfo {
public:
    // The default parent is 1, so a process described by its path alone counts as already handed
    // over to init.
    struct Proc {
        std::string exe;
        int parent = 1;
        bool ignoresTerm = false;
    };
    bool Exists(int pid) override { return procs.count(pid) > 0; }
    // Checks the table before indexing, because operator[] on the map would insert an empty entry
    // and Exists() would then report a process nobody described. An unknown id gives an empty path
    // here and -1 as its parent.
    std::string ExecutablePath(int pid) override { return procs.count(pid) ? procs[pid].exe : std::string(); }
    int ParentPid(int pid) override { return procs.count(pid) ? procs[pid].parent : -1; }
    std::string OwnExecutablePath() override { return "/usr/bin/vantorell"; }
    // Logs the signal before acting, so signals to processes already gone are recorded too. A
    // negative id, the process group form, is folded onto the process with that number: -4242 ends
    // 4242.
    void Signal(int pid, int sig) override
    {
        signals.emplace_back(pid, sig);
        const int target = pid < 0 ? -pid : pid;
        if (procs.count(target) && (sig == SIGKILL || (sig == SIGTERM && !procs[target].ignoresTerm)))
            procs.erase(target);
    }

    std::map<int, Proc> procs;
    std::vector<std::pair<int, int>> signals;
};

class StaleServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pidFile = vt_test::MakeTempDir("stale") + "/llama-server.pid";
        timings.staleCheckIntervalMs = 1;
        timings.staleCheckCount = 3;
    }
    // A failed ASSERT here leaves only this helper, so the test body carries on after it.
    void Record(const std::string& text) { ASSERT_TRUE(vt_test::WriteFile(pidFile, text)); }
    bool PidFileExists() { return ::access(pidFile.c_str(), F_OK) == 0; }
    void Recover() { RecoverStaleServer(pidFile, procs, timings, log.logger); }

    std::string pidFile;
    ServerTimings timings;
    FakeProcesses procs;
    vt_server_test::CapturedLog log;
};

const char kServer[] = "/opt/vantorell/resources/llama-server";

}  // namespace

TEST_F(StaleServerTest, OrphanOfInitIsEnded)
{
    procs.procs[4242] = {kServer, 1};
    Record("4242\n" + std::string(kServer) + "\n");
    Recover();
    // The group is signalled first and then the process itself. The fake drops 4242 at the first
    // signal, yet the second is still expected.
    EXPECT_EQ(procs.signals, (std::vector<std::pair<int, int>>{{-4242, SIGTERM}, {4242, SIGTERM}}));
    EXPECT_FALSE(PidFileExists());
    EXPECT_TRUE(log.channel->Has("Stopped llama-server PID=4242 left running by a Vantorell that exited unexpectedly"));
}

TEST_F(StaleServerTest, OrphanIgnoringSigtermIsKilled)
{
    procs.procs[4242] = {kServer, 1, true};
    Record("4242\n" + std::string(kServer) + "\n");
    Recover();
    // As 4242 survives both SIGTERMs, the same group-then-process pair follows with SIGKILL, which
    // the fake never ignores.
    EXPECT_EQ(procs.signals, (std::vector<std::pair<int, int>>{
                                 {-4242, SIGTERM}, {4242, SIGTERM}, {-4242, SIGKILL}, {4242, SIGKILL}}));
    EXPECT_FALSE(PidFileExists());
}

TEST_F(StaleServerTest, ReparentedToASubreaperCountsAsOrphan)
{
    // The parent is alive and is not process 1, but its path differs from OwnExecutablePath(), and
    // that makes the server an orphan.
    procs.procs[900] = {"/usr/lib/systemd/systemd", 1};
    procs.procs[4242] = {kServer, 900};
    Record("4242\n" + std::string(kServer) + "\n");
    Recover();
    EXPECT_FALSE(procs.Exists(4242));
    EXPECT_FALSE(PidFileExists());
}

TEST_F(StaleServerTest, ServerOfARunningInstanceIsLeftAlone)
{
    // Here the parent's path equals OwnExecutablePath(), so the server is in use. Its pid file has
    // to stay as well.
    procs.procs[900] = {"/usr/bin/vantorell", 1};
    procs.procs[4242] = {kServer, 900};
    Record("4242\n" + std::string(kServer) + "\n");
    Recover();
    EXPECT_TRUE(procs.signals.empty());
    EXPECT_TRUE(PidFileExists());
}

TEST_F(StaleServerTest, RecordsNamingNoServerOnlyLoseTheFile)
{
    procs.procs[4242] = {"/usr/bin/firefox", 1};  // the id was reused by another program
    // In turn: a path that differs from the running program's, no path, process 1, an id absent
    // from the table, and no number at all. Process 1 matters because its group form would be -1,
    // which kill() takes as every process the caller may signal.
    for (const std::string& record : {"4242\n" + std::string(kServer) + "\n", std::string("4242\n\n"),
                                      "1\n" + std::string(kServer) + "\n", "777\n" + std::string(kServer) + "\n",
                                      std::string("garbage")}) {
        Record(record);
        Recover();
        EXPECT_FALSE(PidFileExists()) << record;
    }
    // The signal log is never cleared between records, so one check after the loop covers them
    // all.
    EXPECT_TRUE(procs.signals.empty());
    Recover();  // no file: nothing happens
}

TEST(ProcProcessInfo, ReadsThisMachine)
{
    ProcServerProcessInfo info;
    EXPECT_TRUE(info.Exists(static_cast<int>(::getpid())));
    EXPECT_EQ(info.ParentPid(static_cast<int>(::getpid())), static_cast<int>(::getppid()));
    EXPECT_EQ(info.ExecutablePath(static_cast<int>(::getpid())), info.OwnExecutablePath());
    // Ties the test to the name of its own binary: renaming that target means changing this text.
    EXPECT_NE(info.OwnExecutablePath().find("server_tests"), std::string::npos);

    // An exited child that is not yet reaped no longer counts as running.
    vt_process::SpawnOptions options;
    options.argv = {"/bin/true"};
    int error = 0;
    auto child = vt_process::Spawn(options, error);
    ASSERT_TRUE(child);
    bool gone = false;
    // Polls up to 2000 times with 2 ms pauses, about 4 seconds, since the child needs a moment to
    // exit.
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = !info.Exists(child->Pid());
        if (!gone)
            ::usleep(2000);
    }
    EXPECT_TRUE(gone);
    // Asked only after the loop, so that the polling above sees the child before anything here
    // collects its status.
    EXPECT_TRUE(child->Exited());
}
