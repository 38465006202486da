// Conversion between UTF-8 byte strings and wide text (one 32-bit element per code point).
// Bad input never fails: every byte or element that cannot be converted becomes U+FFFD.
#pragma once

#include <string>

namespace vt_utf {

std::wstring Utf8ToWide(const std::string& utf8);
std::string WideToUtf8(const std::wstring& wide);

}  // namespace vt_utf
