// Temporary home and small file helpers for every test process.
#include "tests/support/test_env.h"

#include "app/base/https_connect.h"
#include "app/base/vt_process.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vt_test {
namespace {
std::string g_home;
int g_dir_counter = 0;
std::string g_real_server;

bool IsProgram(const fs::path& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

// The real llama-server, looked for where the program looks before any test changes PATH.
std::string FindRealServer()
{
    const fs::path installed = fs::path(BinDir()) / "resources" / "llama-server";
    if (IsProgram(installed))
        return installed.string();
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::error_code ec;
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const fs::path candidate = fs::path(dir.empty() ? "." : dir) / "llama-server";
        if (IsProgram(candidate) && !fs::equivalent(candidate, fs::path(BinDir()) / "llama-server", ec))
            return fs::absolute(candidate).string();
    }
    return {};
}

// Tests see the program's resources folder as the program would, minus the real llama-server
// the set-up installs there: every test that starts a server names the one it wants, so the
// stand-in is never silently replaced.
void UseResourcesWithoutServer()
{
    const fs::path from = fs::path(BinDir()) / "resources";
    const fs::path to = fs::path(g_home) / "resources";
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const auto& entry : fs::directory_iterator(from, ec))
        if (entry.path().filename() != "llama-server")
            fs::create_symlink(entry.path(), to / entry.path().filename(), ec);
    ::setenv("VANTORELL_RESOURCES_DIR", to.c_str(), 1);
}

// Every test starts from the program's defaults: none of its own variables (a port, a resources
// folder, insecure TLS) leaks in from the shell that runs the tests. The test programs' own
// switches (VT_TEST_*, VT_TOOLKIT_*) stay.
void ScrubProgramVariables()
{
    std::vector<std::string> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        const bool program = name.starts_with("VANTORELL_") || name.starts_with("VT_");
        const bool harness = name.starts_with("VT_TEST_") || name.starts_with("VT_TOOLKIT_");
        if (program && !harness)
            names.push_back(name);
    }
    for (const std::string& name : names)
        ::unsetenv(name.c_str());
}
}  // namespace

const std::string& RealServerPath() { return g_real_server; }

const std::string& HomeDir() { return g_home; }

std::string MakeTempDir(const std::string& stem)
{
    fs::path p = fs::path(g_home) / "tmp" / (stem + "-" + std::to_string(++g_dir_counter));
    fs::create_directories(p);
    return p.string();
}

bool WriteFile(const std::string& path, const std::string& content)
{
    std::error_code ec;
    fs::path p(path);
    if (p.has_parent_path())
        fs::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string BinDir() { return VT_TEST_BIN_DIR; }
std::string SourceDir() { return VT_TEST_SOURCE_DIR; }
std::string SharedDir() { return VT_TEST_SHARED_DIR; }

long PeakResidentKb(bool reset)
{
    if (reset)
        std::ofstream("/proc/self/clear_refs") << "5";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

long long LocalNoonToday()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    tm.tm_hour = 12;
    tm.tm_min = 0;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return static_cast<long long>(std::mktime(&tm));
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

void InitProcess()
{
    // As the program does at start-up, through the same call.
    vt_process::IgnoreSigpipeProcessWide();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/vt-test-home-XXXXXX";
    if (char* made = ::mkdtemp(templ.data()))
        g_home = made;
    else
        std::abort();
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (g_home + "/.local/state").c_str(), 1);
    // No accessibility bridge: it would start bus daemons that outlive the test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ScrubProgramVariables();
    // No test reaches an outside host through the model library's connections: a name the
    // test has not mapped to a loopback server fails.
    vt_https::ArmConnectOverrides();
    g_real_server = FindRealServer();
    UseResourcesWithoutServer();
}

void CleanupProcess()
{
    if (g_home.empty() || std::getenv("VT_TEST_KEEP_HOME"))
        return;
    std::error_code ec;
    fs::remove_all(g_home, ec);
}

}  // namespace vt_test
