// Pairing the structured tool calls of a native reply with what runs: which calls may run as one
// batch, and the tool-call objects stored in the conversation so that every stored call id gets
// its result.
#pragma once

#include <string>
#include <vector>

#include "records/tool_records.h"

// True for two or more write/mkdir calls on distinct relative paths inside the working folder.
bool IsNativeBatchSafeWriteSet(const std::vector<ToolInvocation>& calls);

// The received tool-call objects of `calls`, in the calls' order, as a compact JSON array; ""
// when an id is missing, repeated or unmatched, or the text is not a JSON array.
std::string KeepExecutableToolCallsJson(const std::string& tool_calls_json, const std::vector<ToolInvocation>& calls);

// A one-element array with the object whose id is `call_id` (else the first element); "" when
// the text holds no usable array.
std::string KeepOnlySelectedToolCallJson(const std::string& tool_calls_json, const std::string& call_id);

// True for a call refused because its arguments were truncated or not a JSON object.
bool AgentHasUnsafeNativeArgs(const ToolInvocation& call);
