// Thinking names, the protocol tooltip and the pre-warm refusal ladder.
#include "ui/main/model_rules.h"

#include "app/base/ascii_case.h"

namespace model_rules {

// Unknown settings fall back to "auto" and no case returns an empty string, which ThinkingTitle
// relies on when it takes the first character.
std::string ThinkingName(int32_t setting)
{
    switch (setting) {
    case 1: return "on";
    case 2: return "off";
    case 3: return "low";
    case 4: return "medium";
    case 5: return "high";
    default: return "auto";
    }
}

std::string ThinkingTitle(int32_t setting)
{
    std::string name = ThinkingName(setting);
    name.front() = vt_ascii::Upper(name.front());
    return name;
}

std::string ProtocolTooltip(const std::string& label, int32_t protocol)
{
    const std::string text = label.empty() ? "Model" : label;
    // ProtocolLogName in turn_rules.cpp reads the same numbers: 1 is XML, 2 is native, and others
    // add no line here.
    if (protocol == 1)
        return text + "\nTool protocol: XML fallback";
    if (protocol == 2)
        return text + "\nTool protocol: native";
    return text;
}

// The order decides which reason is reported when several apply: a busy window with a remote model
// says it is busy. A new check belongs where its reason should take precedence, and must return
// non-empty text, since an empty result means go ahead.
std::string PrewarmRefusal(const PrewarmFacts& facts)
{
    if (facts.closing)
        return "window closing";
    if (!facts.agentMode)
        return "Agent mode is off";
    if (facts.busy)
        return "this window is busy";
    if (!facts.hasConversation || !facts.conversationEmpty)
        return "only a new, empty chat is primed (this chat's own KV is saved/restored instead)";
    if (!facts.serverReady || !facts.targetActive)
        return "the model isn't loaded yet";
    if (!facts.targetLocal)
        return "remote models cache prompts on the provider side";
    if (facts.targetWithoutTools)
        return "this model runs without agent tools";
    if (facts.protocol == 0)
        return "tool protocol not detected yet";
    return {};
}

}  // namespace model_rules
