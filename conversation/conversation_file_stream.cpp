// Reading a conversation file as a stream of parser events. The values built are exactly those of
// the JSON library's own parser (objects with sorted keys, Int64 numbers unless they need UInt64,
// doubles for fractions and exponents, null as an empty value, the last of duplicate keys), so
// that a chat loads the same whichever way it was read.
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/NumberParser.h>
#include <rapidjson/reader.h>

#include "app/base/utf8_scrub.h"
#include "conversation/conversation_file_json.h"

namespace conversation_json {
namespace {

constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// One open object or array. `messages` marks the root's "messages" array, whose elements are
// handed on instead of kept.
struct Level {
    Poco::JSON::Object::Ptr object;
    Poco::JSON::Array::Ptr array;
    std::string key;
    bool messages = false;
};

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    explicit Builder(MessageReader& reader) : reader_(reader) {}

    Poco::Dynamic::Var root;
    bool stopped = false;

    bool Null() { return Put(Poco::Dynamic::Var()); }
    bool Bool(bool value) { return Put(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        // The JSON library's rule: a fraction or an exponent makes a double, any other number an
        // Int64 when it parses as one and a UInt64 otherwise.
        const std::string number(text, length);
        try {
            if (number.find_first_of(".eE") != std::string::npos)
                return Put(Poco::NumberParser::parseFloat(number));
            Poco::Int64 signed_value = 0;
            if (Poco::NumberParser::tryParse64(number, signed_value))
                return Put(signed_value);
            return Put(Poco::NumberParser::parseUnsigned64(number));
        } catch (const Poco::Exception&) {
            return false;
        }
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        // An escape may name a lone surrogate, which the library's parser refuses.
        std::string_view view(text, length);
        if (vt_utf8::WellFormedPrefix(view) != length)
            return false;
        return Put(std::string(view));
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        std::string_view view(text, length);
        if (vt_utf8::WellFormedPrefix(view) != length)
            return false;
        // The library's parser ends a key at an escaped NUL.
        levels_.back().key.assign(view.substr(0, view.find('\0')));
        return true;
    }
    bool StartObject()
    {
        if (levels_.size() >= kMaxDepth)
            return false;
        levels_.push_back(Level{new Poco::JSON::Object, nullptr, {}, false});
        return true;
    }
    bool EndObject(rapidjson::SizeType)
    {
        Poco::JSON::Object::Ptr done = std::move(levels_.back().object);
        levels_.pop_back();
        return Put(done);
    }
    bool StartArray()
    {
        if (levels_.size() >= kMaxDepth)
            return false;
        const bool messages = levels_.size() == 1 && levels_.front().object && levels_.front().key == "messages";
        if (messages)
            reader_.BeginMessages();
        levels_.push_back(Level{nullptr, new Poco::JSON::Array, {}, messages});
        return true;
    }
    bool EndArray(rapidjson::SizeType)
    {
        Poco::JSON::Array::Ptr done = std::move(levels_.back().array);
        levels_.pop_back();
        return Put(done);
    }

private:
    bool Put(Poco::Dynamic::Var value)
    {
        if (levels_.empty()) {
            root = std::move(value);
            return root.type() == typeid(Poco::JSON::Object::Ptr) || root.type() == typeid(Poco::JSON::Array::Ptr);
        }
        Level& level = levels_.back();
        if (level.object) {
            level.object->set(level.key, std::move(value));
        } else if (level.messages) {
            if (!reader_.Message(std::move(value))) {
                stopped = true;
                return false;
            }
        } else {
            level.array->add(std::move(value));
        }
        return true;
    }

    MessageReader& reader_;
    std::vector<Level> levels_;
};

ReadOutcome ReadWellFormed(const std::string& text, MessageReader& reader, Poco::Dynamic::Var& root)
{
    Builder builder(reader);
    rapidjson::Reader parser;
    rapidjson::StringStream stream(text.c_str());
    const rapidjson::ParseResult result = parser.Parse<kReadFlags>(stream, builder);
    if (builder.stopped)
        return ReadOutcome::Stopped;
    if (!result)
        return ReadOutcome::Malformed;
    root = std::move(builder.root);
    return ReadOutcome::Read;
}

}  // namespace

ReadOutcome ReadFileText(const std::string& text, MessageReader& reader, Poco::Dynamic::Var& root)
{
    // The parser takes a NUL byte for the end of the text; in JSON text it is never valid.
    if (text.find('\0') != std::string::npos)
        return ReadOutcome::Malformed;
    // Ill-formed UTF-8 anywhere makes the library's parser fail, and its repair is to parse the
    // scrubbed text: the same here, without parsing twice.
    if (vt_utf8::WellFormedPrefix(text) == text.size())
        return ReadWellFormed(text, reader, root);
    return ReadWellFormed(vt_utf8::Scrub(text), reader, root);
}

}  // namespace conversation_json
