#include "dialogs/providers/provider_json.h"

#include <rapidjson/error/en.h>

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
    doc.Parse(body.data(), body.size());
    if (!doc.HasParseError())
        return true;
    error = std::string("JSON syntax error: ") + rapidjson::GetParseError_En(doc.GetParseError()) + " (at byte " +
            std::to_string(doc.GetErrorOffset()) + ")";
    return false;
}

}  // namespace vt_provider_json
