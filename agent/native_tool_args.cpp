// Projection of a native call's JSON arguments onto the tool's line-based argument text, and the
// texts that explain a refused argument object.
#include "agent/native_tool_args.h"

#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "agent/agent_controller.h"

using Poco::Dynamic::Var;
using Poco::JSON::Array;
using Poco::JSON::Object;

namespace vt_native_json {

bool IsObject(const Var& value)
{
    // A null pointer does not count as an object, so callers may extract and dereference after
    // this test alone.
    return value.type() == typeid(Object::Ptr) && !value.extract<Object::Ptr>().isNull();
}

bool IsArray(const Var& value)
{
    return value.type() == typeid(Array::Ptr) && !value.extract<Array::Ptr>().isNull();
}

Object::Ptr ParseObject(const std::string& text, bool empty_is_object)
{
    try {
        Poco::JSON::Parser parser;
        const Var value = parser.parse(text.empty() && empty_is_object ? std::string("{}") : text);
        // Valid JSON with another top level, such as [1,2] or 5, falls through to the null pointer
        // just like a parse error.
        if (IsObject(value))
            return value.extract<Object::Ptr>();
    } catch (const std::exception&) {
    } catch (...) {
    }
    return {};
}

std::string Compact(const Var& value)
{
    std::ostringstream out;
    // Indent 0 keeps the text on a single line, which matters because the projected argument texts
    // are split by line.
    Poco::JSON::Stringifier::stringify(value, out, 0);
    return out.str();
}

std::string TextForm(const Var& value)
{
    try {
        // JSON null arrives as an empty Var and becomes "" here, without relying on a failed
        // conversion.
        if (value.isEmpty())
            return {};
        if (IsObject(value) || IsArray(value))
            return Compact(value);
        return value.convert<std::string>();
    } catch (...) {
        return {};
    }
}

std::string MemberText(const Object& object, const std::string& key)
{
    // A missing member and a null one both give "", so callers that must tell them apart ask has()
    // first.
    return object.has(key) ? TextForm(object.get(key)) : std::string();
}

namespace {

template <typename T>
std::optional<T> ToInt(const Var& value)
{
    try {
        if (value.isEmpty() || IsObject(value) || IsArray(value))
            return std::nullopt;
        if (value.isString()) {
            // Only a decimal integer: the library would also take hexadecimal or a fraction.
            const std::string text = value.extract<std::string>();
            // Skips one leading sign, so that "-5" passes the digit loop while "5-" does not.
            size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
            // Nothing is left after the sign: both "" and "-" are refused here.
            if (i == text.size())
                return std::nullopt;
            for (; i < text.size(); ++i)
                if (text[i] < '0' || text[i] > '9')
                    return std::nullopt;
        }
        // A value that does not fit T makes the conversion throw, so 3000000000 read as int32_t
        // ends as nullopt and not as a wrapped number.
        return value.convert<T>();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<int64_t> ToInt64(const Var& value)
{
    return ToInt<int64_t>(value);
}

std::optional<int32_t> MemberInt32(const Object& object, const std::string& key)
{
    return object.has(key) ? ToInt<int32_t>(object.get(key)) : std::nullopt;
}

std::optional<int64_t> MemberInt64(const Object& object, const std::string& key)
{
    return object.has(key) ? ToInt<int64_t>(object.get(key)) : std::nullopt;
}

}  // namespace vt_native_json

namespace {

using namespace vt_native_json;

// The first non-empty text form among `keys`.
std::string FirstText(const Object& args, std::initializer_list<const char*> keys)
{
    // The order of `keys` is the priority. An empty or null member does not stop the search:
    // {"path":"","file":"a.txt"} gives "a.txt".
    for (const char* key : keys) {
        std::string text = MemberText(args, key);
        if (!text.empty())
            return text;
    }
    return {};
}

std::string PathLookup(const Object& args)
{
    // The rules for write, edit and grep do not use these aliases; they accept "path" alone.
    return FirstText(args, {"path", "file_path", "filepath", "file", "filename", "directory", "dir"});
}

// The text forms of an array member's elements (a null element is skipped); empty otherwise.
std::vector<std::string> MemberList(const Object& args, const std::string& key)
{
    std::vector<std::string> out;
    // A member that is a plain string also gives the empty list; view_image relies on that to try
    // the single-path reading next.
    if (!args.has(key) || !IsArray(args.get(key)))
        return out;
    // The pointer from getArray is a temporary; the array outlives it because `args` still holds a
    // reference.
    for (const Var& element : *args.getArray(key))
        if (!element.isEmpty())
            out.push_back(TextForm(element));
    return out;
}

bool BooleanReading(const Var& value)
{
    try {
        if (value.isEmpty())
            return false;
        // Containers are judged by size, not content: {} and [] are false, [0] is true. Scalars go
        // to the library's conversion, and one that throws counts as false.
        if (IsObject(value))
            return value.extract<Object::Ptr>()->size() > 0;
        if (IsArray(value))
            return value.extract<Array::Ptr>()->size() > 0;
        return value.convert<bool>();
    } catch (...) {
        return false;
    }
}

// One element of read_range's "ranges": "start:end" when both read as integers of 1 or more.
std::optional<std::string> RangeText(const Var& element)
{
    // Both stay unset when the element is neither an object nor an array, so a bare number or
    // string is refused by the final check.
    std::optional<int64_t> start, end;
    if (IsObject(element)) {
        const Object& range = *element.extract<Object::Ptr>();
        if (!range.has("start") || !range.has("end"))
            return std::nullopt;
        start = MemberInt64(range, "start");
        end = MemberInt64(range, "end");
    } else if (IsArray(element)) {
        const Array& pair = *element.extract<Array::Ptr>();
        // The array form is exactly a pair: [10,20] gives "10:20", while [10] and [10,20,30] are
        // refused.
        if (pair.size() != 2)
            return std::nullopt;
        start = ToInt64(pair.get(0));
        end = ToInt64(pair.get(1));
    }
    if (!start || !end || *start < 1 || *end < 1)
        return std::nullopt;
    return std::to_string(*start) + ":" + std::to_string(*end);
}

// The rule of a tool that has one: its text, "" (empty outright) or nullopt (gives up).
std::optional<std::string> ApplyRule(const std::string& tool, const Object& args)
{
    // Each rule puts the short fields on the first lines and free text last, so line breaks inside
    // the content do no harm: "a.py" with content "x=1" gives "a.py\nx=1". Returning nullopt lets
    // the caller try the generic "args" member; returning "" does not.
    if (tool == "python_create_script") {
        if (!args.has("filename"))
            return std::nullopt;
        const std::string filename = MemberText(args, "filename");
        if (filename.empty())
            return std::nullopt;
        return filename + "\n" + MemberText(args, "content");
    }
    if (tool == "write" || tool == "overwrite_file") {
        if (!args.has("path"))
            return std::nullopt;
        // Absent or null content ends with "", which blocks the "args" fallback. A content of ""
        // is different: it passes and gives the path followed by an empty body.
        if (!args.has("content") || args.get("content").isEmpty())
            return std::string();
        const std::string path = MemberText(args, "path");
        if (path.empty())
            return std::nullopt;
        return path + "\n" + MemberText(args, "content");
    }
    if (tool == "edit") {
        if (!args.has("path"))
            return std::nullopt;
        const std::string path = MemberText(args, "path");
        if (path.empty())
            return std::nullopt;
        // The markers stand on their own lines, in the layout the edit example of the text prompt
        // teaches. An absent old_str or new_str leaves its section empty instead of giving up.
        return path + "\n<<<OLD>>>\n" + MemberText(args, "old_str") + "\n<<<NEW>>>\n" + MemberText(args, "new_str");
    }
    if (tool == "read" || tool == "open" || tool == "ls" || tool == "mkdir" || tool == "delete") {
        std::string path = PathLookup(args);
        if (path.empty())
            return std::nullopt;
        return path;
    }
    if (tool == "copy") {
        const std::string source = FirstText(args, {"source", "src", "from"});
        const std::string destination = FirstText(args, {"destination", "dest", "dst", "to"});
        if (source.empty() || destination.empty())
            return std::nullopt;
        std::string out = source + "\n" + destination;
        // The third line appears only for a true reading, so "overwrite": false yields the same
        // two lines as leaving the member out.
        if (args.has("overwrite") && BooleanReading(args.get("overwrite")))
            out += "\noverwrite";
        return out;
    }
    if (tool == "hash") {
        std::string out = PathLookup(args);
        if (out.empty())
            return std::nullopt;
        // The digest or comparison path is optional; when it is absent the text is the path alone,
        // with no trailing line break.
        const std::string expected = FirstText(args, {"expected", "sha256", "compare_to"});
        if (!expected.empty())
            out += "\n" + expected;
        return out;
    }
    if (tool == "view_image") {
        std::vector<std::string> paths = MemberList(args, "paths");
        if (paths.empty()) {
            // A plain string in "paths" is taken as one path; without that member the usual path
            // aliases are tried.
            std::string single = MemberText(args, "paths");
            if (single.empty())
                single = PathLookup(args);
            if (!single.empty())
                paths.push_back(std::move(single));
        }
        if (paths.empty())
            return std::nullopt;
        std::string out = paths.front();
        for (size_t i = 1; i < paths.size(); ++i)
            out += "\n" + paths[i];
        return out;
    }
    if (tool == "read_head") {
        const std::string path = PathLookup(args);
        if (path.empty())
            return std::nullopt;
        // A missing count and one that does not convert are treated alike and become 40. With
        // "lines": "25" and path "a.cpp" the text is "25\na.cpp".
        const std::optional<int32_t> lines = MemberInt32(args, "lines");
        return (lines ? std::to_string(*lines) : std::string("40")) + "\n" + path;
    }
    if (tool == "read_range") {
        const std::string path = PathLookup(args);
        if (path.empty())
            return std::nullopt;
        // A non-empty "ranges" array wins over "start" and "end"; an absent or empty one leaves
        // the decision to those two members.
        if (args.has("ranges") && IsArray(args.get("ranges")) && args.getArray("ranges")->size() > 0) {
            std::string ranges;
            for (const Var& element : *args.getArray("ranges")) {
                const std::optional<std::string> range = RangeText(element);
                // One unreadable range empties the whole text rather than being dropped, so the
                // tool never runs on part of what was asked.
                if (!range)
                    return std::string();
                // For [[1,5],{"start":8,"end":9}] and path "a.txt" the result is "1:5,8:9\na.txt".
                ranges += (ranges.empty() ? "" : ",") + *range;
            }
            return ranges + "\n" + path;
        }
        // The default of 0 sends a missing or unreadable bound into the same test as a bound below
        // 1.
        const int64_t start = MemberInt64(args, "start").value_or(0);
        const int64_t end = MemberInt64(args, "end").value_or(0);
        if (start < 1 || end < 1)
            return std::nullopt;
        return std::to_string(start) + ":" + std::to_string(end) + "\n" + path;
    }
    if (tool == "grep") {
        if (!args.has("pattern"))
            return std::nullopt;
        const std::string pattern = MemberText(args, "pattern");
        if (pattern.empty())
            return std::nullopt;
        const std::string path = MemberText(args, "path");
        int64_t context = 0;
        if (args.has("context")) {
            // An explicit null counts as present but does not convert, so it is refused like a
            // negative number; only leaving the member out means 0.
            const std::optional<int64_t> read = MemberInt64(args, "context");
            if (!read || *read < 0)
                return std::string();
            context = *read;
        }
        std::string out = "@context=" + std::to_string(context) + "\n" + pattern;
        if (!path.empty())
            out += "\n" + path;
        return out;
    }
    if (tool == "python_run_script") {
        if (!args.has("script"))
            return std::nullopt;
        std::string out = MemberText(args, "script");
        if (out.empty())
            return std::nullopt;
        // Each argument takes one line, so a line break inside an entry would split it into two
        // arguments; it becomes a space instead. The loop works on copies and leaves `args`
        // untouched.
        for (std::string entry : MemberList(args, "argv")) {
            for (char& c : entry)
                if (c == '\r' || c == '\n')
                    c = ' ';
            out += "\n" + entry;
        }
        return out;
    }
    // Tools with no rule here, such as shell, end up at the "args" member in
    // ProjectStructuredArgs.
    return std::nullopt;
}

// Walks the object's members in its own iteration order and joins the names for which `keep`
// returns true; the values are not looked at.
template <typename Each>
std::string JoinKeys(const Object& object, Each&& keep)
{
    std::string out;
    for (const auto& [key, value] : object)
        if (keep(key))
            out += (out.empty() ? "" : ", ") + key;
    return out;
}

}  // namespace

std::string AgentController::ProjectStructuredArgs(const std::string& tool, const std::string& args_json)
{
    if (tool == "pwd")
        return {};
    // This tool gets the JSON text unchanged, so it must be handled before parsing, which would
    // turn unreadable text into "".
    if (tool == "setup_connection")
        return args_json;
    // Empty text counts as an object without members, so it goes through the same rules as "{}".
    const Object::Ptr args = ParseObject(args_json, true);
    if (!args)
        return {};
    try {
        // Tests whether a text was returned, not whether it is non-empty: an outright "" is passed
        // on and does not reach the fallback below.
        if (std::optional<std::string> text = ApplyRule(tool, *args))
            return *text;
        // The generic form: {"args":"date"} for shell gives "date".
        return MemberText(*args, "args");
    } catch (...) {
        return {};
    }
}

bool AgentSplitKeysBySchema(const std::string& args_json, const std::string& schema_json, std::string& recognised,
                            std::string& unknown, std::string& missing)
{
    // Cleared before the first return, so that old contents of the caller's strings never survive
    // a false result.
    recognised.clear();
    unknown.clear();
    missing.clear();
    if (args_json.empty() || schema_json.empty())
        return false;
    try {
        const Object::Ptr schema = ParseObject(schema_json, false);
        if (!schema || !schema->has("properties") || !IsObject(schema->get("properties")))
            return false;
        const Object::Ptr properties = schema->getObject("properties");
        const Object::Ptr args = ParseObject(args_json, false);
        if (!args)
            return false;
        // The two predicates are opposites, so each key lands in exactly one list. With properties
        // path and content, both required, {"path":"a","mode":"x"} gives recognised "path",
        // unknown "mode" and missing "content".
        recognised = JoinKeys(*args, [&](const std::string& key) { return properties->has(key); });
        unknown = JoinKeys(*args, [&](const std::string& key) { return !properties->has(key); });
        if (schema->has("required") && IsArray(schema->get("required"))) {
            for (const Var& element : *schema->getArray("required")) {
                const std::string name = element.convert<std::string>();  // throws on null
                // Only presence is tested: a required parameter given as null is not reported as
                // missing.
                if (!name.empty() && !args->has(name))
                    missing += (missing.empty() ? "" : ", ") + name;
            }
        }
        return true;
    } catch (...) {
        // The lists may already be partly filled when something throws, so they are emptied again.
        recognised.clear();
        unknown.clear();
        missing.clear();
        return false;
    }
}

std::string AgentDescribeBadArgValues(const std::string& args_json)
{
    const Object::Ptr args = ParseObject(args_json, false);
    if (!args)
        return {};
    try {
        std::string out;
        for (const auto& [key, value] : *args) {
            // Strings are checked for emptiness only, whatever the key; "start": "0" is not
            // reported.
            if (value.isString()) {
                if (value.extract<std::string>().empty())
                    out += "'" + key + "' is empty. ";
                continue;
            }
            // The lower limit of 1 applies to these five names alone; a 0 under another key may be
            // valid, as grep's "context" shows.
            const bool line_key = key == "start" || key == "end" || key == "line" || key == "lines" || key == "count";
            // Booleans are let in because they convert to 0 or 1: "start": false is reported, true
            // is not.
            if (!line_key || !(value.isNumeric() || value.isBoolean()))
                continue;
            double number = 0;
            try {
                number = value.convert<double>();
            } catch (...) {
                continue;
            }
            if (number < 1.0)
                out += "'" + key + "' is " + TextForm(value) + "; it must be 1 or more (line numbers start at 1). ";
        }
        // Every sentence above ends with a space as separator, so the last one has to be trimmed.
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
        return out;
    } catch (...) {
        return {};
    }
}

std::string AgentListJsonObjectKeys(const std::string& args_json)
{
    if (args_json.empty())
        return {};
    const Object::Ptr args = ParseObject(args_json, false);
    if (!args)
        return {};
    return JoinKeys(*args, [](const std::string&) { return true; });
}
