/*
 * Checks ReadFile, which returns a whole file as text, a hex preview for binary data, or an error.
 * The tests cover its size limit, the cut to the model's context budget, text decoding and the
 * binary check, each at its boundary values. The last two tests cover path lookup, where a path
 * can also be found in folders of the chat that lie outside the working directory, and a chip then
 * names the lane used.
 */
#include <gtest/gtest.h>

#include "tests/tools/files/file_tools_fixture.h"

using namespace std::string_literals;
#include "tools/files/read.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

class ReadTest : public ::testing::Test {
protected:
    vt_test::ChatWorkspace ws;
};

TEST_F(ReadTest, SizeLimitIsSixtyFourMebibytes)
{
    // 64 * 1024 * 1024 = 67108864 bytes is still accepted, and one byte more is refused. Both
    // sizes print as 64.00 MB, so only the outcome tells them apart.
    ws.Sparse("exact.bin", 67108864);
    const ReadResult exact = ReadFile("exact.bin", ws.ctx);
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(ChipsBeforeElapsed(exact), (Chips{"64.00 MB", "binary", "hex preview"}));

    ws.Sparse("over.bin", 67108865);
    const ReadResult over = ReadFile("over.bin", ws.ctx);
    EXPECT_EQ(over.error, "File too large to read: 64.00 MB (max 64.00 MB)");
    EXPECT_EQ(ChipsBeforeElapsed(over), (Chips{"64.00 MB", "too large"}));
    EXPECT_EQ(over.body, "");
}

TEST_F(ReadTest, TruncationEndsOnAWholeCharacterAndLine)
{
    ws.ctx.context_tokens = 0;  // 4096-byte budget
    // The three-byte character fills bytes 4095-4097, so a cut at 4096 would split it. The body
    // goes back to 4094 bytes, then a newline ends the line before the notice. The file has 4102
    // bytes, which is why both sizes in the notice read 4.0 KB.
    ws.Write("SKILL.md", std::string(4094, 'a') + "\xE2\x82\xAC" + "tail\n");
    const ReadResult r = ReadFile("SKILL.md", ws.ctx);
    EXPECT_EQ(r.body, std::string(4094, 'a') +
                          "\n\n[... truncated: showing 4.0 KB of 4.0 KB to fit model context (ctx=0 tokens) ...]\n");
    EXPECT_EQ(ChipsBeforeElapsed(r), (Chips{"4.0 KB", "1 shown line", "truncated"}));
    EXPECT_EQ(r.inline_threshold, 0u);
    EXPECT_EQ(r.body_language, "markdown");

    // The same file fits the larger budget, so the chip counts all lines instead of the shown
    // ones.
    ws.ctx.context_tokens = 8192;
    const ReadResult whole = ReadFile("SKILL.md", ws.ctx);
    EXPECT_EQ(whole.inline_threshold, 15576u);
    EXPECT_EQ(ChipsBeforeElapsed(whole), (Chips{"4.0 KB", "1 line"}));
}

TEST_F(ReadTest, TextForms)
{
    // The s suffix keeps embedded NUL bytes in the UTF-16 rows. The surrogate pair D83D DE00
    // becomes one four-byte UTF-8 character. In the big-endian row a lone surrogate D800 turns
    // into U+FFFD and the odd last byte "z" is dropped. A file with only a byte order mark counts
    // as 1 line, but an empty one as 0.
    const struct {
        std::string content;
        std::string body;
        Chips chips;
    } cases[] = {
        {"", "(empty file: 0 bytes)\n", {"0 B", "0 lines"}},
        {"a\nb", "a\nb", {"3 B", "2 lines"}},
        {"a\nb\n", "a\nb\n", {"4 B", "2 lines"}},
        {"\xFF\xFEh\0i\0"s, "hi", {"6 B", "1 line", "UTF-16 shown as UTF-8"}},
        {"\xFF\xFE=\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", {"6 B", "1 line", "UTF-16 shown as UTF-8"}},
        {"\xFE\xFF\0h\xD8\0\0iz"s, "h\xEF\xBF\xBDi", {"9 B", "1 line", "UTF-16 shown as UTF-8"}},
        {"\xEF\xBB\xBF", "", {"3 B", "1 line", "UTF-8 BOM"}},
        {"\xEF\xBB\xBFx\n", "x\n", {"5 B", "1 line", "UTF-8 BOM"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "t" + std::to_string(n++) + ".txt";
        ws.Write(name, c.content);
        const ReadResult r = ReadFile(name, ws.ctx);
        EXPECT_EQ(r.error, "") << name;
        EXPECT_EQ(r.body, c.body) << name;
        EXPECT_EQ(ChipsBeforeElapsed(r), c.chips) << name;
    }
}

TEST_F(ReadTest, BinarySniffCoversTheFirst4096Bytes)
{
    std::string at4095(5000, 'a');
    // Index 4095 is the last byte the check looks at, and index 4096 is the first it ignores.
    at4095[4095] = '\0';
    std::string at4096(5000, 'a');
    at4096[4096] = '\0';
    ws.Write("a.dat", at4095);
    ws.Write("b.dat", at4096);
    const ReadResult binary = ReadFile("a.dat", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(binary), (Chips{"4.9 KB", "binary", "hex preview"}));
    EXPECT_TRUE(binary.body.starts_with("00000000  61 61"));
    const ReadResult text = ReadFile("b.dat", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(text), (Chips{"4.9 KB", "1 line"}));
}

TEST_F(ReadTest, ScriptsFallbackForBareNamesOnly)
{
    // None of these names exists in the working directory, so only the fallback to Scripts can
    // find them.
    ws.Write(ws.chat + "/Scripts/tool.py", "print(1)\n");
    ws.Write(ws.chat + "/Scripts/x..py", "print(2)\n");
    ws.Write(ws.chat + "/Scripts/sub/tool.py", "print(3)\n");
    const ReadResult found = ReadFile("tool.py", ws.ctx);
    EXPECT_EQ(found.body, "print(1)\n");
    EXPECT_EQ(ChipsBeforeElapsed(found), (Chips{"scripts lane", "9 B", "1 line"}));
    EXPECT_EQ(found.body_language, "python");

    // A name with a folder part or with ".." gets no fallback, although both files exist under
    // Scripts.
    EXPECT_EQ(ReadFile("sub/tool.py", ws.ctx).error, "File not found: " + ws.cwd + "/sub/tool.py");
    EXPECT_EQ(ReadFile("x..py", ws.ctx).error, "File not found: " + ws.cwd + "/x..py");

    // The fallback also depends on the working directory's exact name: lower-case "workspace" in
    // the same chat folder does not get it.
    const std::string lower = ws.chat + "/workspace";
    std::filesystem::create_directories(lower);
    ToolContext ctx = ws.ctx;
    ctx.cwd = lower;
    EXPECT_EQ(ReadFile("tool.py", ctx).error, "File not found: " + lower + "/tool.py");
}

TEST_F(ReadTest, LanesComeFirstAndNeverLeaveTheLane)
{
    ws.Write(ws.chat + "/Documents/report.md", "# Report\n");
    ws.Write(ws.chat + "/secret.txt", "outside the lane\n");
    const ReadResult lane = ReadFile("Documents/report.md", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(lane), (Chips{"conversation lane", "9 B", "1 line"}));

    const ReadResult folder = ReadFile("Documents", ws.ctx);
    // The lane chip stays on a failure once the path has been resolved through a lane.
    EXPECT_EQ(ChipsBeforeElapsed(folder), (Chips{"conversation lane", "failed"}));
    EXPECT_EQ(folder.error, "Not a file (is a directory): " + ws.chat + "/Documents");

    // Through the lane this would climb to the chat's secret.txt, which exists. The path is taken
    // relative to the working directory instead, where there is no such file.
    const ReadResult climbing = ReadFile("documents/../secret.txt", ws.ctx);
    EXPECT_EQ(climbing.error, "File not found: " + ws.cwd + "/secret.txt");
    EXPECT_EQ(ChipsBeforeElapsed(climbing), (Chips{"failed"}));

    ToolContext no_cwd = ws.ctx;
    no_cwd.cwd.clear();
    EXPECT_EQ(ReadFile("x.txt", no_cwd).error, "Could not resolve path: x.txt");
}

}  // namespace
