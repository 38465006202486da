// Quoting and the compact writer; see the header for the text they produce.
#include "app/json_write.h"

#include <algorithm>
#include <charconv>
#include <sstream>
#include <vector>

#include <Poco/JSON/Stringifier.h>
#include <Poco/NumberFormatter.h>

#include "inference/utf8_scrub.h"

namespace vt_json {
namespace {

// ORs the bytes together, so the result reaches 0x80 exactly when some byte has its top bit set.
// Empty text counts as ASCII.
bool IsAscii(std::string_view text)
{
    unsigned char any = 0;
    for (char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

template <typename Int>
void AppendInteger(std::string& out, Int value)
{
    // The longest results, -9223372036854775808 and 18446744073709551615, take 20 characters, so
    // the buffer always suffices. to_chars writes no terminating zero; result.ptr marks the end.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendObject(std::string& out, const Poco::JSON::Object& object)
{
    out += '{';
    bool first = true;
    const auto member = [&](const std::string& key, const Poco::Dynamic::Var& value) {
        if (!first)
            out += ',';
        first = false;
        AppendString(out, key);
        out += ':';
        AppendValue(out, value);
    };
    // Only the names come in the object's own order; the values are reached through the sorted
    // map, because the object's lookup copies the value (megabytes for image data).
    const Poco::JSON::Object::NameList names = object.getNames();
    size_t next = 0;
    // Walks the map and the name list side by side while they agree. An object that keeps no order
    // of its own is finished here without a lookup; with insertion order a, c, b the walk writes a
    // and stops, because the map offers b where the list says c.
    auto it = object.begin();
    for (; it != object.end() && it->first == names[next]; ++it, ++next)
        member(it->first, it->second);
    if (it != object.end()) {
        // An order-keeping object whose insertion order is not its key order.
        std::vector<const Poco::JSON::Object::ValueType*> sorted;
        // Filled in map order and therefore sorted by key, which the binary search below depends
        // on. It holds pointers, so no value is copied.
        sorted.reserve(object.size());
        for (const auto& entry : object)
            sorted.push_back(&entry);
        // Goes on from the first name not yet written: in the example c and b follow, and a is not
        // repeated.
        for (; next < names.size(); ++next) {
            const auto found = std::lower_bound(sorted.begin(), sorted.end(), names[next],
                                                [](const auto* entry, const std::string& key) { return entry->first < key; });
            member((*found)->first, (*found)->second);
        }
    }
    out += '}';
}

// Nested containers recurse through AppendValue, so the call depth follows the nesting depth of
// the value.
void AppendArray(std::string& out, const Poco::JSON::Array& array)
{
    out += '[';
    bool first = true;
    for (const Poco::Dynamic::Var& item : array) {
        if (!first)
            out += ',';
        first = false;
        AppendValue(out, item);
    }
    out += ']';
}

}  // namespace

void AppendString(std::string& out, std::string_view text)
{
    std::string repaired;
    // Well-formed text is only scanned, not copied. The repaired copy lives outside this block
    // because text views it until the function ends.
    if (!IsAscii(text) && vt_utf8::WellFormedPrefix(text) < text.size()) {
        repaired = vt_utf8::Scrub(text);
        text = repaired;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    size_t run = 0;
    // Plain bytes are not appended one by one: run marks where the pending stretch starts, and an
    // escape flushes it first. For a, newline, b the newline flushes "a" and sets run to 2; the
    // append after the loop writes "b".
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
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

std::string Quoted(std::string_view text)
{
    std::string out;
    // Room for the two quotes; text with escapes grows past it.
    out.reserve(text.size() + 2);
    AppendString(out, text);
    return out;
}

// The pointer is borrowed from the value and must not outlive it. Null means another type or a
// held null pointer; AppendValue tells these apart by the type.
const Poco::JSON::Object* HeldObject(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Poco::JSON::Object::Ptr))
        return value.extract<Poco::JSON::Object::Ptr>().get();
    if (value.type() == typeid(Poco::JSON::Object))
        return &value.extract<Poco::JSON::Object>();
    return nullptr;
}

const Poco::JSON::Array* HeldArray(const Poco::Dynamic::Var& value)
{
    if (value.type() == typeid(Poco::JSON::Array::Ptr))
        return value.extract<Poco::JSON::Array::Ptr>().get();
    if (value.type() == typeid(Poco::JSON::Array))
        return &value.extract<Poco::JSON::Array>();
    return nullptr;
}

void AppendValue(std::string& out, const Poco::Dynamic::Var& value)
{
    const std::type_info& type = value.type();
    if (type == typeid(std::string)) {
        AppendString(out, value.extract<std::string>());
    } else if (const Poco::JSON::Object* object = HeldObject(value)) {
        AppendObject(out, *object);
    } else if (const Poco::JSON::Array* array = HeldArray(value)) {
        AppendArray(out, *array);
    } else if (value.isEmpty() || type == typeid(Poco::JSON::Object::Ptr) || type == typeid(Poco::JSON::Array::Ptr)) {
        // Null object and array pointers arrive here because HeldObject and HeldArray returned
        // null for them.
        out += "null";
    } else if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (type == typeid(double)) {
        Poco::NumberFormatter::append(out, value.extract<double>());
    } else if (type == typeid(float)) {
        // Formatted as a float on purpose: widened to double, 0.1f would print its extra digits
        // (0.10000000149...).
        Poco::NumberFormatter::append(out, value.extract<float>());
    } else if (value.isInteger() && type != typeid(char)) {
        // Unsigned values take their own path, since those above 9223372036854775807 do not fit
        // Int64. A char is left to the last branch, which writes it as a character and not as its
        // code.
        if (value.isSigned())
            AppendInteger(out, value.convert<Poco::Int64>());
        else
            AppendInteger(out, value.convert<Poco::UInt64>());
    } else if (value.isString()) {
        AppendString(out, value.convert<std::string>());
    } else {
        // Anything unusual (a character, a date): the library's own text.
        std::ostringstream text;
        Poco::JSON::Stringifier::condense(value, text);
        out += text.str();
    }
}

std::string Compact(const Poco::Dynamic::Var& value)
{
    std::string out;
    AppendValue(out, value);
    return out;
}

}  // namespace vt_json
