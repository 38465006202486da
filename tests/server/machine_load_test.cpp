// The machine as the thread rule reads it, from stand-in /proc and control-group files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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
    return {root + "/proc/stat",       root + "/proc/loadavg",   root + "/proc/self/cgroup",
            root + "/sys/fs/cgroup",   root + "/proc/self/status", root + "/sys/devices/system/cpu",
            root + "/proc/pressure/cpu"};
}

// The status line of a thread allowed `list`, and the topology of CPUs 0-7, each a core of its own
// but for 4-7, the hyper-threads of cores 0-3.
std::string Allowed(const std::string& list) { return "Name:\tvantorell\nCpus_allowed_list:\t" + list + "\n"; }
Files EightCpus(Files files)
{
    for (int cpu = 0; cpu < 8; ++cpu) {
        const std::string dir = "sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        files.push_back({dir + "physical_package_id", "0\n"});
        files.push_back({dir + "core_id", std::to_string(cpu % 4) + "\n"});
    }
    return files;
}
// A /proc/stat of eight CPUs, each busy for `busy[cpu]` ticks, with `running` threads runnable.
std::string Stat(const std::vector<uint64_t>& busy, int running)
{
    std::string text = "cpu  1 2 3 4\n";
    for (size_t cpu = 0; cpu < busy.size(); ++cpu)
        text += "cpu" + std::to_string(cpu) + " " + std::to_string(busy[cpu]) + " 0 0 1000 0 0 0 0 0 0\n";
    return text + "procs_running " + std::to_string(running) + "\n";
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

TEST(MachineLoad, ReadsCpuLists)
{
    const struct {
        const char* text;
        std::vector<int> cpus;
    } cases[] = {
        {"0-7", {0, 1, 2, 3, 4, 5, 6, 7}},
        {"6,7\n", {6, 7}},
        {"0-1,4,9-10", {0, 1, 4, 9, 10}},
        {"5", {5}},
        {"", {}},
        {"3-1", {}},
        {"1,,2", {}},
        {"0-x", {}},
        {"-1", {}},
        {"0-99999999", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseCpuList(c.text), c.cpus) << c.text;
}

// The cores are those of the CPUs the thread may run on (taskset, a cpuset), hyper-threads once.
TEST(MachineLoad, CoresOfTheCpusTheProcessMayUse)
{
    const struct {
        const char* what;
        Files files;
        int32_t cores;
    } cases[] = {
        {"every CPU: four cores of two threads", EightCpus({{"proc/self/status", Allowed("0-7")}}), 4},
        {"taskset -c 2,3", EightCpus({{"proc/self/status", Allowed("2,3")}}), 2},
        {"two threads of one core", EightCpus({{"proc/self/status", Allowed("1,5")}}), 1},
        {"an offline CPU", EightCpus({{"proc/self/status", Allowed("0-1")}, {"sys/devices/system/cpu/cpu1/online", "0\n"}}), 1},
        {"no topology: each CPU a core", {{"proc/self/status", Allowed("0,2,4")}}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PhysicalCoreCount(FakeMachine("cores", c.files)), c.cores) << c.what;
}

// The machine's runnable threads are counted together; under a mask only those that run where the
// process may run compete with it.
TEST(MachineLoad, LoadCompetingForTheAllowedCpus)
{
    const std::map<int, uint64_t> before = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
    const auto after = [](std::vector<uint64_t> ticks) {
        std::map<int, uint64_t> m;
        for (size_t cpu = 0; cpu < ticks.size(); ++cpu)
            m[static_cast<int>(cpu)] = ticks[cpu];
        return m;
    };
    const struct {
        const char* what;
        double others;
        std::vector<int> allowed;
        std::vector<uint64_t> ticks;
        double load;
    } cases[] = {
        {"every CPU allowed", 8, {0, 1, 2, 3, 4, 5, 6, 7}, {4, 4, 4, 4, 4, 4, 0, 0}, 8},
        {"mask unknown", 8, {}, {4, 4, 4, 4, 4, 4, 0, 0}, 8},
        {"the load runs on the other CPUs", 6, {6, 7}, {4, 4, 4, 4, 4, 4, 0, 0}, 0},
        {"the load runs on the allowed CPUs", 4, {6, 7}, {0, 0, 0, 0, 0, 0, 4, 4}, 4},
        {"spread evenly", 16, {6, 7}, {4, 4, 4, 4, 4, 4, 4, 4}, 4},
        {"too few ticks: split by the count of CPUs", 2, {6, 7}, {1, 1, 0, 0, 0, 0, 0, 0}, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(CompetingLoad(c.others, before, after(c.ticks), c.allowed), c.load) << c.what;
    // Through the files: nine runnable (the reader among them) on eight CPUs, two of them allowed.
    const Files files = EightCpus({{"proc/self/status", Allowed("6-7")}, {"proc/stat", Stat(std::vector<uint64_t>(8, 5), 9)}});
    EXPECT_DOUBLE_EQ(MachineLoad(FakeMachine("mask", files)), 2.0);
}

// Four threads spin on the two CPUs of a mask and the other six are idle: the busy time grows a
// tick a hundredth of a second on each of the two, too little to tell where it went within the
// first readings. The reading goes on until it can, and sees all four compete (not a quarter of
// them, as a split by the count of CPUs would).
TEST(MachineLoad, LoadOnTheMaskAloneIsSeenWhole)
{
    const Files files = EightCpus({{"proc/self/status", Allowed("6-7")}, {"proc/stat", Stat(std::vector<uint64_t>(8, 5), 5)}});
    const MachineFiles machine = FakeMachine("mask-busy", files);
    std::atomic<bool> done = false;
    std::thread clock([&] {
        for (uint64_t tick = 6; !done && tick < 500; ++tick) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::string next = machine.procStat.string() + ".next";
            ASSERT_TRUE(vt_test::WriteFile(next, Stat({5, 5, 5, 5, 5, 5, tick, tick}, 5)));
            std::filesystem::rename(next, machine.procStat);
        }
    });
    const double load = MachineLoad(machine);
    done = true;
    clock.join();
    EXPECT_DOUBLE_EQ(load, 4.0);
}

// The load the rule goes by is the one a reading says will stay: the middle of its stretches, and
// while the one-minute average is not falling, what that average sees above them, all of it while
// threads have been waiting for CPUs lately, else up to the busiest stretch. The same state read in
// another order is the same load.
TEST(MachineLoad, SteadyLoadOfAReading)
{
    const struct {
        const char* what;
        LoadReading reading;
        double load;
    } cases[] = {
        {"a steady count", {{4, 4, 4, 4}, 4, 4}, 4},
        {"one stretch of a burst", {{0, 0, 0, 6}, 0.2, 0.3}, 0},
        {"a half thread stays half", {{0.5, 0.5, 0.5, 0.5}, 0.5, 0.5}, 0.5},
        {"a build between files: the average, up to the busiest stretch", {{1.6, 2, 5.8, 3}, 7, 5}, 5.8},
        {"the same build read in another order", {{5.8, 3, 2, 1.6}, 7, 5}, 5.8},
        {"the same build, its average below the busiest stretch", {{1.6, 2, 5.8, 3}, 4, 3}, 4},
        {"a steady build: averages a little apart", {{2, 2, 3, 3}, 6.8, 7.2}, 3},
        {"a build that has ended: the average falls", {{0, 0, 0, 0}, 9, 11}, 0},
        {"the same, though threads waited lately", {{0, 0, 0, 0}, 9, 11, -1, 0.6}, 0},
        {"a whole reading in a pause, threads waiting lately: the average", {{4, 5, 4, 4.2}, 14.2, 15.4, -1, 0.5}, 14.2},
        {"the same pause, hardly a wait lately: up to the busiest stretch", {{4, 5, 4, 4.2}, 14.2, 15.4, -1, 0.1}, 5},
        {"a build that has ended leaves no stretch that high", {{0, 0.2, 0, 0}, 6, 5}, 0.2},
        {"loops stopped a moment ago: the averages and the wait trail a count of nothing",
         {{0, 0, 0, 0.05}, 3.1, 2.2, -1, 0.98}, 0.05},
        {"loops begun a moment ago: the average has not seen them", {{4, 4, 4, 4}, 0.1, 0.2}, 4},
        {"averages unknown", {{3, 1, 2}, -1, -1}, 2},
        {"no count: the one-minute average", {{}, 3, 2}, 3},
        {"nothing known", {{}, -1, -1}, 0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SteadyLoad(c.reading), c.load) << c.what;
}

// A reading through the files: four stretches of the same count (the reader left out), the
// averages, and the share of the time threads waited for a CPU, during the reading (none: the
// total did not grow) and over the last ten seconds.
TEST(MachineLoad, ReadsTheAveragesAndTheWaitBesideTheCount)
{
    const std::string loadavg = "3.00 2.00 1.00 5/300 77\n";
    const struct {
        const char* what;
        Files files;
        double waiting, waitingTenSeconds;
    } cases[] = {
        {"pressure known", {{"proc/pressure/cpu", "some avg10=12.50 avg60=0.50 avg300=0.10 total=12345\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"}}, 0, 0.125},
        {"no pressure file", {}, -1, -1},
        {"no total", {{"proc/pressure/cpu", "some avg10=1.00\n"}}, -1, 0.01},
        {"not numbers", {{"proc/pressure/cpu", "some avg10=x total=x\n"}}, -1, -1},
    };
    for (const auto& c : cases) {
        Files files = c.files;
        files.push_back({"proc/stat", "procs_running 5\n"});
        files.push_back({"proc/loadavg", loadavg});
        const LoadReading r = ReadLoad(FakeMachine("reading", files));
        EXPECT_EQ(r.stretches, std::vector<double>(4, 4.0)) << c.what;
        EXPECT_DOUBLE_EQ(r.minute, 3.0) << c.what;
        EXPECT_DOUBLE_EQ(r.fiveMinutes, 2.0) << c.what;
        EXPECT_DOUBLE_EQ(r.waiting, c.waiting) << c.what;
        EXPECT_DOUBLE_EQ(r.waitingTenSeconds, c.waitingTenSeconds) << c.what;
    }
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

// The command line reads the machine through the files it is given, and the same state gives the
// same threads: a one-CPU container never asks for more than one thread, an idle machine or one
// whose build has just ended gets every core, a build between files half the cores, a busy host
// one generation thread, and a process allowed two cores of eight asks for two.
TEST(MachineLoad, CommandLineFollowsTheFiles)
{
    vt_server_test::UseTestFolders();
    const std::string model = ServerManager::GetModelsDir() + "/Tiny.gguf";
    ASSERT_TRUE(vt_test::WriteFile(model, "GGUF"));
    const Files oneCpu = {{"proc/self/cgroup", "0::/app\n"}, {"sys/fs/cgroup/app/cpu.max", "100000 100000\n"}};
    Files eightCores = {{"proc/self/status", Allowed("0-7")}};
    for (int cpu = 0; cpu < 8; ++cpu)
        eightCores.push_back({"sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/online", "1\n"});
    const auto with = [](Files files, const std::string& loadavg) {
        files.push_back({"proc/loadavg", loadavg});
        return files;
    };
    const struct {
        const char* what;
        const char* stat;
        Files files;
        std::vector<std::string> flags;
    } cases[] = {
        {"one CPU, idle", "procs_running 1\n", oneCpu, {"-t", "1", "-tb", "1"}},
        {"one CPU, busy host", "procs_running 200\n", oneCpu, {"-t", "1", "-tb", "1"}},
        {"eight cores, idle", "procs_running 1\n", with(eightCores, "0.10 0.20 0.30 1/90 1\n"), {"-t", "8", "-tb", "8"}},
        {"eight cores, a build that has just ended", "procs_running 1\n", with(eightCores, "9.00 11.00 6.00 1/90 1\n"),
         {"-t", "8", "-tb", "8"}},
        {"eight cores, three threads of a build", "procs_running 4\n", with(eightCores, "7.00 5.00 3.00 4/90 1\n"),
         {"-t", "4", "-tb", "4"}},
        {"eight cores, all taken", "procs_running 10\n", with(eightCores, "9.00 6.00 3.00 10/90 1\n"),
         {"-t", "1", "-tb", "16", "--poll", "0"}},
        {"taskset -c 6,7, idle", "procs_running 1\n", EightCpus({{"proc/self/status", Allowed("6,7")}}),
         {"-t", "2", "-tb", "2"}},
        {"taskset -c 1,5: one core", "procs_running 1\n", EightCpus({{"proc/self/status", Allowed("1,5")}}),
         {"-t", "1", "-tb", "1"}},
    };
    for (const auto& c : cases) {
        ServerCommandInputs in{"/opt/llama-server", model, {}, false, false, ServerManager::GetKvSlotCacheDir()};
        Files files = c.files;
        files.push_back({"proc/stat", c.stat});
        in.machine = FakeMachine("line", files);
        const std::vector<std::string> argv = BuildServerCommandLine(in, nullptr).argv;
        const auto t = std::find(argv.begin(), argv.end(), "-t");
        ASSERT_NE(t, argv.end());
        const auto end = std::find(t, argv.end(), "--cache-reuse");
        EXPECT_EQ(std::vector<std::string>(t, end), c.flags) << c.what;
    }
}
