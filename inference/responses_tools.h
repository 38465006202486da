// Tool definitions and replayed function-call items for Responses requests: the flat function
// tools the API wants, the namespace that groups them for ChatGPT-plan targets, and the
// namespace member of function-call items matched to the kind of target.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include "conversation/records/responses_texts.h"

namespace vt_responses {

// Chat-completions tools ({"type":"function","function":{...}}) to Responses function tools,
// in order. Throws std::runtime_error with a sentence for the user on the first bad entry.
Poco::JSON::Array::Ptr ConvertTools(const Poco::JSON::Array::Ptr& tools);

// A one-element array holding the namespace tool around the converted tools.
Poco::JSON::Array::Ptr WrapToolsInNamespace(const Poco::JSON::Array::Ptr& tools);

// Gives a "function_call" item the namespace member on ChatGPT-plan targets (keeping one it
// has) and removes it on other targets. Other items are returned untouched. Changes in place.
Poco::JSON::Object::Ptr NormalizeFunctionCallNamespace(Poco::JSON::Object::Ptr item,
                                                       bool chatgpt_plan);

}  // namespace vt_responses
