// Compact JSON writer over the JSON library's values, written straight into one text buffer so
// that multi-megabyte request bodies stay cheap to write.
#include "conversation/json_compact.h"

#include "conversation/conversation_file_json.h"

#include <charconv>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace vt_json {

void AppendString(std::string& out, std::string_view text)
{
    // One escaper for stored files and request bodies; it also keeps ill-formed UTF-8 (which a
    // server would refuse the whole body for) out of the text.
    conversation_json::AppendQuoted(out, text);
}

namespace {

void AppendDouble(std::string& out, double value)
{
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

}  // namespace

void AppendValue(std::string& out, const Poco::Dynamic::Var& value)
{
    if (value.isEmpty()) {
        out += "null";
        return;
    }
    const std::type_info& type = value.type();
    if (type == typeid(std::string)) {
        AppendString(out, value.extract<std::string>());
    } else if (type == typeid(Poco::JSON::Object::Ptr)) {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        if (!object) {
            out += "null";
            return;
        }
        out += '{';
        bool first = true;
        for (const std::string& key : object->getNames()) {
            if (!first)
                out += ',';
            first = false;
            AppendString(out, key);
            out += ':';
            AppendValue(out, object->get(key));
        }
        out += '}';
    } else if (type == typeid(Poco::JSON::Array::Ptr)) {
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        if (!array) {
            out += "null";
            return;
        }
        out += '[';
        bool first = true;
        for (const Poco::Dynamic::Var& item : *array) {
            if (!first)
                out += ',';
            first = false;
            AppendValue(out, item);
        }
        out += ']';
    } else if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (type == typeid(double) || type == typeid(float)) {
        AppendDouble(out, value.convert<double>());
    } else if (value.isInteger()) {
        out += value.isSigned() ? std::to_string(value.convert<Poco::Int64>())
                                : std::to_string(value.convert<Poco::UInt64>());
    } else {
        AppendString(out, value.convert<std::string>());
    }
}

std::string Compact(const Poco::Dynamic::Var& value)
{
    std::string out;
    AppendValue(out, value);
    return out;
}

}  // namespace vt_json
