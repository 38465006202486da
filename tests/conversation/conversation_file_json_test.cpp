// The conversation file's JSON layout must be exactly the stringifier's (indent 2): readers of
// the file go line by line.
#include <gtest/gtest.h>

#include <sstream>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "conversation/conversation_file_json.h"

// Holds the conversation file's JSON writer and its two readers to one behaviour. The writer's
// text is compared with what Poco's stringifier makes of the same value. The streaming reader is
// compared with ParseFileText by building a value each way and dumping both to strings that show
// the exact types. Collect takes the messages as the stream hands them over, and ByStream puts
// them back into the root before the dump. A refusal on either side becomes the word "malformed",
// so the two must also refuse the same texts.
TEST(ConversationFileJson, MatchesTheStringifierLayout)
{
    std::string controls;
    for (int c = 1; c < 0x20; ++c)
        controls += static_cast<char>(c);
    std::string doc = R"({"z":1,"a":{},"b":[[],{},[1,[2]]],"c":1.5,"d":null,"e":-3,)"
                      R"("f":18446744073709551615,"g":1e300,"h":true,"i":false,"path":"/x/y",)"
                      R"("utf":"\u00e9\u4e2d \ud83d\ude00","esc":"q\"b\\s\u007f",)"
                      R"("nested":{"b":[{"y":"2","x":"1"}],"a":"\t"},"ctl":")" +
                      [&] {
                          std::string escaped;
                          for (char c : controls) {
                              char buf[8];
                              // c stays below 0x20 here, so %04x gives four digits; with the
                              // backslash, the u and the terminator that is 7 of the 8 bytes.
                              std::snprintf(buf, sizeof buf, "\\u%04x", c);
                              escaped += buf;
                          }
                          return escaped;
                      }() + "\"}";
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var value = parser.parse(doc);

    std::ostringstream expected;
    Poco::JSON::Stringifier::stringify(value, expected, 2, 2);
    std::string written;
    conversation_json::AppendPretty(written, value, 0);
    EXPECT_EQ(written, expected.str());
    // The comparison above would follow a change in the stringifier, so three points are fixed
    // here: slashes stay unescaped, control characters get upper-case hex digits, and é is written
    // as its UTF-8 bytes though the document had it as an escape.
    EXPECT_NE(written.find("\"path\": \"/x/y\""), std::string::npos);
    EXPECT_NE(written.find("\\u001F"), std::string::npos);
    EXPECT_NE(written.find("\"utf\": \"\xC3\xA9"), std::string::npos);
}

TEST(ConversationFileJson, ParseRepairsIllFormedUtf8Only)
{
    // The stray 0xFF becomes U+FFFD, in UTF-8 EF BF BD. Inside a string that is enough; where a
    // value belongs, as in the last check, the replacement is no JSON either and the parse still
    // throws.
    Poco::Dynamic::Var v = conversation_json::ParseFileText("{\"a\": \"x\xFFy\"}");
    EXPECT_EQ(v.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("a"), "x\xEF\xBF\xBDy");
    EXPECT_THROW(conversation_json::ParseFileText("{\"a\": "), Poco::Exception);
    EXPECT_THROW(conversation_json::ParseFileText("{\"a\": \xFF}"), Poco::Exception);
}

namespace {

// Every value with its exact type, so that two readers agree only when they built the same.
void Dump(const Poco::Dynamic::Var& value, std::string& out)
{
    // Null comes first because an empty Var has nothing to convert, and the last branch would
    // throw on it.
    if (value.isEmpty()) {
        out += "null";
    } else if (value.type() == typeid(Poco::JSON::Object::Ptr)) {
        out += '{';
        for (const auto& [key, member] : *value.extract<Poco::JSON::Object::Ptr>()) {
            out += key + ':';
            Dump(member, out);
            out += ',';
        }
        out += '}';
    } else if (value.type() == typeid(Poco::JSON::Array::Ptr)) {
        out += '[';
        for (const auto& element : *value.extract<Poco::JSON::Array::Ptr>()) {
            Dump(element, out);
            out += ',';
        }
        out += ']';
    } else if (value.type() == typeid(double)) {
        char text[40];
        // 17 significant digits tell any two different doubles apart, so a rounding difference of
        // one bit shows. The d keeps 1.0, printed as d1, apart from the integer 1.
        std::snprintf(text, sizeof text, "d%.17g", value.extract<double>());
        out += text;
    } else {
        // The type name separates values that print alike, such as the string "3" and the number
        // 3, or the same number in a signed and an unsigned type.
        out += std::string(value.type().name()) + value.convert<std::string>();
    }
}

class Collect : public conversation_json::MessageReader {
public:
    // A fresh array on each call means that of two "messages" lists the later one stands, as with
    // any repeated key.
    void BeginMessages() override
    {
        messages = new Poco::JSON::Array;
        ++begun;
    }
    bool Message(Poco::Dynamic::Var element, std::string_view, const std::vector<conversation_json::MemberText>&) override
    {
        messages->add(element);
        // False ends the read. Starting at 2, the first call leaves 1 and goes on, the second
        // leaves 0 and stops with its element already added. The default of -1 counts away from 0
        // and so lets these reads run to the end.
        return --stop_after != 0;
    }
    Poco::JSON::Array::Ptr messages;
    int begun = 0;
    int stop_after = -1;
};

std::string ByLibraryParser(const std::string& text)
{
    try {
        std::string out;
        Dump(conversation_json::ParseFileText(text), out);
        return out;
    } catch (const Poco::Exception&) {
        return "malformed";
    }
}

std::string ByStream(const std::string& text)
{
    Collect collect;
    Poco::Dynamic::Var root;
    if (conversation_json::ReadFileText(text, collect, root) != conversation_json::ReadOutcome::Read)
        return "malformed";
    const auto* object = root.type() == typeid(Poco::JSON::Object::Ptr) ? &root.extract<Poco::JSON::Object::Ptr>() : nullptr;
    // A later member may have replaced the list: for "messages":[...] followed by "messages":5 the
    // 5 must stay, and getArray gives null for it. The copied Ptr refers to the same object, so
    // set changes root itself. Following object relies on begun rising only for a root that is an
    // object.
    if (collect.begun > 0 && (*object)->getArray("messages"))
        Poco::JSON::Object::Ptr(root.extract<Poco::JSON::Object::Ptr>())->set("messages", collect.messages);
    std::string out;
    Dump(root, out);
    return out;
}

}  // namespace

TEST(ConversationFileJson, StreamedReadBuildsWhatTheLibraryParserBuilds)
{
    // The texts built with a length of 11 hold a NUL byte, at which a plain literal would end when
    // turned into a string.
    const std::string cases[] = {
        R"({"title":"t","models":["a"],"messages":[{"role":"user","content":"hi"},{"role":"assistant","content":"yo","model":"m"}]})",
        R"({"messages":[{"role":"user","content":"x","attachments":[{"kind":"image","n":1}],"tool_calls":[{"id":"c"}]}],"pinned":true})",
        // Numbers: the library's types, overflow and rounding.
        R"({"n":[1,1.0,1e2,-0,9223372036854775807,9223372036854775808,18446744073709551615,18446744073709551616,-9223372036854775809,0.1,1E2,-1.0e-2,1e-400,4.9e-324,0.30000000000000004]})",
        R"([99999999999999999999])", R"([1e400])", R"([-18446744073709551616])",
        // Strings: escapes, NUL and surrogates.
        R"({"a\u0000b":"x\u0000y","e":"\u00e9\ud83d\ude00","q":"\"\\\/\b\f\n\r\t"})",
        R"(["\ud800"])", R"(["\udc00x"])", R"(["\ud83dx"])", "[\"a\tb\"]", "[\"\xED\xA0\x80\"]",
        // Duplicate keys, also of the messages: the last one holds.
        R"({"a":1,"a":2,"messages":[{"role":"user","content":"old"}],"messages":[{"role":"user","content":"new"}]})",
        R"({"messages":[{"role":"user","content":"m"}],"messages":5})", R"({"messages":5,"messages":[]})",
        R"({"messages":{"role":"user"}})", R"({"x":{"messages":[1,2]},"messages":[[1],"s",null]})",
        // Not a conversation's shape, and not JSON at all.
        "[1]", "\"text\"", "null", " {} ", "{}\n\n", "", " ", "[1] x", "\xEF\xBB\xBF{}", "[1,]", "{\"a\":1,}", "[01]",
        "[NaN]", "/*c*/{}", "{\"a\" 1}", "{\"a\":1", "[1]\0", std::string("{\"a\":\"b\"}\0x", 11),
        std::string("{\"a\":\"b\0c\"}", 11),
        // Ill-formed UTF-8 is repaired, in strings and keys; elsewhere the text stays malformed.
        "{\"a\": \"x\xFFy\", \"k\xC0\": [\"\xF5\"]}", "{\"a\": \xFF}", "{\"messages\":[{\"content\":\"\xE2\x82\"}]}",
        std::string(128, '[') + std::string(128, ']'), std::string(129, '[') + std::string(129, ']')};
    for (const std::string& text : cases)
        EXPECT_EQ(ByStream(text), ByLibraryParser(text)) << text;
}

TEST(ConversationFileJson, StreamedReadStopsAndRefusesDeepNesting)
{
    Collect collect;
    collect.stop_after = 2;
    Poco::Dynamic::Var root;
    EXPECT_EQ(conversation_json::ReadFileText(R"({"messages":[{},{},{},{}]})", collect, root),
              conversation_json::ReadOutcome::Stopped);
    EXPECT_EQ(collect.messages->size(), 2u);
    // Deep nesting is refused without recursion.
    for (size_t depth : {size_t{1} << 20}) {
        Collect deep;
        // 1 << 20 is 1,048,576 brackets each way; a reader making one nested call per level would
        // run out of stack long before the end.
        const std::string text = std::string(depth, '[') + std::string(depth, ']');
        EXPECT_EQ(conversation_json::ReadFileText(text, deep, root), conversation_json::ReadOutcome::Malformed);
    }
}
