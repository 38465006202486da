// Texts of Responses requests that both the conversation's own writer of such bodies and the
// connection's converter of chat-completions bodies put in.
#pragma once

namespace vt_responses {

// The namespace that holds the program's tools on ChatGPT-plan targets, and what it says of them.
inline constexpr const char* kToolNamespace = "vantorell";
inline constexpr const char* kToolNamespaceDescription =
    "Vantorell tools that act on the user's own computer: files, shell, Python, web fetch.";

// Answer given to the model for a saved call the agent loop did not run.
inline constexpr const char* kCallNotExecutedOutput =
    "This tool call was not executed: Vantorell selected only part of this batch. "
    "Request it again if still needed.";

}  // namespace vt_responses
