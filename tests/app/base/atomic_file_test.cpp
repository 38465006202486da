// The staged replace and exclusive copy used for files holding secrets.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

#include "app/base/atomic_file.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

size_t EntryCount(const std::string& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir))
        ++n;
    return n;
}

}  // namespace

TEST(StagedWriteFile, ReplacesContentAndModeAndLeavesNoStagingFile)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string path = dir + "/f.json";
    mode_t old = ::umask(0);
    EXPECT_EQ(vt::StagedWriteFile(path, "first", 0600), 0);
    ::umask(old);
    EXPECT_EQ(ModeOf(path), 0600u);

    ::chmod(path.c_str(), 0644);
    std::string big(1 << 20, 'x');
    EXPECT_EQ(vt::StagedWriteFile(path, big, 0600), 0);
    EXPECT_EQ(vt_test::ReadFile(path), big);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(EntryCount(dir), 1u);
}

TEST(StagedWriteFile, FailureKeepsTheTargetAndCleansUp)
{
    std::string dir = vt_test::MakeTempDir("staged");
    EXPECT_EQ(vt::StagedWriteFile(dir + "/missing/f", "x", 0600), ENOENT);

    // A folder in the target's place cannot be replaced: the staging file must not stay behind.
    std::string target = dir + "/taken";
    fs::create_directory(target);
    vt_test::WriteFile(target + "/inside", "keep");
    EXPECT_NE(vt::StagedWriteFile(target, "x", 0600), 0);
    EXPECT_EQ(vt_test::ReadFile(target + "/inside"), "keep");
    EXPECT_EQ(EntryCount(dir), 1u);
}

TEST(CopyFileExclusive, CopiesWithModeButNeverOverwrites)
{
    std::string dir = vt_test::MakeTempDir("copy");
    vt_test::WriteFile(dir + "/src", "secret-ish");
    ::chmod((dir + "/src").c_str(), 0644);
    EXPECT_EQ(vt::CopyFileExclusive(dir + "/src", dir + "/dst", 0600), 0);
    EXPECT_EQ(vt_test::ReadFile(dir + "/dst"), "secret-ish");
    EXPECT_EQ(ModeOf(dir + "/dst"), 0600u);

    vt_test::WriteFile(dir + "/other", "other");
    EXPECT_EQ(vt::CopyFileExclusive(dir + "/other", dir + "/dst", 0600), EEXIST);
    EXPECT_EQ(vt_test::ReadFile(dir + "/dst"), "secret-ish");
    EXPECT_EQ(vt::CopyFileExclusive(dir + "/absent", dir + "/new", 0600), ENOENT);
    EXPECT_FALSE(fs::exists(dir + "/new"));
}

// Migrations and staged tool writes move files and folders without ever replacing what is there.
TEST(RenameNoReplace, NeverReplacesAnExistingName)
{
    const std::string dir = vt_test::MakeTempDir("rename");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/a.txt", "a"));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/b.txt", "b"));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/lane/inside.txt", "x"));
    ASSERT_TRUE(vt_test::WriteFile(dir + "/other/kept.txt", "k"));
    ASSERT_TRUE(fs::create_directory(dir + "/empty"));
    const struct {
        const char* from;
        const char* to;
        int error;
    } cases[] = {
        {"a.txt", "b.txt", EEXIST},  // a file over a file
        {"lane", "other", EEXIST},   // a folder over a non-empty folder
        {"lane", "empty", EEXIST},   // a folder over an empty one
        {"a.txt", "other", EEXIST},  // a file over a folder
        {"gone", "new", ENOENT},
        {"a.txt", "c.txt", 0},
        {"lane", "moved", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vt::RenameNoReplace(dir + "/" + c.from, dir + "/" + c.to), c.error) << c.from << " -> " << c.to;
    EXPECT_EQ(vt_test::ReadFile(dir + "/b.txt"), "b");
    EXPECT_EQ(vt_test::ReadFile(dir + "/c.txt"), "a");
    EXPECT_EQ(vt_test::ReadFile(dir + "/other/kept.txt"), "k");
    EXPECT_EQ(vt_test::ReadFile(dir + "/moved/inside.txt"), "x");
    EXPECT_FALSE(fs::exists(dir + "/a.txt"));
    EXPECT_TRUE(fs::is_empty(dir + "/empty"));
}
