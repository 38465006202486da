// Native tool calls carry their arguments as a JSON object; every tool validates and runs a
// line-based argument text. These helpers read argument objects the same way everywhere (member
// text forms, integer and boolean readings) and explain to the model why an object could not be
// used. All are pure functions; none throws.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

namespace vt_native_json {

// The parsed object, or null when the text is not JSON or not an object ("" reads as "{}" only
// when `empty_is_object`).
Poco::JSON::Object::Ptr ParseObject(const std::string& text, bool empty_is_object);

// Compact JSON text of a value (object members in ascending key order).
std::string Compact(const Poco::Dynamic::Var& value);

// A string unchanged, a number in decimal, true/false, an object or array as compact JSON; null
// and conversion failures give "".
std::string TextForm(const Poco::Dynamic::Var& value);
std::string MemberText(const Poco::JSON::Object& object, const std::string& key);

// The library's signed conversions; nullopt when the member is missing or does not convert.
std::optional<int32_t> MemberInt32(const Poco::JSON::Object& object, const std::string& key);
std::optional<int64_t> MemberInt64(const Poco::JSON::Object& object, const std::string& key);
std::optional<int64_t> ToInt64(const Poco::Dynamic::Var& value);

bool IsObject(const Poco::Dynamic::Var& value);
bool IsArray(const Poco::Dynamic::Var& value);

}  // namespace vt_native_json

// Splits the argument keys by the tool's parameter schema: recognised and unknown keys, and
// required parameters that are missing (each ", "-separated). False, with all three cleared,
// when either text is empty or unreadable or the schema has no "properties" object.
bool AgentSplitKeysBySchema(const std::string& args_json, const std::string& schema_json, std::string& recognised,
                            std::string& unknown, std::string& missing);

// "'end' is empty. 'start' is 0; it must be 1 or more (line numbers start at 1)." for the values
// a model typically gets wrong; "" when nothing is wrong or the text is not an object.
std::string AgentDescribeBadArgValues(const std::string& args_json);

// The keys of the argument object in ascending order joined by ", "; "" when not an object.
std::string AgentListJsonObjectKeys(const std::string& args_json);
