// The mkdir tool: a folder and its missing parents, created inside the write roots under the
// mutation guard, each new folder pinned right after it is made.
#pragma once

#include <string>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

// The whole trimmed argument text is the path (not split at line feeds).
MkdirResult MakeDirectory(const std::string& arg, const ToolContext& ctx);
