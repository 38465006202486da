// Which Python interpreter every Python child runs: the runtime (a self-contained build in the
// resources folder, else Debian's python3 under /usr), the managed virtual environment in the data
// folder ("python", made with --system-site-packages so the system's libraries stay visible), or
// /usr/local/bin/python3 when there is no runtime. Free functions; nothing is logged.
#pragma once

#include <string>
#include <vector>

namespace vt_python {

// The runtime folder (one whose bin/python3 is executable), or empty.
std::string BundledPythonDir();
std::string BundledPython();
// "3.11": from the file name that realpath gives bin/python3, else the runtime's lib folder.
std::string BundledPythonMajorMinor();
std::string VenvDir();
std::string VenvPython();
// One key of the environment's pyvenv.cfg (first match, trimmed), or empty.
std::string VenvConfigValue(const std::string& key);
// True when the managed environment belongs to the runtime; repairs it in place for the same
// minor version, else moves it aside to "python.previous-<stamp>".
bool ReconcileVenvWithBundled();
std::string FindBasePython3();
// Creates the environment when needed (serialised across threads); `error` is set on false.
bool EnsureVenv(std::string& error);
// The interpreter for runs and sessions, or empty when none exists. Never creates anything.
std::string RunInterpreter();
// "PATH=" entry of every Python child: /usr/local/bin before the caller's PATH.
std::string ChildPathEntry();

// The text shown when no Python exists.
extern const char* const kPythonNotFoundMessage;

// Replaces the runtime folders tried in order (default: <resources>/python-runtime, /usr) and
// forgets what was found; an empty list means no runtime. For tests, before any run starts.
void SetRuntimeCandidatesForTesting(const std::vector<std::string>& folders);

}  // namespace vt_python
