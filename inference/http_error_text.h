// What a failed chat request says to the user when the server answered with something other
// than a model reply: a refused key, another error status, or a web page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vt_http_errors {

inline constexpr const char* kRefusedKeyText =
    "The provider refused the key (401). Check the key in File \xE2\x80\xBA AI Providers.";
inline constexpr const char* kWebPageText =
    "The server answered with a web page, not a model reply (is the address right?)";

// The start of the text for a request the server refused as longer than the model's context.
inline constexpr const char* kContextTooLongText = "The request is too long for the model's context window";

// The text for a reply with error status `status` (not for ChatGPT-plan accounts, which have their
// own): a 401 names the refused key and where to change it, the server's own message on a second
// line; a request refused as too long for the context (llama-server's exceed_context_size_error,
// an OpenAI-style context_length_exceeded, or such words in the message) says so in one line,
// with the token counts when the body gives them; any other status keeps
// "API Error (<status>): <reason> - <body>".
// A 429 names the limit in words with the server's own message, and the wait its Retry-After
// header (`retry_after`, seconds or an HTTP date) asks for as "Retry after <n> s.".
std::string DescribeStatus(int status, const std::string& reason, const std::string& body, size_t quote_bytes,
                           const std::string& retry_after = {});

// The seconds a Retry-After value asks to wait (a count, or an HTTP date measured from now);
// -1 when it says neither.
int64_t RetryAfterSeconds(const std::string& value);

// The wait a 429 text above asks for, in seconds; -1 when it names none.
int64_t RetryAfterInText(std::string_view message);

// The token counts a context refusal's text (above) names; false when `message` is no such
// text or names none.
bool ContextRefusalCounts(std::string_view message, int64_t& needed, int64_t& holds);

// True when a reply's Content-Encoding says it is compressed ("identity" and none say not).
bool IsCompressed(const std::string& content_encoding);

// The text for a reply sent compressed with `content_encoding` (which this program does not
// read); `what` names the reply, such as "reply" or "model list".
std::string CompressedText(const std::string& what, const std::string& content_encoding);

// True when a successful reply's content type says it is an HTML page.
bool IsWebPage(const std::string& content_type);

}  // namespace vt_http_errors
