// The path rules every changing tool shares: write roots, links on the way and at the target,
// and a folder swapped for a link while a change runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/copy.h"
#include "tools/files/delete.h"
#include "tools/files/edit.h"
#include "tools/files/mkdir.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/write.h"

namespace fs = std::filesystem;

namespace {

// One changing tool behind a common call, so that each path rule can be checked against all of
// them in one loop.
struct Tool {
    const char* name;
    const char* refusal;  // start of the roots refusal
    std::function<FileToolResult(const std::string& path, const ToolContext&)> run;
};

// Each lambda wraps the bare path in the argument format its tool expects. The edit searches for
// "old", the text the fixture puts in its files, and the copy asks to overwrite, so that neither
// can fail merely for a missing match or an existing target.
std::vector<Tool> ChangingTools()
{
    return {
        {"write", "Refuses to write outside", [](const std::string& p, const ToolContext& c) -> FileToolResult {
             return WriteNewFile(p + "\nnew", c);
         }},
        {"overwrite_file", "Refuses to write outside", [](const std::string& p, const ToolContext& c) -> FileToolResult {
             return OverwriteFileContent(p + "\nnew", c);
         }},
        {"mkdir", "Refuses to create directories outside",
         [](const std::string& p, const ToolContext& c) -> FileToolResult { return MakeDirectory(p, c); }},
        {"edit", "Refuses to edit outside", [](const std::string& p, const ToolContext& c) -> FileToolResult {
             return EditFile(p + "\n<<<OLD>>>\nold\n<<<NEW>>>\nnew", c);
         }},
        {"delete", "Refuses to delete outside",
         [](const std::string& p, const ToolContext& c) -> FileToolResult { return DeleteEntry(p, c); }},
        {"copy", "Refuses to write outside", [](const std::string& p, const ToolContext& c) -> FileToolResult {
             return CopyFileExact("source.txt\n" + p + "\noverwrite", c);
         }},
    };
}

struct WriteRootsTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
    // Made canonical so that links in the temporary directory's own path do not affect
    // comparisons.
    std::string outside = fs::canonical(vt_test::MakeTempDir("outside")).string();

    WriteRootsTest()
    {
        // The copy tool needs a valid source, or it could fail before its target is checked.
        ws.Write("source.txt", "source\n");
        vt_test::WriteFile(outside + "/x", "old\n");
        // This is the file that "../x" reaches from the working directory.
        vt_test::WriteFile(ws.chat + "/x", "old\n");
    }
    // The hook is global to the guard and captures locals of a test by reference, so it must not
    // stay set after the test.
    ~WriteRootsTest() override { tool_mutation_guard::SetStepHookForTesting({}); }

    // Both old files must keep their content, and the outside folder may hold no entry but "x".
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(vt_test::ReadFile(outside + "/x"), "old\n");
        EXPECT_EQ(vt_test::ReadFile(ws.chat + "/x"), "old\n");
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(outside))
            count += entry.path().filename() == "x" ? 0 : 1;
        EXPECT_EQ(count, 0u) << "something was created outside";
    }
};

TEST_F(WriteRootsTest, PathsOutsideTheRootsAreRefusedWithTheDiagnostic)
{
    // "sub" has to exist so that "sub/../../x" is a real way out, not just a missing folder.
    fs::create_directory(ws.cwd + "/sub");
    // A folder beside the working directory whose name differs only by case, and a name in the
    // chat folder that merely contains a backslash after "Workspace".
    fs::create_directory(ws.chat + "/WORKSPACE");
    vt_test::WriteFile(ws.chat + "/WORKSPACE/x", "old\n");
    vt_test::WriteFile(ws.chat + "/Workspace\\x", "old\n");
    const std::string paths[] = {"../x", "sub/../../x", outside + "/x", ws.chat + "/WORKSPACE/x",
                                 ws.chat + "/Workspace\\x"};
    for (const Tool& tool : ChangingTools()) {
        for (const std::string& path : paths) {
            const FileToolResult r = tool.run(path, ws.ctx);
            EXPECT_TRUE(r.error.starts_with(tool.refusal)) << tool.name << " " << path << ": " << r.error;
            // The refusal must also show the working directory, so the reader can see what the
            // path was checked against.
            EXPECT_NE(r.error.find("\n  cwd:      " + ws.cwd), std::string::npos) << tool.name << " " << path;
        }
    }
    ExpectOutsideUntouched();
    EXPECT_EQ(vt_test::ReadFile(ws.chat + "/WORKSPACE/x"), "old\n");
    EXPECT_EQ(vt_test::ReadFile(ws.chat + "/Workspace\\x"), "old\n");
}

TEST_F(WriteRootsTest, LinksOnTheWayOrAtTheTargetAreRefused)
{
    // One link leads to a folder outside and the other straight to a file there, so both the way
    // and the target are covered.
    fs::create_directory_symlink(outside, ws.cwd + "/link");
    fs::create_symlink(outside + "/x", ws.cwd + "/target-link");
    for (const Tool& tool : ChangingTools()) {
        // In "link/new/deeper" the parent is missing too, so a tool that creates parent folders
        // could leave "new" outside.
        for (const std::string path : {"link/x", "link/new/deeper", "target-link"}) {
            const FileToolResult r = tool.run(path, ws.ctx);
            EXPECT_FALSE(r.error.empty()) << tool.name << " " << path;
            // Either refusal is accepted: the path counts as outside the roots, or the guard
            // reports the link itself.
            const bool outside_roots = r.error.find("outside") != std::string::npos;
            const bool link_refusal = r.error == tool_mutation_guard::kSymlinkText;
            EXPECT_TRUE(outside_roots || link_refusal) << tool.name << " " << path << ": " << r.error;
        }
    }
    ExpectOutsideUntouched();
    // The link must survive as well; deleting or replacing it would be a change, even with the
    // outside file intact.
    EXPECT_TRUE(fs::is_symlink(ws.cwd + "/target-link"));
}

TEST_F(WriteRootsTest, AFolderSwappedForALinkMeanwhileReceivesNothingBehindIt)
{
    for (const Tool& tool : ChangingTools()) {
        // Each tool changes the folder and the swap moves it, so every round starts from a fresh
        // "dir" with an old "x". remove_all does not follow links.
        fs::remove_all(ws.cwd + "/dir");
        fs::remove_all(ws.cwd + "/moved");
        fs::create_directory(ws.cwd + "/dir");
        vt_test::WriteFile(ws.cwd + "/dir/x", "old\n");
        bool swapped = false;
        tool_mutation_guard::SetStepHookForTesting([&](std::string_view, const std::string&) {
            // The hook can run at several steps. Only the first one swaps, since a second rename
            // would move the link instead of the folder.
            if (swapped)
                return;
            swapped = true;
            fs::rename(ws.cwd + "/dir", ws.cwd + "/moved");
            fs::create_directory_symlink(outside, ws.cwd + "/dir");
        });
        const std::string name = tool.name;
        // mkdir and write create something, so they get unused names; the others need the existing
        // file.
        const std::string path = name == "mkdir" ? "dir/x2" : name == "write" ? "dir/new" : "dir/x";
        // The result is ignored: the tool may fail or may finish in the moved folder, as long as
        // nothing arrives behind the link.
        tool.run(path, ws.ctx);
        // Cleared within the round because the hook refers to this round's swapped variable.
        tool_mutation_guard::SetStepHookForTesting({});
        // Without this check a tool that never calls the hook would pass with no swap made.
        EXPECT_TRUE(swapped) << tool.name;
        ExpectOutsideUntouched();
        // Removes the link only, not the outside folder it points to.
        if (fs::is_symlink(ws.cwd + "/dir"))
            fs::remove(ws.cwd + "/dir");
    }
}

}  // namespace
