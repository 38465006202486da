// The receipt check's text functions and its bounded file search.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "tests/support/test_env.h"
#include "ui/main/answer_receipts.h"

using namespace answer_receipts;

namespace {

// 40 hex characters mixing digits and letters.
const std::string kSha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(ReceiptTokens, OnlyLongMixedWholeWordRunsCount)
{
    const std::string mixed31 = "a" + Repeat('1', 30);
    const std::string mixed32 = "a" + Repeat('1', 31);
    struct Case {
        std::string text;
        std::vector<std::string> tokens;
    };
    const Case cases[] = {
        {mixed31, {}},
        {mixed32, {mixed32}},
        {Repeat('7', 32), {}},                      // digits only
        {Repeat('c', 32), {}},                      // letters only
        {"0x" + kSha1, {kSha1}},                    // prefix not kept
        {"0X" + kSha1 + ".", {kSha1}},
        {"x0x" + kSha1, {}},                        // the 0 is not at a word start
        {kSha1 + "_", {}},                          // an underscore after the run
        {kSha1 + "g", {}},                          // a letter after the run
        {"g" + kSha1, {}},                          // a letter before it
        {"id_" + kSha1, {}},
        {"sha: " + kSha1 + ", again " + kSha1, {kSha1}},
        {"UPPER " + std::string("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"), {kSha1}},
        {"(" + mixed32 + ") and " + kSha1, {mixed32, kSha1}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExtractHexTokens(c.text), c.tokens) << c.text;
}

TEST(ReceiptTokens, WholeTokenMatchingHonoursBoundariesAndThePrefix)
{
    struct Case {
        std::string text;
        bool contained;
    };
    const Case cases[] = {
        {kSha1, true},
        {"sha1 = " + kSha1 + "\n", true},
        {"0x" + kSha1, true},
        {"a0x" + kSha1, false},
        {"x" + kSha1, false},
        {kSha1 + "_1", false},
        {"1" + kSha1, false},
        // a bad occurrence first, a good one later
        {"_" + kSha1 + " " + kSha1, true},
        {kSha1.substr(0, 39), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ContainsWholeHexToken(c.text, kSha1), c.contained) << c.text;
    EXPECT_FALSE(ContainsWholeHexToken("anything", ""));
}

TEST(ReceiptEvidence, EchoedCommandsExpectedLinesAndOwnMessagesAreNoReceipt)
{
    EXPECT_EQ(EvidenceFromMessage("assistant", kSha1), "");
    EXPECT_EQ(EvidenceFromMessage("system", kSha1), "");
    EXPECT_EQ(EvidenceFromMessage("user", "The hash is " + std::string("DA39a3ee5e6b4b0d3255bfef95601890afd80709")),
              "the hash is " + kSha1);
    // The echoed command line of a tool block is dropped, with or without a following line.
    EXPECT_EQ(EvidenceFromMessage("user", "[tool: shell]\n> echo " + kSha1 + "\nok"), "[tool: shell]\nok");
    EXPECT_EQ(EvidenceFromMessage("user", "[tool: shell]\n> echo " + kSha1), "[tool: shell]\n");
    // Only a second line counts as the echo.
    EXPECT_EQ(EvidenceFromMessage("user", "[tool: shell]\nout\n> " + kSha1), "[tool: shell]\nout\n> " + kSha1);
    // A hash result loses the expected value the model supplied, not the computed one.
    const std::string hash = "[tool: hash]\n> hash f --expected " + kSha1 + "\nExpected: " + kSha1 +
                             "\nActual: " + Repeat('b', 8) + "\n";
    EXPECT_EQ(EvidenceFromMessage("user", hash), "[tool: hash]\nactual: bbbbbbbb\n");
    EXPECT_TRUE(FindUnbacked({kSha1}, {EvidenceFromMessage("user", hash)}).size() == 1);
    // Other tools keep their Expected lines.
    EXPECT_NE(EvidenceFromMessage("user", "[tool: shell]\nExpected " + kSha1).find(kSha1), std::string::npos);
}

TEST(ReceiptEvidence, FindUnbackedKeepsTokenOrder)
{
    const std::string other = "0123456789abcdef0123456789abcdef";
    const std::string third = "ffffffffffffffffffffffffffffff00";
    const std::vector<std::string> evidence = {"user said " + other, "", "tool: " + kSha1 + "_x"};
    EXPECT_EQ(FindUnbacked({kSha1, other, third}, evidence), (std::vector<std::string>{kSha1, third}));
    EXPECT_TRUE(FindUnbacked({}, evidence).empty());
}

TEST(ReceiptNotice, SingularPluralAndTheOverflowLine)
{
    EXPECT_EQ(FormatNotice({}), "");
    EXPECT_EQ(FormatNotice({kSha1}),
              "Receipt check: this reply contains a hex value that does not appear in any tool output or message "
              "in this chat:\n  " +
                  kSha1 + "  (40 chars)\nIt may have been mistyped. Check it against the source before relying on it.");
    std::vector<std::string> six;
    for (char c = 'a'; c < 'g'; ++c)
        six.push_back(Repeat(c, 31) + "1");
    const std::string notice = FormatNotice(six);
    EXPECT_EQ(notice.rfind("Receipt check: this reply contains hex values that do not appear", 0), 0u);
    EXPECT_NE(notice.find("  " + six[4] + "  (32 chars)\n  ... and 1 more\nThey may have been mistyped. Check them "
                          "against the source before relying on them."),
              std::string::npos)
        << notice;
    EXPECT_EQ(notice.find(six[5]), std::string::npos);
}

TEST(ReceiptFiles, SavedToolOutputBacksTokensWithinTheLimits)
{
    namespace fs = std::filesystem;
    const std::string root = vt_test::MakeTempDir("receipts");
    const std::string vars = root + "/Vars";
    const std::string outputs = root + "/ToolOutputs";
    fs::create_directories(outputs + "/deep");
    ASSERT_TRUE(vt_test::WriteFile(outputs + "/deep/out.txt", "HASH " + std::string("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709")));
    const std::string absent = Repeat('e', 31) + "9";

    // A missing folder is skipped; the found token goes, order of the rest kept.
    std::vector<std::string> tokens = {absent, kSha1};
    RemoveTokensFoundInFiles(tokens, {vars, outputs});
    EXPECT_EQ(tokens, std::vector<std::string>{absent});

    // Files back a token only as a whole token: not inside a longer word, but after an 0x prefix.
    const std::string words = root + "/words";
    fs::create_directories(words);
    ASSERT_TRUE(vt_test::WriteFile(words + "/a", "x" + kSha1 + " " + kSha1 + "_1 g" + absent + "\n"));
    tokens = {kSha1, absent};
    RemoveTokensFoundInFiles(tokens, {words});
    EXPECT_EQ(tokens.size(), 2u);
    ASSERT_TRUE(vt_test::WriteFile(words + "/b", "id=0X" + std::string("DA39A3EE5E6B4B0D3255BFEF95601890AFD80709") + ";"));
    RemoveTokensFoundInFiles(tokens, {words});
    EXPECT_EQ(tokens, std::vector<std::string>{absent});

    // A file over 8 MiB is not read.
    const std::string big = root + "/big";
    fs::create_directories(big);
    std::string bigText(kMaxFileBytes + 1, ' ');
    bigText.replace(0, kSha1.size(), kSha1);
    ASSERT_TRUE(vt_test::WriteFile(big + "/big.log", bigText));
    tokens = {kSha1};
    RemoveTokensFoundInFiles(tokens, {big});
    EXPECT_EQ(tokens.size(), 1u);

    // 400 files are read, the 401st is not.
    const std::string many = root + "/many";
    fs::create_directories(many);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(vt_test::WriteFile(many + "/f" + std::to_string(i), "x"));
    const std::string late = root + "/late";
    fs::create_directories(late);
    ASSERT_TRUE(vt_test::WriteFile(late + "/hit", kSha1));
    tokens = {kSha1};
    RemoveTokensFoundInFiles(tokens, {many, late});
    EXPECT_EQ(tokens.size(), 1u);
    fs::remove(many + "/f0");
    tokens = {kSha1};
    RemoveTokensFoundInFiles(tokens, {many, late});
    EXPECT_TRUE(tokens.empty());

    // The search stops once 48 MiB have been read: six files of 8 MiB fill it.
    const std::string heavy = root + "/heavy";
    fs::create_directories(heavy);
    const std::string eight(kMaxFileBytes, 'z');
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(vt_test::WriteFile(heavy + "/h" + std::to_string(i), eight));
    tokens = {kSha1};
    RemoveTokensFoundInFiles(tokens, {heavy, late});
    EXPECT_EQ(tokens.size(), 1u);
    fs::remove(heavy + "/h0");
    tokens = {kSha1};
    RemoveTokensFoundInFiles(tokens, {heavy, late});
    EXPECT_TRUE(tokens.empty());
}

// The file search finds a token exactly where the single-text check does, for tokens of two
// lengths at a file's start and end, inside longer hex runs, beside hex-letter words and after
// prefixes that do and do not count.
TEST(ReceiptFiles, FileSearchAgreesWithTheTextCheck)
{
    const std::string root = vt_test::MakeTempDir("receipts-agree");
    const std::string t32 = "0123456789abcdef0123456789abcdef";
    const std::vector<std::string> texts = {
        t32,
        "fed " + kSha1,
        kSha1 + "\n",
        "cafe " + Repeat('a', 39) + "1 bead",
        "a" + t32,
        t32 + "0",
        "0x" + t32 + ".",
        "y0x" + t32,
        "add(0X" + Repeat('B', 31) + "7)",
        Repeat('e', 31) + "9_" + t32,
        "face\tdecade\n" + Repeat('f', 200) + " " + kSha1.substr(0, 39),
        "deadbeef" + std::string(1, '\0') + kSha1 + "g",
        "\t\n" + Repeat('c', 31) + "0\n0x",
    };
    const std::vector<std::string> tokens = {t32, kSha1, Repeat('a', 39) + "1", Repeat('b', 31) + "7",
                                             Repeat('e', 31) + "9", Repeat('c', 31) + "0"};
    for (size_t i = 0; i < texts.size(); ++i) {
        const std::string folder = root + "/" + std::to_string(i);
        ASSERT_TRUE(vt_test::WriteFile(folder + "/out.txt", texts[i]));
        std::string lowered = texts[i];
        for (char& c : lowered)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::vector<std::string> left = tokens;
        RemoveTokensFoundInFiles(left, {folder});
        for (const std::string& token : tokens) {
            const bool found = std::find(left.begin(), left.end(), token) == left.end();
            EXPECT_EQ(found, ContainsWholeHexToken(lowered, token)) << i << " " << token;
        }
    }
}
