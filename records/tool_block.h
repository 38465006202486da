// One tool call as the transcript shows it: heading, status chips, command, output, error, the
// files handed to the user, an approval request and the running state. A plain value record
// without behaviour; producers start from the default state and set only what they know.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/presented_file.h"

struct ToolBlock {
    // A glyph (usually one emoji) written before the title; may be empty.
    std::string icon;
    // The block's heading, as a rule the tool's display title; may be empty.
    std::string title;
    // Status words after the title ("running", "exit 0", "timed out", ...).
    std::vector<std::string> chips;
    // The call as the equivalent typed command line, shown on the summary line.
    std::string command_echo;
    std::string output;
    // Non-empty makes the block a failure.
    std::string error;
    // Copied from the tool result; the transcript does not use it.
    std::string output_language;
    std::vector<PresentedFile> presented_files;
    // The block asks for the user's decision: approval links are written under it.
    bool requires_approval = false;
    // 1: the decision is a folder grant; any other value: an ordinary approval.
    int32_t approval_kind = 0;
    // The call has just been dispatched and is still running.
    bool running = false;
    // For the wait tool, the seconds it will wait; 0 otherwise.
    int32_t wait_seconds = 0;
    // For the shell tool, its time-out in whole seconds, rounded up; 0 otherwise.
    int32_t timeout_seconds = 0;
    // For the wait tool, the reason given with the wait.
    std::string wait_label;
};
