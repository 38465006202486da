// The conversation file's JSON. Written directly into one text buffer: two-space indentation,
// one member or element per line, object keys in byte order, strings and numbers as the shared
// JSON writer has them; the layout of Poco's stringifier (indent 2), several times faster on a
// multi-megabyte conversation. Strings are always written as well-formed UTF-8, and parsing
// repairs files that are not, because the JSON parser refuses ill-formed UTF-8 outright.
#pragma once

#include <string>
#include <string_view>

#include <Poco/Dynamic/Var.h>

namespace conversation_json {

// Appends `value` starting at the current position; lines inside a nested object or array are
// indented by `indent` + 2 spaces and its closing bracket by `indent`.
void AppendPretty(std::string& out, const Poco::Dynamic::Var& value, int indent);

// Appends a newline and `indent` spaces, then `"key": `.
void AppendMemberKey(std::string& out, std::string_view key, int indent);

// Parses a whole file's text. Text the parser refuses only for ill-formed UTF-8 is parsed again
// with those bytes replaced by U+FFFD, so that one bad byte never makes a conversation
// unreadable. Throws what the parser throws otherwise.
Poco::Dynamic::Var ParseFileText(const std::string& text);

}  // namespace conversation_json
