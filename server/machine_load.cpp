// The machine as the server's thread rule reads it.
#include "server/machine_load.h"
#include "app/base/ascii_trim.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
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

std::vector<int> ParseCpuList(std::string_view text)
{
    // Far above any machine's CPUs: a larger number is not a CPU list.
    constexpr int kMostCpus = 1 << 16;
    text = TrimEndView(text, "\n \t");
    std::vector<int> cpus;
    const auto number = [](std::string_view part, int& out) {
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return ec == std::errc() && end == part.data() + part.size() && out >= 0 && out < kMostCpus;
    };
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t dash = part.find('-');
        int first = 0, last = 0;
        if (dash == std::string_view::npos ? !number(part, first) || !number(part, last)
                                           : !number(part.substr(0, dash), first) ||
                                                 !number(part.substr(dash + 1), last) || last < first)
            return {};
        for (int c = first; c <= last; ++c)
            cpus.push_back(c);
    }
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::vector<int> AllowedCpus(const MachineFiles& files)
{
    std::ifstream status(files.ownStatus);
    constexpr std::string_view kKey = "Cpus_allowed_list:";
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with(kKey))
            continue;
        std::string_view list(line);
        list.remove_prefix(kKey.size());
        list = TrimStartView(list, " \t");
        if (std::vector<int> cpus = ParseCpuList(list); !cpus.empty())
            return cpus;
    }
    std::vector<int> cpus;
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &mask))
                cpus.push_back(c);
    return cpus;
}

namespace {

// Physical cores among `cpus`: hyper-threads of one core share its package and core number; a CPU
// whose topology cannot be read counts as a core of its own.
int32_t CoresOf(const std::vector<int>& cpus, const MachineFiles& files)
{
    if (cpus.empty())
        return std::max(1, static_cast<int32_t>(std::thread::hardware_concurrency()));
    std::set<std::pair<int, int>> cores;
    for (const int cpu : cpus) {
        const std::filesystem::path dir = files.cpuDevices / ("cpu" + std::to_string(cpu));
        if (ReadNumber(dir / "online") == 0)
            continue;
        const int core = ReadNumber(dir / "topology/core_id");
        if (core >= 0)
            cores.insert({ReadNumber(dir / "topology/physical_package_id"), core});
        else
            cores.insert({-2, cpu});
    }
    return std::max<int32_t>(1, static_cast<int32_t>(cores.size()));
}

}  // namespace

int32_t PhysicalCoreCount(const MachineFiles& files) { return CoresOf(AllowedCpus(files), files); }

int32_t MachineCoreCount(const MachineFiles& files)
{
    std::vector<int> cpus;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(files.cpuDevices, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int cpu = -1;
        if (name.size() > 3 && name.starts_with("cpu") &&
            std::from_chars(name.data() + 3, name.data() + name.size(), cpu).ptr == name.data() + name.size())
            cpus.push_back(cpu);
    }
    return CoresOf(cpus, files);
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

std::map<int, uint64_t> BusyTicks(const MachineFiles& files)
{
    std::ifstream stat(files.procStat);
    std::map<int, uint64_t> busy;
    for (std::string line; std::getline(stat, line);) {
        // "cpuN user nice system idle iowait irq softirq steal ..." (the first "cpu" line is the sum).
        if (!line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream in(line.substr(3));
        int cpu = -1;
        uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (!(in >> cpu >> user >> nice >> system >> idle))
            continue;
        in >> iowait >> irq >> softirq >> steal;  // older kernels stop earlier
        busy[cpu] = user + nice + system + irq + softirq + steal;
    }
    return busy;
}

namespace {

// A tick is a hundredth of a second: over a few tens of milliseconds a handful of them is noise,
// so the split goes by where the time went only once a few CPUs' worth was spent.
constexpr uint64_t kFewestTicks = 8;

uint64_t TicksSpent(const std::map<int, uint64_t>& before, const std::map<int, uint64_t>& after)
{
    uint64_t ticks = 0;
    for (const auto& [cpu, now] : after) {
        const auto was = before.find(cpu);
        ticks += was != before.end() && now >= was->second ? now - was->second : 0;
    }
    return ticks;
}

}  // namespace

double CompetingLoad(double others, const std::map<int, uint64_t>& before, const std::map<int, uint64_t>& after,
                     const std::vector<int>& allowed)
{
    const auto isAllowed = [&](int cpu) { return std::binary_search(allowed.begin(), allowed.end(), cpu); };
    size_t online = 0, onlineAllowed = 0;
    uint64_t ticks = 0, ticksAllowed = 0;
    for (const auto& [cpu, now] : after) {
        ++online;
        const bool mine = isAllowed(cpu);
        onlineAllowed += mine ? 1 : 0;
        const auto was = before.find(cpu);
        const uint64_t spent = was != before.end() && now >= was->second ? now - was->second : 0;
        ticks += spent;
        ticksAllowed += mine ? spent : 0;
    }
    if (allowed.empty() || online == 0 || onlineAllowed >= online)
        return others;
    const double share = ticks >= kFewestTicks ? static_cast<double>(ticksAllowed) / static_cast<double>(ticks)
                                               : static_cast<double>(onlineAllowed) / static_cast<double>(online);
    return others * share;
}

namespace {

// The "some" line of the CPU pressure file: microseconds in which some thread waited for a CPU since
// the system started, and the share of the last ten seconds that it did (0 to 1); -1 each where the
// file does not say.
std::pair<double, double> Waited(const MachineFiles& files)
{
    std::ifstream in(files.cpuPressure);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("some "))
            continue;
        const auto field = [&](const std::string& key) {
            const size_t at = line.find(key);
            if (at == std::string::npos)
                return -1.0;
            std::istringstream number(line.substr(at + key.size()));
            double value = -1;
            return number >> value && value >= 0 ? value : -1.0;
        };
        const double share = field("avg10=");
        return {field("total="), share >= 0 ? std::min(1.0, share / 100) : -1};
    }
    return {-1, -1};
}

// The one- and five-minute averages of the load file; -1 each when it cannot be read.
std::pair<double, double> LoadAverages(const MachineFiles& files)
{
    std::ifstream in(files.loadAverage);
    double minute = -1, five = -1;
    if (!(in >> minute >> five) || minute < 0 || five < 0)
        return {-1, -1};
    return {minute, five};
}

}  // namespace

LoadReading ReadLoad(const MachineFiles& files)
{
    // The one-minute average trails a change by a minute or more both ways, and the server is
    // often started at such a moment: a build has just begun (seven spinning threads beside it
    // made 42 tokens/s of 6,000), or has just ended (threads and busy-waiting given away for
    // nothing). One reading of the threads runnable now is no better: a build's compilers pause
    // between files and for the disk, and at a one-minute load of 12 the fewest of a few readings
    // over 8 ms saw an idle machine. So the reading counts the runnable threads every 4 ms for
    // about 80 ms, in four stretches whose means show how steady the count is, and keeps the
    // averages beside them to tell a pause of a load that stays from one that ends. The count is
    // the whole machine's; under an affinity mask only the share that ran on the allowed CPUs
    // competes with the server.
    //
    // Where the busy time went is known only once a few ticks passed: with the load on the two
    // CPUs of a mask and the others idle, 35 ms is seven ticks, and the split by the count of CPUs
    // saw a quarter of the load that filled them (prompts then ran on a thread a core, at a
    // tenth of their speed). So while threads compete and the ticks cannot tell yet, the reading
    // goes on, for a quarter of a second at most.
    constexpr int kPerStretch = 5;
    constexpr int kStretches = 4;
    constexpr int kMostStretches = 12;
    constexpr auto kApart = std::chrono::milliseconds(4);
    const std::vector<int> allowed = AllowedCpus(files);
    const std::map<int, uint64_t> before = BusyTicks(files);
    const bool split = !allowed.empty() && allowed.size() < before.size();
    const auto [waitedBefore, waitedTenSeconds] = Waited(files);
    const auto start = std::chrono::steady_clock::now();
    LoadReading reading;
    std::tie(reading.minute, reading.fiveMinutes) = LoadAverages(files);
    reading.waitingTenSeconds = waitedTenSeconds;
    std::vector<double> sums;  // runnable threads, the reader included, summed over each stretch
    int64_t sum = 0, all = 0;
    for (int i = 0;; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(kApart);
        const int32_t runnable = RunnableNow(files);
        if (runnable < 0) {
            // No count: the one-minute average alone.
            const double share = CompetingLoad(1.0, before, before, allowed);
            const double minute = std::max(0.0, reading.minute);
            return {{minute * share}, minute * share, std::max(0.0, reading.fiveMinutes) * share, -1, waitedTenSeconds};
        }
        sum += runnable;
        all += runnable;
        if ((i + 1) % kPerStretch != 0)
            continue;
        sums.push_back(static_cast<double>(sum));
        sum = 0;
        const int stretches = static_cast<int>(sums.size());
        if (stretches < kStretches)
            continue;
        const double others = std::max(0.0, static_cast<double>(all) / (stretches * kPerStretch) - 1.0);
        const std::map<int, uint64_t> after = BusyTicks(files);
        if (split && others >= 0.5 && stretches < kMostStretches && TicksSpent(before, after) < kFewestTicks)
            continue;
        const double share = CompetingLoad(1.0, before, after, allowed);
        for (const double s : sums)
            reading.stretches.push_back(std::max(0.0, s / kPerStretch - 1.0) * share);
        if (reading.minute >= 0)
            reading.minute *= share, reading.fiveMinutes *= share;
        const double waitedAfter = Waited(files).first;
        const double elapsed =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        if (waitedBefore >= 0 && waitedAfter >= waitedBefore && elapsed > 0)
            reading.waiting = std::min(1.0, (waitedAfter - waitedBefore) / elapsed);
        return reading;
    }
}

double SteadyLoad(const LoadReading& reading)
{
    constexpr double kContended = 0.2;
    if (reading.stretches.empty())
        return std::max(0.0, reading.minute);
    std::vector<double> sorted = reading.stretches;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    // A build's compilers pause between files and for the disk, and a whole reading can fall in
    // such a pause (at a one-minute load of 14 on 8 cores, 80 ms saw 4 to 5 threads, and the
    // threads that followed from it collapsed). While the one-minute average is not falling (by a
    // tenth of the five-minute one: a steady load's averages differ by less), a load it sees above
    // the median is still there if threads waited for a CPU a fifth of the last ten seconds or more;
    // else only up to what the busiest stretch saw (the average also counts threads waiting for the
    // disk, and a load that has just ended leaves no stretch that high). Where no stretch saw even
    // half a thread, the load has ended: the averages and the wait trail it by seconds to a minute
    // (a row of busy loops stopped just before: 3.1 and a wait of 0.98 over a count of 0, and one
    // generation thread where two were free).
    constexpr double kNothingRuns = 0.5;
    if (reading.minute > median && reading.minute >= 0.9 * reading.fiveMinutes)
        return reading.waitingTenSeconds >= kContended && sorted.back() >= kNothingRuns
                   ? reading.minute
                   : std::max(median, std::min(reading.minute, sorted.back()));
    return median;
}

double MachineLoad(const MachineFiles& files)
{
    const LoadReading reading = ReadLoad(files);
    double sum = 0;
    for (const double s : reading.stretches)
        sum += s;
    return reading.stretches.empty() ? 0 : sum / static_cast<double>(reading.stretches.size());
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
    return ThreadMachineOf(PhysicalCoreCount(files), MachineLoad(files), CpuQuota(files));
}
