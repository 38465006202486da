// The sidebar list kept up to date from the changes its folder's watch names: after every kind of
// change it must read exactly as a list built from a fresh scan, and the usual ones (a save, a
// new chat, a new title) must be applied without regrouping every chat.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conversations/sidebar_list.h"
#include "conversations/sidebar_scan.h"
#include "tests/support/test_env.h"

using sidebar_list::Item;
using sidebar_list::SidebarList;
using sidebar_scan::ConversationScanner;

namespace {

// Changes chat files in a temporary folder and checks that a SidebarList patched through
// ScanChanges and ApplyChanges equals one built by a new scanner. The first test takes a baseline
// with Scan and Rebuild, runs a chain of changes, falls back to a rebuild when either call
// declines, and compares the text Shown makes of both lists. The second test holds the cases
// ApplyChanges must decline. The scanner must have scanned the folder before it can report
// changes, and the clock is a constant so that ages fall into the same buckets on every run.
constexpr int64_t kSaveNow = 1'750'000'000'000;  // mid-June 2025
constexpr int64_t kSaveHour = 3'600'000;

// Writes UTC in whole seconds, dropping the milliseconds; kSaveNow becomes 2025-06-15T15:06:40Z.
std::string SaveStamp(int64_t ms)
{
    const time_t seconds = static_cast<time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Filled by position, which is why an archived chat without a project is written with two empty
// strings and false before the last true.
struct SavedChat {
    std::string title;
    int64_t ageHours = 0;
    std::string projectId, projectName;
    bool pinned = false, archived = false;
};

// Text is pasted in without escaping, so titles and project names must not contain quotes or
// backslashes.
std::string ChatJson(const SavedChat& chat)
{
    std::string out = "{\n  \"title\": \"" + chat.title + "\",\n  \"updated_at\": \"" +
                      SaveStamp(kSaveNow - chat.ageHours * kSaveHour) + "\",\n";
    // A chat without a project has neither key, rather than empty values.
    if (!chat.projectId.empty())
        out += "  \"project_id\": \"" + chat.projectId + "\",\n  \"project_name\": \"" + chat.projectName + "\",\n";
    out += std::string("  \"pinned\": ") + (chat.pinned ? "true" : "false") + ",\n";
    out += std::string("  \"archived\": ") + (chat.archived ? "true" : "false") + ",\n";
    return out + "  \"messages\": [\n    {\n      \"content\": \"hi\",\n      \"role\": \"user\"\n    }\n  ]\n}\n";
}

// Everything the window reads of the list, one text per item, then the selection and counts.
std::vector<std::string> Shown(const SidebarList& list)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < list.Items().size(); ++i) {
        const Item& item = list.Items()[i];
        std::string line = std::to_string(static_cast<int>(item.kind)) + "|" + item.groupKey + "|" + item.label +
                           "|" + item.bucketId + "|" + std::to_string(item.count) + (item.collapsed ? "+" : "");
        // The entry index is followed only for rows, which are the items that stand for one chat.
        if (item.kind == Item::Kind::Row) {
            const auto& e = list.Entries()[item.entry];
            line += "|" + e.path + "|" + e.projectName + "|" + std::to_string(e.updatedAtMs) + (e.pinned ? "p" : "");
            // The window finds a row by its path.
            if (list.RowIndexOf(e.path) != static_cast<long>(i))
                line += "|not found at its place";
        }
        out.push_back(line);
    }
    // The paths are kept apart from the items, so an update that mends one and forgets the other
    // shows here.
    for (const std::string& path : list.VisiblePaths())
        out.push_back("visible " + path);
    for (const std::string& path : list.Selected())
        out.push_back("selected " + path);
    // Archived chats are absent from the items of the normal list; these counts are what reveals a
    // wrong update of them.
    out.push_back("current " + list.CurrentPath() + " archived " + std::to_string(list.ArchivedCount()) +
                  " entries " + std::to_string(list.Entries().size()));
    return out;
}

}  // namespace

TEST(SidebarListUpdate, ReadsAsAFreshScanAfterEveryKindOfChange)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-list-update");
    const auto path = [&](const std::string& name) { return dir + "/chat_" + name + ".json"; };
    ConversationScanner scanner;
    // The lambda returns nothing because a failing ASSERT leaves it by a plain return. That ends
    // only the write, not the test.
    const auto write = [&](const std::string& name, const SavedChat& chat) {
        // As the writer saves: a staged file renamed over the old one. The window then drops
        // what it remembers of the file (a rewrite within the same millisecond and size passes
        // the time and size check).
        ASSERT_TRUE(vt_test::WriteFile(dir + "/.staged", ChatJson(chat)));
        // The staged file lies in the same folder because rename cannot cross file systems. It
        // replaces the old chat in one step, so no scan meets a half-written file.
        ASSERT_EQ(rename((dir + "/.staged").c_str(), path(name).c_str()), 0);
        scanner.Invalidate({path(name)});
    };
    // The ages and flags set up the later steps: b2 is the only pinned chat of its group, l2 is
    // old enough to lie outside today, c1 sits in the folded group and x1 is archived.
    write("a1", {"Alpha plan", 3, "a", "Alpha"});
    write("a2", {"Alpha notes", 30, "a", "Alpha"});
    write("b1", {"Beta one", 2, "b", "Beta"});
    write("b2", {"Beta pinned", 200, "b", "Beta", true});
    write("l1", {"Loose", 1});
    write("l2", {"Loose older", 100});
    write("c1", {"Folded", 5, "c", "Collapsed"});
    write("x1", {"Put away", 4, "", "", false, true});

    SidebarList list({"c"});
    // The steps capture this by reference, so a step can switch the open chat as well as write
    // files.
    std::string current = path("l1");
    // Besides filling the list, this scan gives ScanChanges the state it compares with.
    list.Rebuild(scanner.Scan(dir), current, kSaveNow);

    struct Step {
        std::string what;
        std::function<void()> change;
        bool applied;  // brought up to date without a rebuild
    };
    // The steps run in order on the same folder, so moving one can change what the later ones
    // test. The refused ones change a group's name or membership, take a chat out of the list, or
    // move a chat back in time; the rest move or rewrite rows within groups that stay.
    const std::vector<Step> steps = {
        {"the open chat saved again", [&] { write("l1", {"Loose", 0}); }, true},
        {"the open chat retitled", [&] { write("l1", {"Loose, renamed", 0}); }, true},
        {"an older chat saved, moving to the top of its bucket", [&] { write("a2", {"Alpha notes", 0, "a", "Alpha"}); }, true},
        {"a chat moving from an older bucket into today", [&] { write("l2", {"Loose older", 0}); }, true},
        {"the last chat of a bucket leaving it", [&] { write("b2", {"Beta pinned", 0, "b", "Beta"}); }, true},
        {"a chat pinned", [&] { write("a1", {"Alpha plan", 0, "a", "Alpha", true}); }, true},
        {"a new chat opened and saved", [&] {
             // Set before the file is written, so the new chat is already the open one when the
             // list learns of it.
             current = path("n1");
             write("n1", {"New one", 0, "b", "Beta"});
         }, true},
        {"a chat saved in a folded group", [&] { write("c1", {"Folded, again", 0, "c", "Collapsed"}); }, true},
        {"another window's new chat in a folded group", [&] { write("c2", {"Folded two", 0, "c", "Collapsed"}); }, true},
        {"an archived chat changed", [&] { write("x1", {"Put away, edited", 0, "", "", false, true}); }, true},
        {"a new archived chat", [&] { write("x2", {"Put away too", 0, "", "", false, true}); }, true},
        {"the open chat switched, without a save", [&] { current = path("a2"); }, true},
        {"a new project name on the newest chat of its group", [&] { write("a2", {"Alpha notes", 0, "a", "Alpha 2"}); }, false},
        {"a chat moved to another project", [&] { write("l2", {"Loose older", 0, "b", "Beta"}); }, false},
        {"a chat of a new project", [&] { write("d1", {"Delta", 0, "d", "Delta"}); }, false},
        {"a chat archived", [&] { write("b1", {"Beta one", 0, "b", "Beta", false, true}); }, false},
        {"a chat deleted by another window", [&] { ASSERT_EQ(unlink(path("a1").c_str()), 0); }, false},
        {"a chat put back in time by another program", [&] { write("n1", {"New one", 50, "b", "Beta"}); }, false},
        {"a file that is no chat", [&] { ASSERT_TRUE(vt_test::WriteFile(dir + "/notes.txt", "x")); }, true},
        {"the open chat saved once more", [&] { write("a2", {"Alpha notes", 0, "a", "Alpha 2"}); }, true},
    };
    for (const Step& step : steps) {
        step.change();
        std::vector<sidebar_scan::ScanChange> changes;
        // The list is asked only when the scanner could name the changes.
        const bool applied = scanner.ScanChanges(dir, changes) && list.ApplyChanges(changes, current, kSaveNow);
        // The fallback also renews the kept list, so the next step starts from a correct state
        // even after a refusal.
        if (!applied)
            list.Rebuild(scanner.Scan(dir), current, kSaveNow);
        // The comparison below would pass with a rebuild at every step; this check shows that the
        // cheap way was really taken where it is expected.
        EXPECT_EQ(applied, step.applied) << step.what;

        // A new scanner remembers no file, so its result comes from the disk alone.
        ConversationScanner freshScanner;
        SidebarList fresh({"c"});
        // The fresh list opens the chat as the kept one did, so its selection follows the same way.
        fresh.Rebuild(freshScanner.Scan(dir), current, kSaveNow);
        EXPECT_EQ(Shown(list), Shown(fresh)) << step.what;
    }
    std::filesystem::remove_all(dir);
}

TEST(SidebarListUpdate, LeavesToARebuildWhatChangesMoreThanRows)
{
    const std::string dir = vt_test::MakeTempDir("sidebar-list-update-rebuild");
    // Two projects whose names differ only in case, with p ahead by one hour, and an archived
    // chat, without which the archive view could not be entered.
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_a.json", ChatJson({"One", 1, "p", "Same"})));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_b.json", ChatJson({"Two", 2, "q", "same"})));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_c.json", ChatJson({"Three", 3, "", "", false, true})));
    ConversationScanner scanner;
    SidebarList list({});
    list.Rebuild(scanner.Scan(dir), "", kSaveNow);
    std::vector<sidebar_scan::ScanChange> none;
    struct Case {
        std::string what;
        std::function<void()> before;
        int64_t now;
    };
    // Saving chat_b at age 0 makes q newer than p, whose chat is one hour old, so whole groups
    // change places. The next-day case touches no file, yet the later clock alone can move chats
    // to other buckets.
    const std::vector<Case> cases = {
        // Groups of one sorting name are ordered by their newest chat.
        {"a save in one of two groups of the same name",
         [&] { ASSERT_TRUE(vt_test::WriteFile(dir + "/chat_b.json", ChatJson({"Two", 0, "q", "same"}))); }, kSaveNow},
        {"the next day", [] {}, kSaveNow + 24 * kSaveHour},
        {"a search", [&] { list.SetSearch("o"); }, kSaveNow},
        {"the archive view", [&] {
             // The search of the case before is cleared first, so that the refusal comes from the
             // archive view alone.
             list.SetSearch("");
             ASSERT_TRUE(list.SetArchiveMode(true));
         }, kSaveNow},
    };
    for (const Case& c : cases) {
        // Each case starts from a list that matches the folder, and only then is the change made.
        list.Rebuild(scanner.Scan(dir), "", kSaveNow);
        c.before();
        std::vector<sidebar_scan::ScanChange> changes;
        // The scanner has to succeed here, so that a refusal below is the list's own decision.
        ASSERT_TRUE(scanner.ScanChanges(dir, changes)) << c.what;
        EXPECT_FALSE(list.ApplyChanges(changes, "", c.now)) << c.what;
    }
    // Without a listing of the folder the scanner cannot tell what changed.
    ConversationScanner unlisted;
    EXPECT_FALSE(unlisted.ScanChanges(dir, none));
    std::filesystem::remove_all(dir);
}
