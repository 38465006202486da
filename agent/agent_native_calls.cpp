// Structured tool calls of a native reply. Until native calls are parsed, a reply that carries
// them is answered with one invalid call, so the model hears that nothing ran.
#include "agent/agent_controller.h"

bool AgentController::DispatchNativeToolCalls(const std::string&, const std::string& tool_calls_json)
{
    ToolInvocation call;
    call.raw = "[native tool_call] " + tool_calls_json;
    call.error = "Native tool call payload could not be parsed.";
    return DispatchAndContinue(std::move(call));
}
