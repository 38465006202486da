/*
 * Lets callers walk JSON of unknown shape: a null from Member can be passed in as the next object,
 * so a chain of lookups needs one check at its end.
 */
#include "dialogs/providers/provider_json.h"

#include "app/base/json_read.h"

namespace vt_provider_json {

const rapidjson::Value* Member(const rapidjson::Value* object, const char* key)
{
    if (!object || !object->IsObject())
        return nullptr;
    const auto it = object->FindMember(key);
    return it == object->MemberEnd() ? nullptr : &it->value;
}

bool Parse(const std::string& body, rapidjson::Document& doc, std::string& error)
{
    return vt_json::ParseCapped(doc, body, error);
}

}  // namespace vt_provider_json
