// The delete tool: one file or one empty folder inside the write roots, never a root itself and
// never an executable or scriptable file, removed under the mutation guard.
#pragma once

#include <cstdint>
#include <string>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

DeleteResult DeleteEntry(const std::string& arg, const ToolContext& ctx);

namespace tool_delete {

// Entries other than "." and "..", counted up to 16 (16 means 16 or more); 0 when unreadable.
int CountDirEntries(const std::string& folder);

// Size following links; 0 when the status cannot be read.
uint64_t FileSize(const std::string& path);

}  // namespace tool_delete
