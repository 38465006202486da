// JSON writing shared by request bodies, the conversation file, the API-key store and the
// Responses conversion: string quoting and a compact writer over the JSON library's values.
// The text is what the library's own stringifier writes, except that ill-formed UTF-8 becomes
// U+FFFD; it goes straight into one buffer so that multi-megabyte bodies stay cheap to write.
#pragma once

#include <string>
#include <string_view>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace vt_json {

// Appends `text` as a quoted JSON string. Only the double quote, the backslash and control
// characters are escaped (\b \t \n \f \r, others as \u00XX with upper-case hex digits); "/" and
// UTF-8 stay as they are. Ill-formed UTF-8 becomes U+FFFD: a server refuses a whole body for
// it, and the parser a whole file.
void AppendString(std::string& out, std::string_view text);

// `text` as a quoted JSON string (see AppendString).
std::string Quoted(std::string_view text);

// The object or array a value holds, by pointer or by value; null for anything else and for a
// null pointer.
const Poco::JSON::Object* HeldObject(const Poco::Dynamic::Var& value);
const Poco::JSON::Array* HeldArray(const Poco::Dynamic::Var& value);

// Appends any value without whitespace. Object members come in the object's own order (key
// order, or insertion order for order-keeping objects), numbers in the library's formatting,
// and a null object or array pointer as null.
void AppendValue(std::string& out, const Poco::Dynamic::Var& value);

std::string Compact(const Poco::Dynamic::Var& value);

}  // namespace vt_json
