// The machine as the thread rule reads it, from stand-in /proc and control-group files.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "server/machine_load.h"
#include "server/server_command_line.h"
#include "tests/server/server_test_support.h"
#include "tests/support/test_env.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path below the root, content

MachineFiles FakeMachine(const std::string& stem, const Files& files)
{
    const std::string root = vt_test::MakeTempDir(stem);
    for (const auto& [path, content] : files)
        EXPECT_TRUE(vt_test::WriteFile(root + "/" + path, content));
    return {root + "/proc/stat", root + "/proc/loadavg", root + "/proc/self/cgroup", root + "/sys/fs/cgroup"};
}

const char* const kStat = "cpu  1 2 3 4\nctxt 99\nprocs_running 9\nprocs_blocked 0\n";

}  // namespace

TEST(MachineLoad, ReadsRunnableThreadsElseTheOneMinuteAverage)
{
    const struct {
        Files files;
        double load;
    } cases[] = {
        {{{"proc/stat", kStat}, {"proc/loadavg", "0.10 0.20 0.30 1/100 5\n"}}, 8.0},  // the reader is one
        {{{"proc/stat", "procs_running 1\n"}, {"proc/loadavg", "12.00 7.00 3.00 20/295 1\n"}}, 0.0},
        {{{"proc/stat", "cpu 1 2 3\n"}, {"proc/loadavg", "12.40 7.20 2.80 20/295 1\n"}}, 12.4},
        {{{"proc/loadavg", "garbage\n"}}, 0.0},
        {{}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(MachineLoad(FakeMachine("load", c.files)), c.load) << (c.files.empty() ? "" : c.files[0].second);
}

TEST(MachineLoad, CpuQuotaOfTheGroupAndTheGroupsAbove)
{
    const struct {
        const char* what;
        Files files;
        double quota;
    } cases[] = {
        {"v2, two CPUs", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}}, 2.0},
        {"v2, no limit", {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "max 100000\n"}}, 0.0},
        {"v2, the parent's limit binds",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/a/cpu.max", "150000 100000\n"},
          {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
         1.5},
        {"v2, the container's own group mounted as the root",
         {{"proc/self/cgroup", "0::/system.slice/docker-1.scope\n"}, {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
         2.0},
        {"v1, joint controllers",
         {{"proc/self/cgroup", "5:memory:/x\n4:cpu,cpuacct:/x\n"},
          {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_quota_us", "50000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/x/cpu.cfs_period_us", "100000\n"}},
         0.5},
        {"v1, the cpu link",
         {{"proc/self/cgroup", "4:cpuacct,cpu:/\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "300000\n"},
          {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
         3.0},
        {"v1, no limit",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
         0.0},
        {"v1, only another controller limited",
         {{"proc/self/cgroup", "4:cpuset:/\n"}, {"sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"}}, 0.0},
        {"no cgroup file", {}, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CpuQuota(FakeMachine("quota", c.files)), c.quota) << c.what;
}

TEST(MachineLoad, QuotaLimitsTheCoresAndTheHostsOtherCoresAbsorbItsLoad)
{
    const struct {
        int32_t cores;
        double load, quota;
        int32_t seenCores;
        double seenLoad;
    } cases[] = {
        {64, 0, 2, 2, 0},     // a 2-CPU container on a 64-core host asks for 2, not 64
        {64, 30, 2, 2, 0},    // 34 idle host cores
        {8, 7, 2, 2, 1},      // one host core left: the container's second thread shares
        {8, 3, 0.5, 1, 0},    // less than a CPU: still one thread
        {8, 3, 1.5, 1, 0},    // a part CPU is not a thread (it would be throttled each period)
        {8, 12, 0, 8, 12},    // no quota
        {8, 12, 16, 8, 12},   // a quota above the cores changes nothing
    };
    for (const auto& c : cases) {
        const ThreadMachine m = ThreadMachineOf(c.cores, c.load, c.quota);
        EXPECT_EQ(m.cores, c.seenCores) << c.cores << " cores, load " << c.load << ", quota " << c.quota;
        EXPECT_DOUBLE_EQ(m.load, c.seenLoad) << c.cores << " cores, load " << c.load << ", quota " << c.quota;
    }
}

// The command line reads the machine through the files it is given: a one-CPU container never
// asks for more than one thread, and a busy host takes its busy-waiting away.
TEST(MachineLoad, CommandLineFollowsTheFiles)
{
    vt_server_test::UseTestFolders();
    const std::string model = ServerManager::GetModelsDir() + "/Tiny.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    const struct {
        const char* stat;
        std::vector<std::string> flags;
    } cases[] = {
        {"procs_running 1\n", {"-t", "1", "-tb", "1"}},
        {"procs_running 200\n", {"-t", "1", "-tb", "1", "--poll", "0"}},
    };
    for (const auto& c : cases) {
        ServerCommandInputs in{"/opt/llama-server", model, {}, false, false, ServerManager::GetKvSlotCacheDir()};
        in.machine = FakeMachine("line", {{"proc/stat", c.stat},
                                          {"proc/self/cgroup", "0::/app\n"},
                                          {"sys/fs/cgroup/app/cpu.max", "100000 100000\n"}});
        const std::vector<std::string> argv = BuildServerCommandLine(in, nullptr).argv;
        const auto t = std::find(argv.begin(), argv.end(), "-t");
        ASSERT_NE(t, argv.end());
        const auto end = std::find(t, argv.end(), "--cache-reuse");
        EXPECT_EQ(std::vector<std::string>(t, end), c.flags) << c.stat;
    }
}
