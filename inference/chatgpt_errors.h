// Sentences for failures of ChatGPT-plan requests: a plan error code or an HTTP status becomes
// one sentence the user can act on, with the server's own details at the end.
#pragma once

#include <string>

#include <Poco/JSON/Object.h>

namespace vt_chatgpt {

// The parsed object, or null when the text is not JSON, not an object or fails otherwise.
Poco::JSON::Object::Ptr ParseObject(const std::string& json);

// The member's text when `object` is non-null and the member is a JSON string; else empty.
std::string OptString(const Poco::JSON::Object::Ptr& object, const std::string& key);

// The sentence for a known plan error code (exact match), or empty.
std::string DescribePlanErrorCode(const std::string& code);

// The message for a failed plan response of HTTP `status` with `body`.
std::string DescribePlanHttpError(int status, const std::string& body);

}  // namespace vt_chatgpt
