// Runs one command line with /bin/zsh -f -c in a fixed, non-interactive environment (in the
// sandbox when it runs without the user's approval) and turns
// the raw capture into the CmdResult the model and the user see: progress folded, notes on
// time-out, cancel and stopped background processes, cards for created and announced files,
// oversized output saved to files, and the workspace manifest.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/base/vt_process.h"
#include "tools/shell_web/cmd_result.h"

inline constexpr uint64_t kShellCaptureCap = 4194304;

// The live line of a running command: the last complete, non-blank output line (at most 512
// bytes, cut back to a whole character), handed to `post` at once and then at most every half
// second. `now` is a steady clock in seconds.
class LiveLineReporter {
public:
    LiveLineReporter(std::function<double()> now, std::function<void(const std::string&)> post);
    // One piece of output as read, standard output and standard error alike.
    void Feed(const char* data, size_t length);

private:
    // Takes an ended line as the one to show unless it is blank; true when taken.
    bool TakeEndedLine(bool continues_partial, const char* data, size_t length);

    std::function<double()> now_;
    std::function<void(const std::string&)> post_;
    std::string partial_;
    std::string last_;
    bool waiting_ = false;
    double next_post_ = 0;
};

namespace workspace_delta {
class FolderWatch;
}
namespace shell_sandbox {
class SpareSandbox;
}

// Where a command runs: in the sandbox when the policy would run it without asking (a command
// that needs review ran only after the user approved it), or as the caller says.
enum class ShellSandbox { kByPolicy, kAlways, kNever };

struct ShellRunRequest {
    std::string command;
    ShellSandbox sandbox = ShellSandbox::kByPolicy;
    std::string cwd;
    std::string project_root;
    // The folders the user granted the chat: in sight of a sandboxed command.
    std::vector<std::string> granted_roots;
    // Never 0 here: the executor defaults it.
    uint64_t timeout_ms = 300000;
    std::shared_ptr<std::atomic<bool>> cancel;
    // Every piece of output as it arrives (the live-line reporter); may be empty.
    std::function<void(const char*, size_t)> on_output;
    // The watch of the working folder, kept by the caller from one command to the next (one
    // command at a time); empty: a watch of its own for this command.
    std::shared_ptr<workspace_delta::FolderWatch> watch;
    // The chat's spare sandbox, kept by the caller from one command to the next: a command run
    // in the sandbox is handed to it when it was started just so, and a new one is started after
    // it. Empty: every sandboxed command starts its own.
    std::shared_ptr<shell_sandbox::SpareSandbox> spare;
};

// The environment entries set for the child, given the parent's PATH (its absolute folders only)
// and LANG (null = unset).
// Every other inherited name outside the allow-list of `child_environment::NamesToScrub` is removed.
std::vector<std::string> ShellEnvironment(const char* inherited_path, const char* inherited_lang);

// Fills everything of `result` but `command` and `seconds`.
void RunOnePosix(const ShellRunRequest& request, CmdResult& result);

// Everything after the run but the workspace manifest: flags, the cut character, folding, the
// notes, announced files and saved large output.
void FinishCapturedOutput(const ShellRunRequest& request, vt_process::Result&& run, CmdResult& result);


// Takes accepted "artifact_file:" lines out of standard output and adds their cards; the kept
// lines are joined with "\n".
void CollectAnnouncedFiles(CmdResult& result, const std::string& cwd, const std::string& project_root);
