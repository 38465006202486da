// Removal of a model's reasoning spans ("<think>" ... "</think>") from a reply.
#pragma once

#include <string>
#include <string_view>

namespace vt_think {

// The reply without its think spans (an unclosed span runs to the end) and without leaked
// reasoning before a lone "</think>" that is outside code fences and not quoted; leading
// whitespace is trimmed when anything was removed. Text without tags comes back unchanged.
std::string StripThinkBlocks(const std::string& text);

// True when StripThinkBlocks would leave only whitespace (space, tab, CR, LF). Text without an
// opening tag, and text whose last visible byte stands after its last span, are answered without
// copying them.
bool StripsToBlank(const std::string& text);
// The same, told where the text's first '<' stands (npos: it has none): every tag starts with one.
bool StripsToBlank(const std::string& text, size_t first_tag);

// Where the text kept after the last think span starts, when RemoveThinkSpans keeps it as it
// stands and it ends the result: 0 for a text without "<think>", else the end of the last span's
// "</think>". npos when the last span runs to the end, or when what follows it could complete an
// opening tag with the bytes kept before it (the span would then go on).
size_t PlainTailStart(std::string_view text);

// True when "<think>" or "</think>" stands in the text; StripThinkBlocks returns any other text as
// it is. A text without '<' is read once, at memory speed.
bool HasThinkTag(std::string_view text);

// The text without its think spans (an unclosed span runs to the end), as if each first span were
// erased and the search started again; nothing else changes.
std::string RemoveThinkSpans(const std::string& text);

}  // namespace vt_think
