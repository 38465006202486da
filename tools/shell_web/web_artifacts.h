// Files of the web page tool's artifacts: a whole-file writer that creates the missing folders
// and reports a failure as one line for the tool result.
#pragma once

#include <string>
#include <string_view>

namespace vt_web {

// Replaces the file at `path` with `bytes`; false with `error` set on failure. Never throws.
bool WriteBinaryFile(const std::string& path, std::string_view bytes, std::string& error);

}  // namespace vt_web
