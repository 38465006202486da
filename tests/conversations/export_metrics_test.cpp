// The metrics report: golden reports for pairs of statistics logs, the column readers and the
// thousands separator.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "conversations/export_metrics.h"
#include "tests/support/test_env.h"

using namespace vt_export_metrics;

namespace {

// Assembles both logs as tab-separated text, runs each pair through the report builder and
// compares the result with a stored report. Row helpers fill the columns in header order, so a
// case names only the values it is about. A header and its helper must therefore change together,
// or values slide into the wrong column. The remaining tests check the parsing and number
// formatting on small inputs.
const std::string kTurnHeader = "time\tmodel\tprompt_tokens\tcached_tokens\tcompletion_tokens\treasoning_tokens\t"
                                "first_token_ms\ttotal_ms\tfinish_reason\tcost_usd\tcache_write_tokens\tthink_bytes\t"
                                "reply_bytes\ttool_calls\tstopped_by\n";
// Has 15 columns, and Cal writes 15 fields in the same order.
const std::string kCalHeader = "time\tmodel\tprompt_tokens\treq_bytes\telided\targs_elided\tsystem_bytes\ttools_bytes\t"
                               "user_bytes\tassistant_bytes\ttool_result_bytes\timage_bytes\treasoning_replay_bytes\t"
                               "prefix_hash\tcache_control\n";

// One tab-separated line.
std::string Tsv(const std::vector<std::string>& fields)
{
    std::string out;
    // Empty fields still get their tab, so the columns after them keep their place.
    for (size_t i = 0; i < fields.size(); ++i)
        out += (i > 0 ? "\t" : "") + fields[i];
    return out + "\n";
}

// A turn row: time, model, prompt, cached, completion, reasoning, first ms, total ms, finish,
// cost, cache write, think bytes, reply bytes, tool calls, stopped by.
std::string Turn(const std::string& time, const std::string& model, const std::string& prompt,
                 const std::string& cached = "", const std::string& completion = "50", const std::string& finish = "stop",
                 const std::string& cost = "", const std::string& extra = "\t\t\t\t")
{
    // The last argument carries the final five columns with its own four tabs: 10 fields + 5 = 15,
    // as in the header. "90\t1024\t2048\t3\t" means 90 cache-write tokens, 1024 think bytes, 2048
    // reply bytes, 3 tool calls and an empty stopped_by.
    return Tsv({time, model, prompt, cached, completion, "", "800", "2500", finish, cost, extra});
}

// A calibration row: time, model, prompt, request bytes, system bytes, prefix hash, cache control.
std::string Cal(const std::string& time, const std::string& model, const std::string& prompt,
                const std::string& bytes, const std::string& system = "400", const std::string& hash = "a1b2c3d4",
                const std::string& cacheControl = "")
{
    // The columns without a parameter are fixed or empty, so two rows differ only in what the case
    // passes.
    return Tsv({time, model, prompt, bytes, "", "", system, "300", "120", "90", "60", "", "", hash, cacheControl});
}

struct MetricsCase {
    // Also the base name of the golden file, so it must be unique and usable as a file name.
    const char* name;
    std::string turns;
    std::string calibration;
};

}  // namespace

TEST(ExportMetrics, ReportsMatchGolden)
{
    const std::string day = "2026-11-03 ";
    // In merge_900_1200 the calibration row with the turn's 1200 prompt tokens comes second, and
    // in match_five_rows_ahead the one with 500 comes fifth. A pipe in a model name matters
    // because it separates columns in a Markdown table. Three of five turns have a cost: 0.001 +
    // 0.002 + 0.0035 = 0.0065. The second header has only five columns, so the rows after it must
    // be read by that header; one of them has a sixth field.
    const std::vector<MetricsCase> cases = {
        {"both_empty", "", ""},
        {"turn_log_without_header", Turn(day + "10:00:00", "m", "1200"),
         kCalHeader + Cal(day + "10:00:00", "m", "1200", "5000") + Cal(day + "09:00:00", "m", "900", "4000")},
        {"calibration_only", "", kCalHeader + Cal(day + "10:00:00", "m", "1000", "4000", "", "", "1")},
        {"merge_900_1200", kTurnHeader + Turn(day + "10:00:05", "m", "1200", "", "80", "stop", "0.0012"),
         kCalHeader + Cal(day + "10:00:09", "m", "900", "3000") + Cal(day + "10:00:01", "m", "1200", "3600")},
        {"match_five_rows_ahead", kTurnHeader + Turn(day + "10:00:05", "m", "500"),
         kCalHeader + Cal(day + "10:00:01", "m", "100", "300") + Cal(day + "10:00:02", "m", "200", "600") +
             Cal(day + "10:00:03", "m", "300", "900") + Cal(day + "10:00:04", "m", "400", "1200") +
             Cal(day + "10:00:06", "m", "500", "1500")},
        {"two_days_two_models_three_prefixes",
         kTurnHeader + Turn("2026-11-02 23:59:00", "org|model-a", "1000") + Turn("2026-11-03 00:01:00", "model-b", "2000") +
             Turn("2026-11-03 00:02:00", "org|model-a", "1100"),
         kCalHeader + Cal("2026-11-02 23:59:00", "org|model-a", "1000", "2400", "400", "00000001") +
             Cal("2026-11-03 00:01:00", "model-b", "2000", "5000", "400", "00000002") +
             Cal("2026-11-03 00:02:00", "org|model-a", "1100", "2640", "400", "00000003")},
        {"one_model_three_prefix_versions",
         kTurnHeader + Turn(day + "10:00:00", "m", "1000") + Turn(day + "10:01:00", "m", "1000") +
             Turn(day + "10:02:00", "m", "1000"),
         kCalHeader + Cal(day + "10:00:00", "m", "1000", "2500", "400", "00000001") +
             Cal(day + "10:01:00", "m", "1000", "2500", "400", "00000002") +
             Cal(day + "10:02:00", "m", "1000", "2500", "400", "00000003")},
        {"cost_from_three_of_five",
         kTurnHeader + Turn(day + "10:00:00", "m", "10", "", "5", "stop", "0.001") + Turn(day + "10:01:00", "m", "20") +
             Turn(day + "10:02:00", "m", "30", "", "5", "length", "0.002") + Turn(day + "10:03:00", "m", "40") +
             Turn(day + "10:04:00", "m", "50", "", "5", "stop", "0.0035"),
         ""},
        {"cached_above_prompt", kTurnHeader + Turn(day + "10:00:00", "m", "100", "250", "7", "stop", "", "90\t1024\t2048\t3\t"),
         ""},
        {"second_header_and_bad_integers",
         kTurnHeader + Turn(day + "10:00:00", "m", "12abc") + "time\tmodel\tprompt_tokens\tcompletion_tokens\ttotal_ms\n" +
             Tsv({day + "10:01:00", "m", "-5", "1.5", "3000"}) + Tsv({day + "10:02:00", "m", "1234567", "7", ""}) +
             Tsv({day + "10:03:00", "m", "", "", "4000", "ignored extra"}),
         ""},
        {"repetition_stop_without_usage",
         kTurnHeader + Turn(day + "10:00:00", "m", "", "", "", "", "", "\t\t\t\trepetition"), ""},
    };
    for (const MetricsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string actual = BuildMetricsMarkdown(c.turns, c.calibration);
        const std::string golden = vt_test::SourceDir() + "/tests/conversations/golden/metrics/" + c.name + ".md";
        if (actual != vt_test::ReadFile(golden)) {
            std::ofstream(golden + ".actual", std::ios::binary) << actual;
            // Does not end the test, unlike FAIL, so one run checks all the cases and leaves an
            // actual file for each that differs.
            ADD_FAILURE() << "the report differs from " << golden << "; the actual text is in " << golden << ".actual";
        }
    }
}

TEST(ExportMetrics, ReadersAndThousands)
{
    // The texts cover digits followed by letters, a minus sign, a decimal point, a leading space,
    // a word that number parsers may accept, and zero. No entry is called "missing".
    const Row row{{"a", "12abc"}, {"b", "-5"}, {"c", "1.5"}, {"d", " 42"}, {"e", "nan"}, {"f", "0"}};
    EXPECT_EQ(L(row, "a"), -1);
    EXPECT_EQ(L(row, "b"), -1);
    EXPECT_EQ(L(row, "c"), -1);
    EXPECT_EQ(L(row, "d"), 42);
    EXPECT_EQ(L(row, "f"), 0);
    EXPECT_EQ(L(row, "missing"), -1);
    EXPECT_EQ(D(row, "c"), 1.5);
    EXPECT_EQ(D(row, "e"), -1);
    EXPECT_EQ(D(row, "b"), -1);
    EXPECT_EQ(S(row, "missing"), "");
    // Covers both sides of the first separator, 999 and 1000, and groups made of zeros, which must
    // keep all three digits. -1 is shown as a dash, not as a number.
    const std::vector<std::pair<int64_t, std::string>> thousands = {
        {-1, "-"}, {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {100000, "100,000"}};
    // The value is added to the failure message because the pairs have no name to trace.
    for (const auto& [value, text] : thousands)
        EXPECT_EQ(Thousands(value), text) << value;
}

TEST(ExportMetrics, ParseTsvRules)
{
    // The first line is not a header, so nothing is read, even though a line starting with time
    // follows.
    EXPECT_TRUE(ParseTsv("a\tb\ntime\tx\n1\t2\n").empty());
    // The blank line before the header is skipped and carriage returns are dropped. Column x
    // appears twice and the later field wins, so 3 replaces 2. The line of tabs has no values and
    // gives no row.
    const std::vector<Row> rows = ParseTsv("\r\ntime\tx\tx\r\n1\t2\t3\r\n\t\t\n4\n");
    // Stops the test on a wrong count, since the checks below index both rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (Row{{"time", "1"}, {"x", "3"}}));
    // The short line ends before x, so the column is absent from the row and not stored as empty
    // text.
    EXPECT_EQ(rows[1], (Row{{"time", "4"}}));
}
