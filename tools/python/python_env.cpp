/*
 * Finds the Python runtime, decides whether the managed virtual environment still fits it, and
 * repairs, sets aside or creates that environment. The runtime lookup is cached behind one mutex,
 * while the environment is read from disk on every call. A second mutex serialises changes to the
 * environment. RunInterpreter picks what to run and falls back to the base Python; EnsureVenv is
 * the path that creates an environment.
 */
#include "tools/python/python_env.h"

#include "app/base/ascii_trim.h"
#include "app/base/vt_process.h"
#include "server/server_manager.h"
#include "tools/core/child_environment.h"
#include "tools/python/python_resources.h"
#include "app/base/path_text.h"
#include "app/base/local_time.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace vt_python {

const char* const kPythonNotFoundMessage =
    "Python 3 was not found. Install Debian's python3 and python3-venv packages (sudo apt install python3 "
    "python3-venv), then try again.";

namespace {

// The mutex guards all three fields. For `dir` and `major_minor`, unset means not looked up yet,
// while an empty string means looked up and not found.
struct RuntimeState {
    std::mutex mutex;
    std::optional<std::vector<std::string>> candidates;  // unset: the defaults
    std::optional<std::string> dir;
    std::optional<std::string> major_minor;
};

// Allocated once and never destroyed, so a thread still running at exit does not meet a dead
// mutex.
RuntimeState& State()
{
    static RuntimeState* state = new RuntimeState;
    return *state;
}

// Separate from the state mutex because it is held while venv runs, which can take minutes; the
// interpreter lookups stay available meanwhile.
std::mutex& ReconcileMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}

bool IsExecutable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// Falls back to the unresolved path when realpath fails, for instance because the file does not
// exist.
std::string RealPathOr(const std::string& path)
{
    if (path.empty())
        return path;
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// If bin/python3 resolves to a file named "python3.11", dropping the 6 letters of "python" gives
// "3.11". The length test refuses a bare "python3." with nothing after the dot.
std::string ComputeMajorMinor(const std::string& dir)
{
    if (dir.empty())
        return {};
    const std::string real = vt_path::BaseName(RealPathOr(dir + "/bin/python3"));
    if (real.rfind("python3.", 0) == 0 && real.size() > 8)
        return real.substr(6);
    // Used when the real file name carries no minor version: the first "python3.*" entry that
    // readdir returns in lib decides.
    DIR* d = ::opendir((dir + "/lib").c_str());
    if (!d)
        return {};
    std::string found;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind("python3.", 0) == 0) {
            found = name.substr(6);
            break;
        }
    }
    ::closedir(d);
    return found;
}

// Both sides canonicalised; the environment's version must also be of the runtime's minor.
bool HomeCheckHolds()
{
    // venv records in "home" the folder of the Python that made the environment. Resolving links
    // on both sides keeps two spellings of one folder from looking different.
    const std::string home = RealPathOr(VenvConfigValue("home"));
    const std::string dir = BundledPythonDir();
    const std::string bin = RealPathOr(dir.empty() ? std::string() : dir + "/bin");
    if (home != bin)
        return false;
    const std::string mm = BundledPythonMajorMinor();
    // The added dot keeps "3.1" from matching "3.11.2". An empty runtime version fails, which also
    // covers the case where both folders above are empty.
    return !mm.empty() && VenvConfigValue("version").rfind(mm + ".", 0) == 0;
}

std::string LocalStamp()
{
    return VtLocalTimeText(std::time(nullptr), "%Y%m%d-%H%M%S");
}

// Creates the environment, or with `upgrade` adapts the existing one. The data folder must exist,
// as it is the working directory. stderr is merged so that `out` holds venv's complaints for the
// error message.
vt_process::Result RunVenvCommand(const std::string& python, bool upgrade, uint64_t timeout_ms)
{
    vt_process::Options options;
    options.argv = {python, "-m", "venv"};
    if (upgrade)
        options.argv.push_back("--upgrade");
    options.argv.push_back("--system-site-packages");
    options.argv.push_back(VenvDir());
    options.cwd = ServerManager::GetDataDir();
    options.env = {ChildPathEntry()};
    options.unsetEnv = child_environment::NamesToScrub(environ);
    options.mergeStderr = true;
    options.timeoutMs = timeout_ms;
    return vt_process::Run(options);
}

// The reconcile steps after the unlocked check; the caller holds the reconcile mutex.
bool ReconcileLocked()
{
    // Checked again under the lock, because another thread may have repaired or moved the
    // environment while this one waited.
    if (!IsExecutable(VenvPython()))
        return false;
    if (HomeCheckHolds())
        return true;
    const std::string mm = BundledPythonMajorMinor();
    // Within the same minor version the installed packages still fit, so an upgrade in place keeps
    // them. The home check is repeated, as exit code 0 alone does not show that the environment
    // now points at this runtime.
    if (!mm.empty() && VenvConfigValue("version").rfind(mm + ".", 0) == 0) {
        const vt_process::Result r = RunVenvCommand(BundledPython(), true, 60000);
        if (r.started && r.exitCode == 0 && HomeCheckHolds())
            return true;
    }
    // Renamed rather than deleted, so its contents are kept. The false result leads EnsureVenv on
    // to create a new one.
    const std::string dir = VenvDir();
    ::rename(dir.c_str(), (dir + ".previous-" + LocalStamp()).c_str());
    return false;
}

}  // namespace

void SetRuntimeCandidatesForTesting(const std::vector<std::string>& folders)
{
    RuntimeState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.candidates = folders;
    // Both cached answers depend on the candidate list, so they are dropped together.
    s.dir.reset();
    s.major_minor.reset();
}

std::string BundledPythonDir()
{
    RuntimeState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.dir) {
        const std::vector<std::string> candidates =
            s.candidates ? *s.candidates
                         : std::vector<std::string>{ServerManager::ResourcesDir() + "/python-runtime", "/usr"};
        // Set before the search, so finding nothing is cached too and the disk is not searched
        // again.
        s.dir = std::string();
        for (const std::string& c : candidates) {
            if (IsExecutable(c + "/bin/python3")) {
                s.dir = c;
                break;
            }
        }
    }
    return *s.dir;
}

std::string BundledPython()
{
    const std::string dir = BundledPythonDir();
    return dir.empty() ? std::string() : dir + "/bin/python3";
}

std::string BundledPythonMajorMinor()
{
    // Must come before the lock: BundledPythonDir takes the same mutex, which is not recursive.
    const std::string dir = BundledPythonDir();
    RuntimeState& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.major_minor)
        s.major_minor = ComputeMajorMinor(dir);
    return *s.major_minor;
}

std::string VenvDir() { return ServerManager::GetDataDir() + "/python"; }
std::string VenvPython() { return VenvDir() + "/bin/python3"; }

// Reads the file anew each time, so a value changed by venv is seen at once. The split is at the
// first "=", so "version = 3.11.2" gives "3.11.2" and a value may itself contain "=".
std::string VenvConfigValue(const std::string& key)
{
    std::ifstream in(VenvDir() + "/pyvenv.cfg", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        if (TrimAsciiWhitespace(std::string_view(line).substr(0, eq)) == key)
            return TrimAsciiWhitespace(std::string_view(line).substr(eq + 1));
    }
    return {};
}

// A missing environment or one that fits is answered without the lock; only a mismatch waits for
// it.
bool ReconcileVenvWithBundled()
{
    if (!IsExecutable(VenvPython()))
        return false;
    if (HomeCheckHolds())
        return true;
    std::lock_guard<std::mutex> lock(ReconcileMutex());
    return ReconcileLocked();
}

std::string FindBasePython3()
{
    std::string bundled = BundledPython();
    if (!bundled.empty())
        return bundled;
    if (IsExecutable("/usr/local/bin/python3"))
        return "/usr/local/bin/python3";
    return {};
}

bool EnsureVenv(std::string& error)
{
    const bool has_runtime = !BundledPython().empty();
    // With a runtime the environment must belong to it; without one, any environment with an
    // executable python3 will do. This call takes the reconcile mutex itself, so it has to finish
    // before the lock below.
    if (has_runtime ? ReconcileVenvWithBundled() : IsExecutable(VenvPython()))
        return true;
    // Two windows installing at once must not run venv over one folder together: creation is
    // serialised, and whoever waited finds the environment another thread just made.
    std::lock_guard<std::mutex> lock(ReconcileMutex());
    // Calls the locked variant because this thread now holds the mutex; ReconcileVenvWithBundled
    // could deadlock here.
    if (has_runtime ? ReconcileLocked() : IsExecutable(VenvPython()))
        return true;
    const std::string base = FindBasePython3();
    if (base.empty()) {
        error = kPythonNotFoundMessage;
        return false;
    }
    {
        // The command runs in the data folder, which start-up normally made already.
        wxLogNull quiet;
        wxFileName::Mkdir(wxString::FromUTF8(ServerManager::GetDataDir()), 0777, wxPATH_MKDIR_FULL);
    }
    const vt_process::Result r = RunVenvCommand(base, false, 180000);
    if (r.started && r.exitCode == 0 && IsExecutable(VenvPython()))
        return true;
    error = "Could not create Vantorell's Python environment at " + VenvDir() + " with " + base + ":\n" + r.out;
    return false;
}

// With a runtime, this may repair a mismatched environment or move it aside, then uses the runtime
// directly if that did not help.
std::string RunInterpreter()
{
    if (!BundledPython().empty())
        return ReconcileVenvWithBundled() ? VenvPython() : BundledPython();
    return IsExecutable(VenvPython()) ? VenvPython() : FindBasePython3();
}

// An empty PATH is treated like an unset one. With PATH "/opt/bin" the entry is
// "PATH=/usr/local/bin:/opt/bin".
std::string ChildPathEntry()
{
    const char* path = std::getenv("PATH");
    return std::string("PATH=/usr/local/bin:") + (path && *path ? path : "/usr/bin:/bin:/usr/sbin:/sbin");
}

}  // namespace vt_python
