// Search keys, date buckets, relative times and the sidebar's colours.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/base/themes.h"
#include "conversations/sidebar_keys.h"

namespace sk = sidebar_keys;

namespace {

// Pins the process to Berlin time and the C locale while a test runs, so that date buckets and
// relative times can be checked against fixed wall-clock moments; the plain tests after it cover
// search and header keys, labels, colours and widget sizes. SetUp saves TZ and LC_TIME before
// changing them and TearDown puts them back, since both are process-wide and would reach later
// tests. Local depends on SetUp having run, because mktime reads the zone set there.
class BerlinTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before setenv can overwrite it, and the flag tells an unset TZ from
        // an empty one.
        if (const char* old = std::getenv("TZ"))
            oldTz_ = old, hadTz_ = true;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        // A null locale only asks for the current name. It is copied because the next setlocale
        // call may reuse the buffer.
        oldLcTime_ = setlocale(LC_TIME, nullptr);
        setlocale(LC_TIME, "C");
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        // Makes the C library take up the restored zone.
        tzset();
        setlocale(LC_TIME, oldLcTime_.c_str());
    }
    // Local Berlin wall time in milliseconds since the epoch.
    static int64_t Local(int y, int mo, int d, int h, int mi)
    {
        // tm counts years from 1900 and months from 0, so June 2025 is stored as 125 and 5.
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = mo - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        // Lets mktime work out whether daylight saving applies on that date.
        tm.tm_isdst = -1;
        return static_cast<int64_t>(mktime(&tm)) * 1000;
    }

private:
    std::string oldTz_, oldLcTime_;
    bool hadTz_ = false;
};

}  // namespace

TEST_F(BerlinTime, BucketsAndRelativeTimes)
{
    // Ten past midnight, so a chat from 40 minutes ago already lies on the previous date: its
    // bucket follows the calendar while its text follows the elapsed time.
    const int64_t now = Local(2025, 6, 11, 0, 10);
    const int64_t lateYesterday = Local(2025, 6, 10, 23, 30);
    EXPECT_STREQ(sk::DateBucketIdFor(lateYesterday, false, true, now), "yesterday");
    EXPECT_EQ(sk::RelativeTimeString(lateYesterday, now), "40 min ago");
    // A time ahead of the clock is treated as current.
    const int64_t future = now + 3600000;
    EXPECT_STREQ(sk::DateBucketIdFor(future, false, true, now), "today");
    EXPECT_EQ(sk::RelativeTimeString(future, now), "Just now");
    // 5 June is six dates back and still inside the bucket; 4 June is seven back and outside.
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2025, 6, 5, 12, 0), false, true, now), "previous7");
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2025, 6, 4, 12, 0), false, true, now), "older");
    // The pin wins over an age of a year.
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2024, 6, 4, 12, 0), true, true, now), "pinned");
    // Without a stored time, the file's time files the chat as its row tells it; with no time at
    // all the chat is "older" and its row tells no time.
    EXPECT_STREQ(sk::DateBucketIdFor(now, false, false, now), "today");
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2025, 6, 4, 12, 0), false, false, now), "older");
    EXPECT_STREQ(sk::DateBucketIdFor(0, false, false, now), "older");
    EXPECT_EQ(sk::RelativeTimeString(0, now), "");

    // Daylight saving: 30 March 2025 has 23 hours, 26 October 2025 has 25.
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2025, 3, 30, 12, 0), false, true, Local(2025, 3, 31, 9, 0)), "today");
    EXPECT_STREQ(sk::DateBucketIdFor(Local(2025, 10, 26, 12, 0), false, true, Local(2025, 10, 27, 9, 0)),
                 "yesterday");

    struct Case {
        int minutes;
        const char* text;
    };
    // Pairs on both sides of each change of wording, in minutes of age. Parts are cut off, not
    // rounded: 1439 minutes is 23h, and 43199 is a little over four weeks, so 4w.
    const std::vector<Case> cases = {
        {0, "Just now"},      {1, "1 min ago"},      {59, "59 min ago"},   {60, "1h ago"},
        {1439, "23h ago"},    {1440, "Yesterday"},   {2879, "Yesterday"},  {2880, "2 days ago"},
        {10079, "6 days ago"}, {10080, "1w ago"},    {43199, "4w ago"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sk::RelativeTimeString(now - int64_t(c.minutes) * 60000, now), c.text) << c.minutes;
    // 43200 minutes is exactly 30 days, where the text turns into a date: 11 June less 30 days is
    // 12 May.
    EXPECT_EQ(sk::RelativeTimeString(now - int64_t(43200) * 60000, now), "May 12");
}

TEST(SidebarKeys, SearchKeysFoldUnicodeWhateverTheLocale)
{
    const char* lang = std::getenv("LANG");
    // Copied first, as unsetenv may invalidate the pointer; afterwards lang only tells whether
    // there was a value.
    const std::string saved = lang ? lang : "";
    unsetenv("LANG");
    EXPECT_EQ(sk::SearchKeyFromUtf8("\xC3\x89T\xC3\xA9 Plan"), "\xC3\xA9t\xC3\xA9 plan");  // ÉTé -> été
    EXPECT_EQ(sk::SearchKeyFromUtf8("BUDGET"), sk::SearchKeyFromUtf8("budget"));
    if (lang)
        setenv("LANG", saved.c_str(), 1);
    EXPECT_EQ(sk::MakeDateHeaderKey("p1", "today"), std::string("p1\x1Ftoday"));
    EXPECT_STREQ(sk::DateBucketLabel("previous7"), "PREVIOUS 7 DAYS");
    // An unknown bucket id falls back to the last label.
    EXPECT_STREQ(sk::DateBucketLabel("anything"), "OLDER");
}

TEST(SidebarKeys, ColoursAndWidgetSizes)
{
    const vt::Rgb black = vt::Rgb::Of(0, 0, 0), white = vt::Rgb::Of(255, 255, 255), a = vt::Rgb::Of(10, 20, 30);
    // The last argument is the second colour's share in percent.
    EXPECT_EQ(sk::Mix(a, white, 0), a);
    EXPECT_EQ(sk::Mix(a, white, 100), white);
    // The exact middle, 127.5, rounds up.
    EXPECT_EQ(sk::Mix(black, white, 50), vt::Rgb::Of(128, 128, 128));

    ThemeData dark = ThemeManager::GetDarkTheme();
    EXPECT_EQ(sk::PrimaryButtonBackground(dark), vt::Rgb::Of(43, 130, 215));
    ThemeData bright = dark;
    // 587 * 250 + 114 * 125 = 161000, and one step less blue gives 160886. The blend share drops
    // from 48 to 18 between the two.
    bright.accent = vt::Rgb::Of(0, 250, 125);  // brightness exactly 161000
    EXPECT_EQ(sk::PrimaryButtonBackground(bright), sk::Mix(bright.accent, vt::Rgb::Of(43, 105, 210), 48));
    bright.accent = vt::Rgb::Of(0, 250, 124);
    EXPECT_EQ(sk::PrimaryButtonBackground(bright), sk::Mix(bright.accent, vt::Rgb::Of(43, 105, 210), 18));

    EXPECT_EQ(sk::ProjectAccentIndex("abc"), 3);
    EXPECT_EQ(sk::ProjectAccent(dark, "abc"), sk::Mix(vt::Rgb::Of(153, 110, 230), dark.accent, 10));
    // A chat without a project gets a muted theme colour, not one from the palette.
    EXPECT_EQ(sk::ProjectAccent(dark, ""), sk::Mix(dark.textSecondary, dark.surfaceBackground, 28));

    EXPECT_EQ(sk::ProjectTagDisplayText(L"fifteen chars!!"), L"fifteen chars!!");
    // Sixteen characters are cut to twelve plus three dots, which is fifteen again.
    EXPECT_EQ(sk::ProjectTagDisplayText(L"sixteen chars!!!"), L"sixteen char...");
    // The results fit text width plus 16, held between 42 and 104: 5 is raised to 42, 30 gives 46,
    // and 300 is capped.
    EXPECT_EQ(sk::ProjectTagWidth(5), 42);
    EXPECT_EQ(sk::ProjectTagWidth(30), 46);
    EXPECT_EQ(sk::ProjectTagWidth(300), 104);
    // No count, no badge; otherwise the width grows with the number of digits.
    EXPECT_EQ(sk::CountBadgeWidth(0), 0);
    EXPECT_EQ(sk::CountBadgeWidth(9), 28);
    EXPECT_EQ(sk::CountBadgeWidth(10), 32);
    EXPECT_EQ(sk::CountBadgeWidth(100), 38);
}
