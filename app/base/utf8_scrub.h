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

// True for a character that changes how text around it reads without a glyph of its own, or
// has none: the C0 and C1 controls and DEL (tab and line feed excepted), the format characters
// (bidirectional marks, embeddings, overrides and isolates, zero-width characters, the word
// joiner and invisible operators, the byte-order mark, tag characters, soft hyphen and the
// like) and the line and paragraph separators.
bool IsInvisibleControl(char32_t c);

// `text` as a reader may trust it: every character IsInvisibleControl names becomes a visible
// escape ("\u202E", "\U000E0041"), and every byte of an ill-formed sequence "\xNN". A carriage
// return is escaped before a line feed too: the line feed may be the reader's own. Other text is
// copied unchanged, so the escape of escaped text is the same text.
std::string EscapeInvisible(std::string_view text);

}  // namespace vt_utf8
