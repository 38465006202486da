// Completions of the one-shot Python runner, the persistent Python session and the web fetch:
// each becomes the result of the call in flight, shown, stored and fed back.
#include "agent/agent_controller.h"
#include "agent/artifact_presentation.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/tool_results.h"
#include "tools/python/py_session_result.h"
#include "tools/python/python_run_result.h"
#include "tools/python/run_failure_hints.h"
#include "tools/shell_web/tool_web_fetch.h"

namespace {

// The in-flight call's name when it is one of the one-shot Python runner's tools, else empty.
const char* PythonToolInFlight(const std::string& name)
{
    // The pointer refers to the buffer of `name`, so the caller's string must outlive its use.
    return IsAgentPythonAsyncToolName(name) ? name.c_str() : nullptr;
}

}  // namespace

// Returns false when no "py" call can be claimed, and the session result is then left unused here.
// A claimed call is finished as cancelled if either the session or the user's stop request says
// so.
bool AgentController::HandlePySessionComplete(const PySessionResult& session)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight("py", call, context))
        return false;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.command_echo = session.label.empty() ? "/py" : session.label;
    BuildPySessionCardParts(session, r.output, r.error, r.chips);
    return FinishAsyncToolResult(call, r, session.cancelled || stop_requested_, true);
}

// Serves all one-shot Python tools, so the tool name is taken from the call in flight. After a
// claim the result is filled first, then the outcome is chosen in order: cancelled, workbook
// shortcut, ordinary result.
bool AgentController::HandlePythonComplete(const PythonRunResult& run)
{
    // Without a call in flight, inflight_invocation_ has no name worth reading.
    if (!running_ || !has_inflight_)
        return false;
    // A copy, because `tool` points into it and has to stay valid while ClaimInflight takes over
    // the in-flight call.
    const std::string name = inflight_invocation_.name;
    const char* tool = PythonToolInFlight(name);
    ToolInvocation call;
    ToolContext context;
    if (!tool || !ClaimInflight(tool, call, context))
        return false;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.chips = ProcessOutcomeChips(run.cancelled, run.timed_out, run.exit_code, run.seconds);
    if (!run.interpreter.empty())
        r.chips.push_back(run.interpreter);
    if (run.truncated)
        r.chips.push_back("truncated");
    if (!run.injected_keys.empty()) {
        // Entries are joined into a single chip, so A and B appear as "keys: A, B".
        std::string keys;
        for (const std::string& k : run.injected_keys)
            keys += (keys.empty() ? "" : ", ") + k;
        r.chips.push_back("keys: " + keys);
    }
    r.command_echo = run.command.empty() ? call.name : run.command;
    r.output = run.stdout_text;
    r.error = run.stderr_text;
    // Script runs and package installs get no language label; output of the other tools is
    // labelled as JSON.
    r.output_language =
        call.name == "python_run_script" || call.name == "python_install_package" ? "" : "json";
    r.presented_files = run.artifacts;
    const bool cancelled = run.cancelled || stop_requested_;
    // Presentation is applied to a script that ended normally: exit code 0, not cancelled and not
    // timed out. It follows the assignment of presented_files because it works on the result.
    if (call.name == "python_run_script" && run.exit_code == 0 && !cancelled && !run.timed_out)
        ApplyArtifactPresentation(r);
    // Both helpers take the finished result together with the run, so they come after output and
    // error are set and before any path hands the result on.
    ApplyMissingPythonPackageRecovery(r, run);
    ApplyPythonHttpBlockedHint(r, run);
    // Tested before the workbook branch, so a cancelled run is not announced as a created or
    // failed workbook.
    if (cancelled)
        return FinishAsyncToolResult(call, r, true, true);
    // A workbook that is the last call of its batch can end the turn without asking the model
    // again. Queued calls or a time-out lead to the ordinary path.
    if (call.name == "xlsx_create_workbook" && call_queue_.empty() && !run.timed_out) {
        if (run.exit_code != 0) {
            EmitAndStoreTerminalToolResult(r, true);
            EndLoop(AgentEndReason::kToolFailedStop,
                    "I couldn't create the Excel workbook. Check the tool details above for the exact error.");
            return true;
        }
        // A run with exit code 0 but no file is not announced as a success; it falls through and
        // goes back to the model as an ordinary result.
        if (!run.artifacts.empty()) {
            EmitAndStoreTerminalToolResult(r, false);
            const std::string shown = run.artifacts.front().display_name;
            Emit(AgentEvent::TurnComplete(shown.empty() ? "I have created the Excel workbook."
                                                        : "I have created the " + shown + " Excel workbook."));
            EndLoop(AgentEndReason::kNormal, "");
            return true;
        }
    }
    return FinishAsyncToolResult(call, r, false, true);
}

// Maps the fetch onto a result and attaches up to two files, the extracted text before the raw
// page. Each is added when its path is set, independently of the other.
bool AgentController::HandleWebFetchComplete(const WebFetchResult& fetch)
{
    ToolInvocation call;
    ToolContext context;
    if (!ClaimInflight("web_fetch_url", call, context))
        return false;
    ToolInvocationResult r = BaseAsyncResult(call);
    r.command_echo = fetch.command.empty() ? "/web_fetch_url " + call.args : fetch.command;
    r.chips = fetch.chips;
    r.output = fetch.body;
    r.error = fetch.error;
    r.output_language = fetch.body_language;
    if (!fetch.text_artifact_path.empty()) {
        PresentedFile text;
        // A missing name gets a default, so the file still has a label to show.
        text.display_name = fetch.text_artifact_name.empty() ? "webpage_text.md" : fetch.text_artifact_name;
        text.language = "markdown";
        text.disk_path = fetch.text_artifact_path;
        text.size_bytes = fetch.text_artifact_bytes;
        text.line_count = static_cast<int32_t>(fetch.text_artifact_lines);
        r.presented_files.push_back(std::move(text));
    }
    if (!fetch.raw_artifact_path.empty()) {
        PresentedFile raw;
        raw.display_name = fetch.raw_artifact_name.empty() ? "webpage_raw.html" : fetch.raw_artifact_name;
        raw.language = "html";
        raw.disk_path = fetch.raw_artifact_path;
        raw.size_bytes = fetch.raw_artifact_bytes;
        r.presented_files.push_back(std::move(raw));
    }
    return FinishAsyncToolResult(call, r, fetch.cancelled || stop_requested_, true);
}

// Fails the call in flight with the runner's message, but only if it belongs to a one-shot Python
// tool; an error arriving during another tool's call is left alone.
bool AgentController::HandlePythonError(const std::string& message)
{
    if (!running_ || !has_inflight_ || !PythonToolInFlight(inflight_invocation_.name))
        return false;
    // Copied so that the name passed on does not depend on inflight_invocation_ while FailInflight
    // works.
    const std::string name = inflight_invocation_.name;
    return FailInflight(name.c_str(), message);
}

bool AgentController::HandleWebFetchError(const std::string& message)
{
    return FailInflight("web_fetch_url", message);
}
