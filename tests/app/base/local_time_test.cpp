// Local-time stamps, across a daylight-saving change of the time zone in use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/base/local_time.h"

namespace {

// Sets TZ for the test and puts the earlier value back.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        if (const char* old = std::getenv("TZ")) {
            had_ = true;
            old_ = old;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneScope()
    {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(LocalTime, FormatsInTheZoneInUseAcrossDaylightSaving)
{
    // Central European time, as a rule (no zone files needed): summer time from the last Sunday of
    // March 01:00 UTC to the last Sunday of October 01:00 UTC.
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::time_t spring = 1774746000;  // 2026-03-29 01:00:00 UTC
    const std::time_t autumn = 1792890000;  // 2026-10-25 01:00:00 UTC
    const struct {
        std::time_t when;
        const char* format;
        const char* text;
    } cases[] = {
        {spring - 1, "%Y-%m-%d %H:%M:%S %Z", "2026-03-29 01:59:59 CET"},
        {spring, "%Y-%m-%d %H:%M:%S %Z", "2026-03-29 03:00:00 CEST"},
        {autumn - 1, "%Y%m%d_%H%M%S", "20261025_025959"},
        {autumn, "%Y%m%d_%H%M%S", "20261025_020000"},  // the hour after 02:59 summer time repeats
        {0, "%Y-%m-%d", "1970-01-01"},
        {spring, "%A, %B %d, %Y, %I:%M %p", "Sunday, March 29, 2026, 03:00 AM"},
        {spring, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VtLocalTimeText(c.when, c.format), c.text) << c.when << " " << c.format;
}

// The UTC stamp stored in conversation files and trace lines keeps its form whatever the zone.
TEST(LocalTime, UtcIsoStampIgnoresTheZone)
{
    ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(VtUtcIsoText(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(VtUtcIsoText(1774746000), "2026-03-29T01:00:00Z");
    EXPECT_EQ(VtUtcIsoText(253402300799), "9999-12-31T23:59:59Z");
}

TEST(LocalTime, TextTooLongForItsBufferIsEmpty)
{
    const std::string format(300, 'x');
    EXPECT_EQ(VtLocalTimeText(0, format.c_str()), "");
    EXPECT_EQ(VtLocalTimeText(0, "%%"), "%");
}

}  // namespace
