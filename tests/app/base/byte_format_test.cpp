#include <gtest/gtest.h>

#include <clocale>

#include "app/base/byte_format.h"

TEST(ByteFormat, HumanBytesBoundaries)
{
    const struct {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {512, "512 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},  // rounds up inside KB rather than switching unit
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5ULL * 1073741824 / 2, "2.5 GB"},
        {UINT64_MAX, "17179869184.0 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProjectSource_HumanBytes(c.bytes), c.text) << c.bytes;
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
