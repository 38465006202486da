// Workspace snapshots, their difference, the manifest text and the path helpers behind the
// file cards.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "tests/support/test_env.h"
#include "tools/shell_web/workspace_delta.h"

namespace {

using namespace workspace_delta;

TEST(WorkspaceDelta, CreatedFileGetsAManifestLineAndACard)
{
    const std::string root = vt_test::MakeTempDir("ws");
    ASSERT_TRUE(vt_test::WriteFile(root + "/keep.txt", "same"));
    const Snapshot before = Take(root);
    ASSERT_TRUE(vt_test::WriteFile(root + "/out/a.txt", "0123456789"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/node_modules/x.js", "x"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/.git/HEAD", "x"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/System/y.txt", "x"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/empty.md", ""));
    const Snapshot after = Take(root);
    const Delta delta = Diff(before, after);
    EXPECT_EQ(FormatManifest(delta, after, root), "[workspace changes]\ncreated: empty.md (0 B)\ncreated: out/a.txt (10 B)\n");
    CmdResult result;
    AddCreatedFileCards(delta, after, result);
    ASSERT_EQ(result.presented_files.size(), 1u);  // the empty file gets no card
    EXPECT_EQ(result.presented_files[0].display_name, "a.txt");
    EXPECT_EQ(result.presented_files[0].language, "text");
    EXPECT_EQ(result.presented_files[0].disk_path, root + "/out/a.txt");
    EXPECT_EQ(result.presented_files[0].size_bytes, 10u);
}

TEST(WorkspaceDelta, ManifestLimitsModifiedFilesAndTheCap)
{
    const std::string root = vt_test::MakeTempDir("ws");
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(vt_test::WriteFile(root + "/m" + std::to_string(i), "abc"));
    ASSERT_TRUE(vt_test::WriteFile(root + "/gone", "abc"));
    const Snapshot before = Take(root);
    for (int i = 0; i < 9; ++i) {
        // same size, later modification time
        const std::string p = root + "/m" + std::to_string(i);
        timespec times[2] = {{0, UTIME_OMIT}, {2000000000, 5}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    std::filesystem::remove(root + "/gone");
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE(vt_test::WriteFile(root + "/c" + (i < 10 ? "0" : "") + std::to_string(i) + ".py", "x"));
    const Snapshot after = Take(root);
    const Delta delta = Diff(before, after);
    const std::string text = FormatManifest(delta, after, root);
    EXPECT_NE(text.find("created: c11.py (1 B)\n...and 3 more created file(s)\nmodified: m0\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("c12.py"), std::string::npos);
    EXPECT_NE(text.find("modified: m7\n...and 1 more modified file(s)\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("gone"), std::string::npos);
    CmdResult result;
    AddCreatedFileCards(delta, after, result);
    ASSERT_EQ(result.presented_files.size(), 12u);
    EXPECT_EQ(result.presented_files[0].language, "python");

    // The cap line comes with changes only: a command that changed nothing gets no notice.
    Snapshot capped;
    capped.truncated = true;
    EXPECT_EQ(FormatManifest(Diff(capped, capped), capped, root), "");
    Delta capped_delta = delta;
    capped_delta.truncated = true;
    EXPECT_TRUE(FormatManifest(capped_delta, after, root, 200000)
                    .ends_with("(workspace scan capped at 200000 entries; changes beyond the cap may be missing)\n"));
    EXPECT_EQ(FormatManifest(Diff(before, before), before, root), "");
}

TEST(WorkspaceDelta, ScanStopsAtTheCap)
{
    const std::string root = vt_test::MakeTempDir("ws");
    for (int i = 0; i < 2001; ++i)
        ASSERT_TRUE(vt_test::WriteFile(root + "/f" + std::to_string(i), ""));
    const Snapshot s = Take(root);
    EXPECT_TRUE(s.truncated);
    EXPECT_EQ(s.files.size(), 2000u);
}

TEST(WorkspaceDelta, Helpers)
{
    EXPECT_TRUE(detail::ShouldSkipScanDir("SYSTEM"));
    EXPECT_TRUE(detail::ShouldSkipScanDir("Node_Modules"));
    EXPECT_FALSE(detail::ShouldSkipScanDir("src"));
    EXPECT_EQ(detail::DisplayRelative("/w/a/b", "/w"), "a/b");
    EXPECT_EQ(detail::DisplayRelative("/wx/a", "/w"), "/wx/a");
    EXPECT_EQ(LanguageForCreatedFileLocal("/x/README.MD"), "markdown");
    EXPECT_EQ(LanguageForCreatedFileLocal("/x/Makefile"), "");
    EXPECT_EQ(LanguageForCreatedFileLocal("/x/.bashrc"), "");
    EXPECT_EQ(LanguageForCreatedFileLocal("/x/a.H"), "cpp");
    EXPECT_EQ(BaseNameLocal("/a/b/c.txt/"), "c.txt");
    EXPECT_TRUE(IsPathUnderRootLocal("/Work/Proj/a.txt", "/work/proj/"));
    EXPECT_TRUE(IsPathUnderRootLocal("/work/proj", "/work/proj"));
    EXPECT_FALSE(IsPathUnderRootLocal("/work/project2/a.txt", "/work/proj"));
    EXPECT_FALSE(IsPathUnderRootLocal("/work/a.txt", ""));
    CmdResult result;
    result.presented_files.push_back(PresentedFile{"a", "", "", "/Work/./x/../A.txt", 1, 0});
    EXPECT_TRUE(PresentedFileAlreadyAddedLocal(result, "/work/a.txt"));
    EXPECT_FALSE(PresentedFileAlreadyAddedLocal(result, "/work/b.txt"));
}

}  // namespace
