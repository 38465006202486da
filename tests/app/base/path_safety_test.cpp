// Safe file names and model-path comparison.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "app/base/path_safety.h"
#include "tests/support/test_env.h"

namespace {

using path_safety::SanitizeFilename;

// `n` copies of `c` followed by `tail` (built by appending: GCC 12 reports a false array-bounds
// warning for long `std::string(n, c) + "..."` expressions).
std::string Repeated(size_t n, char c, std::string_view tail = {})
{
    std::string s(n, c);
    s.append(tail);
    return s;
}

TEST(PathSafety, SanitizeFilenameTable)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", "fb"},
        {"   ", "fb"},
        {".", "fb"},
        {"plain.txt", "plain.txt"},
        {"a:b/c?.txt", "a_b_c_.txt"},
        {"x\"*<>\\|y", "x______y"},
        {"report..final.txt", "report__final.txt"},
        {"...", "___"},
        {"..", "__"},
        {"../etc/passwd", "___etc_passwd"},
        {"name. .", "name"},
        {"a\tb\nc", "a_b_c"},
        {std::string("nul\0byte", 8), "nul_byte"},
        {"del\x7F", "del_"},
        {".hidden", ".hidden"},
        {"con.txt", "_con.txt"},
        {"Com1.log", "_Com1.log"},
        {"CON.", "_CON"},
        {"lpt9", "_lpt9"},
        {"aux.tar.gz", "_aux.tar.gz"},
        {"COM0", "COM0"},
        {".con", ".con"},
        {"con .txt", "con .txt"},
        {"console.txt", "console.txt"},
        {"Grüße.txt", "Grüße.txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SanitizeFilename(c.in, "fb"), c.out) << "input: " << c.in;
}

TEST(PathSafety, SanitizeFilenameLengthLimit)
{
    EXPECT_EQ(SanitizeFilename(Repeated(246, 'a', ".txt"), "fb"), Repeated(196, 'a', ".txt"));

    // An extension longer than 16 bytes is not kept.
    const std::string name = Repeated(230, 'b', "." + std::string(19, 'e'));
    ASSERT_EQ(name.size(), 250u);
    EXPECT_EQ(SanitizeFilename(name, "fb"), std::string(200, 'b'));

    // No dot: first 200 bytes, then trailing spaces and dots are cut.
    const std::string noDot = Repeated(198, 'c', "  " + std::string(50, 'd'));
    EXPECT_EQ(SanitizeFilename(noDot, "fb"), std::string(198, 'c'));

    // A dot at the very start does not count as an extension.
    const std::string leadingDot = "." + std::string(249, 'f');
    EXPECT_EQ(SanitizeFilename(leadingDot, "fb"), leadingDot.substr(0, 200));

    // Fallback comes back unchanged, even when it is not itself a safe name.
    EXPECT_EQ(SanitizeFilename("  ", "a/b"), "a/b");
}

TEST(PathSafety, SanitizeFilenameNeverSplitsACharacter)
{
    // 199 ASCII bytes then 2-byte characters: byte 200 would be the first half of one.
    const std::string name = Repeated(199, 'a', "éééé");
    const std::string out = SanitizeFilename(name, "fb");
    EXPECT_EQ(out, std::string(199, 'a'));

    const std::string withExt = Repeated(193, 'b', "€€€.md");  // "€" is 3 bytes
    const std::string outExt = SanitizeFilename(withExt, "fb");
    EXPECT_EQ(outExt, Repeated(193, 'b', "€.md"));
    EXPECT_LE(outExt.size(), 200u);
}

TEST(PathSafety, NormalizeModelPath)
{
    const std::string home = vt_test::HomeDir();
    EXPECT_EQ(path_safety::NormalizeModelPathForCompare(""), "");
    EXPECT_EQ(path_safety::NormalizeModelPathForCompare("\xFF\xFE"), "");
    EXPECT_EQ(path_safety::NormalizeModelPathForCompare("~/models/m.gguf"), home + "/models/m.gguf");
    EXPECT_EQ(path_safety::NormalizeModelPathForCompare("/a/b/../c/./d.gguf"), "/a/c/d.gguf");
    // Environment variables are not expanded.
    EXPECT_EQ(path_safety::NormalizeModelPathForCompare("/x/$HOME/m.gguf"), "/x/$HOME/m.gguf");

    const std::string dir = vt_test::MakeTempDir("cwd");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string relative = path_safety::NormalizeModelPathForCompare("m.gguf");
    ASSERT_EQ(chdir(saved), 0);
    EXPECT_EQ(relative, dir + "/m.gguf");
}

TEST(PathSafety, SameModelPathTable)
{
    const std::string home = vt_test::HomeDir();
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"~/Models/m.gguf", home + "/./x/../Models/m.gguf", true},
        {"/m/a.gguf", "/m/a.gguf", true},
        {"", "", false},
        {"/m/A.gguf", "/m/a.gguf", false},
        {"/m/a.gguf", "/m/b.gguf", false},
        {"\xFF", "\xFF", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(path_safety::SameModelPath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

}  // namespace
