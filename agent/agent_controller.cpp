// The turn skeleton: beginning, continuing, ending and stopping a turn, the request body and the
// queue of calls.
#include "agent/agent_controller.h"

#include <algorithm>
#include <filesystem>

#include <Poco/Logger.h>

#include "app/base/atomic_file.h"
#include "app/base/vt_sha256.h"
#include "conversation/chat_history.h"
#include "tools/core/tool_registry.h"
#include "tools/core/tools_array.h"

namespace {

// Used by BuildRequest when neither the controller nor the application settings give a context
// size of at least 1.
constexpr int32_t kFallbackContextTokens = 8192;

}  // namespace

// Keeps plain pointers to the history, sink and services and owns none of them, so they must
// outlive their use here. The sink and services may be null; the history may not, and
// OnChatSwitched replaces it.
AgentController::AgentController(ChatHistory& history, AgentEventSink* sink,
                                 const AgentAppServices* app, AgentExecutors executors)
    : history_(&history), sink_(sink), app_(app), executors_(executors)
{
}

void AgentController::SetMaxToolSteps(int32_t n)
{
    // Out-of-range values are pulled to the nearest limit instead of refused: 2 becomes 4 and 100
    // becomes 60.
    max_tool_steps_ = std::clamp(n, kMinToolSteps, kMaxToolSteps);
}

// May return null, without services, without a logger function or when that function returns null,
// so callers test the result.
Poco::Logger* AgentController::Logger() const
{
    return app_ && app_->logger ? app_->logger() : nullptr;
}

ToolContext AgentController::CurrentToolContext() const
{
    return callbacks_.tool_context ? callbacks_.tool_context() : ToolContext{};
}

void AgentController::Emit(const AgentEvent& event)
{
    if (sink_)
        sink_->OnAgentEvent(event);
}

// Stores the name and, separately, the file and digest a later run is checked against. The caller
// may supply the digest; otherwise the file is hashed as it is now. The name is added in any case,
// but without a stored file OneShotRunApproved refuses it.
void AgentController::RememberOneShotScript(const std::string& name, const std::string& path,
                                            const std::string& sha256)
{
    one_shot_script_names_.push_back(name);
    // Lets the approval last through the next turn: its Begin lowers this to 0 and keeps the
    // names, and the Begin after that clears them.
    one_shot_script_turns_ = 1;
    std::string content;
    if (!path.empty() && !sha256.empty())
        one_shot_script_files_[name] = {path, sha256};
    else if (!path.empty() && vt::ReadWholeFile(path, content) == 0)
        one_shot_script_files_[name] = {path, vt_sha256::HexDigestOf(content)};
    else
        one_shot_script_files_.erase(name);
}

// Needs three things: the name is still on the list, the run reaches the same file, and its bytes
// still hash to the remembered digest. Any missing piece or read error answers false. The check
// does not use the approval up.
bool AgentController::OneShotRunApproved(const std::string& name, const std::string& run_path) const
{
    if (name.empty() || run_path.empty() ||
        std::find(one_shot_script_names_.begin(), one_shot_script_names_.end(), name) == one_shot_script_names_.end())
        return false;
    const auto file = one_shot_script_files_.find(name);
    if (file == one_shot_script_files_.end())
        return false;
    std::error_code ec;
    // Compares the files themselves and not the path texts, so two spellings of one path match. A
    // file that no longer exists sets ec and is refused.
    if (!std::filesystem::equivalent(run_path, file->second.first, ec) || ec)
        return false;
    // Read again at every check, because the file may have been rewritten since it was remembered.
    std::string content;
    return vt::ReadWholeFile(run_path, content) == 0 && vt_sha256::HexDigestOf(content) == file->second.second;
}

// Resets everything that belongs to one turn, including the step count and the wait budget used,
// before the sink hears of the new turn. The history, callbacks, limits and last protocol are
// kept.
void AgentController::Begin()
{
    running_ = true;
    // EndLoop leaves this flag standing, so a stop stays visible after the turn until the next one
    // begins.
    stop_requested_ = false;
    wait_seconds_used_ = steps_used_ = malformed_in_row_ = empty_replies_in_row_ = transient_retries_ = 0;
    loop_notes_sent_ = calls_dispatched_ = 0;
    retry_pending_ = loop_note_just_sent_ = cycle_guard_checkpointed_ = has_inflight_ = has_pending_approval_ = false;
    recovery_note_.clear();
    pending_loop_note_.clear();
    pending_grant_folder_.clear();
    current_call_id_.clear();
    pending_notice_.clear();
    loop_guard_checkpoint_.clear();
    signature_history_.clear();
    standalone_write_keys_.clear();
    call_queue_.clear();
    inflight_invocation_ = {};
    inflight_context_ = {};
    pending_invocation_ = {};
    pending_context_ = {};
    // Begin and EndLoop both raise this number, so a retry scheduled earlier with the old value
    // can be told apart from the current turn.
    ++loop_generation_;

    // With one turn left, the names stay valid for this turn and the counter drops to 0; when it
    // is already 0 they expire now.
    if (!one_shot_script_names_.empty()) {
        if (one_shot_script_turns_ < 1)
            one_shot_script_names_.clear();
        else
            --one_shot_script_turns_;
    }
    AgentEvent event;
    event.kind = AgentEvent::kLoopBegin;
    Emit(event);
}

// Takes the next step of a turn: ends it at the cap or after a stop, otherwise runs a queued call,
// and asks the model only when the queue is empty. The cap is tested first, so a turn that is both
// capped and stopped ends as capped.
void AgentController::ContinueLoop()
{
    if (steps_used_ >= max_tool_steps_) {
        // Queued calls get their skipped results before the status card and the end of the turn,
        // as EndLoop discards whatever is still queued.
        DrainQueuedInvocationsWithSkippedResults("the agent reached its tool step cap before this call ran.");
        std::string message = "Agent stopped after " + std::to_string(max_tool_steps_) +
                              " tool step(s). This is a safety cap to prevent runaway loops. ";
        // Advice to raise the cap would be useless when it is already at the maximum, so the text
        // then suggests only a new turn.
        if (max_tool_steps_ >= kMaxToolSteps)
            message += "Ask the model to continue if you want more work; the next turn starts a fresh step budget.";
        else
            message += "Ask the model to continue if you want more inspection, or raise the cap with /agent_steps <n> "
                       "(maximum " +
                       std::to_string(kMaxToolSteps) + ").";
        EmitAndStoreAgentStatusCard("Agent Status", {"stopped", "tool cap", std::to_string(max_tool_steps_) + " steps"},
                                    message, true);
        EndLoop(AgentEndReason::kIterationCap, message);
        return;
    }
    if (stop_requested_) {
        DrainQueuedInvocationsWithSkippedResults("the agent loop was stopped by the user.");
        EndLoop(AgentEndReason::kCancelled, "Agent stopped by user.");
        return;
    }
    if (!call_queue_.empty()) {
        DispatchNextQueuedInvocation();
        return;
    }
    const std::string model = ResolveWireModel();
    // The placeholder is added before the request is built and sent. If sending fails it is taken
    // out again below, so that no unanswered reply stays in the conversation.
    history()->AddAssistantPlaceholder(model);
    const uint64_t request_id = callbacks_.next_request_id ? callbacks_.next_request_id() : 0;
    AgentEvent event;
    event.kind = AgentEvent::kIterationBegin;
    Emit(event);
    BuiltRequest request = BuildRequest();
    // A missing callback is handled like a request that did not start; the short circuit leaves
    // the request unmoved in that case.
    if (!callbacks_.send_request || !callbacks_.send_request(model, std::move(request), request_id)) {
        history()->RemoveLastAssistantMessage();
        EndLoop(AgentEndReason::kSendFailed, "Agent stopped: failed to send next request.");
    }
}

// The window's choice wins if it is not empty, then the configured model. The result may be empty
// when neither is available.
std::string AgentController::ResolveWireModel() const
{
    if (callbacks_.wire_model) {
        std::string model = callbacks_.wire_model();
        if (!model.empty())
            return model;
    }
    return app_ && app_->configured_model ? app_->configured_model() : std::string();
}

// Collects the parts of one request and uses up the one-time notes on the way. Calling it twice
// therefore gives different requests: the recovery note and loop note appear only in the first.
BuiltRequest AgentController::BuildRequest()
{
    const std::string model = ResolveWireModel();
    const ToolProtocol protocol = callbacks_.tool_protocol ? callbacks_.tool_protocol() : kToolProtocolUnknown;
    // The unknown value marks that no request has been made yet, so the first one never logs a
    // change. A change is only logged; the request goes on with the new protocol.
    if (last_protocol_ != kToolProtocolUnknown && last_protocol_ != protocol) {
        Poco::Logger* log = Logger();
        if (log && log->warning())
            log->warning(std::string("Agent request protocol changed mid-loop: ") + ToolProtocolName(last_protocol_) +
                         " -> " + ToolProtocolName(protocol));
    }
    last_protocol_ = protocol;

    std::string prompt = callbacks_.system_prompt ? callbacks_.system_prompt() : std::string();
    // Appended on a line of its own and cleared at once, so it reaches the model in this request
    // only.
    if (!recovery_note_.empty()) {
        if (!prompt.empty() && prompt.back() != '\n')
            prompt += '\n';
        prompt += recovery_note_;
        recovery_note_.clear();
    }

    // The first value of at least 1 wins: the size set on the controller, then the configured one,
    // then the fallback.
    int32_t budget = context_tokens_;
    if (budget < 1 && app_ && app_->configured_context_tokens)
        budget = app_->configured_context_tokens();
    if (budget < 1)
        budget = kFallbackContextTokens;

    const bool native = protocol == kToolProtocolNative;
    // The built-in tools array is built once per process and handed over by reference.
    std::string tools_from_source;
    if (native && tools_array_)
        tools_from_source = tools_array_();
    // Without native calls this refers to the empty local string. That local is declared outside
    // the branch because the reference must stay valid until the request is built.
    const std::string& tools = native && !tools_array_ ? GetCachedToolsArrayJson() : tools_from_source;
    ChatHistory* h = history();
    // Set before the history builds the body, so anything it spools while building uses the
    // current working directory.
    if (callbacks_.tool_context)
        h->SetElisionSpoolWorkspace(callbacks_.tool_context().cwd);
    if (!pending_loop_note_.empty()) {
        h->SetLoopNote(pending_loop_note_);
        pending_loop_note_.clear();
    }
    TurnRequest turn;
    // The prompt is moved into the shape and must not be read after this line.
    turn.shape = RequestShape{model, std::move(prompt), budget, tools, native, true, false};
    if (callbacks_.responses_form)
        turn.responses = callbacks_.responses_form();
    BuiltRequest built = h->BuildRequest(turn);
    // Clears the note in the history too; otherwise it could be carried into the next request.
    h->ClearLoopNote();
    return built;
}

// Leaves the controller idle and then reports the end. The message is read after the members are
// cleared, so callers must not pass a reference to one of those members.
void AgentController::EndLoop(AgentEndReason reason, const std::string& message)
{
    running_ = false;
    has_inflight_ = has_pending_approval_ = false;
    inflight_invocation_ = {};
    inflight_context_ = {};
    pending_invocation_ = {};
    pending_context_ = {};
    pending_grant_folder_.clear();
    current_call_id_.clear();
    pending_notice_.clear();
    recovery_note_.clear();
    pending_loop_note_.clear();
    loop_guard_checkpoint_.clear();
    signature_history_.clear();
    standalone_write_keys_.clear();
    call_queue_.clear();
    empty_replies_in_row_ = transient_retries_ = loop_notes_sent_ = calls_dispatched_ = 0;
    retry_pending_ = loop_note_just_sent_ = cycle_guard_checkpointed_ = false;
    ++loop_generation_;

    // After a stop, a cap or an error, pre-approved scripts lose their approval and the next run
    // asks again. After a normal end they remain for the following turn.
    if (reason != AgentEndReason::kNormal) {
        one_shot_script_names_.clear();
        one_shot_script_turns_ = 0;
    }
    AgentEvent event;
    event.kind = AgentEvent::kLoopEnd;
    event.reason = reason;
    event.text = message;
    // Sent last, so a sink that reacts by starting a new turn finds a clean state and nothing here
    // overwrites it afterwards.
    Emit(event);
}

bool AgentController::DispatchNextQueuedInvocation()
{
    if (call_queue_.empty())
        return false;
    // The call is moved out and erased before it is dispatched, because dispatching can end the
    // turn or change the queue. Calls leave in the order they were added.
    ToolInvocation next = std::move(call_queue_.front());
    call_queue_.erase(call_queue_.begin());
    return DispatchAndContinue(std::move(next));
}

// A dispatcher set through SetDispatcher replaces the controller's own dispatch entirely.
bool AgentController::DispatchAndContinue(ToolInvocation invocation)
{
    if (dispatcher_)
        return dispatcher_->DispatchAndContinue(*this, std::move(invocation));
    return RunDispatchAndContinue(std::move(invocation));
}

// Only asks for the stop and does not end the turn itself. With a call in flight, its executor is
// told to cancel and the completion handler ends the turn. Otherwise the flag takes effect in
// ContinueLoop or through FinishCancelledStream.
void AgentController::Cancel()
{
    if (!running_)
        return;
    // Set before the executor is told, so a result that finishes normally in the meantime is still
    // handled as cancelled.
    stop_requested_ = true;
    if (!has_inflight_)
        return;
    const std::string& name = inflight_invocation_.name;
    if (name == "grep") {
        if (executors_.handlers.grep)
            executors_.handlers.grep->Cancel();
    } else if (name == "shell") {
        if (executors_.handlers.cmd)
            executors_.handlers.cmd->Cancel();
    } else if (name == "web_fetch_url") {
        if (executors_.handlers.web_fetch)
            executors_.handlers.web_fetch->Cancel();
    } else if (name == "py") {
        if (executors_.handlers.py_session)
            executors_.handlers.py_session->Cancel();
    } else if (name == "wait") {
        if (executors_.wait)
            executors_.wait->Cancel();
    } else if (IsAgentPythonAsyncToolName(name)) {
        if (executors_.handlers.python)
            executors_.handlers.python->Cancel();
    } else if (const ToolSpec* spec = GetGlobalRouter().Find(name);
               spec && spec->safety.uses_generic_worker && !spec->safety.uses_async_executor) {
        if (executors_.tool_worker)
            executors_.tool_worker->Cancel();
    }
}

// Ends a turn stopped while a reply was streaming. It refuses when a call is in flight or waits
// for approval, because those have their own ways to end the turn.
bool AgentController::FinishCancelledStream()
{
    if (!running_ || has_inflight_ || has_pending_approval_)
        return false;
    stop_requested_ = true;
    DrainQueuedInvocationsWithSkippedResults("the agent loop was stopped by the user.");
    // The reason alone reports the stop here; the message is left empty, unlike in ContinueLoop.
    EndLoop(AgentEndReason::kCancelled, "");
    return true;
}
