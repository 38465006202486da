// The staged replace and exclusive copy used for files holding secrets.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/atomic_file.h"
#include "tests/support/fault_injection.h"
#include "tests/support/leftovers.h"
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
    using vt_test::Before;
    using vt_test::During;
    const std::string dir = vt_test::MakeTempDir("leftovers");
    const std::string live = vt_test::LiveWriter();
    const std::string dead = vt_test::kDeadWriter;
    const std::vector<vt_test::Leftover> cases = {
        {dir + "/endpoints.json.tmp-" + dead + "-aB3xY9", During(), true},
        {dir + "/endpoints.json.tmp-" + live + "-aB3xY9", During(), false},  // being written now
        {dir + "/endpoints.json.tmp-" + live + "-Qw7Rt2", Before(), true},   // older than this start: a reused id
        {dir + "/secrets.json.tmp-aB3xY9", Before(), true},                  // an older version's name
        {dir + "/secrets.json.tmp-Qw7Rt2", During(), false},
        {dir + "/notes.tmp-abc", Before(), false},
        {dir + "/notes.tmp-" + dead + "-abc", Before(), false},
        {dir + "/notes.tmp-" + dead + "-aB3xY9.bak", Before(), false},
        {dir + "/.tmp-aB3xY9", Before(), false},
        {dir + "/report.tmp-12-aB3x_9", Before(), false},
    };
    for (const vt_test::Leftover& c : cases)
        ASSERT_TRUE(vt_test::Plant(c));
    // A folder or a link with such a name is never touched, nor anything below the folder.
    fs::create_directories(dir + "/sub.tmp-" + dead + "-aB3xY9");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/sub/x.json.tmp-" + dead + "-aB3xY9", "half"));
    const std::string outside = vt_test::MakeTempDir("outside") + "/kept";
    ASSERT_TRUE(vt_test::WriteFile(outside, "kept"));
    fs::create_symlink(outside, dir + "/link.tmp-" + dead + "-aB3xY9");

    EXPECT_EQ(vt::RemoveAbandonedStagedWrites(dir, std::time(nullptr)), 3u);
    for (const vt_test::Leftover& c : cases)
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_TRUE(fs::is_directory(dir + "/sub.tmp-" + dead + "-aB3xY9"));
    EXPECT_TRUE(fs::exists(dir + "/sub/x.json.tmp-" + dead + "-aB3xY9"));
    EXPECT_TRUE(fs::is_symlink(dir + "/link.tmp-" + dead + "-aB3xY9"));
    EXPECT_EQ(vt_test::ReadFile(outside), "kept");

    // Other writers put their process id right after a prefix of their own.
    const std::string tmp = vt_test::MakeTempDir("launcher");
    const std::vector<vt_test::Leftover> named = {
        {tmp + "/vantorell-open-" + dead + "-aB3xY9", During(), true},
        {tmp + "/vantorell-open-" + live + "-aB3xY9", During(), false},
        {tmp + "/vantorell-open-aB3xY9", Before(), false},
        {tmp + "/vantorell-opener-" + dead + "-aB3xY9", Before(), false},
    };
    for (const vt_test::Leftover& c : named)
        ASSERT_TRUE(vt_test::Plant(c));
    EXPECT_EQ(vt::RemoveAbandonedTemporaries(tmp, "vantorell-open-", std::time(nullptr)), 1u);
    for (const vt_test::Leftover& c : named)
        EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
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

// A store's file that turns out to be a pipe, a device or a folder is refused at once: opening a
// pipe without a writer, or reading it, would wait for ever, and a device never ends.
TEST(ReadWholeFile, ReadsOnlyRegularFilesAndNeverWaitsOnAPipe)
{
    const std::string dir = vt_test::MakeTempDir("read");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/file", "bytes"));
    ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0600), 0);
    ASSERT_TRUE(fs::create_directory(dir + "/folder"));
    ASSERT_EQ(::symlink("file", (dir + "/link").c_str()), 0);
    const struct {
        std::string path;
        int flags;
        int error;
    } cases[] = {
        {dir + "/file", 0, 0},
        {dir + "/link", 0, 0},
        {dir + "/link", O_NOFOLLOW, ELOOP},
        {dir + "/pipe", 0, EINVAL},
        {dir + "/folder", 0, EISDIR},
        {"/dev/null", 0, EINVAL},
        {dir + "/absent", 0, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // In a child with a deadline: a read that waits on the pipe fails here instead of hanging.
        EXPECT_EQ(vt_test::ExitCodeInChild(10, [&] {
                      std::string text;
                      const int fd = vt::OpenRegularFile(c.path, c.flags);
                      const int opened = fd >= 0 ? 0 : errno;
                      if (fd >= 0)
                          ::close(fd);
                      const int read = c.flags == 0 ? vt::ReadWholeFile(c.path, text) : opened;
                      return opened == c.error && read == c.error && text == (c.error == 0 ? "bytes" : "") ? 0 : 1;
                  }),
                  0);
    }
    // The descriptor of a file is an ordinary one: blocking, closed on exec.
    const int fd = vt::OpenRegularFile(dir + "/file");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(fd);
}
