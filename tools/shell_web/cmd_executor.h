// Runs the shell tool's command off the GUI thread: one command at a time per window, on a
// detached worker that posts the live line (wxEVT_CMD_OUTPUT) while the command runs and one
// wxEVT_CMD_COMPLETE with the CmdResult at the end. Cancel and destruction stop the command's
// process group; neither waits for the worker.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <wx/thread.h>

#include "app/base/background_work.h"
#include "app/base/ui_event_post.h"
#include "inference/worker_event.h"
#include "tools/core/tool_executors.h"
#include "tools/shell_web/cmd_result.h"
#include "tools/shell_web/shell_sandbox_spare.h"
#include "tools/shell_web/workspace_watch.h"

// Client object: a CmdResultClientData.
wxDECLARE_EVENT(wxEVT_CMD_COMPLETE, vt::WorkerEvent);
// String: why the worker could not start.
wxDECLARE_EVENT(wxEVT_CMD_ERROR, vt::WorkerEvent);
// String: the live line.
wxDECLARE_EVENT(wxEVT_CMD_OUTPUT, vt::WorkerEvent);

class CmdResultClientData : public wxClientData {
public:
    explicit CmdResultClientData(CmdResult result) : result(std::move(result)) {}
    ~CmdResultClientData() override = default;

    CmdResult result;
};

inline constexpr int64_t kDefaultShellTimeoutMs = 300000;

class CmdExecutor : public CmdExecutorInterface {
public:
    CmdExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive);
    ~CmdExecutor() override;
    CmdExecutor(const CmdExecutor&) = delete;
    CmdExecutor& operator=(const CmdExecutor&) = delete;

    // False (nothing posted) for a blank command or while a command runs. A time-out of 0 (or
    // below) runs with 300000 ms.
    bool Start(const std::string& command, const std::string& working_folder, int64_t timeout_ms,
               const std::string& project_root, const std::vector<std::string>& granted_roots,
               bool approved) override;
    void Cancel() override;
    bool IsBusy() const { return busy->load(std::memory_order_acquire); }

    // The time-out a command runs with: 0 or less becomes 300000 ms.
    static uint64_t EffectiveTimeoutMs(int64_t timeout_ms);

private:
    wxEvtHandler* handler;
    vantorell_ui_event_post::WeakAlive alive;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    // The working folder's watch lives from command to command: an unchanged folder costs
    // nothing to check.
    std::shared_ptr<workspace_delta::FolderWatch> watch;
    // The chat's next sandboxed command is handed to a sandbox started after the last one.
    std::shared_ptr<shell_sandbox::SpareSandbox> spare;
};

// Streams the command's output as events before its result, consumed in order, so it posts them
// itself under the posting rule rather than answering once (vt::WorkerRequests).
class CmdWorkerThread : public wxThread {
public:
    CmdWorkerThread(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive, std::string command,
                    std::string working_folder, std::string project_root, std::vector<std::string> granted_roots,
                    bool approved, uint64_t timeout_ms,
                    std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                    std::shared_ptr<workspace_delta::FolderWatch> watch,
                    std::shared_ptr<shell_sandbox::SpareSandbox> spare);
    ~CmdWorkerThread() override;

    ExitCode Entry() override;

private:
    // Exit waits until the command's process group is stopped. Declared first: released last.
    vt::BackgroundWorkToken work;
    wxEvtHandler* handler;
    vantorell_ui_event_post::WeakAlive alive;
    std::string command;
    std::string working_folder;
    std::string project_root;
    std::vector<std::string> granted_roots;
    bool approved;
    uint64_t timeout_ms;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<std::atomic<bool>> busy;
    std::shared_ptr<workspace_delta::FolderWatch> watch;
    std::shared_ptr<shell_sandbox::SpareSandbox> spare;
};
