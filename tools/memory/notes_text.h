// Small text and file helpers shared by the notes index and notes_append. Whitespace here is
// exactly space, TAB, LF and CR.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace notes_text {

// CollapseAsciiWhitespace (app/base/ascii_trim.h), then cut to 160 bytes on a character boundary with "..." appended
// when longer.
std::string ClipForIndex(std::string_view text);
// At least 4 bytes ending in ".md" in any ASCII case.
bool EndsWithMd(std::string_view name);
// The bytes of a file, in a buffer that was not zero-filled before the read.
struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    std::string_view View() const { return {data.get(), size}; }
};
// At most `limit` bytes (0: all) from the start of the regular file at `path`, not decoded; false
// when it cannot be opened or is not a regular file (a pipe named like a note never blocks). The
// file is read in one read of its size; one that grew since is read to its new end, one that
// shrank to where it ends.
bool ReadFileBytes(const std::string& path, FileBytes& out, std::size_t limit);
bool ReadFileUtf8(const std::string& path, std::string& out, std::size_t limit);
// `value` without one pair of matching outer quote characters out of `quotes`, trimmed again.
std::string StripMatchingQuotes(std::string value, std::string_view quotes);

// A byte count for people: "1023 B", "1.0 KB" (from 1024 bytes), "1.0 MB" (from 1048576 bytes).
std::string FormatByteSize(std::size_t bytes);

}  // namespace notes_text
