// Which calibration-log rows seed a loaded chat's bytes per token, and the bounded read window.
#include <gtest/gtest.h>

#include "conversation/calibration_seed.h"
#include "tests/support/test_env.h"

using vt_elision::CalibrationRow;
using vt_elision::ReadCalibrationLogWindow;
using vt_elision::SelectCalibrationRows;

namespace {

// Builds tab-separated logs by hand and checks which rows are selected and how much of a file is
// read. Selection works on text alone: the last usable row decides the model, and that model's
// newest rows come back oldest first, up to the limit. The window reader takes a path and returns
// the header with the end of the log. The last test feeds its result to the selector, which needs
// that header to find the columns.
const std::string kHeader = "time\tmodel\treq_bytes\tprompt_tokens\test_tokens\telided\n";

// Fields follow the column order of kHeader, so the two must change together. The leading "t" also
// marks the start of a whole row in the window test.
std::string Row(const std::string& model, uint64_t bytes, long long tokens, const std::string& elided = "0")
{
    return "t\t" + model + "\t" + std::to_string(bytes) + "\t" + std::to_string(tokens) + "\t1\t" + elided + "\n";
}

}  // namespace

TEST(CalibrationSeed, RowSelectionTable)
{
    // Only the number of selected rows is compared. The oversized figure has twenty nines, above
    // the 64-bit limit of about 1.8 x 10^19, and its row is skipped rather than clamped.
    struct Case {
        const char* what;
        std::string text;
        size_t rows;
    } cases[] = {
        {"header only", kHeader, 0},
        {"nothing", "", 0},
        {"no req_bytes column", "model\tprompt_tokens\nm\t5\n", 0},
        {"one good row", kHeader + Row("m", 40000, 10000), 1},
        {"CRLF lines", "model\r\treq_bytes \tprompt_tokens\r\nm\t40000\t100\r\n", 1},
        {"columns in another order, duplicated name uses the later one",
         "prompt_tokens\tmodel\treq_bytes\tmodel\n100\tx\t40000\tm\n", 1},
        {"zero, empty and trailing-garbage tokens skipped",
         kHeader + "t\tm\t40000\t0\t1\t0\n" + "t\tm\t40000\t\t1\t0\n" + "t\tm\t40000\t12x\t1\t0\n", 0},
        {"too few fields", kHeader + "t\tm\t40000\t100\t1\n", 0},
        {"empty model and empty line skipped", kHeader + "\n" + Row("", 40000, 100), 0},
        {"leading space and sign accepted", kHeader + "t\tm\t +40000\t+100\t1\t0\n", 1},
        {"number too large", kHeader + "t\tm\t99999999999999999999\t100\t1\t0\n", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelectCalibrationRows(c.text, 64).size(), c.rows) << c.what;
}

TEST(CalibrationSeed, OnlyTheLastModelsNewestRowsOldestFirst)
{
    std::string log = kHeader;
    for (int i = 0; i < 100; ++i) {
        log += Row("a", 40000 + i, 10000);
        log += Row("b", 50000 + i, 10000, i % 2 ? "3" : "");
    }
    log += Row("a", 99999, 10000);
    std::vector<CalibrationRow> rows = SelectCalibrationRows(log, 64);
    ASSERT_EQ(rows.size(), 64u);
    for (const CalibrationRow& row : rows)
        EXPECT_EQ(row.model, "a");
    // Model "a" has 100 + 1 = 101 rows, so a limit of 64 drops the oldest 37, numbered 0 to 36,
    // and the first one kept is 40000 + 37.
    EXPECT_EQ(rows.front().req_bytes, 40037u);
    EXPECT_EQ(rows.back().req_bytes, 99999u);

    // The extra row makes "b" the last model. Before it come i = 99, odd and so written with "3",
    // and i = 98 with an empty field.
    std::vector<CalibrationRow> b = SelectCalibrationRows(log + Row("b", 1, 1, "yes"), 64);
    ASSERT_EQ(b.size(), 64u);
    EXPECT_TRUE(b.back().elided);
    EXPECT_TRUE(b[b.size() - 2].elided);   // "3"
    EXPECT_FALSE(b[b.size() - 3].elided);  // empty field
    // Without an elided column the flag is false.
    EXPECT_FALSE(SelectCalibrationRows("model\treq_bytes\tprompt_tokens\nm\t40000\t5\n", 64)[0].elided);
}

TEST(CalibrationSeed, WindowKeepsHeaderAndDropsThePartialRow)
{
    std::string dir = vt_test::MakeTempDir("calib");
    EXPECT_FALSE(ReadCalibrationLogWindow(dir + "/missing.tsv").has_value());

    std::string small = kHeader + Row("m", 40000, 100);
    ASSERT_TRUE(vt_test::WriteFile(dir + "/small.tsv", small));
    EXPECT_EQ(ReadCalibrationLogWindow(dir + "/small.tsv"), small);

    ASSERT_TRUE(vt_test::WriteFile(dir + "/header.tsv", "model\treq_bytes"));
    // A header with no line end gets one, so rows can follow it.
    EXPECT_EQ(ReadCalibrationLogWindow(dir + "/header.tsv"), "model\treq_bytes\n");

    std::string big = kHeader;
    // Grows well past the 65536-byte window, so the reader has to start inside the log.
    while (big.size() < 200000)
        big += Row("old", 40000, 100);
    std::string last = Row("new", 123456, 100);
    big += last;
    ASSERT_TRUE(vt_test::WriteFile(dir + "/big.tsv", big));
    std::string window = *ReadCalibrationLogWindow(dir + "/big.tsv");
    EXPECT_TRUE(window.starts_with(kHeader));
    EXPECT_TRUE(window.ends_with(last));
    EXPECT_LE(window.size(), kHeader.size() + 65536);
    // Every line after the header is a whole row.
    std::string rows = window.substr(kHeader.size());
    // In an "old" row the letter t occurs just once, at the start, so a row cut by the window
    // could not pass here.
    EXPECT_EQ(rows.substr(0, 2), "t\t");
    EXPECT_EQ(SelectCalibrationRows(window, 64).back().req_bytes, 123456u);
}
