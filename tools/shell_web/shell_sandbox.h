// The sandbox that shell commands run without asking go through: bubblewrap with the whole file
// system read-only, a private /tmp, its own /dev and /proc, no network, no capabilities, its own
// session, and every credential store of the guard's list (the program's own secrets, key,
// settings and endpoints files among them) hidden.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell_sandbox {

struct HiddenPath {
    std::string path;  // resolved
    bool folder = false;
};

// The existing credential stores of this account, the program's own secrets, key store and
// settings among them: the guard's one list, each resolved once.
std::vector<HiddenPath> HiddenPaths();

// True when `path` is `folder` or lies below it (both without a trailing "/", or "/").
bool IsAtOrBelow(const std::string& path, const std::string& folder);

// bubblewrap on PATH; empty when there is none.
std::string BwrapPath();

// The bubblewrap arguments (program first) that run `command` in `cwd`. `visible` are folders
// that stay readable although they lie below /tmp (home, working folder, project).
std::vector<std::string> WrapArgv(const std::string& bwrap, const std::string& cwd,
                                  const std::vector<std::string>& visible, const std::vector<HiddenPath>& hidden,
                                  const std::vector<std::string>& command);

// Whether the sandbox runs on this system: tried once per process with a trivial command and
// remembered; a failure is logged once.
bool Available();
// Runs the trial again now, without remembering (for tests and the one remembered answer).
bool ProbeNow();
// Forgets the remembered answer, so the next `Available` tries again.
void ForgetProbeForTesting();

}  // namespace shell_sandbox
