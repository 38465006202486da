#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/base/vt_process.h"
#include "tests/tools/files/file_tools_fixture.h"
#include "tools/files/mutation_guard.h"
#include "tools/files/write.h"
#include "tools/files/write_common.h"

namespace fs = std::filesystem;
using vt_test::ChipsBeforeElapsed;
using Chips = std::vector<std::string>;

namespace {

struct WriteTest : ::testing::Test {
    vt_test::ChatWorkspace ws;
    ~WriteTest() override { tool_mutation_guard::SetStepHookForTesting({}); }

    // Names in the working directory other than the given ones (temporary files left behind).
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(ws.cwd))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(WriteTest, WritesNewFilesWithChipsAndBody)
{
    WriteResult empty = WriteNewFile("notes.txt", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(empty), (Chips{"created", "empty"}));
    EXPECT_EQ(empty.body, "Wrote empty file to " + ws.cwd + "/notes.txt\n");
    EXPECT_EQ(empty.presented_path, ws.cwd + "/notes.txt");

    WriteResult a = WriteNewFile("a.txt  \r\na", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(a), (Chips{"created", "2 B", "1 line"}));
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/a.txt"), "a\n");
    EXPECT_EQ(a.presented_name, "a.txt");
    EXPECT_EQ(a.size_bytes, 2u);
    EXPECT_EQ(a.line_count, 1);

    WriteResult again = WriteNewFile("a.txt\nother", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(again), Chips{"exists"});
    EXPECT_EQ(again.error, "File or directory already exists: " + ws.cwd +
                               "/a.txt.\nUse overwrite_file to replace the whole file, or edit for a small unique text "
                               "replacement.");
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/a.txt"), "a\n");
    EXPECT_EQ(again.presented_path, "");

    WriteResult nested = WriteNewFile("new/sub/x.md\n# t\n", ws.ctx);
    EXPECT_EQ(nested.error, "");
    EXPECT_EQ(nested.body, "Created folder " + ws.cwd + "/new/sub\nWrote 4 B to " + ws.cwd + "/new/sub/x.md\n");
    EXPECT_EQ(WriteNewFile("", ws.ctx).error, "write requires a path on the first line of <args>.");
    EXPECT_EQ(OverwriteFileContent(" \nx", ws.ctx).error, "overwrite_file requires a path on the first line of <args>.");
}

TEST_F(WriteTest, CapCountsTheAddedLineFeed)
{
    const std::string fits(1048575, 'x');
    EXPECT_EQ(WriteNewFile("fits.txt\n" + fits, ws.ctx).error, "");
    WriteResult over = WriteNewFile("over.txt\n" + fits + "x", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(over), Chips{"too large"});
    EXPECT_EQ(over.error, "Content exceeds write cap: 1.00 MB (max 1.00 MB).");
    EXPECT_FALSE(fs::exists(ws.cwd + "/over.txt"));
}

TEST_F(WriteTest, ScriptableTypesAreRefusedBeforeAnyFolderIsMade)
{
    for (const char* name : {"d1/x.js", "d2/run.bat", "d3/tool.pyw"}) {
        WriteResult created = WriteNewFile(std::string(name) + "\nx", ws.ctx);
        EXPECT_EQ(created.error,
                  "Refuses to create files with executable or scriptable extensions. Drop the file in manually if it "
                  "is needed.")
            << name;
        WriteResult replaced = OverwriteFileContent(std::string(name) + "\nx", ws.ctx);
        EXPECT_EQ(replaced.error,
                  "Refuses to overwrite files with executable or scriptable extensions. For .ps1 scripts use edit "
                  "for targeted changes (it needs approval); otherwise edit the file manually.")
            << name;
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{});
    EXPECT_EQ(WriteNewFile("ok.sh\necho", ws.ctx).error, "");
    WriteResult colon = WriteNewFile("a:b.txt\nx", ws.ctx);
    EXPECT_EQ(colon.error, "Filename 'a:b.txt' has " + std::string(file_change::kUnsafeNameShape) + ". Try 'a_b.txt'.");
}

TEST_F(WriteTest, OverwriteRulesAndModes)
{
    ws.Write("full.txt", "data");
    WriteResult emptied = OverwriteFileContent("full.txt", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(emptied), Chips{"blocked"});
    EXPECT_TRUE(emptied.error.starts_with("overwrite_file received EMPTY content for an existing non-empty file"));
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/full.txt"), "data");
    ws.Write("empty.txt", "");
    EXPECT_EQ(OverwriteFileContent("empty.txt", ws.ctx).error, "");

    fs::create_directory(ws.cwd + "/dir");
    EXPECT_EQ(OverwriteFileContent("dir\nx", ws.ctx).error, "Refuses to overwrite a directory: " + ws.cwd + "/dir");

    ws.Write("secret.txt", "old", 0600);
    ws.Write("tool.sh", "old", 0755);
    WriteResult replaced = OverwriteFileContent("secret.txt\nnew", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(replaced), (Chips{"overwritten", "4 B", "1 line"}));
    EXPECT_EQ(replaced.body, "Overwrote 4 B to " + ws.cwd + "/secret.txt\n");
    EXPECT_EQ(OverwriteFileContent("tool.sh\nnew", ws.ctx).error, "");
    EXPECT_EQ(fs::status(ws.cwd + "/secret.txt").permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(fs::status(ws.cwd + "/tool.sh").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/secret.txt"), "new\n");
}

TEST_F(WriteTest, PythonSyntaxErrorLeavesNothingBehind)
{
    if (vt_process::FindExecutable("python3").empty())
        GTEST_SKIP() << "no python3";
    ws.Write("keep.py", "x = 1\n");
    WriteResult bad = OverwriteFileContent("keep.py\ndef f(:\n", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(bad), (Chips{"failed", "syntax error"}));
    EXPECT_TRUE(bad.error.starts_with("Python syntax check failed; the file was not overwritten.\n\n")) << bad.error;
    EXPECT_NE(bad.error.find(".vantorell-"), std::string::npos) << bad.error;
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/keep.py"), "x = 1\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.py"});
}

TEST_F(WriteTest, ChangesMeanwhileKeepTheStagedFile)
{
    ws.Write("t.txt", "one");
    tool_mutation_guard::SetStepHookForTesting([](std::string_view step, const std::string& target) {
        if (step == "verify")
            vt_test::WriteFile(target, "other program");
    });
    WriteResult conflict = OverwriteFileContent("t.txt\nmine", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(conflict), Chips{"conflict"});
    const std::string marker = "\nThe proposed file is preserved at: ";
    const size_t at = conflict.error.find(marker);
    ASSERT_NE(at, std::string::npos) << conflict.error;
    EXPECT_EQ(conflict.error.substr(0, at), tool_mutation_guard::kConflictText);
    EXPECT_EQ(vt_test::ReadFile(conflict.error.substr(at + marker.size())), "mine\n");
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/t.txt"), "other program");

    tool_mutation_guard::SetStepHookForTesting([](std::string_view step, const std::string& target) {
        if (step == "rename")
            vt_test::WriteFile(target, "appeared");
    });
    WriteResult appeared = WriteNewFile("late.txt\nmine", ws.ctx);
    EXPECT_EQ(ChipsBeforeElapsed(appeared), Chips{"exists"});
    EXPECT_TRUE(appeared.error.starts_with("File appeared at the target path during write: " + ws.cwd +
                                           "/late.txt.\nThe staged content is preserved at: "))
        << appeared.error;
    EXPECT_EQ(vt_test::ReadFile(ws.cwd + "/late.txt"), "appeared");
}

}  // namespace
