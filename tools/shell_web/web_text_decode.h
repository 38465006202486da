// Turning a downloaded body into UTF-8: byte-order mark, declared charset (Content-Type, then a
// meta tag), a UTF-8 check and the Windows-1252 fallback. Never fails; undecodable bytes become
// U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include "app/base/ascii_trim.h"

namespace vt_web {

std::string NormalizeDownloadedTextUtf8(std::string_view body, std::string_view content_type);
// Code pages go by their registered numbers (1252 windows-1252, 28591 ISO-8859-1, 65001 UTF-8, ...);
// 0 means none.
std::string DecodeWithCodePage(std::string_view bytes, int code_page);
// The same through the iconv converter alone, character by character as glibc decodes (what the
// faster paths of DecodeWithCodePage must agree with).
std::string DecodeWithIconv(std::string_view bytes, int code_page);
int CodePageForCharset(const std::string& name);
// The charset parameter of a Content-Type value, trimmed and lowered; empty when none.
std::string CharsetFromContentType(std::string_view content_type);
// The charset declared by the first meta tag (within the first 8192 bytes) that declares one.
std::string CharsetFromMeta(std::string_view body);
bool IsWellFormedUtf8(std::string_view text);

std::string StripBom(std::string text);

}  // namespace vt_web
