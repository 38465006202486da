// ctx_calibration.tsv: the row cells and reading back the last valid row.
#include <gtest/gtest.h>

#include "stats/context_calibration.h"
#include "conversation/records/turn_stats.h"

namespace {

// Builds calibration rows from a fixed request breakdown and parses them back, so writer and
// reader are checked against each other. The first test splits one written row at its tabs and
// pins the cells. The second joins headers and rows into whole log texts and checks which row the
// parser settles on and where its bytes-per-token ratio comes from. The part sizes set here add up
// to the 40000 request bytes, and each test changes its own copy.
RequestBreakdown Request()
{
    RequestBreakdown b;
    b.req_bytes = 40000;
    b.system_bytes = 8000;
    b.tools_bytes = 12000;
    b.user_bytes = 6000;
    b.assistant_bytes = 9000;
    b.tool_result_bytes = 4000;
    b.reasoning_replay_bytes = 1000;
    b.elided = 2;
    b.args_elided = 1;
    b.image_count = 0;
    b.history_bytes = 30000;
    return b;
}

TEST(ContextCalibration, RowCells)
{
    // Pins the exact header text length, so adding, dropping or renaming a column normally shows
    // up here and the expected cells below must be revisited.
    EXPECT_EQ(context_stats::CalibrationHeader().size(), 251u);
    RequestBreakdown b = Request();
    std::vector<std::string> cells =
        TurnStats::SplitTabs(context_stats::CalibrationRowText("2025-03-07 14:05:09", "m", b, 10000, 13333));
    // The two derived cells follow from the arguments: 40000 bytes / 10000 prompt tokens gives
    // 4.000, and (13333 - 10000) / 10000 gives +33.3 percent. The empty cell is the prefix hash,
    // which is still 0 here.
    const std::vector<std::string> expected = {"2025-03-07 14:05:09", "m", "40000", "10000", "13333", "4.000", "+33.3",
                                               "2", "1", "8000", "12000", "6000", "9000", "4000", "0", "1000", "", "0",
                                               "0", "30000"};
    EXPECT_EQ(cells, expected);
    // A nonzero hash is written as eight hex digits with leading zeros. The larger prompt count
    // flips the sign of the error: (13333 - 16000) / 16000 is -16.7 percent.
    b.prefix_hash = 0x1a2b;
    b.cache_control = true;
    cells = TurnStats::SplitTabs(context_stats::CalibrationRowText("t", "m", b, 16000, 13333));
    ASSERT_EQ(cells.size(), expected.size());
    EXPECT_EQ(cells[6], "-16.7");
    EXPECT_EQ(cells[16], "00001a2b");
    EXPECT_EQ(cells[17], "1");
}

TEST(ContextCalibration, LastValidRowAndItsRatio)
{
    const std::string header = context_stats::CalibrationHeader();
    RequestBreakdown text_only = Request();
    RequestBreakdown with_image = Request();
    with_image.image_bytes = 5000;
    with_image.image_count = 2;
    const std::string good = context_stats::CalibrationRowText("t", "m", text_only, 10000, 13333);
    const std::string image = context_stats::CalibrationRowText("t", "m", with_image, 12000, 13333);

    struct Case {
        const char* name;
        std::string text;
        bool valid;
        int64_t prompt;
        double ratio;
    };
    // Has no tool_result_bytes column, so a row under this header is passed over and the parser
    // goes back to the complete row before it.
    const std::string old_header = "time\tmodel\treq_bytes\tprompt_tokens\tsystem_bytes\ttools_bytes\tuser_bytes\t"
                                   "assistant_bytes";
    // An image row supplies the prompt count but no ratio: 40000 / 12000 is never reported. The
    // 4.0 comes from an earlier text row, and only if that row has the same model; otherwise the
    // ratio stays 0. The prompt 0 case writes a prompt of 1, then overwrites that single
    // character.
    const Case cases[] = {
        {"last row", header + "\n" + good + "\n", true, 10000, 4.0},
        {"CRLF", header + "\r\n" + good + "\r\n", true, 10000, 4.0},
        {"rows before any header", good + "\n", false, -1, 0.0},
        {"last lacks tool results", header + "\n" + good + "\n" + old_header + "\nt\tm\t1\t1\t1\t1\t1\t1\n", true,
         10000, 4.0},
        {"last has prompt 0", header + "\n" + good + "\n" + context_stats::CalibrationRowText("t", "m", text_only, 1, 1)
                                  .replace(std::string("t\tm\t40000\t").size(), 1, "0") + "\n",
         true, 10000, 4.0},
        {"image row keeps the earlier ratio", header + "\n" + good + "\n" + image + "\n", true, 12000, 4.0},
        {"image row alone", header + "\n" + image + "\n", true, 12000, 0.0},
        {"other model's ratio does not count",
         header + "\n" + good + "\n" + context_stats::CalibrationRowText("t", "n", with_image, 12000, 1) + "\n", true,
         12000, 0.0},
    };
    for (const Case& c : cases) {
        const context_stats::CalibrationRow row = context_stats::ParseLastCalibrationRow(c.text);
        EXPECT_EQ(row.valid, c.valid) << c.name;
        EXPECT_EQ(row.prompt_tokens, c.prompt) << c.name;
        EXPECT_DOUBLE_EQ(row.bytes_per_token, c.ratio) << c.name;
    }

    const context_stats::CalibrationRow row =
        context_stats::ParseLastCalibrationRow(header + "\n" + good + "\n" + image + "\n");
    EXPECT_EQ(row.model, "m");
    // The model cell is copied into the breakdown as well, and the empty hash cell reads back as 0
    // below.
    EXPECT_EQ(row.breakdown.model, "m");
    EXPECT_EQ(row.breakdown.image_bytes, 5000u);
    EXPECT_EQ(row.breakdown.image_count, 2);
    EXPECT_TRUE(row.breakdown.image_count_exact);
    EXPECT_EQ(row.breakdown.history_bytes, 30000u);
    EXPECT_EQ(row.breakdown.prefix_hash, 0u);

    // Without an image_count column a row with image bytes counts one image, not exactly.
    const context_stats::CalibrationRow guessed = context_stats::ParseLastCalibrationRow(
        "time\treq_bytes\tprompt_tokens\tsystem_bytes\ttools_bytes\tuser_bytes\tassistant_bytes\ttool_result_bytes\t"
        "image_bytes\nt\t9\t3\t1\t1\t1\t1\t1\t4\n");
    ASSERT_TRUE(guessed.valid);
    EXPECT_EQ(guessed.breakdown.image_count, 1);
    EXPECT_FALSE(guessed.breakdown.image_count_exact);
    // A model column is optional: the row is still valid and the name is left empty.
    EXPECT_EQ(guessed.model, "");
}

}  // namespace
