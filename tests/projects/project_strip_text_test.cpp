// The strip's summary text, the menus it offers and the texts of the project commands.
#include <gtest/gtest.h>

#include "projects/project_messages.h"
#include "projects/project_strip_text.h"

namespace {

// Holds the user-visible wording of the project strip, its menus and the project command messages
// to exact strings. The functions under test turn plain values into text or item lists, so each
// check passes in a state or some counts and compares the whole result. The last tests tie the
// parts together: the message for a new project may name only controls the menu offers, and two
// roots are compared by the folder they name rather than by their spelling.
TEST(ProjectStripText, SummaryNamesTheProjectAndCountsItsLists)
{
    struct Case {
        ProjectStripState state;
        const char* text;
    };
    // The first row has counts but no attached project, and still gives an empty text. Zero
    // sources and workflows are spelled out, while a script count of zero is left out altogether.
    // An empty name shows as "(unnamed)". The bytes C2 B7 are the middle dot in UTF-8.
    const Case cases[] = {
        {{false, "Acme", 3, 3, 3}, ""},
        {{true, "Acme", 1, 0, 0}, "Project: Acme \xC2\xB7 1 source \xC2\xB7 0 workflows"},
        {{true, "Acme", 0, 2, 1}, "Project: Acme \xC2\xB7 0 sources \xC2\xB7 2 workflows \xC2\xB7 1 script"},
        {{true, "", 45, 1, 3}, "Project: (unnamed) \xC2\xB7 45 sources \xC2\xB7 1 workflow \xC2\xB7 3 scripts"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProjectStripSummaryText(c.state), c.text);
}

TEST(ProjectStripText, MenusOfferTheCommandsOfTheChatsState)
{
    // Ids, labels and order all count in the comparison, so moving an item fails as much as
    // renaming it.
    const std::vector<ProjectMenuItem> none = {{8099, "New Project..."},
                                               {8100, "Load / Attach Project to Current Chat..."},
                                               {8102, "Open Projects Folder"}};
    EXPECT_EQ(ProjectMenuItems(false), none);
    // An empty {} entry stands between groups. Command 8100 is in both menus under different
    // labels: it attaches a project when there is none and is offered as a switch when there is
    // one.
    const std::vector<ProjectMenuItem> attached = {
        {8101, "Open Project Folder"}, {8103, "Open PROJECT.md"},      {},
        {8104, "Add Source Files..."}, {8105, "Open Sources Folder"},  {},
        {8106, "New Workflow..."},     {8108, "Open a Workflow..."},   {8109, "Open Workflows Folder"},
        {},                            {8100, "Switch Project..."},    {8110, "Clear from This Chat"}};
    EXPECT_EQ(ProjectMenuItems(true), attached);
    const std::vector<ProjectMenuItem> skills = {{8112, "New Skill..."},    {8113, "Import a Skill..."},
                                                 {},                        {8115, "Open a Skill..."},
                                                 {8114, "Export a Skill..."}, {8116, "Open Skills Folder"}};
    EXPECT_EQ(SkillsMenuItems(), skills);
    // The labels are C strings, so their characters are compared here; EXPECT_EQ would compare two
    // pointers.
    EXPECT_STREQ(kProjectMenuLabel, "[ Project \xE2\x96\xBE ]");
    EXPECT_STREQ(kSkillsMenuLabel, "[ Skills \xE2\x96\xBE ]");
}

TEST(ProjectMessages, CountsTakeTheirSingularAndPlural)
{
    EXPECT_EQ(project_messages::Attached("Acme", "/p/Acme", 1, 1),
              "Attached this chat to project: Acme\n/p/Acme\n\n1 source \xC2\xB7 1 workflow \xC2\xB7 PROJECT.md loaded "
              "as the project contract.");
    // "Attached this chat to project: " is 31 characters long, so the rest starts at the project
    // name. This keeps the check on the counts: zero takes the plural, as in "0 sources".
    EXPECT_EQ(project_messages::Attached("Acme", "/p/Acme", 0, 2).substr(31),
              "Acme\n/p/Acme\n\n0 sources \xC2\xB7 2 workflows \xC2\xB7 PROJECT.md loaded as the project contract.");
    struct Move {
        int moved, skipped;
        const char* text;
    };
    // Each half picks its own form: 2 and 1 give "chats" with "1 chat was", 1 and 2 give "chat"
    // with "2 chats were". Zero moved gets a wording of its own instead of "Moved 0 chats".
    for (const Move& m : {Move{2, 1, "Moved 2 chats. 1 chat was already at the destination, unreadable, or open in "
                                     "another window."},
                          Move{1, 2, "Moved 1 chat. 2 chats were already at the destination, unreadable, or open in "
                                     "another window."},
                          Move{0, 3, "No chats were moved. 3 chats were already at the destination, unreadable, or "
                                     "open in another window."}})
        EXPECT_EQ(project_messages::MoveSummary(m.moved, m.skipped), m.text);
}

TEST(ProjectMessages, AddedSourcesListSizesAndSkippedEntries)
{
    // 2048 bytes are 2048 / 1024 = 2.0 KB, while sizes of a few bytes are given as whole numbers
    // with "B". Without skipped entries the "Skipped:" block is absent.
    EXPECT_EQ(project_messages::AddedSources("Acme", "/p/Sources", {{"a.txt", "/p/Sources/a.txt", 2048}}, {}),
              "Added 1 file to project Sources for: Acme\n/p/Sources\n- a.txt (2.0 KB)");
    // Only the added files are counted, so the headline says 2 although three entries were given.
    // A skipped entry brings its reason with it and is printed unchanged.
    EXPECT_EQ(project_messages::AddedSources("Acme", "/p/Sources", {{"a", "/a", 1}, {"b", "/b", 2}},
                                             {"c (not a file)"}),
              "Added 2 files to project Sources for: Acme\n/p/Sources\n- a (1 B)\n- b (2 B)\n\nSkipped:\n- c (not a "
              "file)");
    // An empty first argument leaves the general sentence as the headline.
    EXPECT_EQ(project_messages::AddSourcesFailed("", {"x"}), "Could not add files to project Sources.\n\nSkipped:\n- x");
    EXPECT_EQ(project_messages::WorkflowCreated("Acme", "/w/WORKFLOW.md", true, "/w/helper.py"),
              "Created project workflow for: Acme\n/w/WORKFLOW.md\n\nCreated optional Python helper script:\n"
              "/w/helper.py\n\nEdit the workflow file to define trigger phrases, required inputs, steps, and output "
              "expectations.\nEdit the Python helper script only for repeatable mechanical work this workflow needs.");
}

// The new-project text names controls that exist: the strip's menu and its items, and nothing a
// drop into the chat does not do.
TEST(ProjectMessages, TheNewProjectTextNamesTheStripsRealControls)
{
    const std::string text = project_messages::Created("Acme", "/p/acme");
    EXPECT_EQ(text.find("Drag"), std::string::npos);
    EXPECT_EQ(text.find("[ Change"), std::string::npos);
    EXPECT_NE(text.find(kProjectMenuLabel), std::string::npos);
    // Each label must be both in the menu and in the text, so renaming a menu item without
    // changing the message fails here.
    for (const char* item : {"Add Source Files...", "Switch Project...", "Clear from This Chat"}) {
        bool offered = false;
        // Uses the menu of an attached project, since none of the three labels appears in the
        // other one.
        for (const ProjectMenuItem& entry : ProjectMenuItems(true))
            offered = offered || entry.label == item;
        EXPECT_TRUE(offered) << item;
        EXPECT_NE(text.find(item), std::string::npos) << item;
    }
}

TEST(ProjectMessages, RootsAreComparedInTheirNormalForm)
{
    EXPECT_TRUE(project_messages::SameProjectRoot("/p/Vantorell/Projects/my_project/", "/p/Vantorell/Projects/./my_project"));
    // One root being the beginning of the other is not enough for a match.
    EXPECT_FALSE(project_messages::SameProjectRoot("/p/Projects/my_project", "/p/Projects/my_project_2"));
    // Two empty roots are equal as strings but name no folder, so having no project on both sides
    // does not count as having the same one.
    EXPECT_FALSE(project_messages::SameProjectRoot("", ""));
}

}  // namespace
