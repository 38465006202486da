// The window's seven executors as the agent loop and the tool handlers see them: small
// interfaces with the start and cancel operations they call. The real executors (grep, shell,
// Python, web fetch, the generic tool worker and the wait timer) implement them, so the loop and
// the handlers can be driven with fakes. Every operation runs on the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/records/tool_records.h"

// Literal search in files on a worker thread; its result goes to the window's answer function.
class GrepExecutorInterface {
public:
    virtual ~GrepExecutorInterface() = default;
    virtual bool Start(const std::string& pattern, const std::string& resolved_path, const std::string& command_echo,
                       const ToolContext& context, int context_lines) = 0;
    virtual void Cancel() = 0;
};

// One zsh command on a worker thread; posts wxEVT_CMD_COMPLETE or wxEVT_CMD_ERROR.
class CmdExecutorInterface {
public:
    virtual ~CmdExecutorInterface() = default;
    // `granted_roots`: the other folders the user gave the chat, in sight of a sandboxed command.
    // `approved`: the user approved the call on its card or trusts the chat's tools; only then may
    // the command run outside the sandbox (when the policy, asked again, still wants a review).
    virtual bool Start(const std::string& command, const std::string& working_folder, int64_t timeout_ms,
                       const std::string& project_root, const std::vector<std::string>& granted_roots,
                       bool approved) = 0;
    virtual void Cancel() = 0;
};

// One-shot Python runs (built-in helpers, user scripts, package installs), one at a time; the
// outcome, or why there is none, goes to the window's answer functions. A time-out of 0 takes the
// helper's default.
class PythonRunnerInterface {
public:
    virtual ~PythonRunnerInterface() = default;
    virtual bool StartHealth(const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartCsvInspect(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartCsvReport(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartCsvToXlsx(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartXlsxInspect(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartXlsxReport(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartXlsxCreateWorkbook(const std::string& input, const std::string& working_folder,
                                         int64_t timeout_ms) = 0;
    virtual bool StartPdfExtractText(const std::string& input, const std::string& working_folder,
                                     int64_t timeout_ms) = 0;
    virtual bool StartPdfInspectForm(const std::string& input, const std::string& working_folder,
                                     int64_t timeout_ms) = 0;
    virtual bool StartPdfFillForm(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartDocxExtractText(const std::string& input, const std::string& working_folder,
                                      int64_t timeout_ms) = 0;
    virtual bool StartDocxInspect(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartZipInspect(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual bool StartZipExtract(const std::string& input, const std::string& working_folder, int64_t timeout_ms) = 0;
    // A non-empty `approved_sha256` is the digest of the script as its approval card showed it:
    // only those very bytes run, and nothing runs when the file holds others by then.
    virtual bool StartPythonRunScript(const std::string& invocation, const std::string& working_folder,
                                      int64_t timeout_ms, const std::string& project_root,
                                      const std::string& approved_sha256) = 0;
    virtual bool StartPythonInstallPackage(const std::string& package, const std::string& working_folder,
                                           int64_t timeout_ms) = 0;
    virtual void Cancel() = 0;
};

// The persistent Python session of a workspace; each exec's result goes to the window's answer
// function.
class PythonSessionInterface {
public:
    virtual ~PythonSessionInterface() = default;
    virtual bool StartExec(const std::string& code, const std::string& working_folder, int64_t timeout_ms) = 0;
    virtual void Cancel() = 0;
};

// One guarded web page fetch; its result, or what its job threw, goes to the window's answer
// functions.
class WebFetchExecutorInterface {
public:
    virtual ~WebFetchExecutorInterface() = default;
    virtual bool Start(const std::string& arguments, const std::string& command_echo, const ToolContext& context) = 0;
    virtual void Cancel() = 0;
};

// The generic tool worker: runs one call of a worker tool on its own thread; its result goes to
// the window's answer function.
class ToolWorkerInterface {
public:
    virtual ~ToolWorkerInterface() = default;
    virtual bool Start(const ToolInvocation& invocation, const ToolContext& context) = 0;
    virtual void Cancel() = 0;
};

// The wait tool's one-shot timer; its result goes to the window's answer function.
class WaitExecutorInterface {
public:
    virtual ~WaitExecutorInterface() = default;
    virtual bool Start(int seconds, const std::string& reason) = 0;
    virtual void Cancel() = 0;
};
