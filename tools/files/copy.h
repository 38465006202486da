// The copy tool: one file copied byte for byte through the write tools' guarded writer, then read
// back and compared by SHA-256 and size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "conversation/records/tool_records.h"
#include "tools/files/copy_args.h"
#include "tools/files/tool_results.h"

class OtherNames;

namespace tool_copy {

inline constexpr uint64_t kMaxCopyBytes = 67108864;

// A source file held once in memory, with the SHA-256 of exactly those bytes.
struct SourceBytes {
    std::unique_ptr<char[]> data;
    size_t size = 0;
    std::string digest;
    std::string_view View() const { return {data.get(), size}; }
};

// The whole regular file `path` (at most 64 MiB), digested while it is read; false with the
// refusal in `error`. `names` reaches the other names of a file that has them.
bool ReadAllBytes(const std::string& path, SourceBytes& source, std::string& error, OtherNames* names = nullptr);

}  // namespace tool_copy

CopyResult CopyFileExact(const std::string& arg, const ToolContext& ctx);
