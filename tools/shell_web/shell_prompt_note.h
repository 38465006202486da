// The note on the shell tool's environment that the agent system prompts include.
#pragma once

#include <string>

// One paragraph, no trailing line feed.
std::string VtPowerShellPromptNote();
