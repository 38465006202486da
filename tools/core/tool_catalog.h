// The 41 built-in tools in their fixed registration order (the order of the tools array, of
// the tool-name list and of the safety summary given to models).
#pragma once

#include <vector>

#include "tools/core/tool_registry.h"

// The built-in specs, validators and handlers empty; GetGlobalRouter adds the installed ones.
std::vector<ToolSpec> BuildBuiltinSpecs();
