// Tests on a finished reply that the agent loop uses when the reply holds no tool call: did the
// model write its call inside leaked reasoning (where it never runs), or did it only announce its
// next step instead of taking it?
#pragma once

#include <string>
#include <string_view>

namespace vt_announced_step {

// The reply without think spans and without everything up to the last "</think>" (no quote or
// fence exceptions, no trimming): a part of `text` when it holds no "<think>" or a closing tag
// follows its last span, else of `storage`, which then holds the reply without its spans.
std::string_view VisibleText(const std::string& text, std::string& storage);

// True when a "<tool_call>" block with a "<name>" element stands before the last "</think>" of a
// reply that never opened its reasoning with "<think>".
bool HasCallInsideLeakedReasoning(const std::string& text);

// The last sentence, lower-cased, without trailing emphasis marks and punctuation and without
// leading list or quote marks. `ends_with_colon` (when given) tells whether the text ends with a
// colon; with `split_on_dashes` a dash or semicolon also starts a sentence.
std::string LastSentenceLower(const std::string& text, bool* ends_with_colon, bool split_on_dashes);

// True when a short reply only announces what it will do next.
bool LooksLikeAnnouncedNextStep(const std::string& text);

// The checks above told where the text's first '<' stands (npos: it has none). Every tag starts
// with one, so a caller that found it once spares each check a read of the bytes before it.
std::string_view VisibleText(const std::string& text, std::string& storage, size_t first_tag);
bool HasCallInsideLeakedReasoning(const std::string& text, size_t first_tag);
bool LooksLikeAnnouncedNextStep(const std::string& text, size_t first_tag);

}  // namespace vt_announced_step
