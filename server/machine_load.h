// What the server's thread rule knows of the machine: the cores this process may run on, the CPU
// time a container may use, and the load that competes for those cores. The files are named so
// that a test can hand in its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string_view>
#include <vector>

struct MachineFiles {
    std::filesystem::path procStat = "/proc/stat";
    std::filesystem::path loadAverage = "/proc/loadavg";
    std::filesystem::path ownCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    // The calling thread's status: its `Cpus_allowed_list` is the affinity mask a server started
    // from this thread inherits (taskset, a cpuset).
    std::filesystem::path ownStatus = "/proc/thread-self/status";
    std::filesystem::path cpuDevices = "/sys/devices/system/cpu";
    // The time threads spent waiting for a CPU ("some ... total=" microseconds).
    std::filesystem::path cpuPressure = "/proc/pressure/cpu";
};

// A kernel CPU list ("0-3,6,8-9") as CPU numbers in order; empty when the text is not one.
std::vector<int> ParseCpuList(std::string_view text);
// The CPUs this thread may run on (the status file's list, else sched_getaffinity); empty when
// neither says.
std::vector<int> AllowedCpus(const MachineFiles& files = {});
// Physical cores (hyper-threads counted once) among the CPUs this thread may run on.
int32_t PhysicalCoreCount(const MachineFiles& files = {});
// Physical cores of the whole machine, whatever the mask: the threads llama-server starts by its
// own count.
int32_t MachineCoreCount(const MachineFiles& files = {});
// The one-minute load average (0 when the file cannot be read).
double OneMinuteLoad(const MachineFiles& files = {});
// Threads runnable on this machine now, the caller included (-1 when the system does not say).
int32_t RunnableNow(const MachineFiles& files = {});
// Each online CPU's busy time so far (user, system, interrupts, stolen), in clock ticks.
std::map<int, uint64_t> BusyTicks(const MachineFiles& files = {});
// The share of `others` runnable threads that compete for the CPUs `allowed`: the machine's
// runnable threads are counted all together, so they are split by where the busy time went
// between two readings (each CPU's ticks in `before` and `after`), or by the count of CPUs when
// too few ticks passed to tell. Every CPU allowed (or none known): all of them compete.
double CompetingLoad(double others, const std::map<int, uint64_t>& before, const std::map<int, uint64_t>& after,
                     const std::vector<int>& allowed);
// What one reading of the machine saw of the threads that compete with the server for this
// process's CPUs (the reading thread left out).
struct LoadReading {
    // The mean count of competing threads in each stretch of the reading, in order (a stretch is a
    // few readings of the threads runnable now, a few milliseconds apart).
    std::vector<double> stretches;
    // The one- and five-minute load averages, the share on this process's CPUs; -1: unknown.
    double minute = -1;
    double fiveMinutes = -1;
    // The share of the reading's time in which some thread waited for a CPU (0 to 1); -1: unknown.
    double waiting = -1;
    // The same share over the last ten seconds, as the kernel averages it; -1: unknown.
    double waitingTenSeconds = -1;
};
// Reads the machine for about 80 ms (longer under an affinity mask while threads compete and the
// busy time cannot yet tell where they ran, a quarter of a second at most).
LoadReading ReadLoad(const MachineFiles& files = {});
// The load a reading says is there to stay (see the definition).
double SteadyLoad(const LoadReading& reading);
// The other threads runnable that compete for this process's CPUs, averaged over the whole of a
// reading (the one-minute average only where the system does not say).
double MachineLoad(const MachineFiles& files = {});
// The CPUs the process's control groups allow it (cgroup v2 `cpu.max`, v1 `cpu.cfs_quota_us`
// over `cpu.cfs_period_us`), the tightest of its group and the groups above; 0: no limit.
double CpuQuota(const MachineFiles& files = {});

struct ThreadMachine {
    int32_t cores = 1;
    double load = 0;
};
// The cores and load the thread rule works with. Under a quota of fewer CPUs than the cores it
// may use, the cores are the quota's whole CPUs (at least one), and the load is what the other
// cores cannot absorb.
ThreadMachine ThreadMachineOf(int32_t physicalCores, double load, double quota);
ThreadMachine ReadThreadMachine(const MachineFiles& files = {});
