// One tool block of the transcript: heading, status chips, command, output, error, files, an
// approval request and the values of a running call. A plain value record without behaviour;
// producers start from the default and set only what they know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/main/presented_file.h"

struct ToolBlock {
    std::string icon;
    std::string title;
    // Status words after the title ("running", "error", "exit 0", ...).
    std::vector<std::string> chips;
    std::string command_echo;
    std::string output;
    // Non-empty makes the block a failure.
    std::string error;
    std::string output_language;
    std::vector<PresentedFile> presented_files;
    // The block asks for the user's decision.
    bool requires_approval = false;
    // 1: a folder grant; any other value: an ordinary approval.
    int32_t approval_kind = 0;
    // The block announces a call that is still running.
    bool running = false;
    // For the wait tool: the seconds it waits and its reason.
    int32_t wait_seconds = 0;
    // For the shell tool: its time-out in whole seconds, rounded up.
    int32_t timeout_seconds = 0;
    std::string wait_label;
};
