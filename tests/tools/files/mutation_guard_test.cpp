/*
 * Exercises the Guard that file tools hold while they change a path. Constructing one takes a
 * lock, Begin checks the path and pins its folder, VerifyUnchanged looks for changes made since
 * then, and the staging calls write the new file through the pinned folder. The lock is given up
 * when the guard is destroyed, so these tests keep guards in narrow scopes. Step hooks let a test
 * slip a change in at a chosen moment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "tests/support/test_env.h"
#include "tools/files/mutation_guard.h"

namespace fs = std::filesystem;
using tool_mutation_guard::Guard;

namespace {

// Clears the step hook when the test ends.
struct HookScope {
    explicit HookScope(tool_mutation_guard::StepHook hook) { tool_mutation_guard::SetStepHookForTesting(std::move(hook)); }
    ~HookScope() { tool_mutation_guard::SetStepHookForTesting({}); }
};

struct GuardTest : ::testing::Test {
    // Made canonical because the guard refuses links on the way to a target, and because
    // PinnedPath is compared with this text.
    std::string dir = fs::canonical(vt_test::MakeTempDir("guard")).string();
};

// Repeated and trailing slashes are dropped, while "." and ".." parts and control characters are
// refused. "/" fails because it names no part at all, and "..b" is an ordinary name.
TEST(MutationGuard, SplitAbsoluteAcceptsOnlyPlainAbsolutePaths)
{
    const struct {
        const char* path;
        bool ok;
        size_t count;
    } cases[] = {
        {"/a/b", true, 2},    {"//a///b/", true, 2}, {"/a", true, 1},          {"/", false, 0},
        {"a/b", false, 0},    {"", false, 0},        {"/a/./b", false, 0},     {"/a/../b", false, 0},
        {"/a/b\nc", false, 0}, {"/a/\tb", false, 0}, {"/a/..b/.c", true, 3},
    };
    for (const auto& c : cases) {
        std::vector<std::string> parts;
        EXPECT_EQ(Guard::SplitAbsolute(c.path, parts), c.ok) << c.path;
        // The count is checked just for accepted paths; what a refusal leaves in parts is not
        // tested.
        if (c.ok)
            EXPECT_EQ(parts.size(), c.count) << c.path;
    }
}

TEST_F(GuardTest, SecondGuardIsRefusedWhileOneIsHeld)
{
    Guard first;
    ASSERT_TRUE(first.Begin(dir + "/x", false));
    Guard second;
    EXPECT_FALSE(second.Begin(dir + "/x", false));
    EXPECT_EQ(second.ErrorText(), tool_mutation_guard::kBusyText);
    // Begin does not create the target, neither for the holder nor for the refused guard.
    EXPECT_FALSE(fs::exists(dir + "/x"));
}

TEST_F(GuardTest, LockIsReleasedWhenTheGuardEnds)
{
    { Guard first; ASSERT_TRUE(first.OwnsLock()); }
    // OwnsLock was true without a Begin, so the constructor had taken the lock; the end of the
    // inner block gave it back.
    Guard second;
    EXPECT_TRUE(second.Begin(dir + "/x", false)) << second.ErrorText();
}

TEST_F(GuardTest, PinsPathsAndRefusesLinksAndFilesOnTheWay)
{
    vt_test::WriteFile(dir + "/file", "x");
    fs::create_directory(dir + "/real");
    // This link leads to a good folder and is refused all the same: a link on the way counts,
    // wherever it points.
    fs::create_directory_symlink(dir + "/real", dir + "/link");
    fs::create_symlink(dir + "/file", dir + "/real/target-link");
    const struct {
        std::string path;
        bool ok;
        std::string error;
    } cases[] = {
        {dir + "/real/new.txt", true, ""},
        {dir + "/file/x", false, std::string("A parent path is not a directory (") + std::strerror(ENOTDIR) + ")."},
        {dir + "/link/x", false, tool_mutation_guard::kSymlinkText},
        {dir + "/real/target-link", false, tool_mutation_guard::kSymlinkText},
        {dir + "/missing/x", false, "Folder does not exist: " + dir + "/missing."},
        {"/a/../b", false, tool_mutation_guard::kUnsafePathText},
    };
    for (const auto& c : cases) {
        // A new guard for each case, destroyed at the end of the round so that the next one can
        // get the lock.
        Guard guard;
        EXPECT_EQ(guard.Begin(c.path, false), c.ok) << c.path;
        EXPECT_EQ(guard.ErrorText(), c.error) << c.path;
    }
    {
        Guard missing;
        EXPECT_FALSE(missing.Begin(dir + "/missing/x", false));
        EXPECT_TRUE(missing.ParentMissing());
    }
    Guard allowed;
    // With true as the second argument missing parents are accepted. Neither "missing" nor
    // "deeper" exists, so the nearest existing folder, dir, is pinned and ParentPinned stays
    // false.
    EXPECT_TRUE(allowed.Begin(dir + "/missing/deeper/x", true));
    EXPECT_FALSE(allowed.ParentPinned());
    EXPECT_EQ(allowed.PinnedPath(), dir);
}

TEST(MutationGuard, SystemLinksDirectlyUnderTheRootAreFollowed)
{
    struct stat st {};
    // On systems where /bin is a real folder there is no link to follow and the test would show
    // nothing.
    if (::lstat("/bin", &st) != 0 || !S_ISLNK(st.st_mode) || st.st_uid != 0)
        GTEST_SKIP() << "/bin is no root-owned link here";
    Guard guard;
    EXPECT_TRUE(guard.Begin("/bin/ls", false)) << guard.ErrorText();
    EXPECT_TRUE(guard.TargetExisted());
}

TEST_F(GuardTest, ChangesMadeMeanwhileAreConflicts)
{
    const std::string path = dir + "/t.txt";
    const std::string other = dir + "/other.txt";
    // In "replaced" the new file holds the same three bytes as the old one, so equal content and
    // size do not hide that it is another file.
    const struct {
        const char* name;
        bool exists_at_begin;
        std::function<void()> change;
    } cases[] = {
        {"rewritten", true, [&] { vt_test::WriteFile(path, "longer content"); }},
        {"replaced", true, [&] { vt_test::WriteFile(other, "abc"); fs::rename(other, path); }},
        {"created", false, [&] { vt_test::WriteFile(path, "new"); }},
        {"removed", true, [&] { fs::remove(path); }},
    };
    for (const auto& c : cases) {
        fs::remove(path);
        if (c.exists_at_begin)
            vt_test::WriteFile(path, "abc");
        Guard guard;
        ASSERT_TRUE(guard.Begin(path, false)) << c.name;
        // Checks first that an untouched target passes, so the later refusal can be put down to
        // the change.
        EXPECT_TRUE(guard.VerifyUnchanged()) << c.name;
        // The hook fires inside VerifyUnchanged, before its comparison, so the change falls into
        // the last moment that can still be noticed.
        HookScope hook([&](std::string_view step, const std::string&) {
            if (step == "verify")
                c.change();
        });
        EXPECT_FALSE(guard.VerifyUnchanged()) << c.name;
        EXPECT_EQ(guard.ErrorText(), tool_mutation_guard::kConflictText) << c.name;
    }
}

TEST_F(GuardTest, ExpectedContentIsComparedByteForByte)
{
    const std::string path = dir + "/t.txt";
    vt_test::WriteFile(path, "abcdef");
    Guard guard;
    ASSERT_TRUE(guard.Begin(path, false));
    const std::string same = "abcdef";
    EXPECT_TRUE(guard.VerifyUnchanged(&same));
    // Same length as the real content, so a comparison of sizes would miss the difference.
    const std::string other = "abcxyz";
    EXPECT_FALSE(guard.VerifyUnchanged(&other));
    EXPECT_EQ(guard.ErrorText(), std::string("File conflict: original content changed; read again and retry (") +
                                     std::strerror(EIO) + ").");
}

TEST_F(GuardTest, CommitStepsGoThroughThePinnedFolder)
{
    // The folder is renamed and a link to another folder takes its place after Begin: the
    // staged file and the rename still land in the pinned (moved) folder, never behind the link.
    fs::create_directory(dir + "/work");
    fs::create_directory(dir + "/elsewhere");
    Guard guard;
    ASSERT_TRUE(guard.Begin(dir + "/work/out.txt", false));
    // Renaming leaves the pinned folder the same object under another name, which is why the guard
    // can still reach it.
    fs::rename(dir + "/work", dir + "/moved");
    fs::create_directory_symlink(dir + "/elsewhere", dir + "/work");
    // The descriptor belongs to the caller, who writes and closes it before promoting the file to
    // the target name.
    auto staged = guard.CreateStagedSibling();
    ASSERT_GE(staged.fd, 0);
    ASSERT_EQ(::write(staged.fd, "hi", 2), 2);
    ::close(staged.fd);
    int error = 0;
    EXPECT_TRUE(guard.PromoteStagedSibling(staged.path, false, error)) << std::strerror(error);
    EXPECT_TRUE(fs::is_empty(dir + "/elsewhere"));
    EXPECT_EQ(vt_test::ReadFile(dir + "/moved/out.txt"), "hi");
}

}  // namespace
