// Appending rows to the statistics logs: when a header is written, and a log cut short by a
// crash inside its last row.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "stats/stats_log.h"
#include "conversation/records/turn_stats.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace {

TEST(StatsLog, HeaderOnlyForANewFileOrAChangedLastHeader)
{
    const std::string dir = vt_test::MakeTempDir("stats-log");
    const std::string path = dir + "/log.tsv";
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\ta", "1\tx"));
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\ta", "2\tx"));
    EXPECT_EQ(vt_test::ReadFile(path), "time\ta\n1\tx\n2\tx\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A changed column list gets the new header; a file whose last header is current (with
    // CRLF ends, after an older one) gets rows only.
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\tb", "3"));
    EXPECT_EQ(vt_test::ReadFile(path), "time\ta\n1\tx\n2\tx\ntime\tb\n3\n");
    ASSERT_TRUE(vt_test::WriteFile(path, "time\tb\r\n1\r\ntime\ta\r\n2\r\n"));
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\ta", "3"));
    EXPECT_EQ(vt_test::ReadFile(path), "time\tb\r\n1\r\ntime\ta\r\n2\r\n3\n");
    // A header that only starts like the current one is not it.
    ASSERT_TRUE(vt_test::WriteFile(path, "time\tab\n1\n"));
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\ta", "2"));
    EXPECT_EQ(vt_test::ReadFile(path), "time\tab\n1\ntime\ta\n2\n");
    // A confirmed header skips the check.
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\tz", "3", true));
    EXPECT_EQ(vt_test::ReadFile(path), "time\tab\n1\ntime\ta\n2\n3\n");

    // No folder: nothing, and the folder is not made.
    EXPECT_FALSE(vt_stats::AppendLogRow(dir + "/missing/log.tsv", "time\ta", "1"));
    EXPECT_FALSE(vt_stats::AppendLogRow(dir, "time\ta", "1"));
}

TEST(StatsLog, HeaderFoundAcrossChunksOfALongLog)
{
    const std::string path = vt_test::MakeTempDir("stats-long") + "/turn_stats.tsv";
    const std::string header = TurnStats::TsvHeader();
    std::string text = "time\told\n";
    TurnStats s;
    s.prompt_tokens = 5;
    const std::string row = s.TsvRow("2025-01-01 00:00:00", "m");
    text += header + "\n";
    for (int i = 0; i < 3000; ++i)
        text += row + "\n";
    ASSERT_TRUE(vt_test::WriteFile(path, text));
    // Read back first, as opening the chat does: the header is found from the end of the log.
    bool ok = false;
    ASSERT_EQ(vt_stats::ReadNewestTurnStats(path, 10, ok).size(), 10u);
    ASSERT_TRUE(vt_stats::AppendLogRow(path, header, row));
    EXPECT_EQ(vt_test::ReadFile(path), text + row + "\n");
    ASSERT_TRUE(vt_stats::AppendLogRow(path, "time\told", row));
    EXPECT_EQ(vt_test::ReadFile(path), text + row + "\ntime\told\n" + row + "\n");
}

// An append looks back 64 KiB for the header in effect in a log it has not read: a log
// whose last header lies further back gets the header again, and still reads back whole; once
// its end was read, the header found there holds and none is repeated.
TEST(StatsLog, ALongLogUnreadSoFarGetsItsHeaderAgain)
{
    const std::string dir = vt_test::MakeTempDir("stats-window");
    const std::string header = TurnStats::TsvHeader();
    TurnStats s;
    s.prompt_tokens = 5;
    const std::string row = s.TsvRow("2025-01-01 00:00:00", "m");
    std::string text = header + "\n";
    while (text.size() < (64u << 10) + 4096)
        text += row + "\n";
    const std::string unread = dir + "/unread.tsv";
    const std::string read = dir + "/read.tsv";
    ASSERT_TRUE(vt_test::WriteFile(unread, text));
    ASSERT_TRUE(vt_test::WriteFile(read, text));

    ASSERT_TRUE(vt_stats::AppendLogRow(unread, header, row));
    const std::string after = vt_test::ReadFile(unread);
    EXPECT_EQ(after, text + header + "\n" + row + "\n");
    EXPECT_EQ(TurnStats::ParseTsv(after, 0).size(), TurnStats::ParseTsv(text, 0).size() + 1);

    bool ok = false;
    ASSERT_EQ(vt_stats::ReadNewestTurnStats(read, 10, ok).size(), 10u);
    ASSERT_TRUE(vt_stats::AppendLogRow(read, header, row));
    EXPECT_EQ(vt_test::ReadFile(read), text + row + "\n");
}

TEST(StatsLog, ARowCutByACrashIsNotJoinedToTheNext)
{
    const std::string path = vt_test::MakeTempDir("stats-cut") + "/turn_stats.tsv";
    const std::string header = TurnStats::TsvHeader();
    TurnStats a;
    a.prompt_tokens = 10;
    a.total_ms = 100.0;
    TurnStats b = a;
    b.prompt_tokens = 20;
    const std::string row_a = a.TsvRow("2025-01-01 00:00:00", "m");
    const std::string row_b = b.TsvRow("2025-01-01 00:00:01", "m");
    const std::string cut = header + "\n" + row_a + "\n" + row_a.substr(0, 30);
    ASSERT_TRUE(vt_test::WriteFile(path, cut));
    ASSERT_TRUE(vt_stats::AppendLogRow(path, header, row_b));
    const std::string after = vt_test::ReadFile(path);
    EXPECT_EQ(after, cut + "\n" + row_b + "\n");
    const std::vector<TurnStats> back = TurnStats::ParseTsv(after, 0);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].prompt_tokens, 10);
    EXPECT_EQ(back[2].prompt_tokens, 20);
    EXPECT_DOUBLE_EQ(back[2].total_ms, 100.0);
}

// A full disk that takes the first bytes of a row, or none: the append fails and the log stays as
// it was, so no partial row is read back as a row with other values.
TEST(StatsLog, AnAppendCutShortByAFullDiskLeavesTheLogAsItWas)
{
    const std::string path = vt_test::MakeTempDir("stats-full") + "/turn_stats.tsv";
    const std::string header = TurnStats::TsvHeader();
    TurnStats a;
    a.prompt_tokens = 10;
    a.total_ms = 100.0;
    TurnStats b = a;
    b.prompt_tokens = 12345;
    const std::string row_a = a.TsvRow("2025-01-01 00:00:00", "m");
    const std::string row_b = b.TsvRow("2025-01-01 00:00:01", "m");
    ASSERT_TRUE(vt_stats::AppendLogRow(path, header, row_a));
    const std::string before = vt_test::ReadFile(path);
    for (const size_t room : {size_t{0}, size_t{1}, size_t{40}, row_b.size()}) {
        SCOPED_TRACE(room);
        EXPECT_FALSE(vt_test::WithFileSizeLimit(before.size() + room,
                                                [&] { return vt_stats::AppendLogRow(path, header, row_b); }));
        EXPECT_EQ(vt_test::ReadFile(path), before);
    }
    ASSERT_TRUE(vt_stats::AppendLogRow(path, header, row_b));
    const std::vector<TurnStats> back = TurnStats::ParseTsv(vt_test::ReadFile(path), 0);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].prompt_tokens, 12345);
}

// A pipe where the log should be is neither read nor written, and nothing waits on it.
TEST(StatsLog, ALogThatIsAPipeIsRefusedWithoutWaiting)
{
    const std::string path = vt_test::MakeTempDir("stats-pipe") + "/turn_stats.tsv";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(vt_test::ExitCodeInChild(10, [&] {
                  bool ok = true;
                  const bool rows = !vt_stats::ReadNewestTurnStats(path, 5, ok).empty();
                  std::string text;
                  bool whole = false;
                  const bool tail = vt_stats::ReadLogTail(path, 100, text, whole);
                  const bool appended = vt_stats::AppendLogRow(path, "time\ta", "1\tx");
                  return !ok && !rows && !tail && !appended ? 0 : 1;
              }),
              0);
}

TEST(StatsLog, LocalTimeText)
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(vt_stats::LocalTimeText(1741356309), "2025-03-07 14:05:09");
}

}  // namespace

namespace {

TEST(StatsLog, ATailReadsBackLikeTheWholeLog)
{
    const std::string path = vt_test::MakeTempDir("stats-tail") + "/turn_stats.tsv";
    // An old header, rows, the current header with another column order, many rows.
    std::string text = "time\tprompt_tokens\tmodel\nt\t1\told\n";
    text += "time\tmodel\tprompt_tokens\n";
    for (int i = 2; i <= 3000; ++i)
        text += "t\tm\t" + std::to_string(i) + "\n";
    ASSERT_TRUE(vt_test::WriteFile(path, text));
    std::string tail;
    bool whole = true;
    ASSERT_TRUE(vt_stats::ReadLogTail(path, 4096, tail, whole));
    EXPECT_FALSE(whole);
    EXPECT_LT(tail.size(), 4096u + 100u);
    const std::vector<TurnStats> fromTail = TurnStats::ParseTsv(tail, 100);
    const std::vector<TurnStats> fromWhole = TurnStats::ParseTsv(text, 100);
    ASSERT_EQ(fromTail.size(), 100u);
    for (size_t i = 0; i < fromTail.size(); ++i) {
        EXPECT_EQ(fromTail[i].prompt_tokens, fromWhole[i].prompt_tokens);
        EXPECT_EQ(fromTail[i].model, "m");
    }
    // A short file is read whole; a missing one is an error.
    ASSERT_TRUE(vt_stats::ReadLogTail(path, 1 << 20, tail, whole));
    EXPECT_TRUE(whole);
    EXPECT_EQ(tail, text);
    EXPECT_FALSE(vt_stats::ReadLogTail(path + ".missing", 4096, tail, whole));
    // A log whose first line is a data row still gives nothing.
    ASSERT_TRUE(vt_test::WriteFile(path, "t\t1\tm\n" + text));
    ASSERT_TRUE(vt_stats::ReadLogTail(path, 4096, tail, whole));
    EXPECT_TRUE(TurnStats::ParseTsv(tail, 100).empty());
}

}  // namespace
