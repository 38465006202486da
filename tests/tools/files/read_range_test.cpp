/*
 * Checks reading by inclusive, 1-based line ranges, with ReadFileRange for one range and
 * ReadFileRanges for a list. The files hold their own line numbers as text, so a wrong slice shows
 * up directly in the body. The list form validates, sorts and merges before it reads, and a
 * refused call returns an error with an empty body. The token count in ws.ctx sets how much output
 * is allowed, so SetUp fixes a large one and the budget test lowers it.
 */
#include <gtest/gtest.h>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/read_range.h"

using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

std::string Numbered(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

// Builds the same lines as Numbered, but for a slice from first to last, both included.
std::string NumberedRange(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

class ReadRangeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Large enough that the 1000-line cases are stopped by the line limits and not by the
        // output budget.
        ws.ctx.context_tokens = 200000;
        path = ws.Write("n.txt", Numbered(2000));
    }
    vt_test::ChatWorkspace ws;
    std::string path;
};

TEST_F(ReadRangeTest, ChecksSortsAndMergesRanges)
{
    // Shared tail of the message for one range that is too long.
    const std::string split = ". Split the request into smaller inclusive ranges; sequential pages must not repeat the "
                              "previous end line.";
    // Each row gives the requested ranges and the full expected result. A row with an error also
    // expects an empty body, so no part of a valid range leaks out beside a bad one.
    const struct {
        std::vector<ReadLineRange> ranges;
        std::string error;
        Chips chips;
        std::string body;
    } cases[] = {
        {{{1, 1000}}, "", {"file 8.7 KB", "slice 3.8 KB", "lines 1-1000 of 2000", "next line 1001"}, NumberedRange(1, 1000)},
        {{{1, 1001}}, "Range 1 requests 1001 lines (1:1001); maximum is 1000" + split, {"failed"}, ""},
        {{{0, 3}}, "Range 1 must use positive 1-based line numbers.", {"failed"}, ""},
        {{{1, 2}, {9, 3}}, "Range 2 has END before START.", {"failed"}, ""},
        {{}, "read_range requires at least one line range.", {"failed"}, ""},
        {std::vector<ReadLineRange>(21, {1, 1}), "Too many read ranges: requested 21, maximum is 20.", {"failed"}, ""},
        {{{5, 10}, {1, 3}},
         "",
         {"ranges sorted", "file 8.7 KB", "slice 79 B", "2 ranges", "9 lines of 2000", "request complete"},
         "[range 1: lines 1-3 of 2000]\n" + NumberedRange(1, 3) + "\n[range 2: lines 5-10 of 2000]\n" +
             NumberedRange(5, 10)},
        {{{1, 10}, {10, 20}},
         "",
         {"ranges merged", "file 8.7 KB", "slice 81 B", "1 range", "20 lines of 2000", "request complete"},
         "[range 1: lines 1-20 of 2000]\n" + NumberedRange(1, 20)},
        {{{1, 10}, {11, 20}},
         "",
         {"file 8.7 KB", "slice 113 B", "2 ranges", "20 lines of 2000", "request complete"},
         "[range 1: lines 1-10 of 2000]\n" + NumberedRange(1, 10) + "\n[range 2: lines 11-20 of 2000]\n" +
             NumberedRange(11, 20)},
        {{{1, 600}, {601, 1001}},
         "Combined read-range span exceeds 1000 lines; narrow the ranges or split the call.",
         {"failed"},
         ""},
        {{{1, 800}, {500, 1300}},
         "Overlapping ranges merge to 1:1300 (1300 lines); maximum is 1000. Request fewer lines.",
         {"ranges merged", "failed"},
         ""},
        {{{1999, 2000}, {2001, 2002}},
         "Range 2 starts beyond end of file: requested line 2001, file has 2000 line(s).",
         {"failed"},
         ""},
    };
    // With several ranges the slice size includes the headings: for 1-3 and 5-10 the lines take 6
    // + 13 bytes and the headings 29 + 31, which makes 79 B. Ranges merge only when they share a
    // line, so 1-10 and 10-20 become one while 1-10 and 11-20 stay two.
    for (const auto& c : cases) {
        const ReadResult r = ReadFileRanges("n.txt", ws.ctx, c.ranges);
        EXPECT_EQ(r.error, c.error) << c.ranges.size();
        EXPECT_EQ(ChipsBeforeElapsed(r), c.chips) << c.error;
        EXPECT_EQ(r.body, c.body) << c.error;
    }
    // 600 + 400 lines is exactly the combined limit of 1000; the table's 601-1001 row is one line
    // over it.
    EXPECT_EQ(ReadFileRanges("n.txt", ws.ctx, {{1, 600}, {601, 1000}}).error, "");
    // Bad ranges are reported before the path is looked at.
    EXPECT_EQ(ReadFileRanges("missing.txt", ws.ctx, {{3, 1}}).error, "Range 1 has END before START.");
}

TEST_F(ReadRangeTest, SingleRangeEndsAndBudget)
{
    ws.Write("100.txt", Numbered(100));
    // An end past the last line is pulled back to it: 95-200 becomes 95-100, which is 5 * 3 + 4 =
    // 19 bytes.
    const ReadResult tail = ReadFileRange("100.txt", ws.ctx, 95, 200);
    EXPECT_EQ(tail.body, NumberedRange(95, 100));
    EXPECT_EQ(ChipsBeforeElapsed(tail), (Chips{"file 292 B", "slice 19 B", "lines 95-100 of 100", "reached EOF"}));
    EXPECT_EQ(tail.inline_threshold, 49152u);
    const Chips before = ChipsBeforeElapsed(ReadFileRange("100.txt", ws.ctx, 90, 95));
    // Stops the test before the index below could run past the chips.
    ASSERT_GE(before.size(), 4u);
    EXPECT_EQ(before[3], "next line 96");

    const ReadResult beyond = ReadFileRange("100.txt", ws.ctx, 101, 101);
    EXPECT_EQ(beyond.error, "Range starts beyond end of file: requested line 101, file has 100 line(s).");
    EXPECT_EQ(ChipsBeforeElapsed(beyond), (Chips{"292 B", "failed"}));

    // A smaller context gives a smaller budget: 1000 lines of 21 bytes are 21000 bytes, or 20.5
    // KB, against a limit of 15.2 KB. The call is refused whole, not truncated.
    ws.ctx.context_tokens = 8192;
    std::string wide;
    for (int i = 0; i < 1000; ++i)
        wide += std::string(20, 'w') + "\n";
    ws.Write("wide.txt", wide);
    const ReadResult refused = ReadFileRange("wide.txt", ws.ctx, 1, 1000);
    EXPECT_EQ(refused.error, "Range output is 20.5 KB, above the safe 15.2 KB limit for the active context; narrow the "
                             "range or split the call.");
    EXPECT_EQ(refused.body, "");
}

TEST_F(ReadRangeTest, EmptyFilesAndKeptBytes)
{
    ws.Write("empty.txt", "");
    EXPECT_EQ(ReadFileRange("empty.txt", ws.ctx, 1, 5).error,
              "Range starts beyond end of file: requested line 1, file has 0 line(s).");
    // The list form has its own message for an empty file, with the resolved path in it.
    EXPECT_EQ(ReadFileRanges("empty.txt", ws.ctx, {{1, 2}, {4, 5}}).error,
              "Cannot read ranges from an empty file: " + ws.cwd + "/empty.txt");

    // Ranges keep the byte order mark and the CRs, unlike the head preview, which drops the mark.
    // Only the missing newline after "c" is added. The literal is split so that "a" is not read as
    // part of the hex escape.
    ws.Write("crlf.txt", "\xEF\xBB\xBF" "a\r\nb\r\nc");
    EXPECT_EQ(ReadFileRange("crlf.txt", ws.ctx, 1, 5).body, "\xEF\xBB\xBF" "a\r\nb\r\nc\n");
    ws.Write("wide.txt", std::string("\xFF\xFE" "a\0\n\0b\0", 8));
    EXPECT_EQ(ReadFileRange("wide.txt", ws.ctx, 2, 2).body, "b\n");
}

}  // namespace
