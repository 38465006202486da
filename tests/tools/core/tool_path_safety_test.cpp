/*
 * Checks the path helpers that decide which files a tool's argument points at and whether a folder
 * contains them. Cases with literal paths such as /a/b need no such files, while ChatFolder and
 * the link case build real folders, because read-only resolution, write hints and containment also
 * depend on what exists on disk. An empty string is the helpers' way of saying that no lane,
 * parent or hint applies.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tools/core/tool_path_safety.h"

namespace tps = tool_path_safety;

namespace {

// A chat folder with its Workspace and a few lane items.
struct ChatFolder {
    std::string chat;
    std::string workspace;
    ChatFolder()
    {
        // The lanes sit beside Workspace, not in it, so a lane name is found under the workspace
        // itself only after a case writes it there.
        chat = vt_test::MakeTempDir("root") + "/Chats/2026-12-14_notes_abcdef12";
        workspace = chat + "/Workspace";
        std::filesystem::create_directories(workspace);
        vt_test::WriteFile(chat + "/Scripts/tool.py", "print(1)\n");
        vt_test::WriteFile(chat + "/ToolOutputs/out.txt", "x\n");
        vt_test::WriteFile(chat + "/Documents/report.md", "# r\n");
        std::filesystem::create_directories(chat + "/Web Pages");
    }
};

TEST(ToolPathSafety, KnownProjectPaths)
{
    // Letter case, a leading "./", backslashes and surrounding single quotes do not stop a match.
    for (const char* known : {"PROJECT.MD", "./inputs", "Project/Notes/x.md", "sources\\a.pdf", "requirements.txt",
                              "'notes/a.md'"})
        EXPECT_TRUE(tps::IsKnownProjectRelativePath(known)) << known;
    // A folder name must match as a whole component, so inputs2 fails, and the bare word project
    // is not enough although Project/Notes/x.md is known. A ".." segment rules the path out even
    // after a known first folder.
    for (const char* unknown : {"inputs2/x", "project", "project/", "../inputs/x", "/abs/inputs", "C:/inputs",
                                "inputs/../x", ""})
        EXPECT_FALSE(tps::IsKnownProjectRelativePath(unknown)) << unknown;
}

TEST(ToolPathSafety, LanePathsStayInsideTheirLane)
{
    const ChatFolder f;
    EXPECT_EQ(tps::TryResolveConversationLanePath("Documents/report.md", f.workspace), f.chat + "/Documents/report.md");
    // The lane is matched without regard to case, but the answer uses the lane's own spelling,
    // "Web Pages". A trailing slash on the workspace makes no difference.
    EXPECT_EQ(tps::TryResolveConversationLanePath("web pages", f.workspace + "/"), f.chat + "/Web Pages");
    // From Documents, two steps up leave the chat folder, so there is no lane path to return.
    EXPECT_EQ(tps::TryResolveConversationLanePath("documents/../../x", f.workspace), "");
    EXPECT_EQ(tps::TryResolveConversationLanePath("Notes/x", f.workspace), "");
    // Lanes are looked up only beside a folder named Workspace; any other working folder gives no
    // answer.
    EXPECT_EQ(tps::TryResolveConversationLanePath("Documents/report.md", f.chat + "/Other"), "");

    // Nothing below these two roots is created, so a lane path is worked out without the target
    // having to exist. The second root also shows that a lower-case workspace is accepted.
    const std::string shared = vt_test::MakeTempDir("home") + "/Vantorell/Shared";
    EXPECT_EQ(tps::TryResolveConversationLanePath("PDFs/a.pdf", shared + "/Workspace"), shared + "/PDFs/a.pdf");
    const std::string user_root = vt_test::MakeTempDir("home") + "/Vantorell";
    EXPECT_EQ(tps::TryResolveConversationLanePath("Word", user_root + "/workspace"), user_root + "/Word");
}

TEST(ToolPathSafety, ReadOnlyResolutionPrefersRealPathsOverLanes)
{
    const ChatFolder f;
    bool lane = true;
    EXPECT_EQ(tps::ResolveReadOnlyToolPath("Documents/report.md", f.workspace, "", &lane),
              f.chat + "/Documents/report.md");
    EXPECT_TRUE(lane);
    // Once the same relative path exists inside Workspace it wins over the lane, and the flag must
    // drop to false so that callers can tell the two apart.
    vt_test::WriteFile(f.workspace + "/Documents/report.md", "local");
    EXPECT_EQ(tps::ResolveReadOnlyToolPath("Documents/report.md", f.workspace, "", &lane),
              f.workspace + "/Documents/report.md");
    EXPECT_FALSE(lane);
    // With no match in either place the answer is the workspace path, not an empty string.
    EXPECT_EQ(tps::ResolveReadOnlyToolPath("missing.txt", f.workspace, "", &lane), f.workspace + "/missing.txt");
    EXPECT_FALSE(lane);
    EXPECT_EQ(tps::ResolveReadOnlyToolPath("project.md", f.workspace, "/proj"), "/proj/project.md");
}

TEST(ToolPathSafety, ContainmentParentsAndNames)
{
    // Containment works on whole components: a folder contains itself, a trailing slash on the
    // root is ignored, and Docs2 is not inside Docs. Letter case counts, and an empty path is
    // inside nothing.
    EXPECT_TRUE(tps::IsUnderCwd("/users/a/docs/x", "/users/a/docs/"));
    EXPECT_TRUE(tps::IsUnderCwd("/users/a/docs/x", "/users/a/docs"));
    EXPECT_TRUE(tps::IsUnderCwd("/w", "/w"));
    EXPECT_FALSE(tps::IsUnderCwd("/Users/A/Docs/x", "/users/a/docs"));
    EXPECT_FALSE(tps::IsUnderCwd("/Users/A/Docs2", "/Users/A/Docs"));
    EXPECT_TRUE(tps::IsUnderCwd("/abc/x", "/abc/"));
    EXPECT_TRUE(tps::IsUnderCwd("/abc/x", "/"));
    EXPECT_FALSE(tps::IsUnderCwd("", "/a"));

    EXPECT_EQ(tps::ParentDir("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(tps::ParentDir("c.txt"), "");
    // A file directly under "/" gives the same empty parent as a bare file name, while a drive
    // path keeps its root as "C:\".
    EXPECT_EQ(tps::ParentDir("/c.txt"), "");
    EXPECT_EQ(tps::ParentDir("C:\\x"), "C:\\");
    EXPECT_TRUE(tps::IsDriveRoot("/"));
    EXPECT_TRUE(tps::IsDriveRoot("/proc"));
    EXPECT_FALSE(tps::IsDriveRoot(vt_test::HomeDir() + "/x"));
    EXPECT_FALSE(tps::IsDriveRoot("c:/"));

    // Trailing slashes are ignored, but case and backslashes are significant, since a backslash is
    // an ordinary character in a Linux file name. Two empty paths do not count as the same.
    EXPECT_FALSE(tps::SamePath("/a/B/", "/A/b"));
    EXPECT_TRUE(tps::SamePath("/", "/"));
    EXPECT_TRUE(tps::SamePath("/a/b//", "/a/b"));
    EXPECT_FALSE(tps::SamePath("/a\\b", "/a/b"));
    EXPECT_FALSE(tps::IsUnderCwd("/chat/Workspace\\x", "/chat/Workspace"));
    EXPECT_TRUE(tps::IsUnderCwd("/chat/Workspace/a\\b", "/chat/Workspace"));
    EXPECT_FALSE(tps::SamePath("", ""));

    EXPECT_EQ(tps::Basename("/a/b.txt"), "b.txt");
    EXPECT_EQ(tps::Basename("b.txt"), "b.txt");
    EXPECT_EQ(tps::Basename("/a/"), "");
    // Unlike SamePath, Basename does split at a backslash.
    EXPECT_EQ(tps::Basename("a\\b"), "b");
}

TEST(ToolPathSafety, WriteRootsDiagnosticAlignsItsLabels)
{
    // Each label is padded to ten columns, so "cwd:" gets six spaces and "granted:" two. Empty
    // project, skills and granted entries are left out, but the cwd line stays even when it is
    // empty.
    EXPECT_EQ(tps::AllowedWriteRootsDiagnostic("/w", "", "/s", {"", "/g"}),
              "\n  cwd:      /w\n  skills:   /s\n  granted:  /g");
    EXPECT_EQ(tps::AllowedWriteRootsDiagnostic("", "/p", "", {}), "\n  cwd:      \n  project:  /p");
}

TEST(ToolPathSafety, LaneWriteHintEndsByLane)
{
    const ChatFolder f;
    const std::string scripts = tps::ConversationLaneWriteHint("Scripts/tool.py", f.workspace);
    EXPECT_EQ(scripts, "\n\nNote: \"Scripts/tool.py\" exists as a chat-folder lane item (" + f.chat +
                           "/Scripts/tool.py), but lane prefixes such as Scripts/, ToolOutputs/ and Extracted/ "
                           "resolve only for read-only tools. write, overwrite_file, edit, copy and delete resolve "
                           "relative paths inside Workspace. To change a runnable script, create a corrected "
                           "version with python_create_script (python_run_script only runs Scripts-lane files).");
    EXPECT_NE(tps::ConversationLaneWriteHint("SCRIPTS\\tool.py", f.workspace).find("python_create_script"),
              std::string::npos);
    // Lanes other than Scripts end with advice to copy the file into Workspace.
    const std::string outputs = tps::ConversationLaneWriteHint("ToolOutputs/out.txt", f.workspace);
    EXPECT_TRUE(outputs.ends_with("inside Workspace; to work on this file, copy it into Workspace first (copy "
                                  "reads lane paths) and change the copy."))
        << outputs;
    // A lane path with no file behind it gets no hint.
    EXPECT_EQ(tps::ConversationLaneWriteHint("ToolOutputs/none.txt", f.workspace), "");
}

}  // namespace

namespace {

// A root with a link inside it that leads out, and one that stays in.
TEST(ToolPathSafety, ContainmentFollowsLinks)
{
    const std::string outside = vt_test::MakeTempDir("outside");
    const std::string root = vt_test::MakeTempDir("proj");
    std::filesystem::create_directory_symlink(outside, root + "/link");
    std::filesystem::create_directories(root + "/sub");
    std::filesystem::create_directory_symlink(root + "/sub", root + "/inner");
    // As text this path lies under root, but the link leads out, so it must be refused. x.txt does
    // not exist, which shows that links in the existing part are followed even for a file yet to
    // be created.
    EXPECT_FALSE(tps::IsUnderCwd(root + "/link/x.txt", root));
    EXPECT_TRUE(tps::IsUnderCwd(root + "/inner/x.txt", root));
    EXPECT_TRUE(tps::IsUnderCwd(root + "/link/x.txt", outside));
    // A root reached through a link holds the same files.
    const std::string alias = vt_test::MakeTempDir("alias") + "/p";
    std::filesystem::create_directory_symlink(root, alias);
    EXPECT_TRUE(tps::IsUnderCwd(root + "/sub/y", alias));
}

}  // namespace
