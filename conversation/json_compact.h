// Compact JSON writing for request bodies and stored JSON texts: no whitespace, and only control
// characters, the double quote and the backslash escaped ("/" and UTF-8 are written as they are;
// ill-formed UTF-8 becomes U+FFFD).
#pragma once

#include <string>
#include <string_view>

#include <Poco/Dynamic/Var.h>

namespace vt_json {

// Appends `text` as a quoted JSON string.
void AppendString(std::string& out, std::string_view text);

// Appends any JSON value held by the JSON library: objects write their members in their own
// order (sorted, or insertion order for order-keeping objects), arrays in order.
void AppendValue(std::string& out, const Poco::Dynamic::Var& value);

std::string Compact(const Poco::Dynamic::Var& value);

}  // namespace vt_json
