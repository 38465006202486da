// Texts and sizes of the Settings dialog.
#include <gtest/gtest.h>

#include "dialogs/settings_rules.h"

namespace {

using namespace settings_rules;

TEST(SettingsRules, ContextSizeAndModelSizeTexts)
{
    // Only positive whole multiples of 1024 are shortened: 262144 / 1024 gives 256k, while 10000
    // is printed in full. -2048 is a multiple too, but stays as it is.
    const std::pair<int32_t, const char*> contexts[] = {
        {4096, "4k tokens"}, {262144, "256k tokens"}, {1024, "1k tokens"},
        {10000, "10000 tokens"}, {512, "512 tokens"}, {0, "0 tokens"}, {-2048, "-2048 tokens"},
    };
    for (const auto& [tokens, text] : contexts)
        EXPECT_EQ(ContextSizeText(tokens), text) << tokens;

    // Units step by 1024, so 4400000000 bytes are about 4.098 GB, shown as 4.1. TB is the largest
    // unit, so the number just grows beyond it.
    const std::pair<uint64_t, const char*> sizes[] = {
        {0, "0 B"}, {512, "512 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"},
        {4'400'000'000ULL, "4.1 GB"}, {5ULL << 40, "5.0 TB"}, {3ULL << 50, "3072.0 TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ModelSizeText(bytes), text) << bytes;

    EXPECT_EQ(ProvidersText(0), "No AI providers configured");
    EXPECT_EQ(ProvidersText(1), "1 AI provider configured");
    EXPECT_EQ(ProvidersText(2), "2 AI providers configured");
    // The second count is the providers without a key. When it equals the total, the text says
    // "listed" instead of "configured".
    EXPECT_EQ(ProvidersText(1, 1), "1 AI provider listed, no key yet");
    EXPECT_EQ(ProvidersText(3, 3), "3 AI providers listed, no keys yet");
    EXPECT_EQ(ProvidersText(2, 1), "2 AI providers configured, 1 without a key");
}

// The default size and a stored odd size are ticks the knob stands on.
TEST(SettingsRules, FontSizeTicksHoldTheDefaultAndTheStoredSize)
{
    // 15 joins the even steps as the default, 13 is inserted in order, and 24 is already there and
    // must not appear twice.
    EXPECT_EQ(FontSizeTicks(15), (std::vector<int32_t>{10, 12, 14, 15, 16, 18, 20, 22, 24}));
    EXPECT_EQ(FontSizeTicks(13), (std::vector<int32_t>{10, 12, 13, 14, 15, 16, 18, 20, 22, 24}));
    EXPECT_EQ(FontSizeTicks(24), (std::vector<int32_t>{10, 12, 14, 15, 16, 18, 20, 22, 24}));
}

TEST(SettingsRules, SizeFollowsTheDisplay)
{
    struct Case {
        int w, h, needed;
        int width, height, minHeight;
    };
    const Case cases[] = {
        {667, 900, 1000, 600, 810, 480},   // narrow display: 600 wide; 9/10 of the height
        {668, 900, 700, 601, 700, 480},    // 9/10 of 668 truncates to 601
        {1600, 1000, 760, 720, 760, 480},  // wide: at most 720; the contents fit
        {1600, 1000, 400, 720, 400, 400},  // short contents: the minimum follows them
        {0, 0, 1000, 720, 840, 480},       // display unknown
    };
    // The height is what the contents need, up to 9/10 of the display: 900 allows 810, so 1000 is
    // cut but 700 fits. The minimum is 480 or the needed height, whichever is smaller.
    for (const auto& c : cases) {
        const auto size = SizeForDisplay(c.w, c.h, c.needed);
        EXPECT_EQ(size.width, c.width) << c.w;
        EXPECT_EQ(size.height, c.height) << c.w << "x" << c.h;
        EXPECT_EQ(size.minHeight, c.minHeight) << c.needed;
    }
}

}  // namespace
