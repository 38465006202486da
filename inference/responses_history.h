// Replays an assistant reply that called tools as Responses input items: the reply's saved
// output items when the conversation kept them, else function-call items rebuilt from the
// chat-completions "tool_calls".
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

#include "conversation/records/responses_texts.h"

namespace vt_responses {

// Appends the input items of one assistant message with a non-null "tool_calls" to `input`.
// `text` is the message's string content (empty when it has none). Throws std::runtime_error
// with a sentence for the user when the message and its saved items disagree.
void AppendAssistantToolTurn(Poco::JSON::Array::Ptr input, const Poco::JSON::Object::Ptr& message,
                             const std::string& text, bool chatgpt_plan);

}  // namespace vt_responses
