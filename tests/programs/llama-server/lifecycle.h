// Start-up and readiness behaviour of the stand-in llama-server that launch tests need, each
// chosen by an environment variable (the stand-in inherits the launching program's):
//
//   VT_STANDIN_ARGV_FILE=/path      every launch appends its argv as one JSON array line
//   VT_STANDIN_EXIT_CODE=n          exit at once with code n (before listening), after writing
//   VT_STANDIN_EXIT_LOG=text        ...this text to standard error (the server log)
//   VT_STANDIN_EXIT_IF_ARG=arg      ...only when the command line holds this argument
//   VT_STANDIN_READY_AFTER_MS=n     "/health" answers 503 "Loading model" until n ms after the
//                                   start; -1: never ready
//   VT_STANDIN_SLOT_COUNT=n         "/slots" lists n slots
//   VT_STANDIN_IGNORE_SIGTERM=1     SIGTERM is ignored (only SIGKILL ends the stand-in)
#pragma once

#include <optional>

#include "scenario.h"

namespace standin {

// Runs before the stand-in listens: records the command line, ignores SIGTERM, or exits.
void StartLifecycle(int argc, char** argv);

// The answer to "/health" or "/slots" when a lifecycle variable decides it.
std::optional<Reply> LifecycleReply(const Request& request);

}  // namespace standin
