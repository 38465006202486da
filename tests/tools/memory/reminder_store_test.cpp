// The reminder store: loading REMINDERS.json, saving it, and the claim protocol of the timers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "tests/support/test_env.h"
#include "tools/memory/reminder_store.h"

namespace {

using vt_reminders::ReminderStore;

// Runs ReminderStore against a real REMINDERS.json under the test home folder, with a fixed zone
// and a clock the tests can move. Most tests write the file by hand, build a store on it, call its
// operations and then compare the file byte for byte, so the layout of the JSON is pinned as well
// as its content. Showing a reminder follows one order: ClaimDue hands out a single reminder,
// Complete or Snooze settles it, and ReleaseClaim lets the next one be claimed. Operations that
// cannot save must report it and leave both the file and the stored list as they were.
constexpr int64_t kNow = 1786109400;  // Friday, August 07, 2026 at 09:30 AM in New York

class ReminderStoreTest : public ::testing::Test {
protected:
    // The zone is given as a POSIX rule, so the expected local times depend neither on the
    // machine's own zone nor on its zone database. tzset makes the C library take up the new
    // value.
    void SetUp() override
    {
        ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
        ::tzset();
    }

    std::string Root() const { return vt_test::HomeDir() + "/Vantorell"; }
    std::string Path() const { return vt_reminders::detail::StoragePathUtf8(); }
    // The clock reads now_ through the fixture at each call, so a test that assigns now_ also
    // moves the time of a store it has already built.
    ReminderStore Store() const
    {
        return ReminderStore(Path(), [this] { return now_; });
    }
    // A regular file where the user root folder should be: every save fails, also as root.
    void BreakSaves() const
    {
        // The old folder is kept under the new name so that a test can still read the last saved
        // file. The rename throws if the root folder does not exist, so something must have been
        // saved first.
        std::filesystem::rename(Root(), Root() + ".moved");
        ASSERT_TRUE(vt_test::WriteFile(Root(), "not a folder"));
    }

    int64_t now_ = kNow;
};

// Both strings go into the JSON as they are, so a caller has to escape quotes and backslashes
// itself.
std::string Element(const std::string& id, int64_t due, const std::string& message)
{
    return "{\"id\": \"" + id + "\", \"due_epoch\": " + std::to_string(due) + ", \"message\": \"" + message + "\"}";
}

TEST_F(ReminderStoreTest, LoadingTheFile)
{
    struct Case {
        const char* what;
        const char* text;  // nullptr: no file
        std::string result;  // the list body, or the start of the error
    };
    // An empty file counts as no reminders, but one with only whitespace is a parse error. An
    // object lacking a message or with a due_epoch that is no number spoils the whole file,
    // whereas a zero due_epoch, an empty message or an entry that is no object is skipped. A
    // due_epoch written as a string of digits is accepted, and an empty due_local is worked out
    // from it.
    const Case cases[] = {
        {"no file", nullptr, "No pending reminders."},
        {"empty file", "", "No pending reminders."},
        {"only whitespace", " \n\t", "Could not parse REMINDERS.json: "},
        {"not JSON", "{\"reminders\": [", "Could not parse REMINDERS.json: "},
        {"root is an array", "[]", "Could not parse REMINDERS.json: "},
        {"no array", "{\"version\": 1}", "REMINDERS.json is missing its reminders array. The file was left unchanged: "},
        {"null array", "{\"reminders\": null}", "REMINDERS.json has an invalid reminders array."},
        {"object array", "{\"reminders\": {}}", "REMINDERS.json has an invalid reminders array."},
        {"element without message", "{\"reminders\": [{\"id\": \"a\", \"due_epoch\": 5}]}",
         "Could not parse REMINDERS.json: "},
        {"due_epoch not a number", "{\"reminders\": [{\"id\": \"a\", \"due_epoch\": \"soon\", \"message\": \"m\"}]}",
         "Could not parse REMINDERS.json: "},
        {"elements that are no reminders skipped",
         "{\"reminders\": [1, \"x\", null, {\"id\": \"z\", \"due_epoch\": 0, \"message\": \"m\"}, "
         "{\"id\": \"e\", \"due_epoch\": 9, \"message\": \"\"}, "
         "{\"id\": \"a\", \"due_epoch\": \"1786109400\", \"message\": \"kept\", \"due_local\": \"\"}]}",
         "Pending reminders:\n- `a` \xE2\x80\x94 Friday, August 07, 2026 at 09:30 AM \xE2\x80\x94 kept\n"},
    };
    for (const Case& c : cases) {
        // Clears what the previous row wrote; the "no file" row depends on it.
        std::filesystem::remove_all(Root());
        if (c.text)
            ASSERT_TRUE(vt_test::WriteFile(Path(), c.text));
        ReminderStore store = Store();
        const vt_reminders::ReminderToolResult r = store.ListPending();
        const std::string& got = r.error.empty() ? r.body : r.error;
        // Compares just the start, since a parse error goes on with details that the table does
        // not fix.
        EXPECT_EQ(got.substr(0, c.result.size()), c.result) << c.what << ": " << got;
        if (!r.error.empty()) {
            EXPECT_EQ(r.chips, std::vector<std::string>{"error"}) << c.what;
            EXPECT_NE(r.error.find(" The file was left unchanged: " + Path()), std::string::npos) << c.what;
        }
    }
}

// A file that cannot be read says why, and is read again by the next operation.
TEST_F(ReminderStoreTest, AnUnreadableFileSaysWhyAndIsTriedAgain)
{
    // A folder in place of the file makes reading fail for root too, which removing the read
    // permission would not.
    ASSERT_TRUE(std::filesystem::create_directories(Path()));
    ReminderStore store = Store();
    EXPECT_EQ(store.ListPending().error,
              "Could not read REMINDERS.json (Is a directory). Try again in a moment. The file was left unchanged: " +
                  Path());
    EXPECT_NE(store.CreateFromArgs("in 1 sec\nx").error, "");
    EXPECT_TRUE(std::filesystem::is_directory(Path()));
    std::filesystem::remove(Path());
    // The same store object succeeds once the obstacle is gone, so a failed read must not be
    // remembered as an empty or broken list.
    EXPECT_EQ(store.CreateFromArgs("in 1 sec\nx").error, "");
}

TEST_F(ReminderStoreTest, ABrokenFileIsNeverRewritten)
{
    // Reminder "a" is valid and due, but "b" has no message, and that one entry is enough to
    // refuse the whole file.
    const std::string broken = "{\"reminders\": [" + Element("a", kNow, "m") + ", {\"id\": \"b\", \"due_epoch\": 5}]}";
    ASSERT_TRUE(vt_test::WriteFile(Path(), broken));
    ReminderStore store = Store();
    for (const vt_reminders::ReminderToolResult& r :
         {store.CreateFromArgs("in 2 hours\nx"), store.Cancel("a"), store.ListPending()}) {
        EXPECT_EQ(r.error.substr(0, 32), "Could not parse REMINDERS.json: ");
        EXPECT_EQ(r.chips, std::vector<std::string>{"error"});
    }
    // "a" was due ten seconds before this time, so the empty result comes from the broken file and
    // not from the clock.
    EXPECT_TRUE(store.ClaimDue(kNow + 10).empty());
    EXPECT_FALSE(store.Snooze("a", 600));
    EXPECT_FALSE(store.Complete("a"));
    EXPECT_EQ(vt_test::ReadFile(Path()), broken);
}

TEST_F(ReminderStoreTest, SavesInKeyOrderAndCompletesLoadedRecords)
{
    ASSERT_TRUE(vt_test::WriteFile(Path(), "{\"reminders\": [" + Element("old", kNow - 5, "caf\\u00e9 \\\"x\\\"") +
                                               ", " + Element("gone", 0, "m") + "]}"));
    ReminderStore store = Store();
    const vt_reminders::ReminderToolResult made = store.CreateFromArgs("in 90 secs\nsecond \xE2\x9C\x93");
    ASSERT_EQ(made.error, "");
    // Takes the text between the first and the last backtick of the body, which works because the
    // message has no backtick of its own.
    const std::string id = made.body.substr(made.body.find('`') + 1, made.body.rfind('`') - made.body.find('`') - 1);
    EXPECT_TRUE(id.starts_with("rem_") && id.ends_with("_1")) << id;
    EXPECT_EQ(vt_test::ReadFile(Path()), "{\n"
                                         "  \"version\": 1,\n"
                                         "  \"reminders\": [\n"
                                         "    {\n"
                                         "      \"id\": \"old\",\n"
                                         "      \"due_epoch\": 1786109395,\n"
                                         "      \"due_local\": \"Friday, August 07, 2026 at 09:29 AM\",\n"
                                         "      \"message\": \"caf\xC3\xA9 \\\"x\\\"\"\n"
                                         "    },\n"
                                         "    {\n"
                                         "      \"id\": \"gone\",\n"
                                         "      \"due_epoch\": 0,\n"
                                         "      \"message\": \"m\"\n"
                                         "    },\n"
                                         "    {\n"
                                         "      \"id\": \"" + id + "\",\n"
                                         "      \"due_epoch\": 1786109490,\n"
                                         "      \"due_local\": \"Friday, August 07, 2026 at 09:31 AM\",\n"
                                         "      \"message\": \"second \xE2\x9C\x93\"\n"
                                         "    }\n"
                                         "  ]\n"
                                         "}\n");
    const auto claimed = store.ClaimDue(kNow);
    ASSERT_EQ(claimed.size(), 1u);
    EXPECT_EQ(claimed[0].id, "old");
    EXPECT_TRUE(store.Complete("old"));
    store.ReleaseClaim();
    // Completing an id that is not stored counts as done, unlike Snooze, which returns false for
    // an unknown id.
    EXPECT_TRUE(store.Complete("never stored"));
    EXPECT_EQ(store.Cancel(id).body, "Cancelled reminder `" + id + "`.");
    // The entry that is no reminder stays in the file.
    EXPECT_EQ(vt_test::ReadFile(Path()), "{\n  \"version\": 1,\n  \"reminders\": [\n    {\n      \"id\": \"gone\",\n"
                                         "      \"due_epoch\": 0,\n      \"message\": \"m\"\n    }\n  ]\n}\n");
    std::error_code ec;
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(Root(), ec))
        entries += e.is_regular_file();
    EXPECT_EQ(entries, 1u);  // no staged file left beside it
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text. Otherwise turning "\n" into "\r\n" would find
    // the same line feed again without end. For the same reason from must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each file variant is listed, and has its due reminder dismissed; the file is then compared byte
// for byte: unchanged, or without the dismissed reminder only.
TEST_F(ReminderStoreTest, RoundTripKeepsWhatThisVersionDoesNotRead)
{
    // Kept apart because the expected file after a dismissal is the input with exactly this piece
    // cut out, its trailing comma and line end included.
    const std::string first = "    {\n"
                              "      \"id\": \"a\",\n"
                              "      \"due_epoch\": 1786109395,\n"
                              "      \"due_local\": \"Friday, August 07, 2026 at 09:29 AM\",\n"
                              "      \"message\": \"first\"\n"
                              "    },\n";
    // Uses the layout the store itself writes, so a save changes nothing but the removed entry.
    // The members x_top and repeat, the number 7 and the odd due_local "later" must all come
    // through.
    const std::string unknown = "{\n"
                                "  \"version\": 1,\n"
                                "  \"x_top\": {\n"
                                "    \"k\": \"kept\"\n"
                                "  },\n"
                                "  \"reminders\": [\n" +
                                first +
                                "    {\n"
                                "      \"id\": \"b\",\n"
                                "      \"due_epoch\": 1786200000,\n"
                                "      \"due_local\": \"later\",\n"
                                "      \"message\": \"second\",\n"
                                "      \"repeat\": \"daily\"\n"
                                "    },\n"
                                "    7\n"
                                "  ]\n"
                                "}\n";
    const std::string bad = Replaced(unknown, "    7\n",
                                     "    {\n      \"id\": \"z\",\n      \"due_epoch\": 5,\n      \"message\": \"\"\n"
                                     "    },\n    null\n");
    // Two rows expect the dismissal to be refused: a file with a higher version number, and one
    // whose lone byte E9 is not valid UTF-8. Line ends and a byte-order mark have to survive a
    // save.
    const struct {
        const char* name;
        std::string text;
        bool dismissed;  // false: the file is kept as it was
    } cases[] = {
        {"unknown members", unknown, true},
        {"newer version", Replaced(unknown, "\"version\": 1", "\"version\": 3"), false},
        {"bad entries", bad, true},
        {"CRLF", Replaced(unknown, "\n", "\r\n"), true},
        {"byte-order mark", "\xEF\xBB\xBF" + unknown, true},
        {"not UTF-8", Replaced(unknown, "second", "caf\xE9"), false},
    };
    for (const auto& c : cases) {
        for (const bool dismiss : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dismiss ? ", dismissed" : ", listed"));
            ASSERT_TRUE(vt_test::WriteFile(Path(), c.text));
            ReminderStore store = Store();
            store.ListPending();
            if (dismiss) {
                const auto due = store.ClaimDue(kNow);
                EXPECT_EQ(store.Complete("a"), c.dismissed);
                store.ReleaseClaim();
            }
            // The piece to cut out needs the same line ends as the file, or Replaced would find
            // nothing and the comparison would expect the full text.
            const std::string crlf_first = c.text.find('\r') != std::string::npos ? Replaced(first, "\n", "\r\n") : first;
            EXPECT_EQ(vt_test::ReadFile(Path()), dismiss && c.dismissed ? Replaced(c.text, crlf_first, "") : c.text);
        }
    }
    // A change refused over a newer version's file says why.
    ASSERT_TRUE(vt_test::WriteFile(Path(), Replaced(unknown, "\"version\": 1", "\"version\": 3")));
    ReminderStore store = Store();
    const std::string refused = store.CreateFromArgs("in 1 hour\nx").error;
    EXPECT_NE(refused.find("written by a newer version of Vantorell"), std::string::npos) << refused;
    // A newer file is still read and its due reminders are shown; what is refused is the change
    // that would write it.
    ASSERT_EQ(store.ClaimDue(kNow).size(), 1u);
    EXPECT_FALSE(store.Complete("a"));
    EXPECT_EQ(store.RefusalText().rfind("REMINDERS.json was written by a newer version of Vantorell", 0), 0u);
}

TEST_F(ReminderStoreTest, ClaimingOneAtATime)
{
    ASSERT_TRUE(vt_test::WriteFile(Path(), "{\"reminders\": [" + Element("rem_2", kNow, "b") + ", " +
                                               Element("rem_10", kNow, "a") + ", " + Element("late", kNow + 60, "c") +
                                               "]}"));
    ReminderStore store = Store();
    auto first = store.ClaimDue(kNow);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].id, "rem_10");  // a tie goes to the smaller id in byte order
    EXPECT_TRUE(store.ClaimDue(kNow).empty());  // the first claim is still being shown
    store.ReleaseClaim();
    auto second = store.ClaimDue(kNow);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, "rem_2");
    store.ReleaseClaim();
    EXPECT_TRUE(store.ClaimDue(kNow).empty());  // both shown in this run, "late" not due yet

    // A snooze needs a positive delay and a stored id; neither refused call may make a reminder
    // claimable again.
    EXPECT_FALSE(store.Snooze("rem_2", 0));
    EXPECT_FALSE(store.Snooze("unknown", 600));
    // The new due time counts from the clock, giving kNow + 600, and the reminder may be shown a
    // second time in this run.
    EXPECT_TRUE(store.Snooze("rem_2", 600));
    now_ = kNow + 600;
    // Zero stands for the store's own clock, now at kNow + 600. Both "late" (kNow + 60) and rem_2
    // (kNow + 600) are due by then, and the earlier goes first.
    auto again = store.ClaimDue(0);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, "late");
    store.ReleaseClaim();
    again = store.ClaimDue(kNow + 600);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].id, "rem_2");
    EXPECT_EQ(again[0].due_local, "Friday, August 07, 2026 at 09:40 AM");
}

TEST_F(ReminderStoreTest, FailedSavesRollBack)
{
    ReminderStore store = Store();
    ASSERT_EQ(store.CreateFromArgs("in 1 sec\nfirst").error, "");
    ASSERT_EQ(store.CreateFromArgs("in 1 sec\nsecond").error, "");
    const std::string saved = vt_test::ReadFile(Path());
    auto claimed = store.ClaimDue(kNow + 1);
    ASSERT_EQ(claimed.size(), 1u);
    store.ReleaseClaim();
    BreakSaves();

    EXPECT_FALSE(store.Complete(claimed[0].id));
    EXPECT_FALSE(store.Snooze(claimed[0].id, 600));
    // Still stored, but not shown again in this run.
    const auto next = store.ClaimDue(kNow + 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(next[0].id, claimed[0].id);
    store.ReleaseClaim();
    // A snooze that could not be saved must not make the reminder claimable again, or it would
    // keep coming back. With both shown, the claim below finds nothing.
    EXPECT_FALSE(store.Snooze(next[0].id, 600));
    EXPECT_TRUE(store.ClaimDue(kNow + 1).empty());

    EXPECT_EQ(store.CreateFromArgs("in 1 sec\nthird").error, "Could not save the reminder store at " + Path());
    EXPECT_EQ(store.Cancel(next[0].id).error, "Could not save the reminder store after cancellation.");
    // The folder of the file is now a plain file, so this list comes from memory. It shows that
    // the third reminder was taken out again and the cancelled one put back.
    const vt_reminders::ReminderToolResult listed = store.ListPending();
    EXPECT_EQ(listed.chips, std::vector<std::string>{"2 pending"});
    EXPECT_EQ(listed.body.find("third"), std::string::npos);
    EXPECT_EQ(vt_test::ReadFile(Root() + ".moved/REMINDERS.json"), saved);
}

// A file another program changed after the store read it (an edit by hand) is never written over:
// the save is refused with the reason, and the next try works on the file as it is now.
TEST_F(ReminderStoreTest, AFileChangedByAnotherProgramIsNotWrittenOver)
{
    ReminderStore store = Store();
    ASSERT_EQ(store.CreateFromArgs("in 1 sec\nfirst").error, "");
    const std::string edited = "{\"reminders\": [" + Element("rem_hand", kNow + 60, "by hand") + "]}";
    const struct {
        const char* what;
        std::function<void()> change;
        std::string kept;
    } changes[] = {
        {"rewritten", [&] { ASSERT_TRUE(vt_test::WriteFile(Path(), edited)); }, edited},
        {"removed", [&] { std::filesystem::remove(Path()); }, ""},
    };
    // Both rounds use the same store, so the second starts from what the first saved: the entry
    // made by hand and "second".
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        const std::string refused = store.CreateFromArgs("in 1 sec\nsecond").error;
        EXPECT_TRUE(refused.starts_with("Could not save the reminder store at " + Path() +
                                        ". REMINDERS.json was changed by another program"))
            << refused;
        // After the removal the refused save must not create the file anew; the expected empty
        // text stands for no file.
        EXPECT_EQ(vt_test::ReadFile(Path()), c.kept);
        // The refusal makes the store read the file again, so the same call now succeeds. "first"
        // is gone because the other program's version no longer has it.
        ASSERT_EQ(store.CreateFromArgs("in 1 sec\nsecond").error, "");
        const std::string listed = store.ListPending().body;
        EXPECT_EQ(listed.find("first"), std::string::npos) << listed;
        EXPECT_NE(listed.find("second"), std::string::npos) << listed;
        EXPECT_EQ(listed.find("by hand") != std::string::npos, !c.kept.empty()) << listed;
    }
    // Its own saves are no change from elsewhere.
    EXPECT_EQ(store.CreateFromArgs("in 1 sec\nthird").error, "");
}

}  // namespace
