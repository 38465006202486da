#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <Poco/JSON/Parser.h>

#include "conversation/chat_message.h"

namespace {

std::string Json(const ChatMessage& message)
{
    std::ostringstream out;
    message.ToObject()->stringify(out);
    return out.str();
}

std::vector<std::string> Keys(const ChatMessage& message)
{
    std::vector<std::string> keys;
    for (const auto& member : message)
        keys.push_back(member.first);
    return keys;
}

}  // namespace

// Members are kept by name in sorted order whatever order they are set in (a save and a
// comparison read them in that order), and setting one again replaces it.
TEST(ChatMessage, KeepsMembersSortedAndReplacesBySetting)
{
    ChatMessage message;
    message.set("role", std::string("assistant"));
    message.set("content", std::string("first"));
    message.set("tool_calls", Poco::JSON::Array::Ptr(new Poco::JSON::Array));
    message.set("model", std::string("tiny"));
    message.set("content", std::string("second"));
    EXPECT_EQ(Keys(message), (std::vector<std::string>{"content", "model", "role", "tool_calls"}));
    EXPECT_EQ(message.getValue<std::string>("content"), "second");
    EXPECT_TRUE(message.isArray("tool_calls"));
    EXPECT_FALSE(message.isArray("content"));
    EXPECT_TRUE(message.getObject("tool_calls").isNull());

    message.remove("model");
    message.remove("absent");
    EXPECT_EQ(Keys(message), (std::vector<std::string>{"content", "role", "tool_calls"}));
}

// A missing member reads as a JSON object's does: empty, null, and an error when converted.
TEST(ChatMessage, MissingMembersReadAsAnObjectsDo)
{
    ChatMessage message;
    message.set("notice", Poco::Dynamic::Var());
    EXPECT_FALSE(message.has("content"));
    EXPECT_TRUE(message.get("content").isEmpty());
    EXPECT_TRUE(message.isNull("content"));
    EXPECT_TRUE(message.has("notice"));
    EXPECT_TRUE(message.isNull("notice"));
    EXPECT_TRUE(message.getArray("content").isNull());
    EXPECT_THROW(message.getValue<std::string>("content"), Poco::Exception);
    EXPECT_EQ(message.optValue<std::string>("content", "none"), "none");
}

// Text held by a member stays where it is while others are added around it: readers keep a
// pointer to a reply's text instead of copying megabytes, and a reply is swapped into place.
TEST(ChatMessage, HeldTextStaysPutAsMembersAreAdded)
{
    ChatMessage message;
    message.set("role", std::string("assistant"));
    message.set("content", std::string(1000, 'a'));
    const std::string* held = &message.get("content").extract<std::string>();
    for (const char* key : {"attachments", "images", "model", "notice", "target", "tool_call_id", "zz"})
        message.set(key, std::string(key));
    EXPECT_EQ(&message.get("content").extract<std::string>(), held);
    EXPECT_EQ(*held, std::string(1000, 'a'));
}

// The JSON object form and back give the same members and values, nested values shared.
TEST(ChatMessage, RoundTripsThroughAJsonObject)
{
    Poco::JSON::Parser parser;
    const std::string text =
        R"({"content":"hi","role":"user","attachments":[{"kind":"image","filename":"a.png"}],"n":3})";
    const auto object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    const ChatMessage::Ptr message = ChatMessage::FromObject(*object);
    EXPECT_EQ(Json(*message), R"({"attachments":[{"filename":"a.png","kind":"image"}],"content":"hi","n":3,"role":"user"})");
    EXPECT_EQ(message->getArray("attachments").get(), object->getArray("attachments").get());
    EXPECT_EQ(message->getValue<int>("n"), 3);
}
