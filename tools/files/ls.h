// The ls tool: one folder as aligned rows (folders first), cut to the model's context. The row
// format is read back from saved conversations by the open tool, so it is a fixed contract.
#pragma once

#include <cstdint>
#include <string>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

struct LsEntry {
    std::string name;
    bool directory = false;
    uint64_t size = 0;
    // Local "%Y-%m-%d %H:%M", or an em dash when unknown.
    std::string modified;
};

// Lists `arg` (the working directory when empty).
LsResult ListDirectory(const std::string& arg, const ToolContext& ctx);

