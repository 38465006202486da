// Stale-server recovery at launch, over /proc.
#include "server/stale_server.h"

#include "server/model_files.h"
#include "server/server_log.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// The state letter and parent id of /proc/<pid>/stat ("pid (comm) state ppid ..."; comm may
// hold spaces and parentheses).
bool ReadStat(int pid, char& state, int& ppid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(stat.substr(close + 1));
    return static_cast<bool>(rest >> state >> ppid);
}

}  // namespace

// A zombie has ended; only its parent's wait keeps its entry.
bool ProcServerProcessInfo::Exists(int pid)
{
    if (::kill(pid, 0) != 0)
        return false;
    char state = 0;
    int ppid = -1;
    return !ReadStat(pid, state, ppid) || state != 'Z';
}

std::string ProcServerProcessInfo::ExecutablePath(int pid)
{
    char buffer[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

int ProcServerProcessInfo::ParentPid(int pid)
{
    char state = 0;
    int ppid = -1;
    return ReadStat(pid, state, ppid) ? ppid : -1;
}

std::string ProcServerProcessInfo::OwnExecutablePath() { return ExecutablePath(static_cast<int>(::getpid())); }

void ProcServerProcessInfo::Signal(int pid, int sig) { ::kill(pid, sig); }

void RecoverStaleServer(const std::string& pidFile, ServerProcessInfo& info, const ServerTimings& timings,
                        Poco::Logger* logger)
{
    std::ifstream in(pidFile);
    if (!in)
        return;
    long pid = 0;
    std::string recorded;
    in >> pid;
    in.get();
    std::getline(in, recorded);
    in.close();
    const auto removeFile = [&] { ::unlink(pidFile.c_str()); };

    if (pid < 2 || pid > INT32_MAX || recorded.empty() || !info.Exists(static_cast<int>(pid))) {
        removeFile();
        return;
    }
    const int id = static_cast<int>(pid);
    const std::string running = info.ExecutablePath(id);
    if (running.empty() || model_files::RealPathOf(running) != model_files::RealPathOf(recorded)) {
        removeFile();  // the id now belongs to another program
        return;
    }
    const int parent = info.ParentPid(id);
    if (parent < 1)
        return;
    if (parent != 1) {
        // Re-parented to a subreaper (such as a session manager) or still a child of a living
        // instance of this application: only the latter keeps its server.
        const std::string parentExe = info.ExecutablePath(parent);
        if (parentExe.empty() || model_files::RealPathOf(parentExe) == model_files::RealPathOf(info.OwnExecutablePath()))
            return;
    }

    info.Signal(-id, SIGTERM);
    info.Signal(id, SIGTERM);
    bool gone = false;
    for (int i = 0; i < timings.staleCheckCount && !gone; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timings.staleCheckIntervalMs));
        gone = !info.Exists(id);
    }
    if (!gone) {
        info.Signal(-id, SIGKILL);
        info.Signal(id, SIGKILL);
    }
    removeFile();
    server_log::Warn(logger, "Stopped llama-server PID=" + std::to_string(id) +
                             " left running by a Vantorell that exited unexpectedly");
}
