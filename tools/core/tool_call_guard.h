// Calls that no approval can let run: those whose code or script text would read a credential
// store, and those whose path arguments lead into one (symbolic links followed). The dispatcher
// refuses them and the approval checks offer no card for them.
#pragma once

#include <string>

#include "records/tool_records.h"

class ToolRouter;

// The reason ("reads an SSH private key (`~/.ssh`)") when the call would read a credential
// store, else empty.
std::string BlockedCallReason(const ToolRouter& router, const ToolInvocation& invocation, const ToolContext& context);

// The refusal the model reads: "Blocked: this call " + reason + ". " + why no way around it.
std::string BlockedCallMessage(const std::string& reason);
