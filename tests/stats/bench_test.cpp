// The benchmark's plain parts: "/bench" arguments, the prompt, run lines, medians, the summary and
// the log's name, header and rows.
#include <gtest/gtest.h>

#include "stats/bench.h"
#include "records/tsv_table.h"

using namespace bench;

TEST(BenchArgs, ParsesWordsInAnyOrderAndCaseAndStopsAtTheFirstBadOne)
{
    struct Case {
        const char* args;
        bool ok;
        int runs;
        bool cold, long_prompt, stop, help;
        const char* error;
    };
    // Five runs is the default. A number has at most three digits, leading zeros included: "050"
    // is 50 and "999" is out of range, but "0005" and "1000" are unknown options. The error quotes
    // the word in lower case, and "Fast help" reports only its first word.
    const Case cases[] = {
        {"", true, 5, false, false, false, false, ""},
        {" \t\r\n", true, 5, false, false, false, false, ""},
        {"3 long cold", true, 3, true, true, false, false, ""},
        {"COLD\tLong  3", true, 3, true, true, false, false, ""},
        {"1", true, 1, false, false, false, false, ""},
        {"50", true, 50, false, false, false, false, ""},
        {"050", true, 50, false, false, false, false, ""},
        {"stop", true, 5, false, false, true, false, ""},
        {"help", true, 5, false, false, false, true, ""},
        {"?", true, 5, false, false, false, true, ""},
        {"stop HELP", true, 5, false, false, true, true, ""},
        {"0", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"51", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"999", false, 5, false, false, false, false, "Runs must be between 1 and 50."},
        {"0005", false, 5, false, false, false, false, "Unknown option \"0005\"."},
        {"1000", false, 5, false, false, false, false, "Unknown option \"1000\"."},
        {"Fast help", false, 5, false, false, false, false, "Unknown option \"fast\"."},
        {"-3", false, 5, false, false, false, false, "Unknown option \"-3\"."},
    };
    for (const Case& c : cases) {
        // Fresh values for each row, so the defaults are tested and nothing carries over from the
        // row before.
        Options options;
        bool stop = false, help = false;
        std::string error;
        EXPECT_EQ(ParseArgs(c.args, options, stop, help, error), c.ok) << c.args;
        EXPECT_EQ(error, c.error) << c.args;
        // After a refusal only the result and the error text count; the other columns of those
        // rows are not compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(options.runs, c.runs) << c.args;
        EXPECT_EQ(options.cold, c.cold) << c.args;
        EXPECT_EQ(options.long_prompt, c.long_prompt) << c.args;
        EXPECT_EQ(stop, c.stop) << c.args;
        EXPECT_EQ(help, c.help) << c.args;
        // No word changes the number of tokens to generate.
        EXPECT_EQ(options.generated_tokens, 128);
    }
    // 32 is the length of the expected sentence, so the two must change together. A usage text
    // shorter than that would make the subtraction wrap and substr throw.
    EXPECT_EQ(UsageText().substr(UsageText().size() - 32), "Results go to Shared/Benchmarks.");
}

TEST(BenchPrompt, NumberedReferenceLinesThenTheRequest)
{
    const std::string shortPrompt = BuildPrompt(false);
    EXPECT_EQ(shortPrompt.rfind("Reference notes for a speed test (read them, no need to repeat them):\n1. The river "
                                "bends twice before it reaches the old stone bridge.\n2. A lighthouse",
                                0),
              0u);
    EXPECT_NE(shortPrompt.find("\n9. The river bends"), std::string::npos);
    EXPECT_NE(shortPrompt.find("\n30. A small bakery on the corner sells bread until noon each day.\n\nNow write a "
                               "long, detailed story about the lighthouse keeper (about 150 words). Plain prose "
                               "only, no lists or headings."),
              std::string::npos);
    // The short prompt stops at 30 lines and the long one at 240. The leading line feed ties the
    // number to the start of a line.
    EXPECT_EQ(shortPrompt.find("\n31. "), std::string::npos);
    const std::string longPrompt = BuildPrompt(true);
    EXPECT_NE(longPrompt.find("\n240. Snow closes the mountain pass"), std::string::npos);
    EXPECT_EQ(longPrompt.find("\n241. "), std::string::npos);
}

TEST(BenchRuns, CacheStatesRunLinesAndMedians)
{
    // With server timings present, server_cache_n decides: 512 reused tokens make the run warm
    // although cached_tokens is 0.
    TurnStats timed;
    timed.server_timings = true;
    timed.server_cache_n = 512;
    timed.cached_tokens = 0;
    EXPECT_EQ(CacheStateOf(timed), kWarm);
    timed.server_cache_n = 0;
    EXPECT_EQ(CacheStateOf(timed), kCold);
    // Without server timings cached_tokens decides instead. Zero is a real answer, cold, while -1
    // means nothing was reported.
    TurnStats usage;
    usage.cached_tokens = 12;
    EXPECT_EQ(CacheStateOf(usage), kWarm);
    usage.cached_tokens = 0;
    EXPECT_EQ(CacheStateOf(usage), kCold);
    usage.cached_tokens = -1;
    EXPECT_EQ(CacheStateOf(usage), kUnknown);

    // The bench:: prefix is needed despite the using directive: a test body is a member of a class
    // derived from testing::Test, which has a member function called Run that would be found
    // first.
    bench::Run run;
    run.number = 2;
    run.cache = kWarm;
    run.stats.prompt_tokens = 568;
    run.stats.completion_tokens = 128;
    run.stats.server_timings = true;
    run.stats.server_prompt_n = 40;  // too few tokens for a prompt speed
    run.stats.server_prompt_per_second = 900;
    run.stats.server_predicted_per_second = 41.66;
    run.stats.first_token_ms = 90;
    // Speeds are rounded to one decimal, 41.66 to 41.7. A short wait gets two decimals, 90 ms as
    // 0.09 s, and the long one below gets one, 12345 ms as 12.3 s. The bytes c2 b7 are the UTF-8
    // middle dot.
    EXPECT_EQ(RunLine(run, 5), "run 2/5 \xc2\xb7 warm \xc2\xb7 pp 568 tok \xc2\xb7 tg 128 tok @ 41.7 tok/s \xc2\xb7 "
                               "first token 0.09 s");
    // Fields left at their defaults drop their parts of the line, and the unset cache state prints
    // as "?".
    bench::Run bare;
    bare.number = 1;
    bare.stats.first_token_ms = 12345;
    EXPECT_EQ(RunLine(bare, 1), "run 1/1 \xc2\xb7 ? \xc2\xb7 first token 12.3 s");

    EXPECT_DOUBLE_EQ(Median({40, 42}), 41.0);
    // Values of zero or less are left out as missing: 40 and 44 give 42, where counting the zero
    // would give 40. With nothing left the median is 0.
    EXPECT_DOUBLE_EQ(Median({40, 0, 44}), 42.0);
    EXPECT_DOUBLE_EQ(Median({-1, 0}), 0.0);
}

TEST(BenchRuns, SummaryGroupsByCacheStateInOrder)
{
    std::vector<bench::Run> runs(3);
    for (int i = 0; i < 3; ++i) {
        runs[i].number = i + 1;
        runs[i].stats.server_timings = true;
        // The three runs get 40, 42 and 44 tok/s, prompt speeds of 1000, 2000 and 3000, and waits
        // of 100, 200 and 300 ms. The two warm runs therefore have medians of 43, 2500 and 0.25 s.
        runs[i].stats.server_predicted_per_second = 40.0 + 2 * i;
        // Enough prompt tokens for the prompt speed to be shown, unlike the 40 in the run line
        // test.
        runs[i].stats.server_prompt_n = 568;
        runs[i].stats.server_prompt_per_second = 1000.0 * (i + 1);
        runs[i].stats.first_token_ms = 100.0 * (i + 1);
    }
    runs[0].cache = kCold;
    runs[1].cache = kWarm;
    runs[2].cache = kWarm;
    EXPECT_EQ(Summary(runs, "Tiny", false, "/b/x.tsv"),
              "Benchmark \xc2\xb7 Tiny (local) \xc2\xb7 3 runs\n"
              "  cold  (1):  tg 40.0 tok/s  \xc2\xb7  pp 1000 tok/s  \xc2\xb7  first token 0.10 s\n"
              "  warm  (2):  tg 43.0 tok/s  \xc2\xb7  pp 2500 tok/s  \xc2\xb7  first token 0.25 s\n"
              "  (medians)\nSaved: /b/x.tsv");
    bench::Run unknown;
    unknown.number = 1;
    // A group without measurements keeps its label and count but shows no figures, and groups
    // without runs are omitted. An empty path drops the "Saved:" line, so the text ends with a
    // line feed.
    EXPECT_EQ(Summary({unknown}, "R", true, ""), "Benchmark \xc2\xb7 R (remote) \xc2\xb7 1 run\n  cache? (1):\n"
                                                  "  (medians; remote speeds include network and provider time)\n");
}

TEST(BenchLog, NameHeaderAndRow)
{
    // Spaces, slashes and colons each become a hyphen, which keeps the model's name within a
    // single file name.
    EXPECT_EQ(LogFileName("2025-03-07_140509", "My Model 7/8B:Q4"), "2025-03-07_140509_My-Model-7-8B-Q4.tsv");
    EXPECT_EQ(LogFileName("s", ""), "s_model.tsv");
    // Replacement works on bytes, so one two-byte UTF-8 letter turns into two hyphens.
    EXPECT_EQ(LogFileName("s", "\xc3\xa9"), "s_--.tsv");
    // The model part is cut at 60 characters; the time stamp and the extension are added outside
    // that limit.
    EXPECT_EQ(LogFileName("s", std::string(70, 'a')), "s_" + std::string(60, 'a') + ".tsv");
    // Header and row must both have 28 cells, because a value is tied to its column only by
    // position. Adding a column means changing both functions and both counts here.
    EXPECT_EQ(TurnStats::SplitTabs(TsvHeader()).size(), 28u);
    EXPECT_EQ(TsvHeader().rfind("run\tcache\tprompt_size\ttime\tmodel\t", 0), 0u);
    bench::Run run;
    run.number = 3;
    run.cache = kCold;
    const std::vector<std::string> cells = TurnStats::SplitTabs(TsvRow(run, true, "2025-03-07 14:05:09", "Tiny"));
    // Stops the test on a wrong count, since the lines below index into the cells.
    ASSERT_EQ(cells.size(), 28u);
    EXPECT_EQ(cells[0], "3");
    EXPECT_EQ(cells[1], "cold");
    EXPECT_EQ(cells[2], "long");
    EXPECT_EQ(cells[3], "2025-03-07 14:05:09");
    EXPECT_EQ(cells[4], "Tiny");
}
