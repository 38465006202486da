// Start-up of the real program as a user meets it: from exec to the log's first line, to the
// first paint of the main window and to the tiny local model being ready in that window. Each
// start runs bin/vantorell under the current X display ($DISPLAY; run under xvfb-run) in a
// temporary home that holds one tiny generated model and the real llama-server
// (bench/llama_server_path.h; the stand-in when there is none, which makes "ready" meaningless).
// Times come from the log's own time stamps against the moment of the spawn. The program's
// stderr is kept apart; toolkit complaints found in it are counted. One unmeasured start warms
// the caches first. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/llama_server_path.h"
#include "tiny_gguf.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using SysClock = std::chrono::system_clock;

// The lines the program writes: the log's first, the window's first paint, the model ready.
constexpr char kPainted[] = "Main window first painted";
constexpr char kReady[] = "Server ready: ";

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// The time stamp that starts a log line ("2026-12-15 17:28:45.123456 Vantorell: ..."), in UTC.
std::optional<SysClock::time_point> Stamp(const std::string& line)
{
    std::tm tm{};
    int micros = 0;
    if (std::sscanf(line.c_str(), "%4d-%2d-%2d %2d:%2d:%2d.%6d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &micros) != 7)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return SysClock::from_time_t(::timegm(&tm)) + std::chrono::microseconds(micros);
}

// The time stamp of the first line of `log` that holds `needle`.
std::optional<SysClock::time_point> StampOf(const std::string& log, const std::string& needle)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(needle) != std::string::npos)
            return Stamp(line);
    return std::nullopt;
}

struct Home {
    fs::path root;
    fs::path log;
    fs::path program;
    fs::path stderrPath;
    std::string error;
    bool realServer = false;

    Home()
    {
        std::error_code ec;
        const fs::path bin = fs::read_symlink("/proc/self/exe", ec).parent_path();
        program = bin / "vantorell";
        if (!fs::exists(program)) {
            error = "no bin/vantorell";
            return;
        }
        if (!std::getenv("DISPLAY")) {
            error = "no DISPLAY (run under xvfb-run)";
            return;
        }
        root = fs::temp_directory_path() / ("vt-startup-bench-" + std::to_string(::getpid()));
        const fs::path data = root / ".local/share/Vantorell";
        fs::create_directories(data / "models");
        fs::create_directories(root / ".config");
        fs::create_directories(root / "resources");
        log = data / "logs/vantorell.log";
        stderrPath = root / "stderr.txt";
        const std::string model = (data / "models/tiny.gguf").string();
        if (!tiny_gguf::Write(model, {}, error))
            return;
        std::ofstream(root / ".config/Vantorell.conf") << "Model=" << model << "\n";
        // The program's own resources, with the server the benchmark chose.
        std::string server = vt_bench::FindLlamaServer();
        realServer = !server.empty();
        if (!realServer)
            server = (bin / "llama-server").string();
        vt_bench::LinkResources(bin, root / "resources", server);
    }
    ~Home()
    {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }

    // This process's environment with the home's folders in place of the user's.
    std::vector<std::string> Environment(int port) const
    {
        std::vector<std::string> env = {"HOME=" + root.string(),
                                        "NO_AT_BRIDGE=1",
                                        "VANTORELL_RESOURCES_DIR=" + (root / "resources").string(),
                                        "VANTORELL_LOCAL_SERVER_PORT=" + std::to_string(port)};
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!entry.starts_with("HOME=") && !entry.starts_with("XDG_") && !entry.starts_with("VANTORELL_"))
                env.push_back(entry);
        }
        return env;
    }
};

Home& Shared()
{
    static Home home;
    return home;
}

struct Start {
    double logMs = -1;
    double windowMs = -1;
    double readyMs = -1;
    int complaints = 0;
};

// One start of the program, ended with SIGTERM once the model is ready (or after a minute).
Start RunOnce()
{
    const Home& home = Shared();
    const size_t logStart = ReadFile(home.log).size();
    std::vector<std::string> env = home.Environment(FreePort());
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = home.program.string();
    char* argv[] = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, home.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    const SysClock::time_point spawned = SysClock::now();
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    Start start;
    if (failed != 0)
        return start;

    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string all = ReadFile(home.log);
        log = all.size() > logStart ? all.substr(logStart) : std::string();
        if (log.find(kReady) != std::string::npos && log.find(kPainted) != std::string::npos)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto since = [&](const std::optional<SysClock::time_point>& at) {
        return at ? std::chrono::duration<double, std::milli>(*at - spawned).count() : -1.0;
    };
    start.logMs = since(Stamp(log));
    start.windowMs = since(StampOf(log, kPainted));
    start.readyMs = since(StampOf(log, kReady));

    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    std::istringstream errors(ReadFile(home.stderrPath));
    for (std::string line; std::getline(errors, line);)
        if (line.find("-CRITICAL **") != std::string::npos || line.find("-WARNING **") != std::string::npos)
            ++start.complaints;
    return start;
}

void BM_ProgramStartup(benchmark::State& state)
{
    const Home& home = Shared();
    if (!home.error.empty()) {
        state.SkipWithError(home.error.c_str());
        return;
    }
    static const bool warmed = (RunOnce(), true);
    (void)warmed;
    for (auto _ : state) {
        const Start start = RunOnce();
        if (start.windowMs < 0 || start.readyMs < 0) {
            state.SkipWithError("the program did not paint its window and load the model within a minute");
            return;
        }
        state.SetIterationTime(start.windowMs / 1000.0);
        state.counters["log_ms"] = start.logMs;
        state.counters["window_ms"] = start.windowMs;
        state.counters["ready_ms"] = start.readyMs;
        state.counters["complaints"] = start.complaints;
    }
    state.SetLabel(home.realServer ? "llama-server" : "stand-in server (no real llama-server found)");
}
BENCHMARK(BM_ProgramStartup)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
