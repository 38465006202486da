// The read tool: one file as text, as much as fits the model's context window.
#pragma once

#include <string>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

ReadResult ReadFile(const std::string& arg, const ToolContext& ctx);
