/*
 * Checks how a tool's raw path argument becomes an absolute path, and the small file and text
 * helpers beside it. Resolution trims blanks, removes one matching pair of quotes, expands the
 * home sign and environment variables, joins a relative path to the base and folds "." and "..".
 * The fixture sets the environment those steps read, so the cases that expand anything rely on it,
 * while the existence and text cases use plain TEST.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"
#include "tools/core/tool_path.h"

namespace {

class ToolPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("HOME", "/Users/me", 1);
        ::setenv("PROJ", "/data/p", 1);
        ::setenv("OTHER", "/should/not/appear", 1);
        ::unsetenv("NOPE");
    }
    // setenv changes the whole process, so HOME goes back to the test home for the cases that run
    // afterwards, including after a case that unset it.
    void TearDown() override { ::setenv("HOME", vt_test::HomeDir().c_str(), 1); }
};

TEST_F(ToolPathTest, ResolvesTheDocumentedCases)
{
    const std::string base = "/Users/me/work";
    // Unknown variables stay as written. In "%NOPE%PROJ%/a" the percent sign after NOPE is free to
    // open %PROJ%, which gives "%NOPE" + "/data/p" + "/a". Outer blanks go before the quotes do,
    // so blanks inside quotes survive. A relative path with an empty or relative base resolves to
    // nothing.
    const struct {
        std::string raw;
        std::string base;
        std::string expected;
    } cases[] = {
        {"", base, ""},
        {" \t\r\n ", base, ""},
        {"notes.txt", base, "/Users/me/work/notes.txt"},
        {"  'My File.txt'  ", base, "/Users/me/work/My File.txt"},
        {"'  x  '", base, "/Users/me/work/  x  "},
        {"\"a.txt'", base, "/Users/me/work/\"a.txt'"},
        {"''", base, ""},
        {"~", base, "/Users/me"},
        {"~/Documents/x.md", base, "/Users/me/Documents/x.md"},
        {"'~/x'", base, "/Users/me/x"},
        {"~me/x", base, "/Users/me/work/~me/x"},
        {"$PROJ/a", base, "/data/p/a"},
        {"${PROJ}/a", base, "/data/p/a"},
        {"%PROJ%/a", base, "/data/p/a"},
        {"$NOPE/a", base, "/Users/me/work/$NOPE/a"},
        {"${PROJ", base, "/Users/me/work/${PROJ"},
        {"%%", base, "/Users/me/work/%%"},
        {"%NOPE%PROJ%/a", base, "/Users/me/work/%NOPE/data/p/a"},
        {"a/../b/./c/", base, "/Users/me/work/b/c"},
        {"/", base, "/"},
        {"/../x", base, "/x"},
        {"/tmp//x/", base, "/tmp/x"},
        {"/abs\\dir", base, "/abs\\dir"},
        {"x.txt", "", ""},
        {"x.txt", "work", ""},
        {"/etc/hosts", "", "/etc/hosts"},
        {"\v/x", base, "/Users/me/work/\v/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ResolveToolPath(c.raw, c.base), c.expected) << "raw: [" << c.raw << "] base: " << c.base;
}

TEST_F(ToolPathTest, HomeUnsetAndInsertedValuesStayVerbatim)
{
    ::setenv("PROJ", "/data/$OTHER/%OTHER%", 1);
    // Expansion is a single pass: the $OTHER and %OTHER% that came in with PROJ's value are not
    // expanded again.
    EXPECT_EQ(ResolveToolPath("$PROJ/a", "/w"), "/data/$OTHER/%OTHER%/a");
    ::unsetenv("HOME");
    // Without HOME, "~" is an ordinary file name under the base.
    EXPECT_EQ(ResolveToolPath("~/x", "/w"), "/w/~/x");
    EXPECT_EQ(ResolveToolPath("~", "/w"), "/w/~");
}

TEST_F(ToolPathTest, BackslashesBecomeSeparatorsOnlyWhenNothingExistsAsWritten)
{
    const std::string dir = vt_test::MakeTempDir("backslash");
    EXPECT_EQ(ResolveToolPath("sub\\file.txt", dir), dir + "/sub/file.txt");
    // Now a file whose name really contains a backslash exists, so the text as written takes
    // precedence over the reading with separators.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/sub\\file.txt", "x"));
    EXPECT_EQ(ResolveToolPath("sub\\file.txt", dir), dir + "/sub\\file.txt");
}

TEST(ToolPathExistence, FollowsLinksAndCountsEveryNonFolderAsFile)
{
    const std::string dir = vt_test::MakeTempDir("exist");
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    // A fifo is neither a regular file nor a folder, yet it has to count as a file.
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink((dir + "/folder").c_str(), (dir + "/folder-link").c_str()), 0);
    // The link itself exists but its target does not, so both checks must say no.
    ASSERT_EQ(::symlink((dir + "/gone").c_str(), (dir + "/dangling").c_str()), 0);
    ASSERT_TRUE(vt_test::WriteFile(dir + "/plain.txt", "x"));

    EXPECT_TRUE(IsFile(dir + "/plain.txt"));
    EXPECT_TRUE(IsFile(dir + "/fifo"));
    EXPECT_FALSE(IsDirectory(dir + "/fifo"));
    EXPECT_FALSE(IsFile(dir + "/folder"));
    EXPECT_TRUE(IsDirectory(dir + "/folder"));
    EXPECT_TRUE(IsDirectory(dir + "/folder-link"));
    EXPECT_FALSE(IsFile(dir + "/dangling"));
    EXPECT_FALSE(IsDirectory(dir + "/dangling"));
    EXPECT_FALSE(IsFile(""));
    EXPECT_FALSE(IsDirectory(""));
}

TEST(ToolPathText, TrimsAsciiBlanksAndCountsLines)
{
    EXPECT_EQ(TrimAsciiWhitespace(" \t\r\n a b \n"), "a b");
    // Vertical tab and form feed are not trimmed, in line with the "\v/x" row above that stays
    // relative.
    EXPECT_EQ(TrimAsciiWhitespace("\va\f"), "\va\f");
    EXPECT_EQ(CountTextLines(""), 0u);
    EXPECT_EQ(CountTextLines("a"), 1u);
    EXPECT_EQ(CountTextLines("a\nb"), 2u);
    EXPECT_EQ(CountTextLines("a\nb\n"), 2u);
    EXPECT_EQ(CountTextLines("\n\n"), 2u);
    // Every byte value at every offset of a word, and feeds packed side by side.
    std::string all;
    // 37 and 256 share no factor, so each run of 256 steps yields every byte value once. 777 bytes
    // are three runs plus nine, so even the largest offset, 8, leaves three full runs.
    for (int i = 0; i < 777; ++i)
        all += static_cast<char>(i * 37 % 256);
    for (size_t from = 0; from < 9; ++from) {
        const std::string_view part = std::string_view(all).substr(from);
        EXPECT_EQ(CountTextLines(part), static_cast<size_t>(std::count(part.begin(), part.end(), '\n'))
                                             + (part.back() != '\n' ? 1 : 0));
    }
    EXPECT_EQ(CountTextLines(std::string(1001, '\n')), 1001u);
    // Two real newlines and an unterminated tail make three lines. The bytes 0x8a and 0x0b differ
    // from a newline by one bit each and must not be counted.
    EXPECT_EQ(CountTextLines(std::string(17, '\x8a') + "\n\x0b\x0a\xff"), 3u);
}

}  // namespace
