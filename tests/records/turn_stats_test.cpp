// The turn_stats.tsv row: header, cells, generation speed, reading back, and the summary line.
#include <gtest/gtest.h>

#include <algorithm>

#include "records/turn_stats.h"

namespace {

// A complete record of a turn timed by the server. Its 42.3 tok/s differs from what the client
// times would give, 127 x 1000 / 2650 = 47.9, so a test can tell which source was used. The prompt
// adds up too: 200 processed and 1000 cached make 1200.
TurnStats FullRecord()
{
    TurnStats s;
    s.model = "qwen";
    s.model_remote = 0;
    s.first_byte_ms = 120.4;
    s.first_token_ms = 350.0;
    s.first_content_ms = 350.0;
    s.last_token_ms = 3000.0;
    s.total_ms = 3120.0;
    s.prompt_tokens = 1200;
    s.completion_tokens = 128;
    s.cached_tokens = 1000;
    s.reasoning_tokens = 0;
    s.finish_reason = "stop";
    s.think_bytes = 0;
    s.reply_bytes = 400;
    s.tool_calls = 0;
    s.server_timings = true;
    s.server_prompt_n = 200;
    s.server_cache_n = 1000;
    s.server_predicted_n = 128;
    s.server_prompt_ms = 246.3;
    s.server_predicted_ms = 3026.0;
    s.server_prompt_per_second = 812.0;
    s.server_predicted_per_second = 42.3;
    return s;
}

TEST(TurnStatsRow, HeaderAndCellsKeepTheirShape)
{
    EXPECT_EQ(TurnStats::TsvHeader().size(), 337u);
    EXPECT_EQ(TurnStats::SplitTabs(TurnStats::TsvHeader()).size(), 25u);

    // Unknown fields leave their cells empty, so a default record still has all 24 tabs. The
    // single 0 is the server_timings flag, which has no unknown state.
    const std::string empty = TurnStats().TsvRow("2025-03-07 14:05:09", "");
    EXPECT_EQ(std::count(empty.begin(), empty.end(), '\t'), 24);
    EXPECT_EQ(empty, "2025-03-07 14:05:09\t\t\t\t\t\t\t\t\t\t\t0\t\t\t\t\t\t\t\t\t\t\t\t\t");

    // A tab or line end inside a text would split the row, so each becomes a space. A cost of 0.0
    // is a known value and is written out, while a model_remote of 7 leaves its cell empty, unlike
    // the 0 in the full record.
    TurnStats odd;
    odd.model = "a\tb\nc";
    odd.finish_reason = "x\ry";
    odd.cost_usd = 0.0;
    odd.model_remote = 7;
    const std::vector<std::string> cells = TurnStats::SplitTabs(odd.TsvRow("t", "fallback"));
    ASSERT_EQ(cells.size(), 25u);
    EXPECT_EQ(cells[1], "a b c");
    EXPECT_EQ(cells[20], "x y");
    EXPECT_EQ(cells[19], "0.000000");
    EXPECT_EQ(cells[17], "");
    // The second argument names the model only when the record has none; the row above kept its
    // own.
    EXPECT_EQ(TurnStats::SplitTabs(TurnStats().TsvRow("t", "fallback"))[1], "fallback");

    const std::vector<std::string> full = TurnStats::SplitTabs(FullRecord().TsvRow("t", ""));
    // Each column has its own rounding: client times are whole milliseconds (120.4 gives 120),
    // server times keep one decimal and speeds two.
    const std::vector<std::string> expected = {"t",     "qwen",   "1200", "128",  "1000",   "0",   "120", "350", "3120",
                                               "42.30", "812.00", "1",    "200",  "1000",   "128", "246.3", "3026.0",
                                               "0",     "",       "",     "stop", "0",      "400", "0",   ""};
    EXPECT_EQ(full, expected);
}

TEST(TurnStatsRow, SplitTabsDropsLineEnds)
{
    // An empty line is one empty cell, not zero cells, and a trailing tab likewise opens a last
    // empty cell.
    EXPECT_EQ(TurnStats::SplitTabs(""), std::vector<std::string>{""});
    EXPECT_EQ(TurnStats::SplitTabs("a\tb\t"), (std::vector<std::string>{"a", "b", ""}));
    EXPECT_EQ(TurnStats::SplitTabs("a\r\tb\r\n"), (std::vector<std::string>{"a", "b"}));
}

TEST(TurnStatsRow, GenerationSpeed)
{
    struct Case {
        const char* name;
        TurnStats stats;
        double speed;  // -1 none
    };
    // Builds each case from one baseline. The first token only starts the clock, so 101 tokens
    // from 1000 to 3000 ms count as 100 x 1000 / 2000 = 50 tok/s.
    auto with = [](auto change) {
        TurnStats s;
        s.completion_tokens = 101;
        s.reasoning_tokens = 0;
        s.first_token_ms = 1000.0;
        s.first_content_ms = 1000.0;
        s.last_token_ms = 3000.0;
        change(s);
        return s;
    };
    // A speed needs a second token and a long enough span: one token leaves nothing to time, and
    // an end at 1049 ms leaves only 49 ms. Both give -1.
    const Case cases[] = {
        {"measured", with([](TurnStats&) {}), 50.0},
        {"server first", with([](TurnStats& s) {
             s.server_timings = true;
             s.server_predicted_per_second = 33.5;
         }),
         33.5},
        {"server zero falls back", with([](TurnStats& s) { s.server_timings = true; }), 50.0},
        {"one token", with([](TurnStats& s) { s.completion_tokens = 1; }), -1.0},
        {"under 50 ms", with([](TurnStats& s) { s.last_token_ms = 1049.0; }), -1.0},
        {"reasoning starts at the answer", with([](TurnStats& s) {
             // 110 tokens less 10 of reasoning and the first of the answer leave 99, timed from
             // 1000 to 2980 ms. Starting at first_token_ms would count the reasoning time as well.
             s.completion_tokens = 110;
             s.reasoning_tokens = 10;
             s.first_token_ms = 100.0;
             s.first_content_ms = 1000.0;
             s.last_token_ms = 2980.0;
         }),
         99.0 * 1000.0 / 1980.0},
        {"reasoning without an answer start", with([](TurnStats& s) {
             // Without the answer's start, reasoning time cannot be separated out, so no speed is
             // given.
             s.reasoning_tokens = 10;
             s.first_content_ms = -1.0;
         }),
         -1.0},
        {"logged when last token unknown", with([](TurnStats& s) {
             s.last_token_ms = -1.0;
             s.logged_gen_tok_s = 12.5;
         }),
         12.5},
        {"nothing", TurnStats(), -1.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.stats.GenerationSpeed(), c.speed) << c.name;
    // A missing speed is written as an empty cell, never as -1.
    EXPECT_EQ(TurnStats::SplitTabs(with([](TurnStats& s) { s.completion_tokens = 1; }).TsvRow("t", ""))[9], "");
}

TEST(TurnStatsRow, ParseTsvFollowsItsHeaders)
{
    const std::string header = TurnStats::TsvHeader();
    const std::string row = FullRecord().TsvRow("2025-01-01 00:00:00", "");
    // The second header has fewer columns in another order, and the rows below it must be read by
    // it. Blank lines and a lone carriage return between the two are passed over.
    const std::string text = header + "\n" + row + "\n\n\r\n" +
                             "time\ttotal_ms\tprompt_tokens\tmodel\n"
                             "x\t900\t77\tother\n"
                             "x\t\t\tnothing\n"   // carries nothing: skipped
                             "x\t5\n";            // two cells: skipped
    const std::vector<TurnStats> records = TurnStats::ParseTsv(text, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].model, "qwen");
    EXPECT_TRUE(records[0].server_timings);
    EXPECT_DOUBLE_EQ(records[0].server_predicted_per_second, 42.3);
    EXPECT_DOUBLE_EQ(records[0].server_prompt_per_second, 812.0);
    EXPECT_EQ(records[0].cached_tokens, 1000);
    EXPECT_EQ(records[0].model_remote, 0);
    EXPECT_EQ(records[1].model, "other");
    EXPECT_DOUBLE_EQ(records[1].total_ms, 900.0);
    EXPECT_EQ(records[1].prompt_tokens, 77);
    // A column the current header lacks stays unknown, -1.
    EXPECT_EQ(records[1].completion_tokens, -1);

    // CRLF line ends parse like LF.
    std::string crlf = text;
    // The search resumes two bytes on, past the inserted pair; one byte on it would find the same
    // line feed again and never end.
    for (size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2))
        crlf.replace(at, 1, "\r\n");
    const std::vector<TurnStats> again = TurnStats::ParseTsv(crlf, 0);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].finish_reason, "stop");
    EXPECT_EQ(again[1].model, "other");

    // A data row first: nothing at all.
    EXPECT_TRUE(TurnStats::ParseTsv(row + "\n" + header + "\n" + row + "\n", 0).empty());
    // A malformed number leaves only that field unknown.
    const std::vector<TurnStats> bad = TurnStats::ParseTsv("time\tprompt_tokens\tcompletion_tokens\n"
                                                           "t\t12x\t5\n"
                                                           "t\t12\t5\n",
                                                           0);
    // Only the second row comes back: "12x" is not read as 12, and the completion count of 5 does
    // not keep the first row.
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].prompt_tokens, 12);
}

TEST(TurnStatsRow, ParseTsvKeepsTheNewestRows)
{
    std::string text = "time\tprompt_tokens\tmodel\n";
    // Row i carries i as its prompt count, so the kept range can be read off the first and last
    // records.
    for (int i = 1; i <= 1500; ++i) {
        if (i == 700)
            text += "time\tmodel\tprompt_tokens\n";  // a header in the middle changes the order
        text += i < 700 ? "t\t" + std::to_string(i) + "\tm\n" : "t\tm\t" + std::to_string(i) + "\n";
        if (i % 300 == 0)
            text += "t\t\t\n";  // not a record
    }
    const std::vector<TurnStats> kept = TurnStats::ParseTsv(text, 1000);
    ASSERT_EQ(kept.size(), 1000u);
    // The newest 1000 of 1500 records start at 501, before the header change at 700, so both
    // column orders are in use. The empty rows must not use up the limit: counting the four after
    // 600, 900, 1200 and 1500 would start the range at 505.
    EXPECT_EQ(kept.front().prompt_tokens, 501);
    EXPECT_EQ(kept.back().prompt_tokens, 1500);
    // A row read by the wrong header would have its number as the model.
    for (const TurnStats& s : kept)
        ASSERT_EQ(s.model, "m");
    // A limit of 0 means no limit, and one above the number of records returns them all.
    const std::vector<TurnStats> all = TurnStats::ParseTsv(text, 0);
    ASSERT_EQ(all.size(), 1500u);
    EXPECT_EQ(TurnStats::ParseTsv(text, 1700).size(), 1500u);
    // A short log's limit reaches back to the header at the top.
    const std::vector<TurnStats> tail = TurnStats::ParseTsv("time\tprompt_tokens\tmodel\n\nt\t1\tm\nt\t2\tm\nt\t3\tm\n", 2);
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].prompt_tokens, 2);
}

TEST(TurnStatsRow, LoggedSpeedSurvivesARoundTrip)
{
    TurnStats live;
    live.total_ms = 2000.0;
    live.completion_tokens = 101;
    live.reasoning_tokens = 0;
    // Zero is a real time here, not an unknown one.
    live.first_token_ms = 0.0;
    live.last_token_ms = 3000.0;  // 100 x 1000 / 3000 = 33.333...
    const std::string text = TurnStats::TsvHeader() + "\n" + live.TsvRow("t", "m") + "\n";
    const std::vector<TurnStats> back = TurnStats::ParseTsv(text, 0);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_FALSE(back[0].server_timings);
    // The row has no cell for the last token's time, so the speed cannot be measured again after
    // reading. Without server timings the speed cell goes to logged_gen_tok_s, already rounded to
    // two decimals.
    EXPECT_DOUBLE_EQ(back[0].logged_gen_tok_s, 33.33);
    EXPECT_EQ(back[0].OneLineSummary().substr(0, 10), "33.3 tok/s");
    // Writing the record again gives the same cell, so repeated round trips do not drift.
    EXPECT_EQ(TurnStats::SplitTabs(back[0].TsvRow("t", ""))[9], "33.33");
}

TEST(TurnStatsRow, FormatCountAndSummary)
{
    // The unit is chosen by the rounded result: 999949 still prints as 999.9k, but 999950 would
    // round to 1000.0k and so moves up to 1.00M. A negative count is unknown.
    const std::pair<int64_t, const char*> counts[] = {
        {-5, "?"}, {0, "0"}, {999, "999"}, {1000, "1.0k"}, {999949, "999.9k"}, {999950, "1.00M"}, {2500000, "2.50M"}};
    for (const auto& [n, text] : counts)
        EXPECT_EQ(TurnStats::FormatCount(n), text) << n;

    EXPECT_EQ(FullRecord().OneLineSummary(),
              "42.3 tok/s \u00b7 prompt 812 tok/s \u00b7 first token 0.35 s \u00b7 3.12 s total \u00b7 128 out / 1.2k in "
              "(1.0k cached)");
    // With nothing known there is no text at all, not even separators.
    EXPECT_EQ(TurnStats().OneLineSummary(), "");

    // Unknown parts drop out together with their separators, except that an unknown completion
    // count shows as "?" beside a known prompt. The cached count comes from server_cache_n, as
    // cached_tokens is not set.
    TurnStats slow;
    slow.first_token_ms = 12345.0;
    slow.prompt_tokens = 10;
    slow.server_timings = true;
    slow.server_cache_n = 4;
    slow.cache_write_tokens = 1500;
    slow.reasoning_tokens = 7;
    EXPECT_EQ(slow.OneLineSummary(),
              "first token 12.3 s \u00b7 ? out / 10 in (4 cached) \u00b7 1.5k cache write \u00b7 7 reasoning");
}

}  // namespace
