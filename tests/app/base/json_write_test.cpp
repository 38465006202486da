// The shared JSON writer: the library stringifier's text, quoting only what JSON requires, and
// ill-formed UTF-8 replaced so that no server or parser refuses the whole text.
#include <gtest/gtest.h>

#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Stringifier.h>

#include "app/base/json_write.h"

namespace {

std::string LibraryText(const Poco::Dynamic::Var& value)
{
    std::ostringstream text;
    Poco::JSON::Stringifier::condense(value, text);
    return text.str();
}

TEST(JsonWrite, QuotesOnlyWhatJsonRequires)
{
    std::string out;
    vt_json::AppendString(out, std::string("a\"b\\c\nd\x01\xC3\xA9/", 11));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\nd\\u0001\xC3\xA9/\"");

    // Ill-formed UTF-8 would make the text unreadable: it is replaced by U+FFFD.
    out.clear();
    vt_json::AppendString(out, "x\xFFy\xC3");
    EXPECT_EQ(out, "\"x\xEF\xBF\xBDy\xEF\xBF\xBD\"");
    EXPECT_EQ(vt_json::Quoted("\x1F\t\xE2\x82"), "\"\\u001F\\t\xEF\xBF\xBD\"");
}

TEST(JsonWrite, CompactMatchesTheLibraryWriter)
{
    std::string all_bytes;
    for (int c = 1; c < 128; ++c)
        all_bytes.push_back(static_cast<char>(c));
    all_bytes += "é😀";
    Poco::JSON::Object::Ptr nested = new Poco::JSON::Object;
    nested->set("z", Poco::Dynamic::Var());
    nested->set("a", -12);
    Poco::JSON::Array::Ptr arr = new Poco::JSON::Array;
    arr->add(1.5);
    arr->add(true);
    arr->add(nested);
    arr->add(static_cast<Poco::UInt64>(18446744073709551615ull));
    for (double d : {1e15, 1e16, 1e-7, 1.5e-10, 0.1, -0.0, 123456.789, 1e300, -2.0})
        arr->add(d);
    arr->add(0.1f);
    arr->add(static_cast<Poco::Int64>(-9223372036854775807ll - 1));
    arr->add('c');
    arr->add(Poco::JSON::Array());
    Poco::JSON::Object::Ptr root = new Poco::JSON::Object;
    root->set("s", all_bytes);
    root->set("arr", arr);
    root->set("d", 1e20);
    root->set("f", false);
    root->set("by_value", *nested);
    EXPECT_EQ(vt_json::Compact(root), LibraryText(root));

    // The library throws on a null object pointer; it is written as null.
    Poco::JSON::Array::Ptr holes = new Poco::JSON::Array;
    holes->add(Poco::JSON::Object::Ptr());
    holes->add(Poco::JSON::Array::Ptr());
    EXPECT_EQ(vt_json::Compact(holes), "[null,null]");
}

// Plain text is skipped eight bytes at a time: a byte to escape must be seen at any offset.
TEST(JsonWrite, EscapesAtEveryOffsetOfLongText)
{
    for (const std::string special : {"\"", "\\", "\n", "\x1F", "\x7F", "\x01", "\xC3\xA9", "\xFF"}) {
        for (size_t at = 0; at < 20; ++at) {
            std::string text(20, 'a');
            text.replace(at, 1, special);
            std::string expected = text;
            if (special == "\xFF")
                expected.replace(at, 1, "\xEF\xBF\xBD");
            EXPECT_EQ(vt_json::Quoted(text), LibraryText(expected)) << "offset " << at;
        }
    }
}

TEST(JsonWrite, OrderKeepingObjectsKeepTheirOrder)
{
    Poco::JSON::Object::Ptr in_order = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    in_order->set("b", 1);
    in_order->set("c", 2);
    Poco::JSON::Object::Ptr shuffled = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    for (const char* key : {"b", "a", "d", "c"})
        shuffled->set(key, std::string(key));
    shuffled->set("e", in_order);
    EXPECT_EQ(vt_json::Compact(shuffled), R"({"b":"b","a":"a","d":"d","c":"c","e":{"b":1,"c":2}})");
    EXPECT_EQ(vt_json::Compact(shuffled), LibraryText(shuffled));
}

}  // namespace
