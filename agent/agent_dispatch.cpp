// One call of a turn: malformed-call count, loop and cycle guards, the folder-grant and approval
// checks that park it for the user, and the route it runs by (wait timer, tool worker or its
// handler on this thread). Also the user's answers to a parked call.
#include <cmath>
#include <filesystem>

#include "agent/agent_controller.h"
#include "agent/tool_call_parser.h"
#include "app/base/ascii_case.h"
#include "app/base/ascii_trim.h"
#include "conversation/chat_history.h"
#include "server/server_manager.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"
#include "tools/python/script_resolution.h"

namespace {

constexpr const char* kWarningIcon = "\xE2\x9A\xA0";  // U+26A0
// ContinueAfterMalformedCall compares with the literals 2 and > 2, so changing this value alone
// changes only the wording of the messages.
constexpr int32_t kMalformedCap = 3;

// Stands in for the output of a call that a guard blocked, so the model still gets an answer with
// the call's own echo and the reason.
ToolInvocationResult GuardResult(const ToolInvocation& call, std::vector<std::string> chips, std::string error)
{
    ToolInvocationResult r;
    r.tool_kind = call.name.empty() ? "tool" : call.name;
    r.raw_call = call.raw;
    r.icon = kWarningIcon;
    r.title = "Loop Guard";
    r.command_echo = tool_approval::CommandEcho(call);
    r.chips = std::move(chips);
    r.error = std::move(error);
    return r;
}

}  // namespace

// A router set on the controller wins over the global one; name lookup, approval checks and
// dispatch go through here so that they agree on the tool set.
const ToolRouter& AgentController::Router() const
{
    return router_ ? *router_ : GetGlobalRouter();
}

// A call that is already invalid keeps its earlier error, which says more than "unknown tool"
// would.
void AgentController::UseRegisteredName(ToolInvocation& call) const
{
    if (!UseRegisteredToolName(Router(), call.name) && call.valid) {
        call.valid = false;
        call.error = "unknown tool: " + call.name;
    }
}

// The guards come before the grant and approval checks, so the user is not asked about a call that
// would be blocked anyway. At the exits written out here, false means EndLoop has run; true also
// covers a call that is parked and has not run yet.
bool AgentController::RunDispatchAndContinue(ToolInvocation call)
{
    current_call_id_ = call.call_id;
    ++calls_dispatched_;
    // The parsers already did this; a call from anywhere else is held to the same spelling.
    UseRegisteredToolName(Router(), call.name);
    if (!call.valid)
        return ContinueAfterMalformedCall(call);
    // Well-formed calls break the run of malformed ones, even if a guard then blocks them.
    malformed_in_row_ = 0;

    std::string signature;
    int32_t count = 0;
    // The count is this call plus its matches among the last four records, and it trips at 3: with
    // A, B, A recorded, another A gives 1 + 2 = 3.
    if (WouldTripLoopGuard(call, signature, count)) {
        const std::string n = std::to_string(count);
        // Only one checkpointed signature is remembered. Tripping on A, then on B, then on A again
        // therefore gives A a new checkpoint, while A twice in a row ends the turn.
        if (signature == loop_guard_checkpoint_) {
            EmitAndStoreTerminalToolResult(
                GuardResult(call, {"blocked", "loop guard"},
                            "Agent stopped before dispatch: the same tool call was requested " + n +
                                " times within the recent loop window and was repeated again after a checkpoint "
                                "warning. Tool was not executed."),
                true);
            // The calls still queued from this batch get skipped results before the loop ends, so
            // they are not left without an answer.
            DrainQueuedInvocationsWithSkippedResults("the loop guard stopped the agent before this call ran.");
            EndLoop(AgentEndReason::kLoopGuard, "Agent stopped: repeated the same tool call.");
            return false;
        }
        loop_guard_checkpoint_ = signature;
        // FeedResultOnly leaves the loop standing, which lets the rest of the batch be drained
        // before ContinueLoop starts the next step.
        FeedResultOnly(GuardResult(call, {"blocked", "loop guard", "checkpoint"},
                                   "Loop-guard checkpoint: this exact tool call has been requested " + n +
                                       " times in the recent window, and its previous identical runs returned "
                                       "identical output. Repeating it unchanged will not produce a different result; "
                                       "the next identical request will hard-stop the agent. Do one of these instead: "
                                       "change the arguments, use a different tool, use /wait if you are waiting for "
                                       "something external to change (a completed wait re-legitimizes an identical "
                                       "re-check), or ask the user for direction. This call was not executed."),
                       false);
        DrainQueuedInvocationsWithSkippedResults("the loop-guard checkpoint stopped this batch before this call ran.");
        ContinueLoop();
        return true;
    }
    int32_t distinct = 0;
    // Catches rotations the loop guard misses. With A, B, C, A, B recorded and C requested, C
    // counts only 2 there, but the window of six holds 3 distinct calls, each seen twice, and that
    // trips here.
    if (WouldTripCycleGuard(call, signature, distinct)) {
        const std::string d = std::to_string(distinct);
        // Unlike the loop guard's checkpoint this is a plain flag, so the next cycling call stops
        // the agent whichever call of the cycle it is.
        if (cycle_guard_checkpointed_) {
            EmitAndStoreTerminalToolResult(
                GuardResult(call, {"blocked", "loop guard", "cycle"},
                            "Agent stopped before dispatch: the recent tool window appears to be cycling across " + d +
                                " repeated tool calls after a checkpoint warning. Tool was not executed."),
                true);
            DrainQueuedInvocationsWithSkippedResults("the cycle guard stopped the agent before this call ran.");
            EndLoop(AgentEndReason::kLoopGuard, "Agent stopped: repeated a cycle of tool calls.");
            return false;
        }
        cycle_guard_checkpointed_ = true;
        FeedResultOnly(GuardResult(call, {"blocked", "loop guard", "cycle", "checkpoint"},
                                   "Cycle-guard checkpoint: the recent tool window is cycling across " + d +
                                       " repeated calls without producing new results. Another cycling call will "
                                       "hard-stop the agent. Break the cycle: take a genuinely different action, use "
                                       "/wait if you are waiting for something external, or ask the user for "
                                       "direction. This call was not executed."),
                       false);
        DrainQueuedInvocationsWithSkippedResults("the cycle-guard checkpoint stopped this batch before this call ran.");
        ContinueLoop();
        return true;
    }

    // The context is built afresh for this call, so a shell timeout set below applies to it alone;
    // a timeout of 0 keeps the context's own value.
    ToolContext context = CurrentToolContext();
    if (call.name == "shell" && call.timeout_ms != 0)
        context.timeout_ms = static_cast<int64_t>(call.timeout_ms);
    // Package installs are left out of the chat-wide trust, so they still reach the approval check
    // below.
    const bool trusted = history() && history()->TrustsAllTools() && call.name != "python_install_package";
    bool pre_approved = false;
    if (call.name == "python_run_script" && !one_shot_script_names_.empty()) {
        // The name must reach the very file that was created, as the runner will resolve it.
        std::string reference, run_path, display_name, error;
        std::vector<std::string> tokens;
        SplitPythonRunScriptInvocation(call.args, reference, tokens);
        const PythonScriptResolvers& resolvers =
            script_resolvers_ ? *script_resolvers_ : DefaultPythonScriptResolvers();
        // The lookup key is the whole first line of the arguments, normalized; anything else on
        // that line becomes part of the name.
        const std::string name = NormalizeScriptNameForOneShotApproval(call.args);
        // If the path does not resolve, pre_approved stays false and the run takes the ordinary
        // approval route; the error text is not used here.
        if (ResolveRunnableScriptPath(reference, context.cwd, context.project_root, run_path, display_name, error,
                                      resolvers))
            pre_approved = OneShotRunApproved(name, run_path);
        // The run starts the bytes the creation card showed, as an approved one does.
        if (pre_approved) {
            context.approved_digest = one_shot_script_files_[name].second;
            context.approved_files = one_shot_script_modules_[name];
        }
        // The first python_run_script call uses up the one-shot names whether or not it matched,
        // so a later run has to be approved in the usual way.
        one_shot_script_names_.clear();
        one_shot_script_turns_ = 0;
    }
    tool_approval::ApprovalDecision decision;
    // The folder grant is checked first, and neither trust nor a one-shot approval skips it. The
    // && chain then keeps RequiresApproval from running, so decision describes one question at a
    // time.
    const bool grant = tool_approval::RequiresWriteRootGrant(Router(), call, context, decision);
    const bool approval = !grant && !pre_approved && !trusted &&
                          tool_approval::RequiresApproval(Router(), call, context, decision);
    context.approved = trusted || pre_approved;
    // Ties the approval to what was examined when the card was made: target, digest and files
    // travel in the parked context, and ApprovePendingTool passes them on without working them out
    // again.
    if (approval) {
        context.approved_target = decision.target;
        context.approved_digest = decision.target_digest;
        context.approved_files = decision.bound_files;
    }
    if (grant || approval) {
        // The call is moved into the parked state, so the event below must read its name and id
        // from pending_invocation_.
        pending_invocation_ = std::move(call);
        pending_context_ = std::move(context);
        has_pending_approval_ = true;
        // A non-empty folder is how ApprovePendingTool tells a folder grant from a tool approval.
        pending_grant_folder_ = grant ? decision.grant_folder : std::string();
        AgentEvent event;
        event.kind = AgentEvent::kApprovalRequired;
        event.block = decision.card;
        event.block.requires_approval = true;
        event.start_expanded = true;
        event.tool = pending_invocation_.name;
        event.command_echo = decision.card.command_echo;
        event.tool_call_id = pending_invocation_.call_id;
        Emit(event);
        return true;
    }
    return DispatchApprovedAndContinue(std::move(call), std::move(context));
}

// Answers an invalid call with its error and lets the model try again, until the third malformed
// call in a row ends the turn.
bool AgentController::ContinueAfterMalformedCall(const ToolInvocation& call)
{
    // Rejected arguments neither add to the count nor reset it: malformed, rejected, malformed
    // makes 2.
    if (!call.args_rejected)
        ++malformed_in_row_;
    ToolInvocationResult r;
    r.tool_kind = call.name.empty() ? "tool" : call.name;
    r.title = call.name.empty() ? "Tool" : call.name;
    r.icon = kWarningIcon;
    r.raw_call = MakeToolCallDiagnosticPreview(call.raw);
    r.command_echo = r.raw_call.empty() ? "<malformed tool_call>" : r.raw_call;
    r.error = call.error.empty() ? "Invalid tool invocation." : call.error;
    r.chips = {"error"};
    if (call.args_rejected)
        r.chips.push_back("invalid arguments");
    if (!call.args_rejected) {
        // The first malformed call gets just its error, the second also gets this correction in
        // the terms of the protocol last used, and the third stops the agent.
        if (malformed_in_row_ == 2) {
            r.error += "\nThis is malformed tool call 2 of " + std::to_string(kMalformedCap) +
                       " allowed. Do NOT repeat the previous block. Reply with ONLY one corrected tool call and "
                       "nothing else,";
            r.error += last_protocol_ == kToolProtocolNative
                           ? " using the same native tool-call format as before with corrected arguments."
                           : " ending with the literal closing tag </tool_call>.";
        } else if (malformed_in_row_ > 2) {
            EmitAndStoreTerminalToolResult(r, true);
            DrainQueuedInvocationsWithSkippedResults(
                "the agent stopped on repeated malformed tool calls before this call ran.");
            EndLoop(AgentEndReason::kMalformedCap,
                    "Agent stopped: " + std::to_string(kMalformedCap) + " malformed tool calls in a row.");
            return false;
        }
    }
    FeedResultAndIterate(r, call.args_rejected);
    return true;
}

// Calls arrive here once the guards and any approval are behind them. The signature is recorded at
// this point and not earlier, so a blocked or denied call adds nothing to the history the guards
// read.
bool AgentController::DispatchApprovedAndContinue(ToolInvocation call, ToolContext context)
{
    std::string signature;
    int32_t count = 0;
    // Called for the signature and count only. It must run before RecordToolSignature, or this
    // call would be counted twice.
    WouldTripLoopGuard(call, signature, count);
    if (!signature_history_.empty()) {
        const ToolSignatureRecord& newest = signature_history_.back();
        // Warns one step ahead of the guard: A failed, and A is now requested again, so count is 2
        // and a third A would reach 3. A different call recorded in between suppresses the notice.
        if (newest.signature == signature && newest.resolved && newest.failed && count == 2)
            pending_notice_ +=
                "\n\n[notice] You just repeated an exact tool call that previously FAILED. One more identical call "
                "will trip the loop guard. Try a different approach: fix the cause of the failure first, read the "
                "user's notes (paths.md) if a saved path may exist, ask the user where the file lives, or use a "
                "different tool. Do NOT repeat this exact call.";
    }
    // Recorded before the tool runs, because ResolveToolSignatureOutcome later writes the outcome
    // into the newest record.
    RecordToolSignature(signature);
    AgentEvent event;
    event.kind = AgentEvent::kToolCall;
    event.tool = call.name;
    event.command_echo = tool_approval::CommandEcho(call);
    event.tool_call_id = call.call_id;
    event.signature = signature;
    Emit(event);

    if (call.name == "wait")
        return StartWaitTool(call, context);
    if (ShouldDispatchToolOnWorker(Router(), call.name)) {
        // The in-flight state is set only once the worker has accepted the call, so a refused
        // start leaves no call marked as running.
        if (executors_.tool_worker && executors_.tool_worker->Start(call, context)) {
            inflight_invocation_ = call;
            inflight_context_ = context;
            has_inflight_ = true;
            EmitPendingToolBlock(call, context);
            return true;
        }
        // A refused start is recorded as a failure with empty output, so retrying it counts
        // towards the loop guard like any other failed call.
        ResolveToolSignatureOutcome(call, true, "");
        FeedResultAndIterate(
            MakeAsyncLaunchErrorResult(call, "The background tool worker is already busy or could not start."), false);
        return true;
    }
    // The remaining tools run to completion here, blocking this thread, and their outcome is
    // finished at once.
    const DispatchOutcome outcome =
        DispatchInvocation(Router(), call, context, executors_.handlers.grep, executors_.handlers.cmd,
                           executors_.handlers.python, executors_.handlers.web_fetch, executors_.handlers.py_session);
    return FinishDispatchedInvocation(call, context, outcome);
}

// Shows a "running" block for a call whose result comes later; without a sink there is nobody to
// show it to.
void AgentController::EmitPendingToolBlock(const ToolInvocation& call, const ToolContext& context)
{
    if (!sink_)
        return;
    const ToolSpec* spec = Router().Find(call.name);
    AgentEvent event;
    event.kind = AgentEvent::kAgentStatus;
    ToolBlock& block = event.block;
    block.icon = spec && !spec->icon.empty() ? spec->icon : kWarningIcon;
    block.title = spec && !spec->display_title.empty() ? spec->display_title : (call.name.empty() ? "Tool" : call.name);
    block.chips = {"running"};
    block.running = true;
    // Rounds up to whole seconds so a short limit does not show as 0: 1500 ms gives (1500 + 999) /
    // 1000 = 2, and 1000 ms gives 1.
    if (call.name == "shell" && context.timeout_ms > 0)
        block.timeout_seconds = static_cast<int32_t>((context.timeout_ms + 999) / 1000);
    int32_t wait_seconds = 0;
    if (call.name == "wait" && ParseWaitArgs(call.args, wait_seconds, block.wait_label))
        block.wait_seconds = wait_seconds;
    event.tool = call.name;
    event.tool_call_id = call.call_id;
    Emit(event);
}

// Empties the parked state before the caller acts on the call, since sending it on can park it
// again, as when a folder grant is followed by an approval. Null pointers mean the caller does not
// need that part.
ToolInvocation AgentController::TakePendingCall(ToolContext* context, std::string* grant_folder)
{
    ToolInvocation call = std::move(pending_invocation_);
    if (context)
        *context = std::move(pending_context_);
    if (grant_folder)
        *grant_folder = std::move(pending_grant_folder_);
    // Moved-from members have no dependable contents, so they are reset explicitly; this also
    // drops parts the caller did not ask for.
    pending_invocation_ = {};
    pending_context_ = {};
    pending_grant_folder_.clear();
    has_pending_approval_ = false;
    return call;
}

// Returns false with nothing changed when no call is parked. The always flag matters only for a
// tool approval, not for a folder grant.
bool AgentController::ApprovePendingTool(bool always)
{
    if (!running_ || !has_pending_approval_)
        return false;
    ToolContext context;
    std::string folder;
    ToolInvocation call = TakePendingCall(&context, &folder);
    if (!folder.empty()) {
        // The grant covers the folder and not the call itself, so the call goes back through
        // DispatchAndContinue instead of straight to running, and the parked context is dropped.
        if (history() && history()->GrantWriteRootForChat(folder))
            return DispatchAndContinue(std::move(call));
        FeedResultAndIterate(
            tool_approval::DeniedResult(Router(), call, "Folder access could not be granted. Tool was not executed."),
            false);
        return true;
    }
    // "Approve always" trusts the chat's tools; a package install is never covered by that trust.
    if (always && history() && call.name != "python_install_package")
        history()->TrustAllTools();
    // A call parked for approval was stored with approved false; the user's answer is what sets
    // it.
    context.approved = true;
    return DispatchApprovedAndContinue(std::move(call), std::move(context));
}

// Denial refuses the call and the rest of its batch but keeps the turn going, so the model can
// react to the refusal.
bool AgentController::DenyPendingTool()
{
    if (!running_ || !has_pending_approval_)
        return false;
    const ToolInvocation call = TakePendingCall(nullptr, nullptr);
    pending_notice_.clear();
    FeedResultOnly(tool_approval::DeniedResult(Router(), call, "Denied by user. Tool was not executed."), false);
    DrainQueuedInvocationsWithSkippedResults("an earlier tool call in this batch was denied by the user.");
    ContinueLoop();
    return true;
}

// Unlike a denial, this ends the turn: the result is stored as terminal and the loop is closed as
// cancelled.
bool AgentController::CancelPendingApproval()
{
    if (!running_ || !has_pending_approval_)
        return false;
    const ToolInvocation call = TakePendingCall(nullptr, nullptr);
    pending_notice_.clear();
    EmitAndStoreTerminalToolResult(
        tool_approval::DeniedResult(Router(), call, "Cancelled by user before approval. Tool was not executed."), true);
    DrainQueuedInvocationsWithSkippedResults("the agent loop was stopped by the user before this call ran.");
    EndLoop(AgentEndReason::kCancelled, "Agent stopped by user.");
    return true;
}

// True when the conversation's scripts folder holds a regular file with the given name. Without a
// project root, a name or such a folder the answer is false.
bool ProjectScriptRunBypassWouldBeShadowedByConversationScript(const ToolContext& context, const std::string& name)
{
    if (context.project_root.empty() || name.empty())
        return false;
    const std::string folder = ServerManager::ConversationScriptsDirForCwd(context.cwd);
    if (folder.empty())
        return false;
    const bool separated = folder.back() == '/' || folder.back() == '\\';
    std::error_code ec;
    // The error_code overload does not throw on a file system error; a path that cannot be
    // examined counts as no file.
    return std::filesystem::is_regular_file(folder + (separated ? "" : "/") + name, ec);
}

// Reduces the first line to a bare lower-case file name, so " Plot " followed by more lines
// becomes "plot.py". An empty string means there is no usable name.
std::string NormalizeScriptNameForOneShotApproval(const std::string& text)
{
    std::string name = TrimAsciiWhitespace(std::string_view(text).substr(0, text.find_first_of("\r\n")));
    if (name.empty())
        return {};
    // Anything with a directory or drive part is refused, since the name alone would not say which
    // file is meant.
    if (name.find_first_of("/\\:") != std::string::npos)
        return {};
    // A dot anywhere counts as an extension: "a.b" stays as it is.
    if (name.find('.') == std::string::npos)
        name += ".py";
    return vt_ascii::Lower(name);
}
