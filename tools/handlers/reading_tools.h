// The argument grammars of the reading, listing and search tools (read_head, read_range, grep).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/tool_records.h"
#include "tools/files/read_range.h"
#include "app/base/ascii_trim.h"

namespace tool_handlers {

// Line count (default 40, clamped to 1..500) and path. With a context, a file whose name begins
// with digits and a blank ("2024 report.txt") is read as such when it exists and the rest does not.
void ParseReadHeadArgs(const std::string& text, std::string& path, uint64_t& lines, const ToolContext* context);

// "START:END[,START:END...] <path>" or the ranges on a line of their own; false with `error`.
bool ParseReadRangesArgs(const std::string& text, std::string& path, std::vector<ReadLineRange>& ranges,
                         std::string& error);

}  // namespace tool_handlers

namespace tool_grep_args {

struct ParsedGrepArgs {
    std::string pattern;
    // Empty: the working directory.
    std::string path;
    uint64_t context_lines = 0;
    std::string error;
};

ParsedGrepArgs Parse(const std::string& text, uint64_t max_context);
// False when the text does not begin with a quote; else the pattern and the rest, or `error`.
bool ParseQuotedPattern(const std::string& text, std::string& pattern, std::string& rest, std::string& error);

}  // namespace tool_grep_args
