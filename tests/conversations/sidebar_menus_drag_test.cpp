// The sidebar's right-click menus as entry lists, and the payload of dragged chats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversations/sidebar_drag.h"
#include "conversations/sidebar_menus.h"

using sidebar_menus::Action;
using sidebar_menus::Entry;

namespace {

// One text per entry: "-" for separators, "label" or "label!" when disabled, "label>" for submenus.
std::vector<std::string> Labels(const std::vector<Entry>& menu)
{
    std::vector<std::string> out;
    for (const Entry& e : menu) {
        // The separator test comes first, so a separator's label and enabled flag do not show up
        // here. The submenu mark goes on before the disabled mark, which is why a disabled submenu
        // reads "Move to project>!".
        if (e.kind == Entry::Kind::Separator)
            out.push_back("-");
        else
            out.push_back(e.label + (e.kind == Entry::Kind::Submenu ? ">" : "") + (e.enabled ? "" : "!"));
    }
    return out;
}

}  // namespace

TEST(SidebarMenus, ChatMenuForOneAndSeveralChats)
{
    // Given out of name order on purpose: b, a, a2 go in and Alpha, alpha2, beta must come out, so
    // the menu has to sort the projects itself.
    const std::vector<sidebar_menus::ProjectChoice> projects = {{"b", "beta"}, {"a", "Alpha"}, {"a2", "alpha2"}};
    const auto one = sidebar_menus::ChatMenu(1, false, false, false, projects);
    ASSERT_EQ(Labels(one), std::vector<std::string>({"Rename conversation...", "Pin conversation", "-",
                                                     "Move to project>", "Export conversation...",
                                                     "Export with metrics...", "-", "Archive conversation",
                                                     "Delete conversation"}));
    EXPECT_EQ(Labels(one[3].children), std::vector<std::string>({"(No project)", "-", "Alpha", "alpha2", "beta"}));
    // Index 2 is the first project, after "(No project)" and the separator. Checking its id shows
    // that the sort moved ids and names together. The empty id stands for taking the chat out of
    // its project.
    EXPECT_EQ(one[3].children[2].projectId, "a");
    EXPECT_TRUE(one[3].children[0].projectId.empty());

    // With two chats the rename and export entries drop out and the remaining labels carry the
    // count. The first two flags turn Pin into Unpin and Archive into Restore.
    const auto two = sidebar_menus::ChatMenu(2, true, true, false, {});
    ASSERT_EQ(Labels(two), std::vector<std::string>({"Unpin 2 conversations", "-", "Move 2 chats to project>", "-",
                                                     "Restore 2 conversations", "Delete 2 conversations"}));
    EXPECT_EQ(two[0].action, Action::Unpin);
    EXPECT_EQ(two[4].action, Action::Restore);
    EXPECT_EQ(Labels(two[2].children),
              std::vector<std::string>({"(No project)", "-", "(no projects yet - create one from the project strip)!"}));

    // Setting the last flag greys out what would change the chat, the submenu included, while both
    // exports stay enabled.
    const auto busy = sidebar_menus::ChatMenu(1, false, false, true, {});
    EXPECT_EQ(Labels(busy), std::vector<std::string>({"Rename conversation...!", "Pin conversation!", "-",
                                                      "Move to project>!", "Export conversation...",
                                                      "Export with metrics...", "-", "Archive conversation!",
                                                      "Delete conversation!"}));
}

TEST(SidebarMenus, ProjectHeaderMenu)
{
    EXPECT_EQ(Labels(sidebar_menus::ProjectHeaderMenu("Alpha", false, true)),
              std::vector<std::string>({"Attach this chat to Alpha!", "-", "Open Project Folder", "Open PROJECT.md",
                                        "Open Project Sources Folder", "Open Project Workflows Folder", "-",
                                        "Delete Project...!"}));
    // Here the attach entry is gone together with the separator below it, so the menu does not
    // begin with a separator. The assertion guards front(), which is undefined on an empty vector.
    const std::vector<std::string> shared = Labels(sidebar_menus::ProjectHeaderMenu("Alpha", true, false));
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(shared.front(), "Open Project Folder");
}

TEST(SidebarDrag, PayloadAndAcceptedPaths)
{
    EXPECT_EQ(sidebar_drag::JoinPayload({"/c/a.json", "/c/b.json"}), "/c/a.json\n/c/b.json");
    EXPECT_EQ(sidebar_drag::SplitPayload("/c/a.json\n/c/b.json\n"), std::vector<std::string>({"/c/a.json", "/c/b.json"}));
    EXPECT_EQ(sidebar_drag::SplitPayload("/c/a.json\n\n/c/b.json"), std::vector<std::string>({"/c/a.json", "/c/b.json"}));
    EXPECT_TRUE(sidebar_drag::SplitPayload("").empty());

    // The test creates none of these files. The second path normalises to a direct child and is
    // returned in that form. The others are refused for leaving the folder, lying one folder
    // deeper, a wrong extension, a name that is nothing but the extension, and being relative.
    const std::vector<std::string> offered = {"/data/conversations/chat_1.json",
                                              "/data/conversations/sub/../chat_2.json",
                                              "/data/conversations/../secrets.json",
                                              "/data/conversations/sub/chat_3.json",
                                              "/data/conversations/notes.txt",
                                              "/data/conversations/.json",
                                              "relative.json"};
    EXPECT_EQ(sidebar_drag::AcceptedPaths(offered, "/data/conversations"),
              std::vector<std::string>({"/data/conversations/chat_1.json", "/data/conversations/chat_2.json"}));
}
