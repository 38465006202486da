// The texts that tell a model which tools exist: the tools array sent with native tool calling,
// the comma-separated name list of the text-protocol prompt and the safety summary of the agent
// prompt. All follow the registration order and are generated from the tool specs.
#pragma once

#include <string>

class ToolRouter;
struct ToolSafetyProfile;

// One {"function":{"description","name","parameters"},"type":"function"} object per tool, as
// compact JSON; each description ends with the tool's safety suffix.
std::string BuildToolsArrayJson(const ToolRouter& router);
// The tools array of the process-wide registry, built once; every call returns the same text.
const std::string& GetCachedToolsArrayJson();

// The tool names joined by ", ".
std::string BuildToolNamesListText(const ToolRouter& router);
const std::string& GetCachedToolNamesListText();

// " Safety: read-only; ..." for one tool's profile; "" when no flag applies.
std::string ToolSafetySuffix(const ToolSafetyProfile& safety);

// The tools grouped by what they may do, with one line per group and a closing rule of thumb.
std::string BuildToolSafetySummaryText(const ToolRouter& router);
