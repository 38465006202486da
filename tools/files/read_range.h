// The read_range tool: chosen lines of a text file, one inclusive range or up to twenty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

// 1-based, inclusive line numbers.
struct ReadLineRange {
    uint64_t first = 0;
    uint64_t last = 0;
};

// One range, shown without headers.
ReadResult ReadFileRange(const std::string& arg, const ToolContext& ctx, uint64_t first, uint64_t last);
// Any number of ranges in any order: sorted, overlapping ones merged, each under a header.
ReadResult ReadFileRanges(const std::string& arg, const ToolContext& ctx, const std::vector<ReadLineRange>& ranges);
