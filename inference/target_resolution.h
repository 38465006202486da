// Which API path a remote request uses: requests for the OpenAI API host move from chat
// completions to the Responses API, except for models that only chat completions serve.
#pragma once

#include <string>

namespace vt_responses {

// The API path for `model_id` on `base_url`: the Responses path for a chat-completions path on
// the OpenAI API host, else `chat_path` unchanged. Never fails.
std::string ResolveChatPath(const std::string& base_url, const std::string& chat_path, const std::string& model_id);

// Audio, search-preview, realtime and instruct models (case-insensitive substring match).
bool IsChatCompletionsOnlyModel(std::string model_id);

}  // namespace vt_responses
