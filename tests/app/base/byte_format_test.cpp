#include <gtest/gtest.h>

#include <clocale>

#include "app/base/byte_format.h"

// Every byte-count text of the program comes from one function; each style is the one a
// caller uses (chips and tool results, ls, hash, web pages, attachment chips, model files and
// drives). Every style counts in units of 1024.
TEST(ByteFormat, HumanBytesBoundaries)
{
    constexpr ByteStyle kDefault{};
    constexpr ByteStyle kLs{.mb_decimals = 2, .gb_decimals = 2};
    constexpr ByteStyle kHash{.gb_decimals = 2};
    constexpr ByteStyle kPage{.gb = false};
    constexpr ByteStyle kChip{.kb_decimals = 0};
    const struct {
        ByteStyle style;
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {kDefault, 0, "0 B"},
        {kDefault, 512, "512 B"},
        {kDefault, 1023, "1023 B"},
        {kDefault, 1024, "1.0 KB"},
        {kDefault, 1536, "1.5 KB"},
        {kDefault, 2048, "2.0 KB"},
        {kDefault, 1048575, "1024.0 KB"},  // rounds up inside KB rather than switching unit
        {kDefault, 1048576, "1.0 MB"},
        {kDefault, 67108864, "64.0 MB"},
        {kDefault, 1073741823, "1024.0 MB"},
        {kDefault, 1073741824, "1.0 GB"},
        {kDefault, 5ULL * 1073741824 / 2, "2.5 GB"},
        {kDefault, 3221225472ULL, "3.0 GB"},
        {kDefault, UINT64_MAX, "17179869184.0 GB"},
        {kToolByteStyle, 0, "0 B"},
        {kToolByteStyle, 1023, "1023 B"},
        {kToolByteStyle, 1024, "1.0 KB"},
        {kToolByteStyle, 1536, "1.5 KB"},
        {kToolByteStyle, 104857, "102.4 KB"},
        {kToolByteStyle, 1048575, "1024.0 KB"},
        {kToolByteStyle, 1048576, "1.00 MB"},
        {kToolByteStyle, 20971520, "20.00 MB"},
        {kToolByteStyle, 5ULL << 30, "5120.00 MB"},
        {kLs, 1048576, "1.00 MB"},
        {kLs, 1073741823, "1024.00 MB"},
        {kLs, 3ULL << 30, "3.00 GB"},
        {kHash, 1023, "1023 B"},
        {kHash, 1536, "1.5 KB"},
        {kHash, 1048576, "1.0 MB"},
        {kHash, 1073741824, "1.00 GB"},
        {kPage, 1048576, "1.0 MB"},
        {kPage, 10485760, "10.0 MB"},
        {kPage, 3ULL << 30, "3072.0 MB"},
        {kChip, 1023, "1023 B"},
        {kChip, 1024, "1 KB"},
        {kChip, 1048575, "1024 KB"},
        {kChip, 1048576, "1.0 MB"},
        {kChip, 1073741824, "1.0 GB"},
        {kDiskByteStyle, 800000000, "762.9 MB"},
        {kDiskByteStyle, 12100000000ULL, "11.3 GB"},
        {kDiskByteStyle, (1ULL << 40) - 1, "1024.0 GB"},
        {kDiskByteStyle, 1ULL << 40, "1.0 TB"},
        {kDiskByteStyle, 5ULL << 40, "5.0 TB"},
        {kDefault, 5ULL << 40, "5120.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VtHumanBytes(c.bytes, c.style), c.text) << c.bytes;
}

TEST(ByteFormat, FormatIgnoresUserLocale)
{
    // A locale with a decimal comma and grouping must not leak into the text.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        std::setlocale(LC_ALL, "C.UTF-8");
    std::locale::global(std::locale(""));
    EXPECT_EQ(VtFormatBytes(1234567.891, "KB", 2), "1234567.89 KB");
    EXPECT_EQ(VtFormatBytes(0.05, "MB", 1), "0.1 MB");
    EXPECT_EQ(VtFormatBytes(7, "B", 0), "7 B");
    std::locale::global(std::locale::classic());
}

TEST(ByteFormat, CountsTakeTheSingularForOne)
{
    EXPECT_EQ(VtCount(0, "line", "lines"), "0 lines");
    EXPECT_EQ(VtCount(1, "line", "lines"), "1 line");
    EXPECT_EQ(VtCount(2, "shown line", "shown lines"), "2 shown lines");
}
