// Running one recognised, validated and (where needed) approved call: through its handler on the
// calling thread, or, for the worker tools, on a thread of their own whose outcome comes back to
// the window's answer function on the window's thread. Calls whose arguments would read a
// credential store are refused before any handler runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "conversation/records/tool_records.h"
#include "app/base/ui_event_post.h"
#include "tools/core/tool_dispatch_types.h"

class wxEvtHandler;

class ToolRouter;

DispatchOutcome DispatchInvocation(const ToolInvocation& invocation, const ToolContext& context,
                                   GrepExecutorInterface* grep, CmdExecutorInterface* cmd,
                                   PythonRunnerInterface* python, WebFetchExecutorInterface* web_fetch,
                                   PythonSessionInterface* py_session);
DispatchOutcome DispatchInvocation(const ToolRouter& router, const ToolInvocation& invocation,
                                   const ToolContext& context, GrepExecutorInterface* grep, CmdExecutorInterface* cmd,
                                   PythonRunnerInterface* python, WebFetchExecutorInterface* web_fetch,
                                   PythonSessionInterface* py_session);

// Registered, runs on the generic worker and starts no executor of its own.
bool ShouldDispatchToolOnWorker(const std::string& tool_name);
bool ShouldDispatchToolOnWorker(const ToolRouter& router, const std::string& tool_name);

// Kind Invalid; the result names the call and carries `error` ("Invalid tool invocation." when empty).
DispatchOutcome MakeInvalidOutcome(const ToolInvocation& invocation, const std::string& error);

struct ToolWorkerResult {
    std::string tool_name;
    DispatchOutcome outcome;
    // The call's cancel flag was set before or while it ran.
    bool cancelled = false;
};

// What the worker thread does with one call: refuse it when `cancel` is already set, else run it
// through DispatchInvocation with no executors, catching every exception.
ToolWorkerResult RunToolWorkerCall(const ToolRouter& router, const ToolInvocation& invocation,
                                   const ToolContext& context, const std::atomic<bool>& cancel);

// One call at a time per window on a background thread (vt::RunWorker). The thread keeps its own
// copies of the call and of the flags; a closed window drops its result.
class ToolWorkerExecutor : public ToolWorkerInterface {
public:
    // Runs on the window's thread with each call's result.
    using Answer = std::function<void(ToolWorkerResult)>;

    ToolWorkerExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer);
    // Tests register their own tools; the router must outlive every call started.
    ToolWorkerExecutor(wxEvtHandler* owner, vantorell_ui_event_post::WeakAlive alive, Answer answer,
                       const ToolRouter& router);
    ~ToolWorkerExecutor() override;
    ToolWorkerExecutor(const ToolWorkerExecutor&) = delete;
    ToolWorkerExecutor& operator=(const ToolWorkerExecutor&) = delete;

    // False for a tool that is not a worker tool, or while a call runs.
    bool Start(const ToolInvocation& invocation, const ToolContext& context) override;
    void Cancel() override;
    bool IsBusy() const { return busy_->load(std::memory_order_acquire); }

private:
    wxEvtHandler* owner_;
    vantorell_ui_event_post::WeakAlive alive_;
    Answer answer_;
    const ToolRouter* router_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<std::atomic<bool>> busy_;
};
