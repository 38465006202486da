// Shared test environment: every test runs under a temporary HOME of its own (with the XDG
// folders inside it), so no test ever reads or writes the real user's files or another test's.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vt_test {

// How long a test waits for something that should happen soon: far above what a loaded machine
// needs, so only a hung test ever reaches it.
inline constexpr std::chrono::milliseconds kPatience{60000};

// The temporary home folder of the running test (a fresh one per test).
const std::string& HomeDir();

// A new empty folder below the temporary home, named after `stem`.
std::string MakeTempDir(const std::string& stem);

// Writes `content` to `path` (creating parent folders); returns false on failure.
bool WriteFile(const std::string& path, const std::string& content);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The build's bin/ folder (the vantorell program and the stand-in servers live there).
std::string BinDir();

// The repository's source folder, and the shared folder beside it (peers' captured answers).
std::string SourceDir();
std::string SharedDir();

// Why a file below SharedDir() (`relative`, e.g. "peers/llama-server/health.http") cannot be read,
// naming its path and how to point the build at the folder; empty when it can. Cases that replay
// one skip with this text when it is missing.
std::string MissingSharedFile(const std::string& relative);

// The real llama-server (bin/resources/llama-server as the set-up installs it, else one on the
// starting PATH other than the stand-in); empty when this machine has none. VANTORELL_RESOURCES_DIR
// points every test at a resources folder without it.
const std::string& RealServerPath();

// Peak resident memory of this process in KiB; `reset` first restarts the peak from now.
long PeakResidentKb(bool reset);

// Noon, local time, of the day the test runs: a "now" for tests of calendar-day rules (today,
// yesterday) that no run near midnight can push into another day.
long long LocalNoonToday();

// Waits for `done` (polling) until it holds or `timeout` passes; returns `done()`. The default
// deadline is far above what any wait needs on a loaded machine: it only ends a hung test.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kPatience);

// Makes PATH a fresh folder holding only a desktop opener (xdg-open) that runs `script`, where
// "%MARKER%" stands for `marker`; with no script, a folder without any opener. False on failure.
bool UseOpenerScript(const char* script, const std::string& marker = {});

// A TCP port on 127.0.0.1 that was free a moment ago.
int FreePort();

// This process's environment with `extra` ("NAME=value" entries, first) set over it: the
// environment of a child program.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

// Sets up the process-wide test environment: the program's own variables scrubbed, a temporary
// HOME with its XDG variables, SIGPIPE ignored through the program's own start-up call. Called by
// the test mains first.
void InitProcess();
void CleanupProcess();

// After GoogleTest is initialised: every test then starts with a fresh HOME, the environment as
// it was before the test before it changed anything, and the registered resets run; a crash
// names the test it ended (crash_report.h).
void InstallPerTestState();

// Registers a reset of process-wide state the program keeps (a cache, an index, a singleton's
// folder) that runs before every test. Returns true, so a test file can register from a static.
bool ResetBeforeEachTest(std::function<void()> reset);

}  // namespace vt_test
