/*
 * Start claims the busy flag, clears the cancel flag and launches a detached worker, which runs
 * the command synchronously through RunOnePosix and reports back only by queued events. Executor
 * and worker share the two flags, the folder watch and the spare sandbox through shared pointers,
 * so these outlive whichever side goes first. The worker releases the busy flag once the command
 * is done, and Start releases it itself when the thread cannot be launched.
 */
#include "tools/shell_web/cmd_executor.h"

#include <chrono>

#include "tools/shell_web/cmd_runner.h"

wxDEFINE_EVENT(wxEVT_CMD_COMPLETE, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_CMD_ERROR, vt::WorkerEvent);
wxDEFINE_EVENT(wxEVT_CMD_OUTPUT, vt::WorkerEvent);

CmdExecutor::CmdExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : handler(handler),
      alive(std::move(alive)),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      busy(std::make_shared<std::atomic<bool>>(false)),
      watch(std::make_shared<workspace_delta::FolderWatch>()),
      spare(std::make_shared<shell_sandbox::SpareSandbox>())
{
}

CmdExecutor::~CmdExecutor() { Cancel(); }

uint64_t CmdExecutor::EffectiveTimeoutMs(int64_t timeout_ms)
{
    // The sign is tested before the cast, because -1 cast to uint64_t would become
    // 18446744073709551615 ms instead of the default.
    return timeout_ms <= 0 ? kDefaultShellTimeoutMs : static_cast<uint64_t>(timeout_ms);
}

bool CmdExecutor::Start(const std::string& command, const std::string& working_folder, int64_t timeout_ms,
                        const std::string& project_root, const std::vector<std::string>& granted_roots,
                        bool approved)
{
    // Checked before the busy flag is claimed, so this return has nothing to release.
    if (command.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
        return false;
    bool idle = false;
    // Test and claim are one atomic step: of two overlapping calls, only one can turn false into
    // true and go on.
    if (!busy->compare_exchange_strong(idle, true, std::memory_order_acq_rel))
        return false;
    // Cleared only after the claim: the flag is shared with the running worker, so an earlier
    // reset could erase a cancel meant for its command.
    cancel->store(false, std::memory_order_release);
    auto* worker = new CmdWorkerThread(handler, alive, command, working_folder, project_root, granted_roots,
                                       approved, EffectiveTimeoutMs(timeout_ms), cancel, busy, watch, spare);
    if (worker->Create() == wxTHREAD_NO_ERROR && worker->Run() == wxTHREAD_NO_ERROR)
        return true;
    // A detached thread deletes itself only after it has run, so one that never started is deleted
    // here.
    delete worker;
    busy->store(false, std::memory_order_release);
    auto* event = new vt::WorkerEvent(wxEVT_CMD_ERROR, 0);
    event->SetString("Failed to start command worker thread.");
    vantorell_ui_event_post::QueueIfAlive(handler, alive, event);
    return false;
}

void CmdExecutor::Cancel() { cancel->store(true, std::memory_order_release); }

CmdWorkerThread::CmdWorkerThread(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive,
                                 std::string command, std::string working_folder, std::string project_root,
                                 std::vector<std::string> granted_roots, bool approved,
                                 uint64_t timeout_ms, std::shared_ptr<std::atomic<bool>> cancel,
                                 std::shared_ptr<std::atomic<bool>> busy,
                                 std::shared_ptr<workspace_delta::FolderWatch> watch,
                                 std::shared_ptr<shell_sandbox::SpareSandbox> spare)
    : wxThread(wxTHREAD_DETACHED),
      handler(handler),
      alive(std::move(alive)),
      command(std::move(command)),
      working_folder(std::move(working_folder)),
      project_root(std::move(project_root)),
      granted_roots(std::move(granted_roots)),
      approved(approved),
      timeout_ms(timeout_ms),
      cancel(std::move(cancel)),
      busy(std::move(busy)),
      watch(std::move(watch)),
      spare(std::move(spare))
{
}

CmdWorkerThread::~CmdWorkerThread() = default;

wxThread::ExitCode CmdWorkerThread::Entry()
{
    // Running as the detached thread: the count ends with the thread itself, after its object
    // is deleted and the toolkit has let go of it.
    if (wxThread::This() == this)
        work.ReleaseAtThreadExit();
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // The reporter spaces its posts by at least 0.5 s on this clock: after a post at 10.0 the next
    // can come at 10.5. A steady clock keeps that spacing when the system time is changed.
    LiveLineReporter live(
        [] { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); },
        [this](const std::string& line) {
            auto* event = new vt::WorkerEvent(wxEVT_CMD_OUTPUT, 0);
            event->SetString(wxString::FromUTF8(line));
            vantorell_ui_event_post::QueueIfAlive(handler, alive, event);
        });

    CmdResult result;
    result.command = command;
    ShellRunRequest request;
    request.command = command;
    request.cwd = working_folder;
    request.project_root = project_root;
    request.granted_roots = granted_roots;
    // The policy is asked again as the command starts, and what it reads on disk may have changed
    // since the call was let through without a card: unapproved, it runs in the sandbox whatever
    // the answer is now.
    request.sandbox = approved ? ShellSandbox::kByPolicy : ShellSandbox::kAlways;
    request.timeout_ms = timeout_ms;
    request.cancel = cancel;
    // Capturing by reference holds because RunOnePosix returns before Entry does, and live is
    // declared before request and so destroyed after it.
    request.on_output = [&live](const char* data, size_t length) { live.Feed(data, length); };
    request.watch = watch;
    request.spare = spare;
    RunOnePosix(request, result);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Released before the completion event is queued, so its handler finds the executor idle and
    // can start the next command at once. By now RunOnePosix has returned, so this worker no
    // longer uses the shared watch or spare.
    busy->store(false, std::memory_order_release);
    auto* event = new vt::WorkerEvent(wxEVT_CMD_COMPLETE, 0);
    event->SetClientObject(new CmdResultClientData(std::move(result)));
    vantorell_ui_event_post::QueueIfAlive(handler, alive, event);
    return 0;
}
