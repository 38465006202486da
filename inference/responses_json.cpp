// JSON helpers of the Responses conversions.
#include "inference/responses_json.h"

#include <stdexcept>

namespace vt_responses {

// Typed look-ups over Poco JSON objects, built on one scan that returns a pointer into the object
// itself. That pointer is valid only while the object lives and the member stays in place. The
// other getters differ in how they treat a bad value: RequiredString throws, while the pointer
// getters return null, so callers can chain them and check once.
const Poco::Dynamic::Var* FindMember(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    if (!obj)
        return nullptr;
    // Members are kept sorted by key, so the scan stops at the first larger key.
    for (const auto& [name, value] : *obj) {
        const int c = name.compare(key);
        if (c == 0)
            return &value;
        if (c > 0)
            break;
    }
    return nullptr;
}

std::string RequiredString(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    if (v && v->isString())
        return v->extract<std::string>();
    throw std::runtime_error("Invalid Responses field: " + key);
}

Poco::JSON::Object::Ptr AsObject(const Poco::Dynamic::Var& value)
{
    // The held type must be exactly an Object::Ptr; nothing is converted, so a string of JSON text
    // gives null.
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return value.extract<Poco::JSON::Object::Ptr>();
    return {};
}

Poco::JSON::Object::Ptr ObjectMember(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    return v ? AsObject(*v) : Poco::JSON::Object::Ptr();
}

Poco::JSON::Array::Ptr ArrayMember(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    if (!v || v->type() != typeid(Poco::JSON::Array::Ptr))
        return {};
    return v->extract<Poco::JSON::Array::Ptr>();
}

bool HasNonNull(const Poco::JSON::Object::Ptr& obj, const std::string& key)
{
    const Poco::Dynamic::Var* v = FindMember(obj, key);
    // Poco parses JSON null to an empty Var, whereas "", 0 and false are not empty and count as
    // present.
    return v && !v->isEmpty();
}

}  // namespace vt_responses
