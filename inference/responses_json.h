// JSON helpers shared by the Responses request and stream conversions: the strict string
// getter every converted field goes through, and member look-ups that copy nothing.
#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <string>

namespace vt_responses {

// obj[key], or null when obj is null or has no such key. Unlike Object::get it copies
// nothing, which matters for members holding megabytes of image data.
const Poco::Dynamic::Var* FindMember(const Poco::JSON::Object::Ptr& obj, const std::string& key);

// The text of obj[key]. Throws std::runtime_error "Invalid Responses field: <key>" when the
// object is null, the key is absent, or the value is null or anything but a JSON string.
std::string RequiredString(const Poco::JSON::Object::Ptr& obj, const std::string& key);

// obj[key] as an object or array pointer; null when absent, null or of another type.
Poco::JSON::Object::Ptr ObjectMember(const Poco::JSON::Object::Ptr& obj, const std::string& key);
Poco::JSON::Array::Ptr ArrayMember(const Poco::JSON::Object::Ptr& obj, const std::string& key);

// A value as an object pointer; null when it holds anything else.
Poco::JSON::Object::Ptr AsObject(const Poco::Dynamic::Var& value);

// True when obj has key with a value other than JSON null.
bool HasNonNull(const Poco::JSON::Object::Ptr& obj, const std::string& key);

}  // namespace vt_responses
