// The outcome of one one-shot Python job (a built-in helper, a user script or a package install).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/records/presented_file.h"

struct PythonRunResult {
    PythonRunResult() = default;
    // A fresh result of the job kind `kind`: kind, tool name and command echo all `kind`.
    explicit PythonRunResult(const std::string& kind) : kind(kind), tool_name(kind), command(kind) {}

    std::string kind;
    std::string tool_name;
    std::string command;
    std::string stdout_text;
    // The child's standard error plus the runner's own error, time-out, cancel and hint texts.
    std::string stderr_text;
    // "python3", or "python3 (Vantorell environment)" for installs; empty when nothing ran.
    std::string interpreter;
    // 128 + signal number when a signal ended the child; -1 when no process ran.
    int32_t exit_code = -1;
    double seconds = 0;
    bool timed_out = false;
    bool truncated = false;
    bool cancelled = false;
    std::vector<PresentedFile> artifacts;
    // Connections whose stored keys reached a user script, each once, in snapshot order.
    std::vector<std::string> injected_keys;
};
