// How a fetched response is kept: binary file, HTML page or another text file, decided from the
// Content-Type value and a bounded prefix of the body. Pure functions; every input has an answer.
#pragma once

#include <string>
#include <string_view>

namespace vt_web {

// Lower-case media type without parameters or surrounding white space.
std::string ContentTypeMediaType(std::string_view content_type);
bool LooksLikeBinaryResponse(std::string_view content_type, std::string_view body);
bool ResponseIsHtml(std::string_view content_type, std::string_view body);
std::string BinaryExtensionForResponse(std::string_view content_type, std::string_view body);
std::string BinaryKindForExtension(std::string_view extension);
std::string TextExtensionForResponse(std::string_view content_type, std::string_view body);
std::string TextKindForExtension(std::string_view extension);

}  // namespace vt_web
