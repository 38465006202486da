// Runs the agent turns of one main window: each finished model reply becomes a tool call handed
// to dispatch, a one-shot note and another request, or the end of the turn; every tool result is
// shown, stored in the conversation and fed back until the turn ends. GUI thread only; the window
// is reached through the callbacks and the event sink, so the controller runs without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent_events.h"
#include "conversation/chat_request.h"
#include "conversation/records/tool_records.h"
#include "tools/core/tool_dispatch_types.h"

class ChatHistory;
class AgentController;
class ToolRouter;
class PythonScriptResolvers;
struct ToolWorkerResult;
struct GrepResult;
struct CmdResult;
struct WaitResult;
struct PySessionResult;
struct PythonRunResult;
struct WebFetchResult;
struct ParsedAssistantResponse;

namespace Poco {
class Logger;
}

// What the controller reads of the application's settings and log (the window fills it from its
// application state). Every entry may be empty.
struct AgentAppServices {
    std::function<std::string()> configured_model;
    std::function<int32_t()> configured_context_tokens;
    std::function<Poco::Logger*()> logger;
};

// The window's seven executors: the five a tool handler may start, the generic tool worker and
// the wait timer. Each may be null.
struct AgentExecutors {
    DispatchDeps handlers;
    ToolWorkerInterface* tool_worker = nullptr;
    WaitExecutorInterface* wait = nullptr;
};

// Runs one recognised call of a turn (guards, approval, dispatch) and continues the turn;
// answers true while the turn goes on.
class AgentCallDispatcher {
public:
    virtual ~AgentCallDispatcher() = default;
    virtual bool DispatchAndContinue(AgentController& controller, ToolInvocation invocation) = 0;
};

// True for the tools run by the one-shot Python runner: registered tools with an asynchronous
// executor other than grep, shell, web_fetch_url and py.
bool IsAgentPythonAsyncToolName(const std::string& name);

// The script name a one-shot approval is kept under: the first line trimmed, ".py" added when it
// has no dot, lower-cased; empty for a path.
std::string NormalizeScriptNameForOneShotApproval(const std::string& text);

// True when a script `name` created in the project's Workflows folder would not be the file a
// bare-name run reaches, because the chat's Scripts folder (searched first) holds a file of that
// name; false without a project or name.
bool ProjectScriptRunBypassWouldBeShadowedByConversationScript(const ToolContext& context, const std::string& name);

// "I have created <name>." ("I have updated" for overwrite_file), for a repeated identical write.
std::string StandaloneWriteCompletionMessage(const ToolInvocation& call, const std::vector<PresentedFile>& files);

// Whether the result carries `chip` (e.g. "created").
bool HasChip(const ToolInvocationResult& result, std::string_view chip);

// The time-outs the shell tool accepts, in seconds, from the text protocol and from native calls.
inline constexpr int32_t kShellTimeoutMinSeconds = 15;
inline constexpr int32_t kShellTimeoutMaxSeconds = 1800;

// "15-1800 seconds": the time-outs the shell tool accepts.
std::string AgentShellTimeoutRangeText();

// A text-protocol shell call whose first line is "@timeout=N" or "@timeout_seconds=N" gets that
// time-out and loses the line; a bad value or a missing command makes the call invalid.
void ApplyShellTimeoutPrefix(ToolInvocation& call);

class AgentController {
public:
    struct Callbacks {
        // (model, the step's request, request id) -> true when the request started.
        std::function<bool(const std::string&, BuiltRequest, uint64_t)> send_request;
        // The shape the connection of the next step takes, read before its body is written: a
        // Responses connection gets that body directly instead of rewriting the chat-completions
        // one. Empty: the chat-completions shape.
        std::function<ResponsesForm()> responses_form;
        std::function<ToolContext()> tool_context;
        std::function<std::string()> system_prompt;
        std::function<uint64_t()> next_request_id;
        std::function<ToolProtocol()> tool_protocol;
        std::function<std::string()> wire_model;
    };

    struct ToolSignatureRecord {
        std::string signature;
        bool failed = false;
        bool resolved = false;
        bool succeeded = false;
        uint64_t output_hash = 0;
    };

    static constexpr int32_t kDefaultMaxToolSteps = 40;
    static constexpr int32_t kMinToolSteps = 4;
    static constexpr int32_t kMaxToolSteps = 60;
    static constexpr int32_t kLoopNoteCap = 24;

    AgentController(ChatHistory& history, AgentEventSink* sink, const AgentAppServices* app,
                    AgentExecutors executors);
    AgentController(const AgentController&) = delete;
    AgentController& operator=(const AgentController&) = delete;

    // The window opened another chat in place of the one this controller worked on.
    void OnChatSwitched(ChatHistory& history) { history_ = &history; }
    void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }
    void SetDispatcher(AgentCallDispatcher* dispatcher) { dispatcher_ = dispatcher; }
    // The tools array text sent with native requests; without one, the built-in tools array.
    void SetToolsArraySource(std::function<std::string()> source) { tools_array_ = std::move(source); }
    void SetMaxToolSteps(int32_t n);
    // The registry calls are checked and run against (the process-wide one when not set).
    void SetToolRouter(const ToolRouter* router) { router_ = router; }
    // How python_run_script references resolve, as the Python runner resolves them (the plain
    // lanes when not set); a pre-approved run must reach the very file that was approved.
    void SetScriptResolvers(std::shared_ptr<const PythonScriptResolvers> resolvers)
    {
        script_resolvers_ = std::move(resolvers);
    }

    // ----- The window's operations -----
    void Begin();
    // One finished reply of the turn; true while the turn goes on (and after a stop ended it).
    bool HandleAssistantComplete(const std::string& reply, const std::string& tool_calls_json);
    void Cancel();
    bool FinishCancelledStream();

    // ----- Turn skeleton, used by the reply, dispatch and result steps -----
    void ContinueLoop();
    BuiltRequest BuildRequest();
    std::string ResolveWireModel() const;
    void EndLoop(AgentEndReason reason, const std::string& message);
    bool DispatchNextQueuedInvocation();
    void DrainQueuedInvocationsWithSkippedResults(const std::string& reason);
    bool DispatchAndContinue(ToolInvocation invocation);

    // ----- Dispatch, approval answers and loop guards -----
    bool DispatchApprovedAndContinue(ToolInvocation call, ToolContext context);
    bool FinishDispatchedInvocation(const ToolInvocation& call, const ToolContext& context,
                                    const DispatchOutcome& outcome);
    bool FinishAsyncToolResult(const ToolInvocation& call, const ToolInvocationResult& result, bool cancelled,
                               bool counts_as_step);
    // The tool worker's posted result; false when it is not the call in flight.
    bool HandleToolWorkerComplete(const ToolWorkerResult& worker_result);
    ToolInvocationResult MakeAsyncLaunchErrorResult(const ToolInvocation& call, const std::string& message) const;
    // The user's answers to a parked call; false when no turn runs or nothing is parked.
    bool ApprovePendingTool(bool always);
    bool DenyPendingTool();
    bool CancelPendingApproval();
    bool WouldTripLoopGuard(const ToolInvocation& call, std::string& signature, int32_t& count) const;
    bool WouldTripCycleGuard(const ToolInvocation& call, std::string& signature, int32_t& distinct) const;
    void RecordToolSignature(const std::string& signature);
    void ResolveToolSignatureOutcome(const ToolInvocation& call, bool failed, const std::string& output);
    static std::string BuildToolSignature(const ToolInvocation& call);
    static uint64_t HashToolOutputForLoopGuard(std::string_view text);
    void EmitPendingToolBlock(const ToolInvocation& call, const ToolContext& context);
    const std::vector<ToolSignatureRecord>& signature_history() const { return signature_history_; }

    // ----- Executors' completions and the wait tool -----
    // Each answers false, changing nothing, unless a turn runs with a call of its tool in flight.
    bool HandleGrepComplete(const GrepResult& result);
    bool HandleCmdComplete(const CmdResult& result);
    // The shell executor could not start the command.
    bool HandleCmdError(const std::string& message);
    bool HandlePySessionComplete(const PySessionResult& result);
    // For the document helpers, python_run_script and python_install_package.
    bool HandlePythonComplete(const PythonRunResult& result);
    bool HandleWebFetchComplete(const WebFetchResult& result);
    // The Python runner or the web fetch could not start its job.
    bool HandlePythonError(const std::string& message);
    bool HandleWebFetchError(const std::string& message);
    // Checks the arguments and the turn's wait budget, then starts the wait timer; always true.
    bool StartWaitTool(const ToolInvocation& call, const ToolContext& context);
    bool HandleWaitComplete(const WaitResult& result);
    // "<seconds> [reason]" with 15 to 600 seconds; on false seconds is 0 and reason empty.
    static bool ParseWaitArgs(const std::string& text, int32_t& seconds, std::string& reason);
    int32_t wait_seconds_used() const { return wait_seconds_used_; }
    int32_t wait_budget_seconds() const { return wait_budget_seconds_; }

    // ----- Failed model requests -----
    // True when the failure is passing and may be retried: the window waits `delay_ms`, then calls
    // ResumeAfterTransientRetry with the current loop_generation.
    bool BeginTransientRetry(const std::string& message, int32_t& attempt, int64_t& delay_ms);
    void ResumeAfterTransientRetry(uint64_t generation);
    void HandleAssistantError(const std::string& message);

    // ----- Native tool calls -----
    // The calls of a native reply's tool-call JSON array, validated; may append the unwrapping
    // notice to the pending notice.
    std::vector<ToolInvocation> ParseStructuredToolCalls(const std::string& tool_calls_json);
    // The tool's line-based argument text made from a native JSON argument object; "" when the
    // object cannot be projected (the validator then decides).
    static std::string ProjectStructuredArgs(const std::string& tool, const std::string& args_json);

    // ----- Showing and storing results -----
    void FeedResultOnly(const ToolInvocationResult& result, bool counts_as_step);
    void FeedResultAndIterate(const ToolInvocationResult& result, bool counts_as_step);
    // `output_suffix` (a pending notice) is shown after the output.
    void EmitToolBlock(const ToolInvocationResult& result, bool start_expanded, std::string_view output_suffix = {});
    void EmitAndStoreTerminalToolResult(const ToolInvocationResult& result, bool start_expanded);
    void EmitAndStoreAgentStatusCard(const std::string& title, const std::vector<std::string>& chips,
                                     const std::string& text, bool start_expanded);

    // ----- State the window reads and writes -----
    bool running() const { return running_; }
    bool stop_requested() const { return stop_requested_; }
    bool has_inflight() const { return has_inflight_; }
    bool has_pending_approval() const { return has_pending_approval_; }
    const std::string& pending_grant_folder() const { return pending_grant_folder_; }
    bool retry_pending() const { return retry_pending_; }
    uint64_t loop_generation() const { return loop_generation_; }
    int32_t context_tokens() const { return context_tokens_; }
    void set_context_tokens(int32_t tokens) { context_tokens_ = tokens; }
    ToolProtocol last_protocol() const { return last_protocol_; }
    void set_last_protocol(ToolProtocol protocol) { last_protocol_ = protocol; }

    int32_t steps_used() const { return steps_used_; }
    int32_t max_tool_steps() const { return max_tool_steps_; }
    int32_t loop_notes_sent() const { return loop_notes_sent_; }
    int32_t empty_replies_in_row() const { return empty_replies_in_row_; }
    int32_t calls_dispatched() const { return calls_dispatched_; }
    const std::string& pending_notice() const { return pending_notice_; }
    void AppendPendingNotice(const std::string& notice) { pending_notice_ += notice; }
    const std::string& current_call_id() const { return current_call_id_; }
    void set_current_call_id(std::string id) { current_call_id_ = std::move(id); }
    std::vector<ToolInvocation>& call_queue() { return call_queue_; }
    const std::vector<std::string>& one_shot_script_names() const { return one_shot_script_names_; }
    // Script names whose next run needs no approval; they survive one more turn after a normal end.
    // The run is only let through while the file at `path` still holds the content of digest
    // `sha256` (by default what it holds now): the script its card showed; a later write to it
    // asks again, and the run starts those bytes only. Without a path it always asks.
    void RememberOneShotScript(const std::string& name, const std::string& path = {}, const std::string& sha256 = {});
    // Whether a run of the script `name`, which resolves to the file `run_path`, may skip its
    // approval card: only when that is the very file remembered, with the same content.
    bool OneShotRunApproved(const std::string& name, const std::string& run_path) const;

private:
    ChatHistory* history() const { return history_; }
    const ToolRouter& Router() const;
    // Gives the call the registered tool's own name, or refuses it when no tool has that name.
    void UseRegisteredName(ToolInvocation& call) const;
    bool RunDispatchAndContinue(ToolInvocation call);
    bool ContinueAfterMalformedCall(const ToolInvocation& call);
    // Clears the parked state and hands over what was parked.
    ToolInvocation TakePendingCall(ToolContext* context, std::string* grant_folder);
    Poco::Logger* Logger() const;
    // An executor's result for the call in flight: kind, raw call, card icon and title.
    ToolInvocationResult BaseAsyncResult(const ToolInvocation& call) const;
    // Takes the call in flight out when it is `tool`'s; false when none is.
    bool ClaimInflight(const char* tool, ToolInvocation& call, ToolContext& context);
    // Ends `tool`'s call in flight with a launch error the model reads; false when none is.
    bool FailInflight(const char* tool, const std::string& message);
    ToolContext CurrentToolContext() const;
    void Emit(const AgentEvent& event);
    // The text stored for the model: the output, or its handle card when it is large.
    std::string StoredBody(const ToolInvocationResult& result) const;
    void StoreResultMessage(const ToolInvocationResult& result, const std::string& stored_body,
                            const std::string& step_suffix);

    // Reply handling.
    // `first_tag` is where the reply's first '<' stands (npos: nowhere).
    bool HandleTextReply(const std::string& reply, size_t first_tag, const std::string& tool_calls_json,
                         bool note_just_sent);
    bool HandleNativeReply(const std::string& reply, size_t first_tag, const std::string& tool_calls_json,
                           bool note_just_sent);
    bool DispatchNativeToolCalls(const std::string& reply, const std::string& tool_calls_json);
    // Sends a loop note when the reply earns one; false when the turn should end instead.
    bool TrySendLoopNote(const std::string& reply, size_t first_tag, bool note_just_sent);
    // Stores the reply without its call block (removing the message when nothing is left).
    void StoreReplyWithoutBlock(const std::string& reply, const ParsedAssistantResponse& parsed);

    ChatHistory* history_;
    AgentEventSink* sink_;
    const AgentAppServices* app_;
    AgentExecutors executors_;
    AgentCallDispatcher* dispatcher_ = nullptr;
    std::function<std::string()> tools_array_;

    Callbacks callbacks_;
    bool running_ = false;
    bool stop_requested_ = false;
    int32_t steps_used_ = 0;
    int32_t malformed_in_row_ = 0;
    int32_t empty_replies_in_row_ = 0;
    int32_t transient_retries_ = 0;
    uint64_t loop_generation_ = 0;
    bool retry_pending_ = false;
    ToolProtocol last_protocol_ = kToolProtocolUnknown;
    std::string recovery_note_;
    int32_t loop_notes_sent_ = 0;
    int32_t calls_dispatched_ = 0;
    bool loop_note_just_sent_ = false;
    std::string pending_loop_note_;
    std::vector<ToolSignatureRecord> signature_history_;
    int32_t context_tokens_ = 0;
    std::vector<std::string> standalone_write_keys_;
    int32_t max_tool_steps_ = kDefaultMaxToolSteps;
    int32_t wait_seconds_used_ = 0;
    int32_t wait_budget_seconds_ = 1800;
    std::vector<ToolInvocation> call_queue_;
    std::string pending_notice_;
    std::string loop_guard_checkpoint_;
    bool cycle_guard_checkpointed_ = false;
    ToolInvocation inflight_invocation_;
    ToolContext inflight_context_;
    bool has_inflight_ = false;
    ToolInvocation pending_invocation_;
    ToolContext pending_context_;
    std::string pending_grant_folder_;
    bool has_pending_approval_ = false;
    std::vector<std::string> one_shot_script_names_;
    // Per remembered name: the created file and the SHA-256 of its content then.
    std::map<std::string, std::pair<std::string, std::string>> one_shot_script_files_;
    // The modules each such script imports from its own folder, as its creation card saw them.
    std::map<std::string, std::vector<ApprovedFile>> one_shot_script_modules_;
    int32_t one_shot_script_turns_ = 0;
    std::string current_call_id_;
    const ToolRouter* router_ = nullptr;
    std::shared_ptr<const PythonScriptResolvers> script_resolvers_;
};
