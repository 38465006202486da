// Byte-level repair of event JSON: what is changed, what is kept, and that a repaired chunk
// parses as the server meant it.
#include <gtest/gtest.h>

#include "inference/json_text_repair.h"

namespace {

TEST(JsonTextRepair, TableOfBytes)
{
    const struct {
        std::string in;
        std::string out;
        size_t repairs;
    } cases[] = {
        {R"({"a":"ok é"})", R"({"a":"ok é"})", 0},
        {"{\"a\":\"x\xFFy\"}", "{\"a\":\"x\xEF\xBF\xBDy\"}", 1},
        {std::string("{\"a\":\"x\0y\"}", 11), "{\"a\":\"x\xEF\xBF\xBDy\"}", 1},
        {"{\"a\":\"x\ny\ty\rz\x01\"}", R"({"a":"x\ny\ty\rz\u0001"})", 4},
        // White space between tokens stays; other control bytes there go.
        {"{\n\t\"a\" :\x01 1}", "{\n\t\"a\" : 1}", 1},
        // A quote escaped inside the string does not end it; a backslash before a raw byte stays one.
        {"{\"a\":\"q\\\"\n\"}", R"({"a":"q\"\n"})", 1},
        {"{\"a\":\"b\\\n\"}", R"({"a":"b\\\n"})", 1},
    };
    for (const auto& c : cases) {
        size_t repairs = 99;
        EXPECT_EQ(vt_json_repair::Repair(c.in, &repairs), c.out) << c.in;
        EXPECT_EQ(repairs, c.repairs) << c.in;
    }
}

TEST(JsonTextRepair, CleanTextMarksNulAndIllFormedBytes)
{
    EXPECT_EQ(vt_json_repair::CleanText(std::string("a\0b\0", 4)), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
    EXPECT_EQ(vt_json_repair::CleanText("a\xC3"), "a\xEF\xBF\xBD");
    EXPECT_EQ(vt_json_repair::CleanText("plain é"), "plain é");
}

}  // namespace
