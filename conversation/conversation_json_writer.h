// The conversation file's JSON layout, written directly into one text buffer: two-space
// indentation, one member or element per line, object keys in byte order, only quotes,
// backslashes and control characters escaped. It matches the layout of Poco's stringifier
// (indent 2) while writing a multi-megabyte conversation several times faster.
#pragma once

#include <string>
#include <string_view>

#include <Poco/Dynamic/Var.h>

namespace conversation_json {

// Appends `text` as a JSON string literal.
void AppendQuoted(std::string& out, std::string_view text);

// Appends `value` starting at the current position; lines inside a nested object or array are
// indented by `indent` + 2 spaces and its closing bracket by `indent`.
void AppendPretty(std::string& out, const Poco::Dynamic::Var& value, int indent);

// Appends a newline and `indent` spaces, then `"key": `.
void AppendMemberKey(std::string& out, std::string_view key, int indent);

}  // namespace conversation_json
