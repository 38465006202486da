// The window's agent trace: every event of an agent loop, one JSON line each, written before the
// window acts on it.
#include "server/server_manager.h"
#include "ui/main/agent_trace.h"
#include "ui/main/gui/main_frame.h"

namespace {

AgentTraceLog& TraceLogOf(std::unique_ptr<AgentTraceLog>& trace)
{
    if (!trace)
        trace = std::make_unique<AgentTraceLog>(ServerManager::GetLogsDir() + "/agent_traces");
    return *trace;
}

}  // namespace

void MyFrame::AppendAgentTraceEvent(const AgentEvent& event)
{
    Probe((std::string("trace ") + AgentEventKindName(event.kind)).c_str());
    // Events outside a loop are never traced; no need to make the log for them.
    if (!agentTrace && event.kind != AgentEvent::kLoopBegin)
        return;
    TraceLogOf(agentTrace).Append(event);
}

std::string MyFrame::NewAgentTracePath() { return TraceLogOf(agentTrace).NewPath(); }
