// What the server's thread rule knows of the machine: its cores, the CPU time a container may
// use, and how busy it is. The files are named so that a test can hand in its own.
#pragma once

#include <cstdint>
#include <filesystem>

struct MachineFiles {
    std::filesystem::path procStat = "/proc/stat";
    std::filesystem::path loadAverage = "/proc/loadavg";
    std::filesystem::path ownCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
};

// Physical cores (hyper-threads counted once), at most the CPUs this process may use.
int32_t PhysicalCoreCount();
// The one-minute load average (0 when the file cannot be read).
double OneMinuteLoad(const MachineFiles& files = {});
// Threads runnable on this machine now, the caller included (-1 when the system does not say).
int32_t RunnableNow(const MachineFiles& files = {});
// The load the thread rule goes by: the other threads runnable, averaged over a few tens of
// milliseconds (the one-minute average only where the system does not say).
double MachineLoad(const MachineFiles& files = {});
// The CPUs the process's control groups allow it (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us`
// over `cpu.cfs_period_us`), the tightest of its group and the groups above; 0: no limit.
double CpuQuota(const MachineFiles& files = {});

struct ThreadMachine {
    int32_t cores = 1;
    double load = 0;
};
// The cores and load the thread rule works with. Under a quota of fewer CPUs than the machine
// has, the cores are the quota's whole CPUs (at least one), and the load is what the machine's
// other cores cannot absorb: the host's load counts threads running anywhere on it.
ThreadMachine ThreadMachineOf(int32_t physicalCores, double load, double quota);
ThreadMachine ReadThreadMachine(const MachineFiles& files = {});
