// Pretty JSON writer for the conversation file (see the header for the layout), and the
// tolerant parse of its text.
#include "conversation/conversation_file_json.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/base/json_write.h"
#include "app/base/utf8_scrub.h"

namespace conversation_json {
namespace {

// Writes a JSON value as indented text by mutual recursion: AppendPretty picks the writer by what
// the value holds, and the object and array writers call it again for nested values, one indent
// step deeper. They all append to the caller's buffer and keep no other state. Parsing tries the
// text as it stands and scrubs it only after that attempt failed.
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
        // AppendMemberKey starts the new line itself, so the comma must go out first to end up
        // right behind the previous value.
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
    // An empty array thus becomes a bracket, two newlines and the indented closing bracket.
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

}  // namespace

void AppendMemberKey(std::string& out, std::string_view key, int indent)
{
    out += '\n';
    AppendIndent(out, indent);
    vt_json::AppendString(out, key);
    out += ": ";
}

void AppendPretty(std::string& out, const Poco::Dynamic::Var& value, int indent)
{
    if (const Poco::JSON::Object* object = vt_json::HeldObject(value))
        AppendObject(out, *object, indent);
    else if (const Poco::JSON::Array* array = vt_json::HeldArray(value))
        AppendArray(out, *array, indent);
    else
        vt_json::AppendValue(out, value);
}

Poco::Dynamic::Var ParseFileText(const std::string& text)
{
    try {
        Poco::JSON::Parser parser;
        return parser.parse(text);
    } catch (const Poco::Exception&) {
        size_t replaced = 0;
        std::string repaired = vt_utf8::Scrub(text, &replaced);
        // With nothing replaced, the text was well-formed UTF-8 and the fault lies in the JSON, so
        // the parser's exception goes on to the caller.
        if (replaced == 0)
            throw;
        Poco::JSON::Parser parser;
        return parser.parse(repaired);
    }
}

}  // namespace conversation_json
