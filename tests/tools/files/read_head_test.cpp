/*
 * Checks the preview ReadFileHead gives of the start of a file, both the exact body text and the
 * status chips. Each test writes small or oversized files into a ChatWorkspace, passes that
 * workspace's ctx to the call and compares the result with text built in the test. The last
 * argument is the wanted number of lines, and 0 selects the default of 40.
 */
#include <gtest/gtest.h>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/read_head.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

std::string Lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

class ReadHeadTest : public ::testing::Test {
protected:
    vt_test::ChatWorkspace ws;
};

TEST_F(ReadHeadTest, FortyLinesByDefault)
{
    ws.Write("40.txt", Lines(40));
    const ReadResult whole = ReadFileHead("40.txt", ws.ctx, 0);
    EXPECT_EQ(whole.body, Lines(40));
    EXPECT_EQ(ChipsBeforeElapsed(whole), (Chips{"311 B", "40 shown lines", "preview"}));

    ws.Write("41.txt", Lines(41));
    const ReadResult cut = ReadFileHead("41.txt", ws.ctx, 0);
    EXPECT_EQ(cut.body, Lines(40) + "\n[... preview: showing first 40 line(s) of 319 B file ...]\n");
    EXPECT_EQ(ChipsBeforeElapsed(cut), (Chips{"319 B", "40 shown lines", "preview", "truncated"}));

    // A request for 1000 lines is capped at 500 even though the file has 600.
    ws.Write("600.txt", Lines(600));
    const Chips capped = ChipsBeforeElapsed(ReadFileHead("600.txt", ws.ctx, 1000));
    ASSERT_GE(capped.size(), 2u);
    EXPECT_EQ(capped[1], "500 shown lines");

    ws.Write("empty.txt", "");
    EXPECT_EQ(ChipsBeforeElapsed(ReadFileHead("empty.txt", ws.ctx, 0)), (Chips{"0 B", "0 shown lines", "preview"}));

    // A last line without a newline is shown as it is; none is added.
    ws.Write("nofeed.txt", "a\nb");
    EXPECT_EQ(ReadFileHead("nofeed.txt", ws.ctx, 0).body, "a\nb");
}

TEST_F(ReadHeadTest, LongLinesAreClampedOnACharacterBoundary)
{
    // The marker counts the line's bytes without its newline.
    const std::string marker_2001 = " ...[line clamped: 2001 bytes in this line; use read_range or grep for the rest]";
    ws.Write("2000.txt", std::string(2000, 'x') + "\n");
    EXPECT_EQ(ReadFileHead("2000.txt", ws.ctx, 0).body, std::string(2000, 'x') + "\n");

    ws.Write("2001.txt", std::string(2001, 'x') + "\n");
    const ReadResult clamped = ReadFileHead("2001.txt", ws.ctx, 0);
    EXPECT_EQ(clamped.body, std::string(2000, 'x') + marker_2001 + "\n");
    EXPECT_EQ(ChipsBeforeElapsed(clamped), (Chips{"2.0 KB", "1 shown line", "preview", "long lines clamped"}));

    // Byte 2001 is the second byte of "é": the cut moves back before the character.
    ws.Write("utf8.txt", std::string(1999, 'x') + "\xC3\xA9" + "\n");
    EXPECT_EQ(ReadFileHead("utf8.txt", ws.ctx, 0).body, std::string(1999, 'x') + marker_2001 + "\n");

    // The marker reports 131072 bytes (128 * 1024), not the line's full 200000, and the body gets
    // a newline the file lacks.
    ws.Write("huge.txt", std::string(200000, 'y'));
    const ReadResult huge = ReadFileHead("huge.txt", ws.ctx, 0);
    EXPECT_EQ(huge.body, std::string(2000, 'y') +
                             " ...[line clamped: 131072 bytes in this line; use read_range or grep for the rest]\n"
                             "\n[... preview: showing first 1 line(s) of 195.3 KB file ...]\n");
    EXPECT_EQ(ChipsBeforeElapsed(huge),
              (Chips{"195.3 KB", "1 shown line", "preview", "truncated", "long lines clamped"}));
}

TEST_F(ReadHeadTest, ByteOrderMarksAreReported)
{
    ws.Write("bom.txt", "\xEF\xBB\xBFhead\n");
    const ReadResult bom = ReadFileHead("bom.txt", ws.ctx, 0);
    EXPECT_EQ(bom.body, "head\n");
    EXPECT_EQ(ChipsBeforeElapsed(bom), (Chips{"8 B", "1 shown line", "preview", "UTF-8 BOM"}));

    // The explicit length keeps the NUL bytes, where a plain C string would end.
    ws.Write("wide.txt", std::string("\xFF\xFEh\0\n\0", 6));
    const ReadResult wide = ReadFileHead("wide.txt", ws.ctx, 0);
    EXPECT_EQ(wide.body, "h\n");
    EXPECT_EQ(ChipsBeforeElapsed(wide), (Chips{"6 B", "1 shown line", "preview", "UTF-16 shown as UTF-8"}));
}

}  // namespace
