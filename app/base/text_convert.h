// Conversion between UTF-8 byte strings and wide text (one 32-bit element per code point), and
// decoding of UTF-16.
// Bad input never fails: every byte or element that cannot be converted becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace vt_utf {

std::wstring Utf8ToWide(const std::string& utf8);
// The same for text shown on screen: a NUL character, which would end the text a control draws,
// becomes U+2400 SYMBOL FOR NULL.
std::wstring Utf8ToShownWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

// UTF-16 bytes (no byte order mark expected) as UTF-8: a surrogate pair becomes its code point,
// a lone surrogate U+FFFD, and an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool little_endian);
// The same, strictly, for callers that keep the raw bytes of text that is not UTF-16: false on an
// odd length or a lone surrogate (`out` then holds nothing useful).
bool Utf16ToUtf8Strict(std::string_view bytes, bool little_endian, std::string& out);

}  // namespace vt_utf
