// The staged replace and exclusive copy used for files holding secrets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <unistd.h>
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

// A write killed before its rename leaves "<name>.tmp-<pid>-XXXXXX" (older versions
// "<name>.tmp-XXXXXX"): start-up removes it once its writer is gone, and nothing else.
TEST(StagedWriteFile, StartUpRemovesOnlyTemporariesWhoseWriterIsGone)
{
    const std::string dir = vt_test::MakeTempDir("leftovers");
    const std::string live = std::to_string(::getpid());
    const std::string dead = "2147480000";
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(1);
    const auto future = fs::file_time_type::clock::now() + std::chrono::hours(1);
    struct Case {
        std::string name;
        fs::file_time_type written;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"endpoints.json.tmp-" + dead + "-aB3xY9", future, true},
        {"endpoints.json.tmp-" + live + "-aB3xY9", future, false},  // being written now
        {"endpoints.json.tmp-" + live + "-Qw7Rt2", past, true},     // older than this start: a reused id
        {"secrets.json.tmp-aB3xY9", past, true},                    // an older version's name
        {"secrets.json.tmp-Qw7Rt2", future, false},
        {"notes.tmp-abc", past, false},
        {"notes.tmp-" + dead + "-abc", past, false},
        {"notes.tmp-" + dead + "-aB3xY9.bak", past, false},
        {".tmp-aB3xY9", past, false},
        {"report.tmp-12-aB3x_9", past, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(vt_test::WriteFile(dir + "/" + c.name, "half"));
        fs::last_write_time(dir + "/" + c.name, c.written);
    }
    // A folder or a link with such a name is never touched, nor anything below the folder.
    fs::create_directories(dir + "/sub.tmp-" + dead + "-aB3xY9");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/sub/x.json.tmp-" + dead + "-aB3xY9", "half"));
    const std::string outside = vt_test::MakeTempDir("outside") + "/kept";
    ASSERT_TRUE(vt_test::WriteFile(outside, "kept"));
    fs::create_symlink(outside, dir + "/link.tmp-" + dead + "-aB3xY9");

    EXPECT_EQ(vt::RemoveAbandonedStagedWrites(dir, std::time(nullptr)), 3u);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(dir + "/" + c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(dir + "/sub.tmp-" + dead + "-aB3xY9"));
    EXPECT_TRUE(fs::exists(dir + "/sub/x.json.tmp-" + dead + "-aB3xY9"));
    EXPECT_TRUE(fs::is_symlink(dir + "/link.tmp-" + dead + "-aB3xY9"));
    EXPECT_EQ(vt_test::ReadFile(outside), "kept");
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
