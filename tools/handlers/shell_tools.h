// The setup_connection tool's argument grammar.
#pragma once

#include <string>

namespace tool_handlers {

// A JSON object of at most 512 bytes with "provider" (openrouter, openai, custom or chatgpt) and
// an optional "model_query" string of at most 100 bytes without control characters; nothing else.
bool ParseSetupConnection(const std::string& text, std::string& provider, std::string& model_query);

}  // namespace tool_handlers
