// The reminder tools: schedules, messages, listing and cancelling, with a fixed clock and zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tests/support/test_env.h"
#include "tools/memory/reminder_store.h"

namespace {

using namespace vt_reminders;

// Exercises what a user of the reminder tools types and gets back. Schedules and text helpers are
// tested directly through the detail functions, while creating, listing and cancelling go through
// one ReminderStore per test. The clock stands still at this value, so due times can be compared
// exactly and two reminders made with the same delay fall in the same second. Ids are not
// predictable, so the tests cut them out of the returned text before comparing the rest.
constexpr int64_t kNowReminderTools = 1786109400;  // Friday, August 07, 2026 at 09:30 AM in New York

class ReminderToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }
    // Built with the fixture and so before SetUp sets the zone; the zone has to be in place by the
    // time a test calls a method that formats or parses local time.
    ReminderStore store_{detail::StoragePathUtf8(), [] { return kNowReminderTools; }};
};

const std::string kRelative = "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'.";
const std::string kExtra =
    "Relative reminder schedule has unexpected extra text. Put the reminder message on the next line (or after '|').";
const std::string kUnit = "Unsupported reminder time unit. Use seconds, minutes, hours, or days.";
const std::string kDelay = "Reminder delay must be between 1 second and 365 days.";
const std::string kAbsolute = "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).";
const std::string kPast = "Reminder time is in the past. Choose a future local date/time.";
const std::string kStart =
    "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'.";

TEST_F(ReminderToolsTest, Schedules)
{
    struct Case {
        const char* schedule;
        int64_t delay;  // seconds after now when accepted
        std::string error;
    };
    // Fractions round to the nearest second: 1.5 becomes 2, while 0.4 becomes 0 and fails the
    // minimum. 365 days, or 8760 hours, is the largest delay accepted. The December row is 140
    // days less 9.5 hours, plus the hour gained when summer time ends: 12065400 seconds. A time
    // equal to now already counts as past.
    const Case cases[] = {
        {"in 2 hours", 7200, ""},
        {"  IN 2 Hours.,  ", 7200, ""},
        {"in 1.5 sec", 2, ""},
        {"in 30 s", 0, kUnit},
        {"in .5 min", 30, ""},
        {"in 1e3 secs", 1000, ""},
        {"in 365 days", 31536000, ""},
        {"in 8760 hours", 31536000, ""},
        {"in 0.4 seconds", 0, kDelay},
        {"in 366 days", 0, kDelay},
        {"in 2 weeks", 0, kUnit},
        {"in -1 hours", 0, kRelative},
        {"in two hours", 0, kRelative},
        {"in 2", 0, kRelative},
        {"in 2 hours please", 0, kExtra},
        {"in 2 hours | message", 0, kExtra},
        {"in2 hours", 0, kStart},
        {"tomorrow 9am", 0, kStart},
        {"at 2026-08-08 09:30", 86400, ""},
        {"at 2026-08-08T09:30", 86400, ""},
        {"AT 2026-08-08t09:30:15 ", 86415, ""},
        {"at 2026-8-8 9:30", 86400, ""},
        {"at 2026-12-25 00:00", 1798174800 - kNowReminderTools, ""},
        {"at 2027-02-30 10:00", 0, kAbsolute},
        {"at 2027/01/05 10:00", 0, kAbsolute},
        {"at 2027-03-14 02:30", 0, kAbsolute},  // skipped by the change to summer time
        {"at 2026-08-08 9:30 pm", 0, kAbsolute},
        {"at 2026-08-07 09:30", 0, kPast},
        {"at 2026-08-07 09:29:59", 0, kPast},
    };
    for (const Case& c : cases) {
        int64_t due = 0;
        std::string error;
        const bool ok = detail::ParseSchedule(c.schedule, kNowReminderTools, due, error);
        EXPECT_EQ(ok, c.error.empty()) << c.schedule;
        EXPECT_EQ(error, c.error) << c.schedule;
        // A refused schedule has no due time to compare; the 0 in those rows is a filler.
        if (ok)
            EXPECT_EQ(due - kNowReminderTools, c.delay) << c.schedule;
    }
}

TEST_F(ReminderToolsTest, CreatingAReminder)
{
    // The line break decides where the schedule ends, so the bar in the message stays. Blanks
    // around the message are removed, but its inner line break is kept.
    const ReminderToolResult made = store_.CreateFromArgs("in 2 hours\n  Call Bob\nabout | the lease  \n");
    ASSERT_EQ(made.error, "");
    EXPECT_EQ(made.chips, (std::vector<std::string>{"created", "Friday, August 07, 2026 at 11:30 AM"}));
    EXPECT_EQ(made.body_language, "markdown");
    const size_t tick = made.body.find('`');
    const std::string id = made.body.substr(tick + 1, made.body.find('`', tick + 1) - tick - 1);
    EXPECT_EQ(made.body, "Reminder created.\n\n- ID: `" + id +
                             "`\n- Due: Friday, August 07, 2026 at 11:30 AM\n- Message: Call Bob\nabout | the lease\n"
                             "- Delivery: in-app while Vantorell is running; if it was closed at the due time, the "
                             "overdue reminder appears after the next launch.");

    const ReminderToolResult slash = store_.CreateFromArgs("in 2 hours | Call Bob");
    EXPECT_EQ(slash.chips, made.chips);
    EXPECT_NE(slash.body.find("- Message: Call Bob\n"), std::string::npos);

    const std::string split = "reminder_create requires a schedule on the first line and the reminder message on "
                              "following line(s). Slash form may use: in 2 hours | message";
    // Covers no message, a blank message, and a missing schedule in both the slash form and the
    // line form. All get the same text, which explains both forms.
    for (const char* args : {"in 2 hours", "in 2 hours |  ", "| message", "\nmessage"})
        EXPECT_EQ(store_.CreateFromArgs(args).error, split) << args;
    EXPECT_EQ(store_.CreateFromArgs("in 2 hours\r\nmessage").error, "");

    EXPECT_EQ(store_.CreateFromArgs("in 1 sec\n" + std::string(4096, 'm')).error, "");
    // The schedule here is invalid as well, yet the error is about the length, so the length is
    // checked first. The last line of the test shows the schedule error once the message is short.
    // 4096 bytes exactly are accepted above.
    const ReminderToolResult too_long = store_.CreateFromArgs("whenever\n" + std::string(4097, 'm'));
    EXPECT_EQ(too_long.error, "Reminder message is too long (maximum 4096 UTF-8 bytes).");
    EXPECT_EQ(too_long.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(too_long.body, "");
    EXPECT_EQ(store_.CreateFromArgs("whenever\nx").error, kStart);
}

TEST_F(ReminderToolsTest, ListingAndCancelling)
{
    EXPECT_EQ(store_.ListPending().chips, std::vector<std::string>{"no reminders"});
    EXPECT_EQ(store_.ListPending().body, "No pending reminders.");

    // Of the 120 bytes a preview may have, 3 go to the dots. Cutting at 117 would split the euro
    // sign, so the text goes back to the 115 bytes of the 23 words.
    std::string long_message;
    for (int i = 0; i < 23; ++i)
        long_message += "word ";
    long_message += "\xE2\x82\xAC" + std::string(200, 'x');  // the euro sign spans bytes 116 to 118: cut before it
    // Created first but due last, so it has to be listed third; this is why its id is cut out as
    // id1 at the end.
    ASSERT_EQ(store_.CreateFromArgs("in 3 hours\n" + long_message).error, "");
    ASSERT_EQ(store_.CreateFromArgs("in 1 hour\nfirst\tline\n\n  second   line").error, "");
    ASSERT_EQ(store_.CreateFromArgs("in 1 hour\nsame second").error, "");
    const ReminderToolResult listed = store_.ListPending();
    EXPECT_EQ(listed.chips, std::vector<std::string>{"3 pending"});
    const std::string time = detail::FormatLocal(kNowReminderTools + 3600);
    const std::string body = listed.body;
    const size_t first = body.find("`rem_");
    const std::string id2 = body.substr(first + 1, body.find('`', first + 1) - first - 1);
    // Searching from the end of the previous line skips the id already taken.
    const size_t second = body.find("`rem_", body.find('\n', first));
    const std::string id3 = body.substr(second + 1, body.find('`', second + 1) - second - 1);
    const size_t third = body.find("`rem_", body.find('\n', second));
    const std::string id1 = body.substr(third + 1, body.find('`', third + 1) - third - 1);
    // Both are due in the same second, and such ties are listed in the order of their ids.
    EXPECT_LT(id2, id3);
    EXPECT_EQ(body, "Pending reminders:\n"
                    "- `" + id2 + "` \xE2\x80\x94 " + time + " \xE2\x80\x94 first line second line\n"
                    "- `" + id3 + "` \xE2\x80\x94 " + time + " \xE2\x80\x94 same second\n"
                    "- `" + id1 + "` \xE2\x80\x94 " + detail::FormatLocal(kNowReminderTools + 10800) + " \xE2\x80\x94 " +
                        long_message.substr(0, 115) + "...\n");

    EXPECT_EQ(store_.Cancel("  \n").error, "reminder_cancel requires a reminder ID.");
    std::string upper = id1;
    // Ids are compared with regard to case, although blanks around them are ignored, as the next
    // call shows.
    upper[0] = 'R';
    EXPECT_EQ(store_.Cancel(upper).error, "Reminder not found: " + upper);
    const ReminderToolResult cancelled = store_.Cancel("  " + id1 + "\n");
    EXPECT_EQ(cancelled.chips, std::vector<std::string>{"removed"});
    EXPECT_EQ(cancelled.body, "Cancelled reminder `" + id1 + "`.");
    EXPECT_EQ(store_.ListPending().chips, std::vector<std::string>{"2 pending"});
}

TEST_F(ReminderToolsTest, DueTextsAndPreviews)
{
    EXPECT_EQ(detail::FormatLocal(kNowReminderTools), "Friday, August 07, 2026 at 09:30 AM");
    EXPECT_EQ(detail::FormatLocal(kNowReminderTools + 9 * 3600), "Friday, August 07, 2026 at 06:30 PM");
    // Midnight and noon are the two cases where a 12-hour clock goes wrong easily: hour 0 has to
    // show as 12 AM and hour 12 as 12 PM.
    EXPECT_EQ(detail::FormatLocal(1798174800), "Friday, December 25, 2026 at 12:00 AM");
    EXPECT_EQ(detail::FormatLocal(1798174800 + 12 * 3600 + 5 * 60), "Friday, December 25, 2026 at 12:05 PM");
    EXPECT_EQ(detail::OneLinePreview(" a\t\tb \r\n c ", 120), "a b c");
    // A text of exactly the limit stays whole. One byte more gives 117 letters and three dots, 120
    // bytes again.
    EXPECT_EQ(detail::OneLinePreview(std::string(120, 'a'), 120), std::string(120, 'a'));
    EXPECT_EQ(detail::OneLinePreview(std::string(121, 'a'), 120), std::string(117, 'a') + "...");
}

}  // namespace
