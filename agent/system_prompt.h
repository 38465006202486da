// The system prompts of a request: plain chat, agent turns that teach the text tool-call
// protocol, and agent turns whose endpoint calls tools natively. Pure text assembly from the
// input and the fixed texts of the tools.
#pragma once

#include <string>

// What the window knows when it builds a prompt.
struct AgentPromptBuilderInput {
    // The conversation has no tool working directory of its own: tools run in its Workspace.
    bool workspace_default = false;
    // The directory the WORKING CONTEXT block shows.
    std::string working_directory;
    // Skills list, notes index and the attached project's block; may be empty.
    std::string project_context_block;
    // The skill design session block while a Skill is designed in this chat; usually empty.
    std::string skill_authoring_block;
    // BuildToolSafetySummaryText of the registry.
    std::string tool_safety_summary;
};

// What to do when an agent request does not fit the context: the agent's instructions and tool
// descriptions go with every request, so a shorter message or a new chat rarely helps.
inline constexpr const char* kAgentContextAdvice =
    "Agent mode sends its instructions and tool descriptions with every request: turn agent mode off for this "
    "chat (the robot button beside the message box), or raise the context length in Settings.";

std::string BuildNormalSystemPrompt(const AgentPromptBuilderInput& input);
std::string BuildAgentSystemPromptXml(const AgentPromptBuilderInput& input);
std::string BuildAgentSystemPromptNative(const AgentPromptBuilderInput& input);

// How a date of the given C library locale reads, e.g. "mm/dd/yy" for "C" or "dd.mm.yyyy" for a
// German locale ("" names the user's environment); "mm/dd/yy" when the locale is unknown.
std::string LocaleDatePattern(const char* locale_name);

namespace vt_prompt_detail {

// Sections shared by both agent prompts (text_protocol selects the text-protocol variants).
void AppendEnvironment(std::string& out);
void AppendCapabilities(std::string& out);
void AppendLocalFileAccess(std::string& out, const AgentPromptBuilderInput& input);
void AppendFileTools(std::string& out, bool text_protocol);
void AppendPython(std::string& out, bool text_protocol);
void AppendShell(std::string& out, bool text_protocol);
void AppendWorkflowRules(std::string& out);
void AppendResultHandling(std::string& out, bool text_protocol);
void AppendConnections(std::string& out, bool text_protocol);
void AppendWorkingContext(std::string& out, const AgentPromptBuilderInput& input, bool text_protocol);
void AppendExamples(std::string& out);

}  // namespace vt_prompt_detail
