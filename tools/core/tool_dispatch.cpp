// Dispatch and the generic tool worker.
#include "tools/core/tool_dispatch.h"

#include <exception>

#include "app/base/worker_requests.h"
#include "tools/core/tool_approval.h"
#include "tools/core/tool_call_guard.h"
#include "tools/core/tool_registry.h"

// Runs one tool call, either directly through DispatchInvocation or in the background through
// ToolWorkerExecutor. Both paths look the tool up in a ToolRouter, refuse blocked calls and then
// run its dispatcher; failures come back as invalid outcomes built by MakeInvalidOutcome. Start
// admits one background call at a time, using a busy flag and a cancel flag shared with the
// worker, which runs RunToolWorkerCall. That function passes no executors, turns exceptions into
// invalid outcomes, and looks at the cancel flag only before and after the dispatch.
ToolWorkerResult RunToolWorkerCall(const ToolRouter& router, const ToolInvocation& invocation,
                                   const ToolContext& context, const std::atomic<bool>& cancel)
{
    ToolWorkerResult result;
    result.tool_name = invocation.name;
    const bool cancelled_before = cancel.load(std::memory_order_acquire);
    if (cancelled_before) {
        result.outcome = MakeInvalidOutcome(invocation, "Tool cancelled before execution began.");
        result.outcome.result.chips = {"cancelled"};
    } else {
        try {
            result.outcome = DispatchInvocation(router, invocation, context, nullptr, nullptr, nullptr, nullptr, nullptr);
            // DispatchInvocation lets kAsync through when the spec is registered as async, but
            // this path supplied no executor to finish such a call. The outcome is therefore
            // rewritten as a final error.
            if (result.outcome.kind == DispatchOutcome::kAsync) {
                ToolInvocationResult& r = result.outcome.result;
                result.outcome.kind = DispatchOutcome::kInvalid;
                r.title = invocation.name.empty() ? "Tool" : invocation.name;
                r.command_echo = tool_approval::CommandEcho(invocation);
                r.tool_kind = invocation.name;
                r.raw_call = invocation.raw;
                r.chips = {"error"};
                r.error = "Internal tool registration error: a generic worker tool attempted to start a second async "
                          "executor.";
            }
        } catch (const std::exception& e) {
            result.outcome = MakeInvalidOutcome(invocation, std::string("Background tool failed: ") + e.what());
        } catch (...) {
            result.outcome = MakeInvalidOutcome(invocation, "Background tool failed with an unknown error.");
        }
    }
    // A cancel that arrives during the call leaves the outcome as it is and only sets this flag,
    // so a result can be kCompleted and cancelled at once.
    result.cancelled = cancelled_before || cancel.load(std::memory_order_acquire);
    return result;
}

// Echoes the call back with an error, so even a malformed invocation yields something to show.
// With an empty name and an empty error, the title becomes "Tool" and the error "Invalid tool
// invocation.", while tool_kind stays empty.
DispatchOutcome MakeInvalidOutcome(const ToolInvocation& invocation, const std::string& error)
{
    DispatchOutcome outcome;
    outcome.kind = DispatchOutcome::kInvalid;
    ToolInvocationResult& r = outcome.result;
    r.title = invocation.name.empty() ? "Tool" : invocation.name;
    r.command_echo = tool_approval::CommandEcho(invocation);
    r.error = error.empty() ? "Invalid tool invocation." : error;
    r.tool_kind = invocation.name;
    r.raw_call = invocation.raw;
    return outcome;
}

DispatchOutcome DispatchInvocation(const ToolInvocation& invocation, const ToolContext& context,
                                   GrepExecutorInterface* grep, CmdExecutorInterface* cmd,
                                   PythonRunnerInterface* python, WebFetchExecutorInterface* web_fetch,
                                   PythonSessionInterface* py_session)
{
    return DispatchInvocation(GetGlobalRouter(), invocation, context, grep, cmd, python, web_fetch, py_session);
}

DispatchOutcome DispatchInvocation(const ToolRouter& router, const ToolInvocation& invocation,
                                   const ToolContext& context, GrepExecutorInterface* grep, CmdExecutorInterface* cmd,
                                   PythonRunnerInterface* python, WebFetchExecutorInterface* web_fetch,
                                   PythonSessionInterface* py_session)
{
    // The checks run in this order because each relies on the one before: a valid invocation, then
    // a registered tool with a dispatcher, then the block rules. The dispatcher runs only after
    // all three pass.
    if (!invocation.valid)
        return MakeInvalidOutcome(invocation, invocation.error);
    const ToolSpec* spec = router.Find(invocation.name);
    if (!spec || !spec->dispatcher)
        return MakeInvalidOutcome(invocation, "Unknown tool: " + invocation.name);
    const std::string blocked = BlockedCallReason(router, invocation, context);
    if (!blocked.empty()) {
        DispatchOutcome outcome = MakeInvalidOutcome(invocation, BlockedCallMessage(blocked));
        outcome.result.chips = {"blocked"};
        return outcome;
    }
    DispatchDeps deps;
    deps.grep = grep;
    deps.cmd = cmd;
    deps.python = python;
    deps.py_session = py_session;
    deps.web_fetch = web_fetch;
    DispatchOutcome outcome = spec->dispatcher(invocation, context, deps);
    // The returned kind must agree with the registration, since ShouldDispatchToolOnWorker picks
    // the path from the same uses_async_executor flag. By now the dispatcher has run, so a
    // mismatch replaces its outcome but undoes nothing it did. A kInvalid outcome passes both
    // checks unchanged.
    if (outcome.kind == DispatchOutcome::kAsync && !spec->safety.uses_async_executor)
        return MakeInvalidOutcome(invocation, "Internal tool registration error: tool returned Async but is registered "
                                              "as synchronous. Report this Vantorell bug.");
    if (outcome.kind == DispatchOutcome::kCompleted && spec->safety.uses_async_executor)
        return MakeInvalidOutcome(invocation, "Internal tool registration error: tool returned Completed but is "
                                              "registered as asynchronous. Report this Vantorell bug.");
    return outcome;
}

bool ShouldDispatchToolOnWorker(const std::string& tool_name)
{
    return ShouldDispatchToolOnWorker(GetGlobalRouter(), tool_name);
}

bool ShouldDispatchToolOnWorker(const ToolRouter& router, const std::string& tool_name)
{
    const ToolSpec* spec = router.Find(tool_name);
    // An unknown tool gives false, and uses_async_executor wins when both flags are set.
    return spec && spec->safety.uses_generic_worker && !spec->safety.uses_async_executor;
}

ToolWorkerExecutor::ToolWorkerExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer)
    : ToolWorkerExecutor(owner, std::move(alive), std::move(answer), GetGlobalRouter())
{
}

// Only the router's address is kept, and each worker copies that pointer, so the router must
// outlive this object and any call still running.
ToolWorkerExecutor::ToolWorkerExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                                       const ToolRouter& router)
    : owner_(owner),
      alive_(std::move(alive)),
      answer_(std::move(answer)),
      router_(&router),
      cancel_(std::make_shared<std::atomic<bool>>(false)),
      busy_(std::make_shared<std::atomic<bool>>(false))
{
}

ToolWorkerExecutor::~ToolWorkerExecutor()
{
    // Only signals the worker and does not wait for it; the worker holds its own copies of the
    // flags, invocation and context.
    Cancel();
}

// Returns false for a tool that does not belong on the generic worker, while an earlier call is
// still running, or when the worker does not start. In the first two cases the answer callback is
// not called.
bool ToolWorkerExecutor::Start(const ToolInvocation& invocation, const ToolContext& context)
{
    if (!ShouldDispatchToolOnWorker(*router_, invocation.name))
        return false;
    bool idle = false;
    // Testing and claiming the flag is one atomic step, so two overlapping calls cannot both get
    // past it.
    if (!busy_->compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return false;
    // Each call gets a fresh flag. Reusing the old one would let an earlier Cancel stop this call
    // before it began, and resetting it could revive a call that was already cancelled.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    // Captures a copy of the callback instead of this, so delivery does not touch the executor's
    // members.
    auto deliver = [answer = answer_](ToolWorkerResult result) {
        if (answer)
            answer(std::move(result));
    };
    // RunToolWorkerCall catches what the tool throws; what escapes it still ends the call.
    auto failed = [deliver, invocation](const std::string& message) {
        ToolWorkerResult result;
        result.tool_name = invocation.name;
        result.outcome = MakeInvalidOutcome(invocation, "Background tool failed: " + message);
        deliver(std::move(result));
    };
    const bool started = vt::RunWorker(
        owner_, alive_,
        [router = router_, cancel = cancel_, busy = busy_, invocation, context] {
            // Idle again once the call ended, however it ended, before its answer is queued.
            struct Idle {
                std::shared_ptr<std::atomic<bool>> busy;
                ~Idle() { busy->store(false, std::memory_order_release); }
            } const idle{busy};
            return RunToolWorkerCall(*router, invocation, context, *cancel);
        },
        std::move(deliver), std::move(failed));
    // Releases the claim made above; otherwise each later Start would find the executor busy.
    if (!started)
        busy_->store(false, std::memory_order_release);
    return started;
}

// Affects only the latest call's flag. When idle it has no effect on the next call, because Start
// installs a new flag.
void ToolWorkerExecutor::Cancel()
{
    if (cancel_)
        cancel_->store(true, std::memory_order_seq_cst);
}
