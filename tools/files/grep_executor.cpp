#include "tools/files/grep_executor.h"

#include <algorithm>

wxDEFINE_EVENT(wxEVT_GREP_COMPLETE, wxCommandEvent);

GrepExecutor::GrepExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : handler(handler),
      alive(std::move(alive)),
      cancel(std::make_shared<std::atomic<bool>>(false)),
      busy(std::make_shared<std::atomic<bool>>(false))
{
}

GrepExecutor::~GrepExecutor() { Cancel(); }

bool GrepExecutor::Start(const std::string& pattern, const std::string& resolved_path,
                         const std::string& command_echo, const ToolContext& context, int context_lines)
{
    if (busy->load(std::memory_order_acquire) || context_lines > kGrepMaxContextLines)
        return false;
    if (pattern.empty())
        return false;
    cancel->store(false, std::memory_order_release);
    busy->store(true, std::memory_order_release);
    auto* worker = new GrepWorker(handler, alive, cancel, busy, pattern, resolved_path, command_echo, context,
                                  std::max(context_lines, 0));
    if (worker->Create() != wxTHREAD_NO_ERROR || worker->Run() != wxTHREAD_NO_ERROR) {
        busy->store(false, std::memory_order_release);
        delete worker;
        return false;
    }
    return true;
}

void GrepExecutor::Cancel() { cancel->store(true, std::memory_order_release); }

GrepWorker::GrepWorker(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive,
                       std::shared_ptr<std::atomic<bool>> cancel, std::shared_ptr<std::atomic<bool>> busy,
                       std::string pattern, std::string resolved_path, std::string command_echo, ToolContext context,
                       int context_lines)
    : wxThread(wxTHREAD_DETACHED),
      handler(handler),
      alive(std::move(alive)),
      cancel(std::move(cancel)),
      busy(std::move(busy)),
      pattern(std::move(pattern)),
      resolved_path(std::move(resolved_path)),
      command_echo(std::move(command_echo)),
      context(std::move(context)),
      context_lines(context_lines)
{
}

GrepWorker::~GrepWorker() = default;

wxThread::ExitCode GrepWorker::Entry()
{
    // Running as the detached thread: the count ends with the thread itself, after its object
    // is deleted and the toolkit has let go of it.
    if (wxThread::This() == this)
        work.ReleaseAtThreadExit();
    GrepResult result = RunGrepSearch(pattern, resolved_path, command_echo, context, context_lines, cancel);
    auto* event = new wxCommandEvent(wxEVT_GREP_COMPLETE, 0);
    event->SetClientObject(new GrepResultClientData(std::move(result)));
    vantorell_ui_event_post::QueueIfAlive(handler, alive, event);
    busy->store(false, std::memory_order_release);
    return 0;
}
