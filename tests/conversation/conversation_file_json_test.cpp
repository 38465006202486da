// The conversation file's JSON layout must be exactly the stringifier's (indent 2): readers of
// the file go line by line.
#include <gtest/gtest.h>

#include <sstream>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "conversation/conversation_file_json.h"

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
    EXPECT_NE(written.find("\"path\": \"/x/y\""), std::string::npos);
    EXPECT_NE(written.find("\\u001F"), std::string::npos);
    EXPECT_NE(written.find("\"utf\": \"\xC3\xA9"), std::string::npos);
}

TEST(ConversationFileJson, ParseRepairsIllFormedUtf8Only)
{
    Poco::Dynamic::Var v = conversation_json::ParseFileText("{\"a\": \"x\xFFy\"}");
    EXPECT_EQ(v.extract<Poco::JSON::Object::Ptr>()->getValue<std::string>("a"), "x\xEF\xBF\xBDy");
    EXPECT_THROW(conversation_json::ParseFileText("{\"a\": "), Poco::Exception);
    EXPECT_THROW(conversation_json::ParseFileText("{\"a\": \xFF}"), Poco::Exception);
}
