// The activity strip's texts and values, without a window or a clock.
#include <gtest/gtest.h>

#include "ui/main/activity_text.h"

namespace at = activity_text;

TEST(ActivityText, FormatClock)
{
    // Hours appear only from 3600 seconds on, and only then are the minutes padded: 3725 is 1 h, 2
    // min and 5 s, so "1:02:05", while 75 stays "1:15". A negative count is shown as zero.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "0:00"},       {9, "0:09"},       {75, "1:15"},       {600, "10:00"},
        {3599, "59:59"},   {3600, "1:00:00"}, {3725, "1:02:05"},  {36000, "10:00:00"},
        {-5, "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(at::FormatClock(seconds), text) << seconds;
}

TEST(ActivityText, PercentFromLiveLine)
{
    // The before value is what the caller already holds, and it comes back unchanged when the line
    // has no usable percentage. Fractions round to the nearest whole number: 45.6 gives 46, 0.4
    // gives 0, and "12.5.3" is read as 12.5 and gives 13.
    struct Case {
        const char* line;
        int32_t before;
        int32_t after;
    } cases[] = {
        {"Downloading 45.6% done", -1, 46},
        {"50%... 75%", -1, 75},
        {"120%", 30, 30},           // out of range
        {"%", 30, 30},              // a lone percent sign
        {"ratio: 100% ok", -1, 100},
        {"0.4%", -1, 0},
        {"step 3 of 10", 12, 12},   // nothing: keeps the old value
        {"75% then 150%", -1, 75},  // the last usable match wins
        {"12.5.3%", -1, 13},        // read as atof reads it
    };
    for (const Case& c : cases)
        EXPECT_EQ(at::ReadPercent(c.line, c.before), c.after) << c.line;
}

TEST(ActivityText, LongLiveLineKeepsWholeCharacters)
{
    const std::string ascii(200, 'a');
    const std::string shortened = at::ShortenLiveLine(ascii);
    // The ellipsis takes three bytes in UTF-8 and stands before the last 139 bytes, so the newest
    // output stays visible.
    EXPECT_EQ(shortened, "\xE2\x80\xA6" + std::string(139, 'a'));

    // 100 two-byte characters: byte 61 (200 - 139) is a continuation byte, so one is skipped.
    std::string wide;
    for (int i = 0; i < 100; ++i)
        wide += "\xC3\xA9";
    // Dropping the three ellipsis bytes leaves 138, which is 69 whole characters.
    const std::string tail = at::ShortenLiveLine(wide).substr(3);
    ASSERT_EQ(tail.size(), 138u);
    EXPECT_NE(static_cast<unsigned char>(tail[0]) & 0xC0, 0x80);

    // A line of exactly 140 bytes is not cut.
    EXPECT_EQ(at::ShortenLiveLine(std::string(140, 'b')), std::string(140, 'b'));
}

TEST(ActivityText, ExampleStripTexts)
{
    at::Activity grep;
    grep.label = "Running grep";
    grep.seconds = 300;
    EXPECT_EQ(at::StripText(grep, 65), "Running grep  \xC2\xB7  1:05 / 5:00  \xC2\xB7  Stop cancels");
    grep.liveLine = "step 3 of 10";
    // At 245 of 300 seconds 55 are left, so the warning shows, and "Stop cancels" is gone from the
    // strip.
    EXPECT_EQ(at::StripText(grep, 245),
              "Running grep  \xC2\xB7  4:05 / 5:00  \xC2\xB7  step 3 of 10  \xC2\xB7  \xE2\x9A\xA0 timeout in 0:55");

    at::Activity wait;
    wait.label = "Waiting";
    wait.seconds = 30;
    wait.waitMode = true;
    EXPECT_EQ(at::StripText(wait, 12), "Waiting  \xC2\xB7  0:12 / 0:30");
    // Without a percentage a wait fills by elapsed time: 12 of 30 seconds is 40. A reported
    // percentage takes precedence over that.
    EXPECT_EQ(at::GaugeValue(wait, 12), 40);
    wait.percent = 80;
    EXPECT_EQ(at::GaugeValue(wait, 12), 80);
}

TEST(ActivityText, TimeoutWarningFromSixtyToOneSecondLeft)
{
    at::Activity a;
    a.label = "Running shell";
    a.seconds = 120;
    const std::string warning = "timeout in";
    // With a limit of 120, second 59 leaves 61 and is too early, 60 leaves exactly 60, 119 leaves
    // 1, and from 120 on nothing is left to count down.
    const std::pair<int64_t, bool> cases[] = {{59, false}, {60, true}, {100, true}, {119, true}, {120, false}, {130, false}};
    for (const auto& [whole, shown] : cases)
        EXPECT_EQ(at::StripText(a, whole).find(warning) != std::string::npos, shown) << whole;
    a.waitMode = true;
    EXPECT_EQ(at::StripText(a, 100).find(warning), std::string::npos);
    EXPECT_EQ(at::StripText(a, 100).find("Stop cancels"), std::string::npos);
}

TEST(ActivityText, GaugeAndAttention)
{
    at::Activity tool;
    tool.seconds = 300;
    EXPECT_EQ(at::GaugeValue(tool, 10), -1);  // a tool without a percentage pulses
    at::Activity wait;
    wait.waitMode = true;
    wait.seconds = 30;
    // 45 of 30 seconds would be 150 percent, so the gauge stops at 100.
    EXPECT_EQ(at::GaugeValue(wait, 45), 100);
    // The 20-second threshold is inclusive, and a true first argument rules the request out even
    // after 600 seconds.
    EXPECT_TRUE(at::ShouldAskAttention(false, 20.0));
    EXPECT_FALSE(at::ShouldAskAttention(false, 19.9));
    EXPECT_FALSE(at::ShouldAskAttention(true, 600.0));
}
