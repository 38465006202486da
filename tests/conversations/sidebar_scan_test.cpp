// The sidebar's listing of conversation files: line rules, stored times, titles and the cache.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "conversation/chat_history.h"
#include "conversations/sidebar_scan.h"
#include "tests/support/chat_history_test_access.h"
#include "tests/support/test_env.h"

using sidebar_scan::ConversationScanner;
using sidebar_scan::ReadLineBoolValue;
using sidebar_scan::ReadLineStringValue;

namespace {

// Pins the process's zone for one test.
class ScopedZone {
public:
    explicit ScopedZone(const char* zone)
    {
        // The old value is copied into a string before setenv runs, because setenv may invalidate
        // the pointer that getenv returned. hadOld_ records that TZ was set at all, which an empty
        // old_ could not tell.
        if (const char* old = std::getenv("TZ"))
            old_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        // The C library keeps its own zone state, so tzset has to follow the change of TZ here and
        // again in the destructor.
        tzset();
    }
    ~ScopedZone()
    {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

int64_t UtcMs(int y, int mo, int d, int h, int mi, int s)
{
    // struct tm counts years from 1900 and months from 0, so March 2025 becomes 125 and 2. timegm
    // reads the fields as UTC whatever TZ says, which keeps the expected values independent of
    // ScopedZone. The cast comes before the multiplication so that it is done in 64 bits.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

std::string File(const std::string& title, const std::string& stamp, const std::string& extra = "")
{
    // Puts each top-level key on a line of its own, as the line reader wants it. The extra text
    // lands between the stamp and the messages, so it must be whole lines ending in a comma and a
    // newline. The title is not escaped, so callers must pass text that needs no escaping.
    return "{\n  \"title\": \"" + title + "\",\n  \"updated_at\": \"" + stamp + "\",\n" + extra +
           "  \"messages\": [\n    {\n      \"content\": \"hi\",\n      \"role\": \"user\"\n    }\n  ]\n}\n";
}

}  // namespace

TEST(SidebarScan, KeyLineRuleAndUnescaping)
{
    struct Case {
        const char* line;
        bool found;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"  \"title\": \"Budget review\",", true, "Budget review"},
        {"\t \"title\":\"Tabbed\"", true, "Tabbed"},
        {"{\"title\": \"After brace\"}", false, ""},
        {"  \"name\": \"x\", \"title\": \"Later\"", false, ""},
        {"  \"title\" \"no colon\"", false, ""},
        {"  \"title\": 42,", false, ""},
        {"  \"title\": null,", false, ""},
        {"  \"title\": ", false, ""},
        {"  \"title\": \"\",", true, ""},
        {"  \"title\": \"two\\nwords\",", true, "two words"},
        {"  \"title\": \"say \\\"hi\\\" now\",", true, "say \"hi\" now"},
        {"  \"title\": \"caf\\u00e9\",", true, "cafu00e9"},
        {"  \"title\": \"back\\\\\",", true, "back\\"},
        {"  \"title\": \"unterminated", true, "unterminated"},
        {"  \"titles\": \"other key\",", false, ""},
    };
    for (const Case& c : cases) {
        // The seed makes the empty title meaningful: found with an empty value passes only if the
        // reader really overwrote the string. For lines that are not found, the output is not
        // checked.
        std::string value = "unchanged";
        EXPECT_EQ(ReadLineStringValue(c.line, "title", value), c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
    // One flag runs through all three calls, so their order matters. The line with 1 is read while
    // the flag is already true, and shows that such a value does not clear it.
    bool flag = false;
    ReadLineBoolValue("  \"pinned\": true,", "pinned", flag);
    EXPECT_TRUE(flag);
    ReadLineBoolValue("  \"pinned\": 1,", "pinned", flag);
    EXPECT_TRUE(flag);
    ReadLineBoolValue("  \"pinned\":false", "pinned", flag);
    EXPECT_FALSE(flag);
}

TEST(SidebarScan, Timestamps)
{
    // The last two cases carry no offset and are read as local time, so their results depend on
    // this zone.
    ScopedZone zone("Europe/Berlin");
    const int64_t base = UtcMs(2025, 3, 4, 10, 20, 30);
    struct Case {
        const char* text;
        bool ok;
        int64_t ms;
    };
    // An offset is subtracted to reach UTC: +05:30 is 330 minutes, so the result lies 19,800,000
    // ms before base. Fraction digits past the third are cut, not rounded, so .1239 gives 123.
    // Month 13 and hour 24 are refused, but 31 February rolls over to 3 March. Second 60 counts as
    // 59, hence base + 29000 and not + 30000.
    const std::vector<Case> cases = {
        {"2025-03-04T10:20:30.5Z", true, base + 500},
        {"2025-03-04T10:20:30.25z", true, base + 250},
        {"2025-03-04T10:20:30.1239Z", true, base + 123},
        {"2025-03-04T10:20:30.Z", true, base},
        {"2025-03-04T10:20:30+0530", true, base - (5 * 60 + 30) * 60000},
        {"2025-03-04T10:20:30+05:30", true, base - (5 * 60 + 30) * 60000},
        {"2025-03-04T10:20:30-02:00", true, base + 2 * 3600000},
        {"2025-03-04T10:20:30+5:30", false, 0},
        {"2025-13-04T10:20:30Z", false, 0},
        {"2025-03-04T24:00:00Z", false, 0},
        {"2025-03-04X10:20:30Z", false, 0},
        {"2025-03-04T10:20", false, 0},
        {"2025-02-31T00:00:00Z", true, UtcMs(2025, 3, 3, 0, 0, 0)},
        {"2025-03-04T10:20:60Z", true, base + 29000},
        {"2025-03-04 10:20:30", true, base - 3600000},  // Berlin is UTC+1 in March
        {"2025-07-04t10:20:30", true, UtcMs(2025, 7, 4, 8, 20, 30)},  // summer time
    };
    for (const Case& c : cases) {
        int64_t ms = -1;
        EXPECT_EQ(sidebar_scan::ParseTimestampMs(c.text, ms), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST(SidebarScan, ReadsWriterFilesAndHandMadeLines)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-scan-files");
    ChatHistory history;
    history.SetTitle("Budget review");
    history.SetProject("p1", "Alpha", dir + "/alpha");
    ChatHistoryTestAccess::Settings(history).pinned = true;
    history.AddUserMessage("hello", "", {});
    ASSERT_TRUE(history.SaveToFile(dir + "/chat_writer.json", std::string("m"), true, true));

    // A stored title that starts with the session context marker gives way to the first user
    // message. The bracketed block is cut from it and runs of blanks shrink to one space, which
    // leaves "Plan the trip".
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_legacy.json",
                                   "{\n  \"title\": \"[Session context: cwd /x\",\n  \"messages\": [\n    {\n"
                                   "      \"content\": \"[Session context: cwd /x]\\n\\nPlan   the\\ttrip\",\n"
                                   "      \"role\": \"user\"\n    },\n    {\n      \"content\": \"Sure\",\n"
                                   "      \"role\": \"assistant\"\n    }\n  ]\n}\n"));
    // Without a closing bracket there is no end at which to cut the context block, so the stored
    // title stays.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_nobracket.json",
                                   "{\n  \"title\": \"[Session context: old\",\n  \"messages\": [\n    {\n"
                                   "      \"content\": \"[Session context: no close\",\n      \"role\": \"user\"\n"
                                   "    }\n  ]\n}\n"));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_empty.json", File("", "2025-03-04T10:20:30Z")));
    // The one-digit hour makes this offset unreadable. The chat must still be listed with a usable
    // time, but with timeKnown false.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_badzone.json", File("Zone", "2025-03-04T10:20:30+5:30")));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_after.json",
                                   "{\n  \"messages\": [],\n  \"title\": \"Too late\"\n}\n"));
    // Placed by hand on one line: titled as the window titles it once opened.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_compact.json",
                                   R"({"messages":[{"role":"assistant","content":"?"},{"role":"user","content":"Plan a picnic"}]})"));
    // These three must stay out of the listing: a hidden name, a wrong extension, and a folder
    // whose name looks like a chat file.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/.hidden.json", File("Hidden", "2025-03-04T10:20:30Z")));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/notes.txt", File("Text", "2025-03-04T10:20:30Z")));
    ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0700), 0);
    // A file that cannot be opened (a link to nothing) is still listed.
    ASSERT_EQ(symlink((dir + "/missing-target").c_str(), (dir + "/chat_locked.json").c_str()), 0);

    ConversationScanner scanner;
    const auto entries = scanner.Scan(dir);
    std::map<std::string, sidebar_scan::ConversationEntry> byName;
    for (const auto& e : entries)
        byName[e.path.substr(dir.size() + 1)] = e;
    // Eight are the writer's file, the six hand-made chats and the dangling link. The count is
    // asserted before the lookups below, since operator[] on a map quietly adds a default entry
    // for a missing name.
    ASSERT_EQ(byName.size(), 8u);
    // count() looks a name up without inserting it, so a missing entry is not created by the check
    // itself.
    EXPECT_FALSE(byName.count(".hidden.json") || byName.count("notes.txt") || byName.count("folder.json"));
    // The reference stays valid through the later lookups, because inserting into a std::map does
    // not move its elements.
    const auto& writer = byName["chat_writer.json"];
    EXPECT_EQ(writer.title, "Budget review");
    EXPECT_EQ(writer.projectId, "p1");
    EXPECT_EQ(writer.projectName, "Alpha");
    EXPECT_TRUE(writer.pinned);
    EXPECT_FALSE(writer.archived);
    EXPECT_TRUE(writer.timeKnown);
    EXPECT_EQ(byName["chat_legacy.json"].title, "Plan the trip");
    EXPECT_EQ(byName["chat_nobracket.json"].title, "[Session context: old");
    // A chat without a title is listed as the window titles it once opened, not by its file name.
    EXPECT_EQ(byName["chat_empty.json"].title, "hi");
    EXPECT_EQ(byName["chat_after.json"].title, "Too late");
    EXPECT_EQ(byName["chat_compact.json"].title, "Plan a picnic");
    EXPECT_FALSE(byName["chat_badzone.json"].timeKnown);
    EXPECT_GT(byName["chat_badzone.json"].updatedAtMs, 0);
    // With nothing to read, the file name serves as the title.
    EXPECT_EQ(byName["chat_locked.json"].title, "chat_locked.json");
    // Newest first. Neighbours are compared, and equal times are allowed, since files written in
    // quick succession may share one.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_GE(entries[i - 1].updatedAtMs, entries[i].updatedAtMs);
}

// A scan reads the start of each file only: a huge first line costs no more than a short one.
TEST(SidebarScan, HugeLinesAreReadOnlyAsFarAsTheScanLooks)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-scan-huge");
    // 8 << 20 is 8,388,608 characters, meant to lie far beyond what a scan reads of one file.
    const std::string huge(8 << 20, 'x');
    // The title stands within the first bytes but behind the opening brace, where the key line
    // rule does not take it. The file name is therefore expected, unlike for the short
    // chat_compact.json, which gets its title from its message.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_oneline.json",
                                   R"({"title":"One line","updated_at":"2025-03-04T10:20:30Z","messages":[{"content":")" +
                                       huge + R"(","role":"user"}]})"));
    // substr(2) drops the brace and newline that File() begins with, so its keys can follow the
    // padding inside one object. The title line then starts only after the 8 MiB line.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_padded.json", "{\n  \"pad\": \"" + huge + "\",\n" +
                                                                  File("Too far", "2025-03-04T10:20:30Z").substr(2)));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_longmessage.json",
                                   "{\n  \"title\": \"[Session context: x\",\n  \"messages\": [\n    {\n"
                                   "      \"content\": \"[Session context: x] Long " + huge + "\",\n"
                                   "      \"role\": \"user\"\n    }\n  ]\n}\n"));
    ConversationScanner scanner;
    std::map<std::string, std::string> titles;
    for (const auto& e : scanner.Scan(dir))
        titles[e.path.substr(dir.size() + 1)] = e.title;
    EXPECT_EQ(titles["chat_oneline.json"], "chat_oneline.json");
    EXPECT_EQ(titles["chat_padded.json"], "chat_padded.json");
    // The first message's content is cut where the read stops; its role line is never reached.
    EXPECT_EQ(titles["chat_longmessage.json"], "[Session context: x");
}

TEST(SidebarScan, CacheSkipsUnchangedFilesRereadsChangedOnesAndPrunes)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-scan-cache");
    // b carries the later stamp, so a is entries[1] in the checks below as long as both files
    // exist.
    const std::string a = dir + "/chat_a.json", b = dir + "/chat_b.json";
    ASSERT_TRUE(vt_test::WriteFile(a, File("First", "2025-03-04T10:20:30Z")));
    ASSERT_TRUE(vt_test::WriteFile(b, File("Other", "2025-03-05T10:20:30Z")));
    ConversationScanner scanner;
    ASSERT_EQ(scanner.Scan(dir).size(), 2u);
    struct stat before {};
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    // utimensat takes the access time first and the modification time second. Both get a's
    // original modification time, so a rewrite can be given the old time to the nanosecond.
    const timespec times[2] = {before.st_mtim, before.st_mtim};

    // Same time and size: the file is not opened again, its cached values stay.
    ASSERT_TRUE(vt_test::WriteFile(a, File("Fresh", "2025-03-04T10:20:30Z")));
    // "Fresh" and "First" are both five letters long, so with the time put back neither size nor
    // time gives the rewrite away.
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    auto entries = scanner.Scan(dir);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].title, "First");
    EXPECT_TRUE(entries[1].timeKnown);

    // Invalidated: read again.
    scanner.Invalidate({a, ""});
    // Time and size still match the cached entry, so it is the invalidation that brings the new
    // title in.
    entries = scanner.Scan(dir);
    EXPECT_EQ(entries[1].title, "Fresh");

    // A new size re-reads the file even with the same time.
    ASSERT_TRUE(vt_test::WriteFile(a, File("First, renamed", "2025-03-04T10:20:30Z")));
    // The new title has 14 letters against 5, so the file grew by nine bytes while its time is the
    // same as before.
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
    entries = scanner.Scan(dir);
    EXPECT_EQ(entries[1].title, "First, renamed");

    unlink(b.c_str());
    EXPECT_EQ(scanner.Scan(dir).size(), 1u);
    EXPECT_EQ(scanner.CacheSize(), 1u);
    // A folder that cannot be listed gives an empty result but must not prune the cache: the entry
    // for a is still there afterwards.
    EXPECT_TRUE(scanner.Scan(dir + "/missing").empty());
    EXPECT_EQ(scanner.CacheSize(), 1u);
}

TEST(SidebarScan, AWatchedFolderListsAsAFreshScanAfterEveryKindOfChange)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-scan-watch");
    const std::string a = dir + "/chat_a.json", b = dir + "/chat_b.json";
    ASSERT_TRUE(vt_test::WriteFile(a, File("First", "2025-03-04T10:20:30Z")));
    ASSERT_TRUE(vt_test::WriteFile(b, File("Other", "2025-03-05T10:20:30Z")));
    ConversationScanner scanner;
    // Times are left out of the text, but they still count: the entries come sorted by time, so a
    // wrong time can show up as a wrong order.
    auto listing = [](const std::vector<sidebar_scan::ConversationEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries)
            out.push_back(e.path + "=" + e.title + (e.pinned ? " pinned" : ""));
        return out;
    };
    // Each change, then the kept scanner must list what a scanner starting from nothing lists.
    const std::vector<std::pair<std::string, std::function<void()>>> changes = {
        {"first scan", [] {}},
        {"a new file under a staged name, renamed into place",
         [&] {
             // The staged name starts with a dot and ends in .tmp, so it is not a listed name. The
             // chat appears with the rename alone.
             ASSERT_TRUE(vt_test::WriteFile(dir + "/.chat_c.json.tmp", File("Third", "2025-03-06T10:20:30Z")));
             ASSERT_EQ(rename((dir + "/.chat_c.json.tmp").c_str(), (dir + "/chat_c.json").c_str()), 0);
         }},
        {"a file replaced by a rename, as the writer saves",
         [&] {
             // The new stamp is the latest so far, so this change has to show in the title, the
             // pinned mark and the order at once.
             ASSERT_TRUE(vt_test::WriteFile(dir + "/.staged", File("First again", "2025-03-07T10:20:30Z",
                                                                     "  \"pinned\": true,\n")));
             ASSERT_EQ(rename((dir + "/.staged").c_str(), a.c_str()), 0);
         }},
        {"a file rewritten in place", [&] { ASSERT_TRUE(vt_test::WriteFile(b, File("Other, longer", "2025-03-05T10:20:30Z"))); }},
        {"files that are not listed",
         [&] {
             // Neither name may appear in the listing. The folder made here is also where the next
             // change moves b, so these steps cannot be reordered.
             ASSERT_TRUE(vt_test::WriteFile(dir + "/notes.txt", "x"));
             ASSERT_EQ(mkdir((dir + "/folder.json").c_str(), 0755), 0);
         }},
        {"a file moved away", [&] { ASSERT_EQ(rename(b.c_str(), (dir + "/folder.json/b.json").c_str()), 0); }},
        {"the whole folder replaced",
         [&] {
             // A directory watch stays with the directory it was set on, even when that is
             // renamed. The scanner must notice that the path now leads to another folder and drop
             // what it knew of the old one.
             ASSERT_EQ(rename(dir.c_str(), (dir + ".old").c_str()), 0);
             ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
             ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_d.json", File("Fourth", "2025-03-08T10:20:30Z")));
         }},
    };
    for (const auto& [what, change] : changes) {
        // An ASSERT that fails inside a change only leaves that lambda. The comparison below still
        // runs, and the loop goes on.
        change();
        // Made anew in each round, so it has neither a cache nor a watch and reads the folder as
        // it is now.
        ConversationScanner fresh;
        EXPECT_EQ(listing(scanner.Scan(dir)), listing(fresh.Scan(dir))) << what;
    }
    // Comparing two scanners would miss a fault they share, so the final listing is also checked
    // against a fixed value.
    EXPECT_EQ(listing(scanner.Scan(dir)), std::vector<std::string>({dir + "/chat_d.json=Fourth"}));
    // The renamed folder lies beside the temporary one, not inside it, so it is removed
    // separately.
    std::filesystem::remove_all(dir + ".old");
}

// A chat file replaced by something that is no file (a folder, a link to a device) is left out of
// the listing and named once, whether a whole listing or the folder's watch finds it; a 0-byte
// chat file is listed with its file's time.
TEST(SidebarScan, WhatIsNoChatFileIsLeftOutAndNamedOnce)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-scan-left-out");
    const std::string folder = dir + "/chat_f.json", device = dir + "/chat_z.json", empty = dir + "/chat_e.json";
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_a.json", File("First", "2025-03-04T10:20:30Z")));
    ASSERT_TRUE(vt_test::WriteFile(empty, ""));
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ConversationScanner scanner;
    // Each call runs a scan, and that scan is what fills the list TakeLeftOut hands over. Sorting
    // by path keeps the check free of the files' times.
    const auto paths = [&] {
        std::vector<std::string> out;
        for (const auto& e : scanner.Scan(dir))
            out.push_back(e.path);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(paths(), (std::vector<std::string>{dir + "/chat_a.json", empty}));
    EXPECT_EQ(scanner.TakeLeftOut(), std::vector<std::string>{folder + " (a folder)"});
    // Found by the watch, the link is named as the listing would name it; neither is named again.
    ASSERT_EQ(symlink("/dev/zero", device.c_str()), 0);
    EXPECT_EQ(paths(), (std::vector<std::string>{dir + "/chat_a.json", empty}));
    // The folder was named and taken after the first scan, so only the newcomer is reported.
    EXPECT_EQ(scanner.TakeLeftOut(), std::vector<std::string>{device + " (a character device)"});
    // What has been named is remembered per scanner: a new one reports both the folder and the
    // link.
    ConversationScanner fresh;
    fresh.Scan(dir);
    EXPECT_EQ(fresh.TakeLeftOut().size(), 2u);
    // Invalidating makes the scanner look at both paths again, but must not make it forget that it
    // has named them.
    scanner.Invalidate({folder, device});
    paths();
    EXPECT_TRUE(scanner.TakeLeftOut().empty());

    // If the empty file were missing, this loop would check nothing; the path lists above already
    // prove that it is listed. With no stamp to read in zero bytes, timeKnown stays false.
    for (const auto& e : scanner.Scan(dir))
        if (e.path == empty) {
            EXPECT_FALSE(e.timeKnown);
            EXPECT_GT(e.updatedAtMs, 0);
        }
}
