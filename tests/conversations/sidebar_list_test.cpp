// The sidebar's list model: groups, buckets, collapse, search, archive view, selection and the
// keyboard walk, on hand-made scan entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversations/sidebar_list.h"

using sidebar_list::Item;
using sidebar_list::SidebarList;
using sidebar_scan::ConversationEntry;

namespace {

constexpr int64_t kNow = 1'750'000'000'000;  // mid-June 2025
constexpr int64_t kHour = 3'600'000;

ConversationEntry ScannedEntry(const std::string& name, const std::string& title, int64_t ageHours,
                        const std::string& projectId = "", const std::string& projectName = "")
{
    ConversationEntry e;
    e.path = "/c/" + name + ".json";
    e.title = title;
    e.updatedAtMs = kNow - ageHours * kHour;
    e.timeKnown = true;
    e.projectId = projectId;
    e.projectName = projectName;
    return e;
}

// One text per item: "#name(count)" for project headers, "-LABEL" for date headers, titles for rows.
std::vector<std::string> Outline(const SidebarList& list)
{
    std::vector<std::string> out;
    for (const Item& item : list.Items()) {
        if (item.kind == Item::Kind::ProjectHeader)
            out.push_back("#" + item.label + "(" + std::to_string(item.count) + ")" + (item.collapsed ? "+" : ""));
        else if (item.kind == Item::Kind::DateHeader)
            out.push_back("-" + item.label);
        else
            out.push_back(item.label);
    }
    return out;
}

std::vector<ConversationEntry> Fixture()
{
    ConversationEntry pinned = ScannedEntry("pinned", "Pinned old", 24 * 400, "b", "Beta");
    pinned.pinned = true;
    ConversationEntry archived = ScannedEntry("arch", "Archived one", 3);
    archived.archived = true;
    return {ScannedEntry("new", "Newest beta", 1, "b", "Beta"),
            ScannedEntry("loose", "Loose chat", 2),
            archived,
            ScannedEntry("a1", "Alpha plan", 4, "a", "alpha"),
            ScannedEntry("anon", "No name", 5, "n", ""),
            ScannedEntry("old", "Older beta", 6, "b", "Beta (old name)"),
            pinned};
}

}  // namespace

TEST(SidebarList, GroupsAndBuckets)
{
    SidebarList list({});
    list.Rebuild(Fixture(), "", kNow);
    const std::vector<std::string> expected = {"#(unnamed project)(1)", "-TODAY", "No name",
                                               "#alpha(1)",             "-TODAY", "Alpha plan",
                                               "#Beta(3)",              "-PINNED", "Pinned old",
                                               "-TODAY",                "Newest beta", "Older beta",
                                               "#Unassigned(1)",        "-TODAY", "Loose chat"};
    EXPECT_EQ(Outline(list), expected);
    EXPECT_EQ(list.ArchivedCount(), 1u);
    EXPECT_EQ(list.VisiblePaths().size(), 6u);
    EXPECT_EQ(list.VisiblePaths().front(), "/c/anon.json");
}

TEST(SidebarList, CollapseAutoExpandAndReport)
{
    SidebarList list({"b", ""});
    list.Rebuild(Fixture(), "", kNow);
    EXPECT_EQ(Outline(list)[6], "#Beta(3)+");
    EXPECT_EQ(Outline(list)[7], "#Unassigned(1)");
    // Opening a chat of the collapsed group shows it expanded; opening another collapses it again.
    list.Rebuild(Fixture(), "/c/old.json", kNow);
    EXPECT_FALSE(list.IsGroupCollapsed("b"));
    list.Rebuild(Fixture(), "/c/loose.json", kNow);
    EXPECT_TRUE(list.IsGroupCollapsed("b"));
    list.Rebuild(Fixture(), "/c/old.json", kNow);
    // A click on the auto-expanded header collapses it for good.
    EXPECT_EQ(list.ToggleGroup("b"), std::vector<std::string>({"b"}));
    EXPECT_TRUE(list.IsGroupCollapsed("b"));
    EXPECT_EQ(list.ToggleGroup("a"), std::vector<std::string>({"a", "b"}));
    // During a search every group shows expanded.
    list.SetSearch("PLAN");
    EXPECT_EQ(Outline(list), std::vector<std::string>({"#alpha(1)", "-TODAY", "Alpha plan"}));
}

TEST(SidebarList, SearchFiltersRowsAndHeaders)
{
    SidebarList list({});
    list.Rebuild(Fixture(), "", kNow);
    EXPECT_EQ(list.EmptyMessage(), "");
    // A header counts the chats that match, not the whole group.
    list.SetSearch("beta");
    EXPECT_EQ(Outline(list), std::vector<std::string>({"#Beta(2)", "-TODAY", "Newest beta", "Older beta"}));
    EXPECT_EQ(list.EmptyMessage(), "");
    list.SetSearch(" ");
    EXPECT_EQ(list.VisiblePaths().size(), 6u);  // every title here has a space
    list.SetSearch("zzz");
    EXPECT_TRUE(list.Items().empty());
    EXPECT_TRUE(list.VisiblePaths().empty());
    EXPECT_EQ(list.EmptyMessage(), "No conversations match.");
    list.SetSearch("");
    EXPECT_EQ(list.VisiblePaths().size(), 6u);
}

TEST(SidebarList, ArchiveView)
{
    SidebarList list({});
    list.Rebuild(Fixture(), "", kNow);
    list.SelectOnly("/c/new.json");
    ASSERT_TRUE(list.SetArchiveMode(true));
    EXPECT_TRUE(list.Selected().empty());
    list.Rebuild(Fixture(), "", kNow);
    EXPECT_EQ(Outline(list), std::vector<std::string>({"#Unassigned(1)", "-TODAY", "Archived one"}));
    // Its last chat restored: the next rebuild leaves the archive view.
    auto restored = Fixture();
    for (auto& e : restored)
        e.archived = false;
    list.Rebuild(restored, "", kNow);
    EXPECT_FALSE(list.ArchiveMode());
    EXPECT_FALSE(list.SetArchiveMode(true));  // nothing archived: stays in the normal list
}

TEST(SidebarList, SelectionAndKeyboardWalk)
{
    SidebarList list({});
    list.Rebuild(Fixture(), "/c/new.json", kNow);
    const auto& visible = list.VisiblePaths();
    ASSERT_EQ(visible.size(), 6u);
    // Nothing selected: Enter lands on the open chat, Up and Down on the ends.
    EXPECT_EQ(list.NavigateTarget(0), "/c/new.json");
    list.Rebuild(Fixture(), "/c/arch.json", kNow);  // the open chat is not listed
    EXPECT_EQ(list.NavigateTarget(0), visible.front());
    EXPECT_EQ(list.NavigateTarget(-1), visible.back());
    EXPECT_EQ(list.NavigateTarget(1), visible.front());
    list.SelectOnly(visible.front());
    EXPECT_EQ(list.NavigateTarget(-1), visible.front());
    list.SelectOnly(visible.back());
    EXPECT_EQ(list.NavigateTarget(1), visible.back());

    list.SelectOnly(visible[1]);
    ASSERT_TRUE(list.SelectRangeTo(visible[3]));
    EXPECT_EQ(list.Selected().size(), 3u);
    EXPECT_EQ(list.Anchor(), visible[1]);
    EXPECT_EQ(list.MenuPaths(visible[2]).size(), 3u);
    EXPECT_EQ(list.MenuPaths(visible[4]), std::vector<std::string>({visible[4]}));
    list.Toggle(visible[2]);
    EXPECT_FALSE(list.IsSelected(visible[2]));
    EXPECT_EQ(list.Anchor(), visible[2]);
    EXPECT_FALSE(list.SelectRangeTo("/c/arch.json"));

    // A selection of one row follows the window to the next chat it opens, whichever row it was
    // (one row looks selected), and a new chat leaves none; several rows stay as the user chose
    // them; vanished paths leave the selection.
    list.Rebuild(Fixture(), "/c/a1.json", kNow);
    list.SelectOnly("/c/loose.json");
    list.Rebuild(Fixture(), "", kNow);
    EXPECT_TRUE(list.Selected().empty());
    list.Rebuild(Fixture(), "/c/a1.json", kNow);
    EXPECT_EQ(list.Selected(), std::set<std::string>({"/c/a1.json"}));
    list.SelectOnly("/c/a1.json");
    ASSERT_TRUE(list.SelectRangeTo("/c/loose.json"));
    const std::set<std::string> several = list.Selected();
    list.Rebuild(Fixture(), "/c/old.json", kNow);
    EXPECT_EQ(list.Selected(), several);
    list.SelectOnly("/c/a1.json");
    list.Rebuild(Fixture(), "/c/old.json", kNow);
    list.Rebuild(Fixture(), "/c/a1.json", kNow);
    list.Rebuild(Fixture(), "/c/old.json", kNow);
    EXPECT_EQ(list.Selected(), std::set<std::string>({"/c/old.json"}));
    auto fewer = Fixture();
    fewer.erase(fewer.begin() + 5);  // "old"
    list.Rebuild(fewer, "/c/old.json", kNow);
    EXPECT_TRUE(list.Selected().empty());
}
