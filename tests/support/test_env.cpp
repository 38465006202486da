// Temporary homes (one per test), the per-test reset and small file helpers for every test process.
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include "app/base/https_connect.h"
#include "app/base/vt_process.h"
#include "app/base/vt_ssl.h"
#include "tests/support/crash_report.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sstream>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vt_test {
namespace {
std::string g_root;  // every home of this process lives below it
std::string g_home;  // the running test's home
int g_dir_counter = 0;
int g_home_counter = 0;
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
    // Another test's resources folder (and whatever it left there) is never seen again.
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

// Makes `home` (empty, with its XDG folders below it) the home of everything from now on.
void UseHome(const std::string& home)
{
    std::error_code ec;
    fs::create_directories(home, ec);
    g_home = home;
    ::setenv("HOME", g_home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (g_home + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (g_home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (g_home + "/.cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (g_home + "/.local/state").c_str(), 1);
    // The folders every user may write in (/var/tmp, /tmp), where the program keeps recovery
    // copies when the data folder cannot take them: the home's own, so that no run of the tests
    // finds a copy another run left there.
    fs::create_directories(g_home + "/shared/var/tmp", ec);
    fs::create_directories(g_home + "/shared/tmp", ec);
    ::setenv("VANTORELL_TEST_SHARED_ROOT", (g_home + "/shared").c_str(), 1);
    UseResourcesWithoutServer();
}

std::map<std::string, std::string> Environment()
{
    std::map<std::string, std::string> vars;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const size_t eq = text.find('=');
        if (eq != std::string_view::npos)
            vars.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
    return vars;
}

// Puts the environment back as `saved` was.
void RestoreEnvironment(const std::map<std::string, std::string>& saved)
{
    const std::map<std::string, std::string> now = Environment();
    for (const auto& [name, value] : now)
        if (!saved.contains(name))
            ::unsetenv(name.c_str());
    for (const auto& [name, value] : saved)
        if (const auto found = now.find(name); found == now.end() || found->second != value)
            ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::function<void()>>& Resets()
{
    static std::vector<std::function<void()>> resets;
    return resets;
}

// Each test starts in a home of its own, with the environment the one before it started with and
// the program's process-wide caches reset: what one test leaves behind no other sees, in
// whatever order the tests run.
class PerTestState : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        saved_ = Environment();
        UseHome(g_root + "/test-" + std::to_string(++g_home_counter));
        // The TLS set-up reads its trust store when it runs: each test's own.
        vt::ForgetSSLSetUp();
        for (const auto& reset : Resets())
            reset();
    }
    void OnTestEnd(const ::testing::TestInfo&) override { RestoreEnvironment(saved_); }

    std::map<std::string, std::string> saved_;
};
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

std::string MissingSharedFile(const std::string& relative)
{
    const std::string path = SharedDir() + "/" + relative;
    if (std::ifstream(path, std::ios::binary))
        return {};
    return "cannot read the captured answer " + path +
           " (the shared folder beside the checkout; configure with -DVT_TEST_SHARED_DIR=<folder> to use another)";
}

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

bool UseOpenerScript(const char* script, const std::string& marker)
{
    const std::string bin = MakeTempDir("opener");
    if (script) {
        std::string text = script;
        if (const size_t at = text.find("%MARKER%"); at != std::string::npos)
            text.replace(at, 8, marker);
        if (!WriteFile(bin + "/xdg-open", text) || ::chmod((bin + "/xdg-open").c_str(), 0700) != 0)
            return false;
    }
    return ::setenv("PATH", bin.c_str(), 1) == 0;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra)
{
    std::vector<std::string> env = extra;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        for (const std::string& mine : extra)
            replaced = replaced || text.starts_with(std::string_view(mine).substr(0, mine.find('=') + 1));
        if (!replaced)
            env.emplace_back(text);
    }
    return env;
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
        g_root = made;
    else
        std::abort();
    ScrubProgramVariables();
    // No accessibility bridge: it would start bus daemons that outlive the test.
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // No test reaches an outside host through the model library's connections: a name the
    // test has not mapped to a loopback server fails.
    vt_https::ArmConnectOverrides();
    g_real_server = FindRealServer();
    // Until the first test starts (and for work done before it), one home for the process.
    UseHome(g_root + "/process");
}

bool ResetBeforeEachTest(std::function<void()> reset)
{
    Resets().push_back(std::move(reset));
    return true;
}

void InstallPerTestState()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new PerTestState);
    InstallCrashReport();
}

void CleanupProcess()
{
    if (g_root.empty() || std::getenv("VT_TEST_KEEP_HOME"))
        return;
    std::error_code ec;
    fs::remove_all(g_root, ec);
}

}  // namespace vt_test
