// Window-free rules of the window's model widgets: the thinking names, the pill's protocol
// tooltip, and why a prompt pre-warm is not started.
#pragma once

#include <cstdint>
#include <string>

namespace model_rules {

// "on", "off", "low", "medium", "high" for the settings 1 to 5, "auto" for anything else.
std::string ThinkingName(int32_t setting);
// The same with its first letter capitalised ("Auto", "Medium", ...).
std::string ThinkingTitle(int32_t setting);
// The pill's tooltip: the label ("Model" when empty) and, for a known protocol, its line.
std::string ProtocolTooltip(const std::string& label, int32_t protocol);

// What the window knows when a pre-warm is due, in the order the checks run.
struct PrewarmFacts {
    bool closing = false;
    bool agentMode = false;
    bool busy = false;  // the window's busy test, or a queued send
    bool hasConversation = false;
    bool conversationEmpty = false;
    bool serverReady = false;
    bool targetActive = false;
    bool targetLocal = false;
    bool targetWithoutTools = false;  // produces images or has no tools
    int32_t protocol = 0;
};
// The first reason not to pre-warm; empty when every check passes.
std::string PrewarmRefusal(const PrewarmFacts& facts);

inline constexpr const char* kWorkingContextMarker = "WORKING CONTEXT (this conversation)";

}  // namespace model_rules
