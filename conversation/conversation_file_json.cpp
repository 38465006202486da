// Pretty JSON writer for the conversation file (see the header for the layout), and the
// tolerant parse of its text.
#include "conversation/conversation_file_json.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "inference/utf8_scrub.h"

namespace conversation_json {
namespace {

constexpr int kIndentStep = 2;

void AppendIndent(std::string& out, int indent)
{
    out.append(static_cast<size_t>(indent), ' ');
}

void AppendObject(std::string& out, const Poco::JSON::Object& object, int indent)
{
    out += '{';
    bool first = true;
    // The object's own iteration order is its sorted key map, whatever its insertion order.
    for (const auto& [key, value] : object) {
        if (!first)
            out += ',';
        first = false;
        AppendMemberKey(out, key, indent + kIndentStep);
        AppendPretty(out, value, indent + kIndentStep);
    }
    out += '\n';
    AppendIndent(out, indent);
    out += '}';
}

void AppendArray(std::string& out, const Poco::JSON::Array& array, int indent)
{
    out += '[';
    if (array.size() == 0)
        out += '\n';
    bool first = true;
    for (const auto& value : array) {
        out += first ? "\n" : ",\n";
        first = false;
        AppendIndent(out, indent + kIndentStep);
        AppendPretty(out, value, indent + kIndentStep);
    }
    out += '\n';
    AppendIndent(out, indent);
    out += ']';
}

bool IsAscii(std::string_view text)
{
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text)
{
    // A file with ill-formed UTF-8 could not be read back; replace such bytes on the way out.
    std::string scrubbed;
    if (!IsAscii(text)) {
        size_t replaced = 0;
        scrubbed = vt_utf8::Scrub(text, &replaced);
        if (replaced > 0)
            text = scrubbed;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void AppendMemberKey(std::string& out, std::string_view key, int indent)
{
    out += '\n';
    AppendIndent(out, indent);
    AppendQuoted(out, key);
    out += ": ";
}

void AppendPretty(std::string& out, const Poco::Dynamic::Var& value, int indent)
{
    if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        const auto& object = value.extract<Poco::JSON::Object::Ptr>();
        if (object.isNull())
            out += "null";
        else
            AppendObject(out, *object, indent);
    } else if (value.type() == typeid(Poco::JSON::Object)) {
        AppendObject(out, value.extract<Poco::JSON::Object>(), indent);
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        const auto& array = value.extract<Poco::JSON::Array::Ptr>();
        if (array.isNull())
            out += "null";
        else
            AppendArray(out, *array, indent);
    } else if (value.type() == typeid(Poco::JSON::Array)) {
        AppendArray(out, value.extract<Poco::JSON::Array>(), indent);
    } else if (value.isEmpty()) {
        out += "null";
    } else if (value.type() == typeid(std::string)) {
        AppendQuoted(out, value.extract<std::string>());
    } else if (value.isString()) {
        AppendQuoted(out, value.convert<std::string>());
    } else {
        out += value.convert<std::string>();
    }
}

Poco::Dynamic::Var ParseFileText(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text);
    } catch (const Poco::Exception&) {
        size_t replaced = 0;
        std::string repaired = vt_utf8::Scrub(text, &replaced);
        if (replaced == 0)
            throw;
        Poco::JSON::Parser parser;
        return parser.parse(repaired);
    }
}

}  // namespace conversation_json
