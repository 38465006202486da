// Rewrites the conversation's chat-completions request body into a Responses request body.
// Strict: fields carried over are validated, constructs the Responses connection cannot
// express are refused with a sentence for the user, everything else is dropped.
#pragma once

#include <string>

namespace vt_responses {

// body: the chat-completions request (JSON object text). chatgpt_plan: the target uses a
// ChatGPT-plan account (system prompt as "instructions", tools in the namespace, no output
// limit). Returns the Responses body as compact JSON; throws std::runtime_error carrying the
// message for the user. Reads VANTORELL_RESPONSES_CACHE on every call.
std::string BuildChatRequest(const std::string& body, bool chatgpt_plan);

}  // namespace vt_responses
