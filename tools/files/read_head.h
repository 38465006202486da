// The read_head tool: the first lines of a file, cheap on files of any size.
#pragma once

#include <cstdint>
#include <string>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

// The first `line_count` lines (40 for 0, at most 500) of at most the first 128 KiB.
ReadResult ReadFileHead(const std::string& arg, const ToolContext& ctx, uint64_t line_count);
