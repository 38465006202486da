/*
 * Runs DeleteEntry against real files and folders and compares the chips, body and error text it
 * returns. Tests lay out entries under ws.cwd, pass a raw argument with ws.ctx, then look at the
 * disk to see what survived. The step hook and the mutation lock live outside the fixture, so a
 * test that uses either must release it before the next one runs.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/delete.h"
#include "tools/files/mutation_guard.h"

namespace fs = std::filesystem;
using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

struct DeleteTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
    // The hook is set through a free function and would outlive the test; an empty one here stops
    // it firing in later tests, even after a failed assertion.
    ~DeleteTest() override { tool_mutation_guard::SetStepHookForTesting({}); }
};

TEST_F(DeleteTest, DeletesFilesAndEmptyFolders)
{
    // 1536 bytes / 1024 gives the "1.5 KB" chip. The padded argument shows that surrounding blanks
    // and line ends are trimmed before the path is resolved.
    ws.Write("data.bin", std::string(1536, 'x'));
    DeleteResult sized = DeleteEntry("  data.bin\r\n", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(sized), (Chips{"deleted", "1.5 KB"}));
    EXPECT_EQ(sized.body, "Deleted 1.5 KB file: " + ws.cwd + "/data.bin\n");
    EXPECT_FALSE(fs::exists(ws.cwd + "/data.bin"));

    // A zero-byte file gets no size, neither as a chip nor in the body.
    ws.Write("empty.txt", "");
    DeleteResult empty = DeleteEntry("empty.txt", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(empty), Chips{"deleted"});
    EXPECT_EQ(empty.body, "Deleted file: " + ws.cwd + "/empty.txt\n");

    // The name ends in .bat on purpose: the extension refusal applies to files, so a folder with
    // such a name can still be deleted.
    fs::create_directory(ws.cwd + "/x.bat");
    DeleteResult folder = DeleteEntry("x.bat", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(folder), (Chips{"deleted", "directory"}));
    EXPECT_EQ(folder.body, "Deleted directory: " + ws.cwd + "/x.bat\n");
    EXPECT_EQ(DeleteEntry(" \t", ws.ctx).error, "delete requires a path in <args>.");
    EXPECT_EQ(ChipsBeforeElapsed(DeleteEntry("gone", ws.ctx)), Chips{"not found"});
}

TEST_F(DeleteTest, FoldersMustBeEmpty)
{
    // Hidden files count, and a subfolder counts as one entry: sub, a and .hidden make 3.
    fs::create_directories(ws.cwd + "/three/sub");
    ws.Write("three/a", "");
    ws.Write("three/.hidden", "");
    DeleteResult three = DeleteEntry("three", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(three), (Chips{"not empty", "3 entries"}));
    EXPECT_EQ(three.error, "Directory is not empty: " + ws.cwd +
                               "/three.\nDelete its contents first (one ls + one delete per entry), then retry "
                               "deleting the directory.");
    // Counting stops at 16, so 40 files are reported as "16+ entries".
    fs::create_directory(ws.cwd + "/many");
    for (int i = 0; i < 40; ++i)
        ws.Write("many/f" + std::to_string(i), "");
    EXPECT_EQ(ChipsBeforeElapsed(DeleteEntry("many", ws.ctx)), (Chips{"not empty", "16+ entries"}));
    fs::create_directory(ws.cwd + "/one");
    ws.Write("one/a", "");
    EXPECT_EQ(ChipsBeforeElapsed(DeleteEntry("one", ws.ctx)), (Chips{"not empty", "1 entry"}));

    fs::create_directory(ws.cwd + "/filled");
    // The folder is empty when checked, and the hook fills it just before removal. This reaches
    // the later error, which carries no entry count, and proves that removal is not recursive
    // because the late file survives.
    tool_mutation_guard::SetStepHookForTesting([](std::string_view step, const std::string& target) {
        if (step == "rmdir")
            vt_test::WriteFile(target + "/late", "x");
    });
    DeleteResult filled = DeleteEntry("filled", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(filled), Chips{"not empty"});
    EXPECT_EQ(filled.error, "Directory became non-empty during the operation: " + ws.cwd + "/filled");
    EXPECT_TRUE(fs::exists(ws.cwd + "/filled/late"));
}

TEST_F(DeleteTest, RootsAndScriptsAreNeverDeleted)
{
    const std::string project = vt_test::MakeTempDir("project");
    const std::string granted = vt_test::MakeTempDir("granted");
    fs::create_directory(project + "/sub");
    ws.ctx.project_root = project;
    // The empty root must neither match a path nor keep the real root after it from being
    // recognised.
    ws.ctx.write_roots = {"", granted};
    // A trailing slash still names the same directory, and the message prints it without the
    // slash.
    const struct {
        std::string arg;
        std::string error;
    } cases[] = {
        {ws.cwd, "Refuses to delete the working directory itself: " + ws.cwd},
        {ws.cwd + "/", "Refuses to delete the working directory itself: " + ws.cwd},
        {project, "Refuses to delete the active project root itself: " + project},
        {granted, "Refuses to delete a chat-granted write root itself: " + granted},
        {"run.bat", "Refuses to delete files with executable or scriptable extensions. If the user wants this, they "
                    "can delete the file manually."},
        {"tool.ps1", "Refuses to delete files with executable or scriptable extensions. If the user wants this, they "
                     "can delete the file manually."},
    };
    ws.Write("run.bat", "x");
    ws.Write("tool.ps1", "x");
    for (const auto& c : cases) {
        DeleteResult r = DeleteEntry(c.arg, ws.ctx);
        EXPECT_EQ(ChipsBeforeElapsed(r), Chips{"blocked"}) << c.arg;
        EXPECT_EQ(r.error, c.error) << c.arg;
    }
    EXPECT_TRUE(fs::exists(ws.cwd) && fs::exists(project) && fs::exists(granted));
    EXPECT_TRUE(fs::exists(ws.cwd + "/run.bat") && fs::exists(ws.cwd + "/tool.ps1"));
    // Protection covers the root itself, not what lies below it: an empty subfolder of the project
    // is deleted without error.
    EXPECT_EQ(DeleteEntry(project + "/sub", ws.ctx).error, "");
}

TEST_F(DeleteTest, OutsideTheRootsIsRefusedBeforeTheLock)
{
    // With the lock held here, a call that got as far as locking would report kBusyText. Getting
    // "blocked" instead shows that the root check comes first.
    tool_mutation_guard::Guard held;
    ASSERT_TRUE(held.OwnsLock());
    DeleteResult r = DeleteEntry("../elsewhere.txt", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(r), Chips{"blocked"});
    EXPECT_TRUE(r.error.starts_with("Refuses to delete outside the allowed write roots.\n  resolved: " + ws.chat +
                                    "/elsewhere.txt\n  cwd:      "))
        << r.error;
    // The counterpart: a path inside the roots passes that check, meets the held lock and leaves
    // the file in place.
    ws.Write("inside.txt", "x");
    EXPECT_EQ(DeleteEntry("inside.txt", ws.ctx).error, tool_mutation_guard::kBusyText);
    EXPECT_TRUE(fs::exists(ws.cwd + "/inside.txt"));
}

}  // namespace
