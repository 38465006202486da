// The outcome of one shell command as the window and the agent loop receive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/presented_file.h"

struct CmdResult {
    std::string command;
    // After folding, announced-file lines taken out, large output replaced by a preview and the
    // workspace manifest appended.
    std::string stdout;
    // After folding and the background, cancel and time-out notes; or why zsh did not start.
    std::string stderr;
    // 128 + signal number when killed by a signal; -1 when zsh could not be started.
    int32_t exit_code = -1;
    double seconds = 0;
    bool timed_out = false;
    bool truncated = false;
    bool stdout_truncated = false;
    bool stderr_truncated = false;
    bool cancelled = false;
    // Processes the shell started were still running when it exited, and were killed.
    bool background_stopped = false;
    // Qualifies background_stopped for the chip text; the shell worker leaves it false.
    bool build_helpers_cleaned = false;
    // Created files, announced files, then the files holding saved large output.
    std::vector<PresentedFile> presented_files;
};
