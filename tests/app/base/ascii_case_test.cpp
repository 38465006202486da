// ASCII letter case: only A-Z and a-z change, so UTF-8 text and paths keep their other bytes.
#include <gtest/gtest.h>

#include "app/base/ascii_case.h"

TEST(AsciiCase, OnlyAsciiLettersChange)
{
    EXPECT_EQ(vt_ascii::Lower("\xC3\x80" "Bc/\xC3\x89_Z9"), "\xC3\x80" "bc/\xC3\x89_z9");
    EXPECT_EQ(vt_ascii::Upper("com1\xC3\xA9"), "COM1\xC3\xA9");
    EXPECT_TRUE(vt_ascii::EqualsNoCase("Model.GGUF", "model.gguf"));
    EXPECT_FALSE(vt_ascii::EqualsNoCase("model.gguf", "model.ggu"));
    EXPECT_FALSE(vt_ascii::EqualsNoCase("\xC3\x89", "\xC3\xA9"));
    EXPECT_TRUE(vt_ascii::StartsWithNoCase("CHAT_ab12", "chat_"));
    EXPECT_FALSE(vt_ascii::StartsWithNoCase("cha", "chat_"));
    EXPECT_TRUE(vt_ascii::ContainsNoCase("vendor/Model-12-Instruct", "model-12"));
    EXPECT_TRUE(vt_ascii::ContainsNoCase("abc", ""));
    EXPECT_FALSE(vt_ascii::ContainsNoCase("MODEL-1", "model-12"));
    EXPECT_FALSE(vt_ascii::ContainsNoCase("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\xA9"));
}

// Names the provider dialogs accept for endpoint ids, key sets and key names.
TEST(AsciiCase, IsIdentifier)
{
    const std::pair<const char*, bool> cases[] = {
        {"api_key", true}, {"gmail", true},  {"x9_", true},        {"_", true},
        {"", false},       {"Gmail", false}, {"api-key", false},   {"api key", false},
        {" a", false},     {"caf\xC3\xA9", false}, {"a.b", false}, {"a/b", false},
    };
    for (const auto& [text, ok] : cases)
        EXPECT_EQ(vt_ascii::IsIdentifier(text), ok) << '"' << text << '"';
}
