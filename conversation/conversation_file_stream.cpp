// Reading a conversation file as a stream of parser events. The values built are exactly those of
// the JSON library's own parser (objects with sorted keys, Int64 numbers unless they need UInt64,
// doubles for fractions and exponents, null as an empty value, the last of duplicate keys), so
// that a chat loads the same whichever way it was read.
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/NumberParser.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "app/base/utf8_scrub.h"
#include "conversation/conversation_file_json.h"

namespace conversation_json {
namespace {

constexpr unsigned kReadFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The text as the parser reads it. A type of its own: the parser works on a local copy of a plain
// string stream while it reads a string or a number, so that stream's position would lag behind
// the value a handler receives; this one is read in place.
struct TextStream : rapidjson::StringStream {
    using rapidjson::StringStream::StringStream;
};

// One open object or array. `messages` marks the root's "messages" array, whose elements are
// handed on instead of kept; `collect` an object whose members' texts are handed on with it (the
// root and each message). `begin` is where its bracket stands in the text.
struct Level {
    Poco::JSON::Object::Ptr object;
    Poco::JSON::Array::Ptr array;
    std::string key;
    bool messages = false;
    bool collect = false;
    size_t begin = 0;
    size_t member_begin = 0;
    std::vector<MemberText> members;
};

class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    Builder(MessageReader& reader, const std::string& text, const TextStream& stream)
        : reader_(reader), text_(text), stream_(stream)
    {
    }

    Poco::Dynamic::Var root;
    bool stopped = false;
    // What the builder itself refused, in words; empty when the parser found the fault.
    const char* refused = nullptr;

    bool Null() { return Put(Poco::Dynamic::Var(), ValueBegin()); }
    bool Bool(bool value) { return Put(value, ValueBegin()); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        const size_t begin = ValueBegin();
        // The JSON library's rule: a fraction or an exponent makes a double, any other number an
        // Int64 when it parses as one and a UInt64 otherwise.
        const std::string number(text, length);
        try {
            if (number.find_first_of(".eE") != std::string::npos)
                return Put(Poco::NumberParser::parseFloat(number), begin);
            Poco::Int64 signed_value = 0;
            if (Poco::NumberParser::tryParse64(number, signed_value))
                return Put(signed_value, begin);
            return Put(Poco::NumberParser::parseUnsigned64(number), begin);
        } catch (const Poco::Exception&) {
            return Refuse("a number that cannot be read");
        }
    }
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        // An escape may name a lone surrogate, which the library's parser refuses.
        std::string_view view(text, length);
        if (vt_utf8::WellFormedPrefix(view) != length)
            return Refuse("an escape that names half a character");
        return Put(std::string(view), ValueBegin());
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        std::string_view view(text, length);
        if (vt_utf8::WellFormedPrefix(view) != length)
            return Refuse("an escape that names half a character");
        Level& level = levels_.back();
        level.member_begin = ValueBegin();
        last_end_ = stream_.Tell();
        // The library's parser ends a key at an escaped NUL.
        level.key.assign(view.substr(0, view.find('\0')));
        return true;
    }
    bool StartObject() { return Open(new Poco::JSON::Object, nullptr); }
    bool EndObject(rapidjson::SizeType)
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        return Put(std::move(done.object), done.begin, &done.members, stream_.Tell() + 1);
    }
    bool StartArray() { return Open(nullptr, new Poco::JSON::Array); }
    bool EndArray(rapidjson::SizeType)
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        return Put(std::move(done.array), done.begin, nullptr, stream_.Tell() + 1);
    }

private:
    bool Refuse(const char* what)
    {
        refused = what;
        return false;
    }

    // Where the next key or value starts: past the separators after the last one read.
    size_t ValueBegin() const
    {
        size_t at = last_end_;
        while (at < text_.size() && std::string_view(" \t\r\n,:").find(text_[at]) != std::string_view::npos)
            ++at;
        return at;
    }

    bool Open(Poco::JSON::Object::Ptr object, Poco::JSON::Array::Ptr array)
    {
        if (levels_.size() >= kMaxDepth)
            return Refuse("nesting deeper than the file format allows");
        const bool messages =
            array && levels_.size() == 1 && levels_.front().object && levels_.front().key == "messages";
        if (messages)
            reader_.BeginMessages();
        Level level;
        level.object = std::move(object);
        level.array = std::move(array);
        level.messages = messages;
        level.collect = level.object && (levels_.empty() || levels_.back().messages);
        // The parser calls a bracket's handler before it takes the bracket.
        level.begin = stream_.Tell();
        last_end_ = level.begin + 1;
        levels_.push_back(std::move(level));
        return true;
    }

    // `end`: where the value's text ends; a scalar's handler runs once the parser took all of it.
    bool Put(Poco::Dynamic::Var value, size_t begin, const std::vector<MemberText>* members = nullptr,
             size_t end = 0)
    {
        static const std::vector<MemberText> kNone;
        if (end == 0)
            end = stream_.Tell();
        last_end_ = end;
        if (levels_.empty()) {
            root = std::move(value);
            if (root.type() == typeid(Poco::JSON::Object::Ptr)) {
                reader_.RootMembers(members ? *members : kNone);
                return true;
            }
            return root.type() == typeid(Poco::JSON::Array::Ptr) || Refuse("a value that is not an object");
        }
        Level& level = levels_.back();
        if (level.object) {
            if (level.collect)
                level.members.push_back(
                    MemberText{level.key, std::string_view(text_).substr(level.member_begin, end - level.member_begin)});
            level.object->set(level.key, std::move(value));
        } else if (level.messages) {
            if (!reader_.Message(std::move(value), std::string_view(text_).substr(begin, end - begin),
                                 members ? *members : kNone)) {
                stopped = true;
                return false;
            }
        } else {
            level.array->add(std::move(value));
        }
        return true;
    }

    MessageReader& reader_;
    const std::string& text_;
    const TextStream& stream_;
    std::vector<Level> levels_;
    size_t last_end_ = 0;
};

ReadOutcome ReadWellFormed(const std::string& text, MessageReader& reader, Poco::Dynamic::Var& root,
                           std::string* problem)
{
    rapidjson::Reader parser;
    TextStream stream(text.c_str());
    Builder builder(reader, text, stream);
    const rapidjson::ParseResult result = parser.Parse<kReadFlags>(stream, builder);
    if (builder.stopped)
        return ReadOutcome::Stopped;
    if (!result) {
        if (problem) {
            // The parser's words are a sentence of their own: "Missing a comma or ']' after an array element."
            std::string what = builder.refused ? builder.refused : rapidjson::GetParseError_En(result.Code());
            if (what.ends_with('.'))
                what.pop_back();
            if (!what.empty() && what[0] >= 'A' && what[0] <= 'Z')
                what[0] = static_cast<char>(what[0] - 'A' + 'a');
            *problem = what + " (at byte " + std::to_string(result.Offset()) + ")";
        }
        return ReadOutcome::Malformed;
    }
    root = std::move(builder.root);
    return ReadOutcome::Read;
}

}  // namespace

ReadOutcome ReadFileText(const std::string& text, MessageReader& reader, Poco::Dynamic::Var& root,
                         std::string* problem, size_t* replaced)
{
    if (replaced)
        *replaced = 0;
    // The parser takes a NUL byte for the end of the text; in JSON text it is never valid.
    if (const size_t nul = text.find('\0'); nul != std::string::npos) {
        if (problem)
            *problem = "a NUL byte (at byte " + std::to_string(nul) + ")";
        return ReadOutcome::Malformed;
    }
    // Ill-formed UTF-8 anywhere makes the library's parser fail, and its repair is to parse the
    // scrubbed text: the same here, without parsing twice.
    if (vt_utf8::WellFormedPrefix(text) == text.size())
        return ReadWellFormed(text, reader, root, problem);
    return ReadWellFormed(vt_utf8::Scrub(text, replaced), reader, root, problem);
}

}  // namespace conversation_json
