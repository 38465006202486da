/*
 * Checks the small helpers that format file tool results (elapsed time, read budget, hex preview
 * and body language) against fixed values, chosen mostly at the points where the result changes
 * form.
 */
#include <gtest/gtest.h>

#include "tools/files/read_common.h"
#include "tools/files/tool_results.h"

TEST(FileToolChips, Elapsed)
{
    // Times below ten seconds get two decimals, others one. The choice is made before rounding, so
    // 9.996 gives 10.00s while 10.0 gives 10.0s.
    const std::pair<double, const char*> times[] = {
        {0.004, "0.00s"}, {9.994, "9.99s"}, {9.996, "10.00s"}, {10.0, "10.0s"}, {12.345, "12.3s"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(ElapsedSecondsText(seconds), text) << seconds;
    EXPECT_EQ(VtElapsedChip(ToolClock::now()), "0.00s");
}

TEST(FileToolChips, ContextByteBudget)
{
    // The values fit three times the argument less 9000, held between 4096 and the cap: 8192 gives
    // 24576 - 9000 = 15576, while 177763 gives 524289 and is cut to 524288.
    EXPECT_EQ(ContextByteBudget(0, kReadBudgetCap), 4096u);
    EXPECT_EQ(ContextByteBudget(3000, kReadBudgetCap), 4096u);
    EXPECT_EQ(ContextByteBudget(4365, kReadBudgetCap), 4096u);
    EXPECT_EQ(ContextByteBudget(8192, kReadBudgetCap), 15576u);
    EXPECT_EQ(ContextByteBudget(19383, kSmallReadBudgetCap), 49149u);
    EXPECT_EQ(ContextByteBudget(19384, kSmallReadBudgetCap), 49152u);
    EXPECT_EQ(ContextByteBudget(177762, kReadBudgetCap), 524286u);
    EXPECT_EQ(ContextByteBudget(177763, kReadBudgetCap), 524288u);
    EXPECT_EQ(ContextByteBudget(-5, kReadBudgetCap), 4096u);
}

TEST(FileToolChips, HexPreviewAndLanguages)
{
    // The 15 spaces fill the places of the five bytes missing from a 16-byte row, three columns
    // each, so the text column stays aligned.
    EXPECT_EQ(HexPreview("hello world"),
              "00000000  68 65 6c 6c 6f 20 77 6f  72 6c 64 " + std::string(15, ' ') + " |hello world|\n");
    // Of 300 bytes the first 256 are shown: 16 rows, the last at offset 0xf0.
    const std::string bytes(300, '\x01');
    const std::string preview = HexPreview(bytes);
    EXPECT_EQ(std::count(preview.begin(), preview.end(), '\n'), 16);
    EXPECT_EQ(preview.substr(preview.rfind("000000f0"), 8), "000000f0");

    const std::pair<const char*, const char*> langs[] = {
        {"Notes.MD", "markdown"}, {"data.json.bak", ""}, {"Makefile", ""}, {"/a.d/run", ""},
        {"x.PSM1", "powershell"}, {"b.cmd", "batch"},    {"m.mjs", "javascript"}};
    for (const auto& [path, lang] : langs)
        EXPECT_EQ(InferBodyLang(path), lang) << path;
}
