// Base64url (RFC 4648 section 5, no padding) encoding shared by the secrets file and the
// ChatGPT-plan sign-in, and a lenient decoder that takes either alphabet.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt_chatgpt {

std::string Base64UrlEncode(const unsigned char* data, size_t size);
std::string Base64UrlEncode(std::string_view bytes);

// Decodes standard or URL-safe base64; an "=" ends the data. Any other foreign character, or a
// final group of a single character, gives nothing.
std::optional<std::vector<unsigned char>> Base64DecodeAnyAlphabet(std::string_view text);

}  // namespace vt_chatgpt
