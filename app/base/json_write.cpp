// Quoting and the compact writer; see the header for the text they produce.
#include "app/base/json_write.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include <Poco/JSON/Stringifier.h>
#include <Poco/NumberFormatter.h>

#include "app/base/utf8_scrub.h"

namespace vt_json {
namespace {

// True when one of the 8 bytes in `word` needs a look: a control byte, '"', '\\' or a byte of
// 0x80 or above. Text is checked a word at a time because most of it needs nothing.
bool WordNeedsALook(uint64_t word)
{
    constexpr uint64_t kOnes = 0x0101010101010101ULL;
    constexpr uint64_t kHigh = 0x8080808080808080ULL;
    const auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return (((word - kOnes * 0x20) | word) & kHigh) != 0 || has_zero_byte(word ^ (kOnes * '"')) != 0 ||
           has_zero_byte(word ^ (kOnes * '\\')) != 0;
}

// Appends `text` quoted byte for byte; false when it holds a byte of 0x80 or above, which the
// caller then checks for well-formed UTF-8. Found in the same pass, so ASCII text is read once.
bool AppendQuotedBytes(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '"';
    bool ascii = true;
    size_t run = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (i + 8 <= text.size()) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (!WordNeedsALook(word)) {
                i += 8;
                continue;
            }
        }
        for (const size_t end = std::min(text.size(), i + 8); i < end; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80)
                ascii = false;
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
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    return ascii;
}

template <typename Int>
void AppendInteger(std::string& out, Int value)
{
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

// One compact write; `names_` is scratch space reused by every object of the value.
class CompactWriter {
public:
    explicit CompactWriter(std::string& out) : out_(out) {}

    void Value(const Poco::Dynamic::Var& value);

private:
    void Object(const Poco::JSON::Object& object);
    void Array(const Poco::JSON::Array& array);
    void Member(bool& first, const std::string& key, const Poco::Dynamic::Var& value);
    bool InKeyOrder(const Poco::JSON::Object& object);

    std::string& out_;
    Poco::JSON::Object::NameList names_;
};

void CompactWriter::Member(bool& first, const std::string& key, const Poco::Dynamic::Var& value)
{
    if (!first)
        out_ += ',';
    first = false;
    AppendString(out_, key);
    out_ += ':';
    Value(value);
}

// True when the object's own order is its key order: always for ordinary objects, and for
// order-keeping objects filled in key order.
bool CompactWriter::InKeyOrder(const Poco::JSON::Object& object)
{
    object.getNames(names_);
    size_t next = 0;
    for (const auto& entry : object) {
        if (entry.first != names_[next++])
            return false;
    }
    return true;
}

void CompactWriter::Object(const Poco::JSON::Object& object)
{
    out_ += '{';
    bool first = true;
    // The values are reached through the sorted map: the object's lookup copies the value
    // (megabytes for image data).
    if (InKeyOrder(object)) {
        for (const auto& [key, value] : object)
            Member(first, key, value);
    } else {
        const Poco::JSON::Object::NameList names = object.getNames();
        std::vector<const Poco::JSON::Object::ValueType*> sorted;
        sorted.reserve(object.size());
        for (const auto& entry : object)
            sorted.push_back(&entry);
        for (const std::string& name : names) {
            const auto found = std::lower_bound(sorted.begin(), sorted.end(), name,
                                                [](const auto* entry, const std::string& key) { return entry->first < key; });
            Member(first, (*found)->first, (*found)->second);
        }
    }
    out_ += '}';
}

void CompactWriter::Array(const Poco::JSON::Array& array)
{
    out_ += '[';
    bool first = true;
    for (const Poco::Dynamic::Var& item : array) {
        if (!first)
            out_ += ',';
        first = false;
        Value(item);
    }
    out_ += ']';
}

void CompactWriter::Value(const Poco::Dynamic::Var& value)
{
    std::string& out = out_;
    const std::type_info& type = value.type();
    if (type == typeid(std::string)) {
        AppendString(out, value.extract<std::string>());
    } else if (const Poco::JSON::Object* object = HeldObject(value)) {
        Object(*object);
    } else if (const Poco::JSON::Array* array = HeldArray(value)) {
        Array(*array);
    } else if (value.isEmpty() || type == typeid(Poco::JSON::Object::Ptr) || type == typeid(Poco::JSON::Array::Ptr)) {
        out += "null";
    } else if (type == typeid(bool)) {
        out += value.extract<bool>() ? "true" : "false";
    } else if (type == typeid(double)) {
        Poco::NumberFormatter::append(out, value.extract<double>());
    } else if (type == typeid(float)) {
        Poco::NumberFormatter::append(out, value.extract<float>());
    } else if (value.isInteger() && type != typeid(char)) {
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

}  // namespace

void AppendString(std::string& out, std::string_view text)
{
    const size_t start = out.size();
    if (AppendQuotedBytes(out, text) || vt_utf8::WellFormedPrefix(text) == text.size())
        return;
    // Ill-formed UTF-8 (rare): written again with U+FFFD in place of each bad sequence.
    out.resize(start);
    AppendQuotedBytes(out, vt_utf8::Scrub(text));
}

std::string Quoted(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 2);
    AppendString(out, text);
    return out;
}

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
    CompactWriter(out).Value(value);
}

std::string Compact(const Poco::Dynamic::Var& value)
{
    std::string out;
    AppendValue(out, value);
    return out;
}

}  // namespace vt_json
