// Repair of ill-formed UTF-8: text that goes to a server or into a stored file must be valid
// UTF-8, and the GUI toolkit turns ill-formed input into an empty string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vt_utf8 {

// A copy of `text` in which every ill-formed UTF-8 sequence is replaced by U+FFFD (EF BF BD),
// following the Unicode table of well-formed byte sequences. When `replacements` is given it
// receives the number of U+FFFD inserted (0 for well-formed text, which is copied unchanged).
std::string Scrub(std::string_view text, size_t* replacements = nullptr);

// The length of the longest well-formed prefix of `text`: text.size() when all of it is well
// formed. Copies nothing, so that valid text is checked without the cost of a scrubbed copy.
size_t WellFormedPrefix(std::string_view text);

// The length of `text` without a last character that was cut short: a lead byte followed by
// fewer continuation bytes than its form announces. Other bytes are left for Scrub to judge.
size_t CompletePrefix(std::string_view text);

// The length of the longest prefix of `text` that is at most `max_bytes` long and does not end
// inside a multi-byte character (lead bytes are judged by their form only).
size_t CharBoundaryPrefix(std::string_view text, size_t max_bytes);

}  // namespace vt_utf8
