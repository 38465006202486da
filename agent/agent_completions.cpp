// How a call's outcome ends: a handler's answer, the tool worker's posted result, and the few
// cases in which the loop writes the final answer itself instead of asking the model again.
#include <algorithm>

#include "agent/agent_controller.h"
#include "app/base/ascii_case.h"
#include "app/base/vt_sha256.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_registry.h"

std::string StandaloneWriteCompletionMessage(const ToolInvocation& call, const std::vector<PresentedFile>& files)
{
    const std::string name =
        files.empty() || files.front().display_name.empty() ? std::string("the file") : files.front().display_name;
    return (call.name == "overwrite_file" ? "I have updated " : "I have created ") + name + ".";
}

ToolInvocationResult AgentController::MakeAsyncLaunchErrorResult(const ToolInvocation& call,
                                                                 const std::string& message) const
{
    ToolInvocationResult r;
    const ToolSpec* spec = Router().Find(call.name);
    r.tool_kind = call.name.empty() ? "tool" : call.name;
    r.raw_call = call.raw;
    r.icon = spec && !spec->icon.empty() ? spec->icon : "\xE2\x9A\xA0";
    r.title = spec && !spec->display_title.empty() ? spec->display_title : (call.name.empty() ? "Tool" : call.name);
    r.command_echo = tool_approval::CommandEcho(call);
    r.chips = {"error", "launch failed"};
    // The error is never left empty, so code that judges failure by a non-empty error sees this
    // result as failed.
    r.error = message.empty() ? "Tool failed to start before producing a result." : message;
    return r;
}

// Takes both answers given at once by a handler and those posted by the tool worker. Invalid and
// completed calls are fed back or end the turn here, while an asynchronous one is parked in flight
// until its completion arrives. Any other kind returns false with no state changed.
bool AgentController::FinishDispatchedInvocation(const ToolInvocation& call, const ToolContext& context,
                                                 const DispatchOutcome& outcome)
{
    if (outcome.kind == DispatchOutcome::kInvalid) {
        ResolveToolSignatureOutcome(call, true, "");
        FeedResultAndIterate(outcome.result, true);
        return true;
    }
    if (outcome.kind == DispatchOutcome::kAsync) {
        // The call and its context are kept because the executor's completion carries only its own
        // result; the completion handlers take the call back out to label, store and resolve that
        // result.
        inflight_invocation_ = call;
        inflight_context_ = context;
        has_inflight_ = true;
        EmitPendingToolBlock(call, context);
        return true;
    }
    if (outcome.kind != DispatchOutcome::kCompleted)
        return false;
    const ToolInvocationResult& result = outcome.result;
    const bool failed = !result.error.empty();
    // Resolved before any of the branches below, since each of them either ends the turn, which
    // clears the signature history, or feeds the result on, which may start another call.
    ResolveToolSignatureOutcome(call, failed, result.output);
    if (call.name == "setup_connection") {
        // This tool ends the turn whether it succeeded or failed; a failed result is shown
        // expanded. The queue is drained before EndLoop, which would otherwise clear the waiting
        // calls without giving them a result.
        EmitAndStoreTerminalToolResult(result, failed);
        DrainQueuedInvocationsWithSkippedResults("connection setup ended this turn.");
        EndLoop(AgentEndReason::kNormal, "");
        return true;
    }
    if (call.name == "python_create_script" && !failed && !result.presented_files.empty()) {
        // Only the newest created script keeps a one-shot approval. Earlier names are dropped even
        // when the new one turns out not to qualify, while a failed creation leaves them in place.
        one_shot_script_names_.clear();
        one_shot_script_turns_ = 0;
        const PresentedFile& created = result.presented_files.front();
        const std::string name = NormalizeScriptNameForOneShotApproval(created.display_name);
        // A bare-name run would reach the conversation's script of the same name instead of this
        // one, so in that case nothing is remembered.
        if (!name.empty() && !ProjectScriptRunBypassWouldBeShadowedByConversationScript(context, created.display_name)) {
            // The digest is taken from the content in the call, not read back from disk, so the
            // approval is tied to what the call contained. A file that differs from it fails the
            // comparison in OneShotRunApproved.
            RememberOneShotScript(name, created.disk_path,
                                  vt_sha256::HexDigestOf(tool_approval::CreatedScriptContent(call.args)));
            one_shot_script_modules_[name] = context.approved_files;
        }
    }
    // Catches a model that keeps writing one file instead of finishing. It applies only to a
    // successful write outside a project with no further call queued, because only then can the
    // write be the whole task.
    if (call_queue_.empty() && (call.name == "write" || call.name == "overwrite_file") &&
        context.project_root.empty() && !failed && !result.presented_files.empty() &&
        (HasChip(result, "created") || HasChip(result, "overwritten"))) {
        const PresentedFile& file = result.presented_files.front();
        // The first line of the arguments is left out and the rest is hashed: for "a.txt\nhi" the
        // content is "hi". Without a line feed the content counts as empty.
        const size_t feed = call.args.find('\n');
        const std::string content = feed == std::string::npos ? std::string() : call.args.substr(feed + 1);
        // Lower-casing lets two spellings of one path match. The keys live for one turn, since
        // Begin and EndLoop both clear them.
        const std::string key = vt_ascii::Lower(file.disk_path.empty() ? file.display_name : file.disk_path) + "|" +
                                vt_sha256::HexDigestOf(content);
        // The first write of a content only records its key and goes on to the model. A repeat
        // ends the turn with a ready-made answer, unless the result says "created": then the file
        // did not exist just before, and the result is fed back as usual.
        if (std::find(standalone_write_keys_.begin(), standalone_write_keys_.end(), key) ==
            standalone_write_keys_.end()) {
            standalone_write_keys_.push_back(key);
        } else if (!HasChip(result, "created")) {
            // The same content written to the same file again: the work is done.
            EmitAndStoreTerminalToolResult(result, false);
            Emit(AgentEvent::TurnComplete(StandaloneWriteCompletionMessage(call, result.presented_files)));
            EndLoop(AgentEndReason::kNormal, "");
            return true;
        }
    }
    FeedResultAndIterate(result, true);
    return true;
}

// Shared ending for executor results. A normal one is resolved and fed back; a cancelled one is
// stored without asking the model again, and then the turn ends. counts_as_step matters only on
// the normal path.
bool AgentController::FinishAsyncToolResult(const ToolInvocation& call, const ToolInvocationResult& result,
                                            bool cancelled, bool counts_as_step)
{
    if (!cancelled) {
        ResolveToolSignatureOutcome(call, !result.error.empty(), result.output);
        FeedResultAndIterate(result, counts_as_step);
        return true;
    }
    // Sets the id of the cancelled call before its result is stored, as the calls drained next
    // have ids of their own. EndLoop clears it again.
    current_call_id_ = call.call_id;
    EmitAndStoreTerminalToolResult(result, false);
    // Must come before EndLoop, which empties the queue; afterwards there would be no calls left
    // to give a skipped result.
    DrainQueuedInvocationsWithSkippedResults("the agent loop was stopped by the user before this call ran.");
    EndLoop(AgentEndReason::kCancelled, "Agent stopped by user.");
    return true;
}

bool AgentController::HandleToolWorkerComplete(const ToolWorkerResult& worker_result)
{
    // The tool name comes from the posted result, so besides matching the call in flight, that
    // call must also be one the worker runs. Anything else is ignored with the state unchanged.
    if (!running_ || !has_inflight_ || !ShouldDispatchToolOnWorker(Router(), inflight_invocation_.name) ||
        inflight_invocation_.name != worker_result.tool_name)
        return false;
    // Moved out before the outcome is handled, because an asynchronous outcome or a following call
    // writes these members again.
    const ToolInvocation call = std::move(inflight_invocation_);
    const ToolContext context = std::move(inflight_context_);
    inflight_invocation_ = {};
    inflight_context_ = {};
    has_inflight_ = false;
    if (worker_result.cancelled || stop_requested_) {
        const DispatchOutcome& o = worker_result.outcome;
        // A stopped call counts as successful only if it completed without an error; an invalid or
        // asynchronous outcome is resolved as failed.
        ResolveToolSignatureOutcome(call, !(o.kind == DispatchOutcome::kCompleted && o.result.error.empty()),
                                    o.result.output);
        return FinishAsyncToolResult(call, o.result, true, true);
    }
    return FinishDispatchedInvocation(call, context, worker_result.outcome);
}
