// The copy tool: one file copied byte for byte through the write tools' guarded writer, then read
// back and compared by SHA-256 and size.
#pragma once

#include <cstdint>
#include <string>

#include "agent/tool_records.h"
#include "tools/files/copy_args.h"
#include "tools/files/tool_results.h"

namespace tool_copy {

inline constexpr uint64_t kMaxCopyBytes = 67108864;

// The whole regular file `path` into `bytes` (at most 64 MiB); false with the refusal in `error`.
bool ReadAllBytes(const std::string& path, std::string& bytes, std::string& error);

}  // namespace tool_copy

CopyResult CopyFileExact(const std::string& arg, const ToolContext& ctx);
