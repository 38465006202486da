// The outcome of one py exec.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PySessionResult {
    std::string code;
    // "/py " + the first line of the code (at most 120 bytes), " ..." when there are more lines.
    std::string label;
    std::string stdout_text;
    // The code's stderr (or salvage) followed by the manager's notes; the whole error when no
    // kernel could be used.
    std::string stderr_text;
    std::string exc_type;
    std::string exc_message;
    std::string traceback;
    std::string interpreter;     // "python3"; empty when no kernel was used
    std::string python_version;
    bool ok = false;
    bool timed_out = false;
    bool cancelled = false;
    bool truncated = false;
    bool state_lost = false;     // the kernel was killed during this exec
    bool new_session = false;
    bool restarted = false;      // the kernel of the key had exited since its last use
    int32_t previous_exit_code = 0;
    std::string death_note;
    int32_t exec_number = 0;
    double seconds = 0;
};

// The card of a py exec: output text, error text and the status tags.
void BuildPySessionCardParts(const PySessionResult& result, std::string& output, std::string& error,
                             std::vector<std::string>& tags);
