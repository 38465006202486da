// The edit tool: one exact OLD block replaced by a NEW block in a text file, with the file's own
// line endings kept, a compact diff preview, and a crash-safe staged write that only lands when
// the file is still exactly what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/tool_records.h"
#include "tools/files/tool_results.h"

EditResult EditFile(const std::string& arg, const ToolContext& ctx);

namespace tool_edit {

inline constexpr std::string_view kOldMarker = "<<<OLD>>>";
inline constexpr std::string_view kNewMarker = "<<<NEW>>>";
inline constexpr size_t kMaxBytes = 1048576;
inline constexpr int kMaxCounted = 16;

// CR LF pairs become LF; a lone CR stays.
std::string ToLf(std::string_view text);
// The same, with `map` holding for every byte of the result the offset it came from (the CR for
// the LF of a pair), plus one final entry: the length of `bytes`.
std::string ToLfWithMap(std::string_view bytes, std::vector<uint64_t>& map);
// A CR before every LF.
std::string ToCrlf(std::string_view text);

// Overlapping occurrences, counted up to 16; 0 for an empty needle.
int CountOccurrences(std::string_view haystack, std::string_view needle);
// 1-based line numbers of the (overlapping) occurrences, at most 16.
std::vector<int> LinesOfOccurrences(std::string_view haystack, std::string_view needle);
// First `marker` at or after `from` that fills a line of its own; npos when none does.
size_t FindOnOwnLine(std::string_view text, std::string_view marker, size_t from);
// True when the replacement of bytes [start, end) should use CR LF.
bool LocalLineEnding(std::string_view bytes, size_t start, size_t end);

// The preview of replacing [start, start + old_length) of the LF view by `replacement` (LF form):
// up to three context lines on each side, "-" removed and "+" added lines.
std::string MakeDiff(std::string_view text, size_t start, size_t old_length, std::string_view replacement,
                     int& removed, int& added);

}  // namespace tool_edit
