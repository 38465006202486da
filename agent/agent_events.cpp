/*
 * Turns protocol and event kind codes into fixed names and builds the event that carries a turn's
 * final text.
 */
#include "agent/agent_events.h"

const char* ToolProtocolName(ToolProtocol protocol)
{
    switch (protocol) {
    case kToolProtocolXml:
        return "xml";
    case kToolProtocolNative:
        return "native";
    default:
        return "unknown";
    }
}

AgentEvent AgentEvent::TurnComplete(const std::string& text)
{
    AgentEvent event;
    event.kind = kTurnComplete;
    event.text = text;
    return event;
}

const char* AgentEventKindName(uint32_t kind)
{
    // Indexed by AgentEvent::Kind, so the order must follow its values: 2 gives "tool_call".
    // Numbers past the end give "unknown".
    static const char* const kNames[] = {
        "loop_begin",     "iteration_begin", "tool_call",         "tool_output",  "approval_required",
        "agent_status",   "error",           "turn_complete",     "file_created", "edit_applied",
        "directory_created", "file_deleted", "loop_end",
    };
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}
