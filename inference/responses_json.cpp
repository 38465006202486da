// JSON helpers of the Responses conversions.
#include "inference/responses_json.h"

#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <stdexcept>

namespace vt_responses {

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
    return v && !v->isEmpty();
}

namespace {

// Escapes like Poco's JSON writer: short forms for \b \t \n \f \r, \u00XX (upper-case hex)
// for other control bytes, everything else (UTF-8 included) as it is.
void WriteString(const std::string& s, std::string& out)
{
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    const char* p = s.data();
    const char* end = p + s.size();
    const char* run = p;
    for (; p != end; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(run, p);
        run = p + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    out.append(run, end);
    out.push_back('"');
}

void WriteValue(const Poco::Dynamic::Var& v, std::string& out);

void WriteObject(const Poco::JSON::Object& obj, std::string& out)
{
    out.push_back('{');
    bool first = true;
    for (const auto& [key, value] : obj) {
        if (!first)
            out.push_back(',');
        first = false;
        WriteString(key, out);
        out.push_back(':');
        WriteValue(value, out);
    }
    out.push_back('}');
}

void WriteArray(const Poco::JSON::Array& arr, std::string& out)
{
    out.push_back('[');
    bool first = true;
    for (const auto& value : arr) {
        if (!first)
            out.push_back(',');
        first = false;
        WriteValue(value, out);
    }
    out.push_back(']');
}

void WriteValue(const Poco::Dynamic::Var& v, std::string& out)
{
    const std::type_info& t = v.type();
    if (t == typeid(Poco::JSON::Object::Ptr)) {
        const auto& p = v.extract<Poco::JSON::Object::Ptr>();
        if (p)
            WriteObject(*p, out);
        else
            out += "null";
    } else if (t == typeid(Poco::JSON::Array::Ptr)) {
        const auto& p = v.extract<Poco::JSON::Array::Ptr>();
        if (p)
            WriteArray(*p, out);
        else
            out += "null";
    } else if (t == typeid(std::string)) {
        WriteString(v.extract<std::string>(), out);
    } else if (v.isEmpty()) {
        out += "null";
    } else if (v.isBoolean()) {
        out += v.extract<bool>() ? "true" : "false";
    } else if (v.isInteger()) {
        out += v.convert<std::string>();
    } else {
        // Floating point and anything unusual: the library's own formatting.
        std::ostringstream s;
        Poco::JSON::Stringifier::condense(v, s);
        out += s.str();
    }
}

}  // namespace

std::string Stringify(const Poco::Dynamic::Var& value)
{
    std::string out;
    WriteValue(value, out);
    return out;
}

}  // namespace vt_responses
