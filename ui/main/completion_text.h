// How the window words a reply that ended early, and the reply text without its reasoning.
#pragma once

#include <string>
#include <string_view>

#include "inference/completion_text.h"

namespace vt_completion {

// The notice shown above a cut-off reply in plain chat (an empty reason is named "length").
std::string ChatStopNotice(StopKind kind, std::string_view finish_reason);

// The reason handed to the agent loop when a reply of an agent turn was cut off.
std::string AgentStopReason(StopKind kind, std::string_view finish_reason);

}  // namespace vt_completion

namespace answer_receipts {

// The text without "<think>" ... "</think>" spans: an unclosed span drops the rest, spans do not
// nest, a closing tag without an opening one stays, white space around a span is kept.
std::string StripThinkBlocks(std::string_view text);
// The length of StripThinkBlocks(text), counted without copying the text.
size_t StrippedThinkSize(std::string_view text);

}  // namespace answer_receipts
