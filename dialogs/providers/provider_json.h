// JSON reading shared by the provider dialogs' workers: member lookup and parsing with a readable
// syntax error.
#pragma once

#include <string>

#include <rapidjson/document.h>

namespace vt_provider_json {

// The member `key` of `object`; null when `object` is null, not an object, or lacks it.
const rapidjson::Value* Member(const rapidjson::Value* object, const char* key);

// Parses `body` as one JSON value; false with "JSON syntax error: ..." in `error` when it is not JSON
// or nests too deep to be a reply.
bool Parse(const std::string& body, rapidjson::Document& doc, std::string& error);

}  // namespace vt_provider_json
