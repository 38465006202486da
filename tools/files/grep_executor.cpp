#include "tools/files/grep_executor.h"

#include <algorithm>

wxDEFINE_EVENT(wxEVT_GREP_COMPLETE, vt::WorkerEvent);

GrepExecutor::GrepExecutor(wxEvtHandler* handler, vantorell_ui_event_post::WeakAlive alive)
    : jobs(handler, std::move(alive))
{
}

GrepExecutor::~GrepExecutor() { Cancel(); }

bool GrepExecutor::Start(const std::string& pattern, const std::string& resolved_path,
                         const std::string& command_echo, const ToolContext& context, int context_lines)
{
    if (context_lines > kGrepMaxContextLines || pattern.empty())
        return false;
    return jobs.Start([pattern, resolved_path, command_echo, context, lines = std::max(context_lines, 0)](
                          const DetachedJobRunner::CancelFlag& cancel) -> wxEvent* {
        GrepResult result = RunGrepSearch(pattern, resolved_path, command_echo, context, lines, cancel);
        auto* event = new vt::WorkerEvent(wxEVT_GREP_COMPLETE, 0);
        event->SetClientObject(new GrepResultClientData(std::move(result)));
        return event;
    });
}

void GrepExecutor::Cancel() { jobs.Cancel()->store(true, std::memory_order_release); }
