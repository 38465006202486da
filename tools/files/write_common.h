// What every file-changing tool shares: where a path the model wrote lands, whether that lies
// inside the chat's write roots, and the file-name rule.
#pragma once

#include <string>

#include "records/tool_records.h"
#include "conversation/tool_staged_write.h"

namespace tool_mutation_guard {
class Guard;
}

namespace file_change {

// The path a changing tool works on: a known project reference against the project root, else
// (or when that gives nothing) against the working directory; empty when none can be formed.
std::string ResolveWriteTarget(const std::string& text, const ToolContext& ctx);

// Inside the working directory, the project root, the Skills folder or a granted root.
bool InsideWriteRoots(const std::string& path, const ToolContext& ctx);

// The lines listing the roots, appended to a refusal.
std::string WriteRootsDiagnostic(const ToolContext& ctx);


// True when `name` survives the safe-file-name rule unchanged.
bool IsSafeName(const std::string& name);
// Why IsSafeName refused a name, as the tools' messages say it after "has ".
inline constexpr const char* kUnsafeNameShape =
    "characters or a shape Vantorell does not allow in file names (control characters, \" * : < > ? \\ |, "
    "runs of dots, a trailing dot or space, or a device name such as CON)";

// The system's message for an error number.
std::string SystemText(int error_number);

// Writes `content` to a new staged sibling of the guard's target, flushes and closes it. False
// with the message for the model in `error`; a staged file that could not be written is removed,
// one that could not be closed stays (its path is in the message).
bool StageBesideTarget(tool_mutation_guard::Guard& guard, const std::string& resolved, std::string_view content,
                       tool_staged_write::StagedTempFile& staged, std::string& error);

}  // namespace file_change
