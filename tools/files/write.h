// The write and overwrite_file tools and the byte-exact writer of the copy tool: one core that
// stages the content beside the target, checks Python files, verifies that nothing else touched
// the target and renames the staged file over it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

struct WriteOptions {
    bool overwrite = false;
    bool python_check = true;
    uint64_t write_cap = 1048576;
    bool create_missing_folder = true;
    // Appended when the target exists and overwrite is false.
    std::string exists_hint;
};

// Line 1 the path, the rest the content (a final line feed is added when missing).
WriteResult WriteNewFile(const std::string& arg, const ToolContext& ctx);
WriteResult OverwriteFileContent(const std::string& arg, const ToolContext& ctx);
WriteResult WriteFileContent(const std::string& arg, const ToolContext& ctx, bool overwrite);

// The copy tool's writer: `bytes` unchanged, up to 64 MiB, no folder created. `replaced`, when
// given, tells whether the file written over existed when the write began.
WriteResult WriteExactBytes(const std::string& path_text, std::string_view bytes, const ToolContext& ctx,
                            bool overwrite, bool* replaced = nullptr);

WriteResult WriteContentCore(const std::string& path_text, std::string_view content, const ToolContext& ctx,
                             const WriteOptions& options, ToolClock::time_point start, bool* replaced = nullptr);
