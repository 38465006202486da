// Whether one shell tool command may run at once (a read-only inspection), only after the user
// approved it, or never (empty, a credential read). A pure function of the command text; safe on
// any thread.
#pragma once

#include <string>
#include <string_view>

struct PolicyDecision {
    bool auto_run = false;
    bool needs_review = false;
    // Why the command is not automatic; empty when auto_run is set.
    std::string reason;
};

// The approval step and the shell handler ask this; on Linux it is the zsh policy.
PolicyDecision EvaluatePowerShellCommand(std::string_view command);
PolicyDecision EvaluateZshCommand(std::string_view command);
