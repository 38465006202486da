// Compiles a Python file in a child interpreter before a write lets it land, so a file with a
// syntax error never replaces or creates its target. Only a definite syntax error fails; a
// missing interpreter, a crash or a time-out let the write go on.
#pragma once

#include <cstdint>
#include <string>

namespace tool_python_syntax {

struct CheckResult {
    bool passed = true;
    // Empty after a clean compile; otherwise what the interpreter or the check said.
    std::string message;
};

inline constexpr uint64_t kDefaultTimeoutMs = 10000;

// Tries "python3", then "python" from PATH. Blocks for at most `timeout_ms` per interpreter.
CheckResult CheckFile(const std::string& path, uint64_t timeout_ms = kDefaultTimeoutMs);

// The same check of `source`, handed to the interpreter on its standard input, so it can run
// while the file is still being written; `path` is only the name its messages give the file.
CheckResult CheckSource(const std::string& source, const std::string& path, uint64_t timeout_ms = kDefaultTimeoutMs);

}  // namespace tool_python_syntax
