// Compact JSON writer over the JSON library's values. Strings are copied in runs between the
// few bytes that need escaping, which keeps multi-megabyte request bodies cheap to write.
#include "conversation/json_compact.h"

#include <charconv>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

namespace vt_json {

void AppendString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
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
