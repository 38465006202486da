// The machine as the server's thread rule reads it.
#include "server/machine_load.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

int ReadNumber(const std::filesystem::path& path)
{
    std::ifstream in(path);
    int value = -1;
    in >> value;
    return in ? value : -1;
}

// The first line of a small file, or empty.
std::string FirstLine(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// CPUs allowed by one group's files, or 0 when they set no limit.
double GroupQuota(const std::filesystem::path& dir, bool v2)
{
    double quota = 0, period = 0;
    if (v2) {
        std::istringstream in(FirstLine(dir / "cpu.max"));
        std::string limit;
        if (!(in >> limit >> period) || limit == "max")
            return 0;
        std::istringstream number(limit);
        if (!(number >> quota))
            return 0;
    } else {
        std::istringstream q(FirstLine(dir / "cpu.cfs_quota_us"));
        std::istringstream p(FirstLine(dir / "cpu.cfs_period_us"));
        if (!(q >> quota) || !(p >> period))
            return 0;
    }
    return quota > 0 && period > 0 ? quota / period : 0;
}

// The tightest limit from `base`/`group` up to `base` itself (a container that mounts its own
// group as the root sees the host's path in its cgroup file, which does not exist below it).
double TightestUpward(const std::filesystem::path& base, const std::string& group, bool v2)
{
    double tightest = 0;
    std::filesystem::path rel = std::filesystem::path(group).lexically_normal().relative_path();
    while (true) {
        if (const double q = GroupQuota(base / rel, v2); q > 0)
            tightest = tightest > 0 ? std::min(tightest, q) : q;
        if (rel.empty() || rel == ".")
            break;
        rel = rel.parent_path();
    }
    return tightest;
}

bool ListsCpu(const std::string& controllers)
{
    std::istringstream in(controllers);
    std::string name;
    while (std::getline(in, name, ','))
        if (name == "cpu")
            return true;
    return false;
}

}  // namespace

int32_t PhysicalCoreCount()
{
    std::set<std::pair<int, int>> cores;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/sys/devices/system/cpu", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < 4 || !name.starts_with("cpu") || name.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        if (ReadNumber(it->path() / "online") == 0)
            continue;
        const int package = ReadNumber(it->path() / "topology/physical_package_id");
        const int core = ReadNumber(it->path() / "topology/core_id");
        if (core >= 0)
            cores.insert({package, core});
    }
    const int32_t logical = static_cast<int32_t>(std::thread::hardware_concurrency());
    if (cores.empty())
        return std::max(1, logical);
    // A container limited to fewer CPUs than the machine has sees all the cores in /sys.
    return std::max(1, logical > 0 ? std::min(static_cast<int32_t>(cores.size()), logical)
                                    : static_cast<int32_t>(cores.size()));
}

double OneMinuteLoad(const MachineFiles& files)
{
    std::ifstream in(files.loadAverage);
    double load = 0;
    return in >> load && load >= 0 ? load : 0;
}

int32_t RunnableNow(const MachineFiles& files)
{
    std::ifstream stat(files.procStat);
    std::string key;
    int64_t value = 0;
    while (stat >> key) {
        if (key == "procs_running" && stat >> value)
            return static_cast<int32_t>(value);
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return -1;
}

double MachineLoad(const MachineFiles& files)
{
    // The one-minute average trails a change by a minute or more both ways, and the server is
    // often started at such a moment: a build has just begun (seven spinning threads beside it
    // made 42 tokens/s of 6,000), or has just ended (threads and busy-waiting given away for
    // nothing). One reading of the threads runnable now is no better: a build's compilers pause
    // between files and for the disk, and at a one-minute load of 12 the fewest of a few readings
    // over 8 ms saw an idle machine. So the rule takes the mean of readings over about 35 ms:
    // recent enough to follow a change, long enough to see the threads that come and go. The
    // reading thread counts itself.
    constexpr int kReadings = 12;
    constexpr auto kApart = std::chrono::milliseconds(3);
    int64_t sum = 0;
    for (int i = 0; i < kReadings; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kApart);
        const int32_t runnable = RunnableNow(files);
        if (runnable < 0)
            return OneMinuteLoad(files);
        sum += runnable;
    }
    return std::max(0.0, static_cast<double>(sum) / kReadings - 1.0);
}

double CpuQuota(const MachineFiles& files)
{
    std::ifstream in(files.ownCgroup);
    std::string line;
    double tightest = 0;
    const auto take = [&](double q) {
        if (q > 0)
            tightest = tightest > 0 ? std::min(tightest, q) : q;
    };
    while (std::getline(in, line)) {
        // "hierarchy-ID:controllers:path"; v2's one line names no controllers.
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string group = line.substr(second + 1);
        if (controllers.empty()) {
            take(TightestUpward(files.cgroupRoot, group, true));
        } else if (ListsCpu(controllers)) {
            std::vector<std::filesystem::path> bases = {files.cgroupRoot / controllers, files.cgroupRoot / "cpu"};
            if (bases[0] == bases[1])
                bases.pop_back();
            for (const std::filesystem::path& base : bases)
                take(TightestUpward(base, group, false));
        }
    }
    return tightest;
}

ThreadMachine ThreadMachineOf(int32_t physicalCores, double load, double quota)
{
    ThreadMachine m{std::max(1, physicalCores), std::max(0.0, load)};
    if (quota > 0 && quota < m.cores) {
        const auto usable = std::max<int32_t>(1, static_cast<int32_t>(std::floor(quota)));
        m.load = std::max(0.0, m.load - (m.cores - usable));
        m.cores = usable;
    }
    return m;
}

ThreadMachine ReadThreadMachine(const MachineFiles& files)
{
    return ThreadMachineOf(PhysicalCoreCount(), MachineLoad(files), CpuQuota(files));
}
