// Crash-safe replacement: staged names, every refusal of creation and promotion, permission
// bits of replaced files, and failed writes that must leave neither a staged file nor a change.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "conversation/tool_staged_write.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace tool_staged_write;

namespace {

// Runs staged writing against real temporary folders: a file is created beside its target as
// ".vantorell-<pid>-<clock>-<attempt>.tmp", filled, then promoted onto the target. The tests check
// both the separate steps and the calls that do it all at once, and use a count of staged names in
// the folder to show that nothing stays behind. Cases that need lost privileges run in a forked
// child, so the test process keeps its own. The last test covers the start-up sweep, which judges
// a leftover by the pid in its name and by its age.
int CountStagedFiles(const std::string& folder)
{
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().starts_with(".vantorell-"))
            ++n;
    }
    return n;
}

mode_t ModeOf(const std::string& path)
{
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. A
    // failed stat gives 0, which matches no mode expected here.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Runs `body` in a forked child and returns its exit status (-1 when it did not exit normally).
// With `unprivileged`, a root test run drops to "nobody" first, so that folder permissions bind.
int RunInChild(const std::function<int()>& body, bool unprivileged = false)
{
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group has to go first: once the user id is dropped, the process may no longer change
        // its group. Exit code 99 tells a failed drop apart from the results of the body.
        if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(99);
        ::_exit(body());
    }
    int status = 0;
    // The order matters: status holds the child's result only after waitpid has returned its pid.
    // A child killed by a signal also ends up as -1.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Lets the unprivileged child reach `folder` below the private temporary home.
void OpenPathForOthers(const std::string& folder)
{
    // Climbs from the folder up to the temporary home and stops once the path is shorter than it.
    // With a home of "/tmp/h", "/tmp/h/a" and "/tmp/h" are opened and "/tmp" is not. Comparing
    // lengths is enough because the folder lies below the home.
    for (fs::path p = folder; p != p.root_path() && p.string().size() >= vt_test::HomeDir().size();
         p = p.parent_path())
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

}  // namespace

TEST(StagedWrite, CreateNamesTheSiblingFileFromProcessClockAndAttempt)
{
    std::string dir = vt_test::MakeTempDir("staged");
    // A fixed stamp makes the names predictable. Both calls use it, so the second finds attempt 0
    // taken by the first file and moves on to attempt 1.
    StagingStamp stamp {4711, 987654321};
    StagedTempFile first = CreateStagedTempFile(dir + "/chat.json", stamp);
    StagedTempFile second = CreateStagedTempFile(dir + "/chat.json", stamp);
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.path, dir + "/.vantorell-4711-987654321-0.tmp");
    EXPECT_EQ(second.path, dir + "/.vantorell-4711-987654321-1.tmp");
    // Widening byte by byte gives the right wide path only for plain ASCII, which the temporary
    // folder's path has to be.
    EXPECT_EQ(first.wide_path, std::wstring(first.path.begin(), first.path.end()));
    // The umask can only be read by setting it, so the lambda sets 0 and puts the old value back
    // at once. The target does not exist, so the mode is 0644 less the umask: 022 leaves 0644, 077
    // leaves 0600.
    EXPECT_EQ(ModeOf(first.path), 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    ::close(first.fd);
    ::close(second.fd);

    // Without a stamp the name takes the real pid and clock, so the first attempt is expected to
    // be free.
    StagedTempFile live = CreateStagedTempFile(dir + "/chat.json");
    ASSERT_GE(live.fd, 0);
    EXPECT_TRUE(live.path.starts_with(dir + "/.vantorell-" + std::to_string(::getpid()) + "-"));
    EXPECT_TRUE(live.path.ends_with("-0.tmp"));
    ::close(live.fd);
}

TEST(StagedWrite, CreateRefusals)
{
    std::string dir = vt_test::MakeTempDir("staged");
    StagingStamp stamp {42, 7};

    // A target without a folder part is refused before a name is built, so the path stays empty.
    StagedTempFile bare = CreateStagedTempFile("notes.txt", stamp);
    EXPECT_EQ(bare.error, EINVAL);
    EXPECT_EQ(bare.fd, -1);
    EXPECT_TRUE(bare.path.empty());
    EXPECT_EQ(CreateStagedTempFile("", stamp).error, EINVAL);

    // Here a name was built and tried, so the record keeps it for the error report, while the wide
    // path is left empty.
    StagedTempFile missing = CreateStagedTempFile(dir + "/no/such/x.txt", stamp);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(missing.path, dir + "/no/such/.vantorell-42-7-0.tmp");
    EXPECT_TRUE(missing.wide_path.empty());

    // Takes attempts 0 to 63, which is all that creation tries before it gives up with EEXIST. The
    // count of 64 afterwards shows that no further name was used.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(vt_test::WriteFile(dir + "/.vantorell-42-7-" + std::to_string(i) + ".tmp", ""));
    StagedTempFile crowded = CreateStagedTempFile(dir + "/x.txt", stamp);
    EXPECT_EQ(crowded.error, EEXIST);
    EXPECT_EQ(crowded.fd, -1);
    EXPECT_TRUE(crowded.path.empty());
    EXPECT_EQ(CountStagedFiles(dir), 64);
}

TEST(StagedWrite, PlantedSymbolicLinkIsNeverFollowed)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string victim = dir + "/victim.txt";
    ASSERT_TRUE(vt_test::WriteFile(victim, "keep"));
    // The link sits on the name of attempt 0. Creation has to treat it as taken and go on to
    // attempt 1; opening through it would put "new" into the victim.
    fs::create_symlink(victim, dir + "/.vantorell-9-9-0.tmp");

    StagedTempFile staged = CreateStagedTempFile(dir + "/x.txt", StagingStamp {9, 9});
    ASSERT_GE(staged.fd, 0);
    EXPECT_EQ(staged.path, dir + "/.vantorell-9-9-1.tmp");
    ASSERT_EQ(::write(staged.fd, "new", 3), 3);
    ::close(staged.fd);
    EXPECT_EQ(vt_test::ReadFile(victim), "keep");
    EXPECT_TRUE(fs::is_symlink(dir + "/.vantorell-9-9-0.tmp"));

    // A link planted where promotion expects the staged file is refused too.
    int err = 0;
    // Overwriting is allowed here, so the refusal can only come from the staged path being a link.
    EXPECT_FALSE(PromoteSiblingTempFile(dir + "/.vantorell-9-9-0.tmp", dir + "/x.txt", true, err));
    EXPECT_EQ(err, EACCES);
}

TEST(StagedWrite, CreateDirectlyUnderRootUsesOneSlash)
{
    // Unprivileged, the root folder refuses the file, and the record names what was tried.
    int rc = RunInChild([] {
        StagedTempFile staged = CreateStagedTempFile("/x.txt", StagingStamp {5, 6});
        // If the root folder did accept the file, it is removed again before the child reports 2;
        // a wrong path or error is reported as 1.
        if (staged.fd >= 0) {
            ::close(staged.fd);
            ::unlink(staged.path.c_str());
            return 2;
        }
        // The folder part is "/" itself, so joining it to the name with another slash would give
        // "//.vantorell-5-6-0.tmp".
        return staged.path == "/.vantorell-5-6-0.tmp" && staged.error == EACCES ? 0 : 1;
    }, true);
    EXPECT_EQ(rc, 0);
}

TEST(StagedWrite, PromoteRefusals)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string other = vt_test::MakeTempDir("other");
    std::string staged = dir + "/.vantorell-1-1-0.tmp";
    std::string target = dir + "/target.txt";
    ASSERT_TRUE(vt_test::WriteFile(staged, "new"));
    ASSERT_TRUE(vt_test::WriteFile(target, "old"));
    fs::create_directory(dir + "/.vantorell-1-1-1.tmp");

    // Every row but the first allows overwriting, so an existing target cannot be the reason for
    // those refusals.
    struct Case {
        const char* what;
        std::string from;
        std::string to;
        bool overwrite;
        int error;
    } cases[] = {
        {"exclusive onto an existing target", staged, target, false, EEXIST},
        {"into another folder", staged, other + "/target.txt", true, EINVAL},
        {"bare name against a path", ".vantorell-1-1-0.tmp", target, true, EINVAL},
        {"missing staged file", dir + "/.vantorell-1-1-7.tmp", target, true, ENOENT},
        {"staged path is a folder", dir + "/.vantorell-1-1-1.tmp", target, true, EACCES},
    };
    for (const Case& c : cases) {
        int err = 0;
        EXPECT_FALSE(PromoteSiblingTempFile(c.from, c.to, c.overwrite, err)) << c.what;
        EXPECT_EQ(err, c.error) << c.what;
    }
    // Checked after all the rows, so no refusal may have moved the staged file or touched the
    // target.
    EXPECT_EQ(vt_test::ReadFile(staged), "new");
    EXPECT_EQ(vt_test::ReadFile(target), "old");
    EXPECT_FALSE(fs::exists(other + "/target.txt"));
}

TEST(StagedWrite, PromoteMovesTheStagedFile)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string target = dir + "/target.txt";
    int err = 0;

    ASSERT_TRUE(vt_test::WriteFile(dir + "/.vantorell-1-1-0.tmp", "first"));
    // Exclusive promotion succeeds because the target does not exist yet; the second promotion
    // needs overwrite, as the first has put a file there.
    EXPECT_TRUE(PromoteSiblingTempFile(dir + "/.vantorell-1-1-0.tmp", target, false, err));
    EXPECT_EQ(vt_test::ReadFile(target), "first");

    ASSERT_TRUE(vt_test::WriteFile(dir + "/.vantorell-1-1-1.tmp", "second"));
    EXPECT_TRUE(PromoteSiblingTempFile(dir + "/.vantorell-1-1-1.tmp", target, true, err));
    EXPECT_EQ(vt_test::ReadFile(target), "second");
    // A count of zero shows that promotion moves the staged file and does not copy it.
    EXPECT_EQ(CountStagedFiles(dir), 0);
}

TEST(StagedWrite, ReplaceWritesExactContent)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string target = dir + "/t.bin";
    // Since 31 is odd, i * 31 runs through all 256 byte values before it repeats, zero included.
    // The content must therefore be written by its length and not up to the first zero byte.
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31);

    EXPECT_TRUE(AtomicReplaceFile(target, content, false));
    EXPECT_EQ(vt_test::ReadFile(target), content);
    EXPECT_TRUE(AtomicReplaceFile(target, "durable", true));
    EXPECT_EQ(vt_test::ReadFile(target), "durable");
    // Empty content is a valid replacement: the target stays, with a length of zero, and is not
    // removed.
    EXPECT_TRUE(AtomicReplaceFile(target, "", false));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
    EXPECT_EQ(CountStagedFiles(dir), 0);

    EXPECT_FALSE(AtomicReplaceFile("bare.txt", "x", false));
    EXPECT_FALSE(AtomicReplaceFile(dir + "/missing/t.txt", "x", false));
}

TEST(StagedWrite, ReplaceKeepsThePermissionBitsOfTheReplacedFile)
{
    std::string dir = vt_test::MakeTempDir("staged");
    for (mode_t mode : {mode_t(0600), mode_t(0755), mode_t(0640)}) {
        // The name holds the mode in decimal, so 0600 gives "f384"; each mode gets a file of its
        // own.
        std::string target = dir + "/f" + std::to_string(mode);
        ASSERT_TRUE(vt_test::WriteFile(target, "old"));
        ::chmod(target.c_str(), mode);
        ASSERT_TRUE(AtomicReplaceFile(target, "new", false));
        EXPECT_EQ(ModeOf(target), mode);
        EXPECT_EQ(vt_test::ReadFile(target), "new");

        // The file tools' path (create, write, promote) keeps them as well.
        StagedTempFile staged = CreateStagedTempFile(target);
        ASSERT_GE(staged.fd, 0);
        // The staged file has the target's bits before promotion, so the move brings them along
        // and there is no moment when the target has others.
        EXPECT_EQ(ModeOf(staged.path), mode);
        ::close(staged.fd);
        int err = 0;
        ASSERT_TRUE(PromoteSiblingTempFile(staged.path, target, true, err));
        EXPECT_EQ(ModeOf(target), mode);
    }
}

TEST(StagedWrite, FailedWriteLeavesTargetAndNoStagedFile)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string target = dir + "/chat.json";
    ASSERT_TRUE(vt_test::WriteFile(target, "old version"));

    // The file-size limit makes the second half of the write fail with EFBIG.
    int rc = RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write past 4096 bytes returns an error; otherwise the signal
        // would kill the child and RunInChild would return -1. The limit ends with the child.
        rlimit limit {4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 3;
        // The result is turned round: 0 means that the replacement failed as expected, 1 that it
        // went through.
        return AtomicReplaceFile(target, std::string(100000, 'n'), true) ? 1 : 0;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vt_test::ReadFile(target), "old version");
    EXPECT_EQ(CountStagedFiles(dir), 0);
}

TEST(StagedWrite, ReadOnlyFolderRefusesWithoutLeftovers)
{
    std::string dir = vt_test::MakeTempDir("readonly");
    std::string target = dir + "/chat.json";
    ASSERT_TRUE(vt_test::WriteFile(target, "old version"));
    OpenPathForOthers(dir);
    ::chmod(dir.c_str(), 0555);
    // Mode 0555 lets the child look into the folder but not add a name to it, so staging fails at
    // its first step. The whole replacement must then fail too and not fall back to writing the
    // target in place.
    int rc = RunInChild([&] {
        StagedTempFile staged = CreateStagedTempFile(target);
        if (staged.fd >= 0 || staged.error != EACCES)
            return 2;
        return AtomicReplaceFile(target, "new version", false) ? 1 : 0;
    }, true);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(vt_test::ReadFile(target), "old version");
    EXPECT_EQ(CountStagedFiles(dir), 0);
}

// A new file under the first free name: taken names (a file, a folder, a dangling link) and empty
// ones are passed over and never written through; its bits are the new file's own; every failure
// (no folder, a write a full disk refuses, every name taken) leaves no file behind, staged or named.
TEST(StagedWrite, WriteUnderFreeNamePassesOverTakenNamesAndLeavesNothingOnFailure)
{
    const std::string dir = vt_test::MakeTempDir("free-name");
    ASSERT_TRUE(vt_test::WriteFile(dir + "/n0", "kept"));
    ::chmod((dir + "/n0").c_str(), 0755);
    ASSERT_TRUE(fs::create_directory(dir + "/n2"));
    ASSERT_EQ(::symlink((dir + "/elsewhere").c_str(), (dir + "/n3").c_str()), 0);
    // Candidate 0 is a file, 1 an empty name, 2 a folder and 3 a dangling link, so "n4" is the
    // first one free.
    const auto names = [](int n) { return n == 1 ? std::string() : "n" + std::to_string(n); };
    const PlacedFile placed = WriteUnderFreeName(dir, "new bytes", 10, names, 0600);
    EXPECT_EQ(placed.path, dir + "/n4");
    EXPECT_TRUE(placed.created && placed.written);
    EXPECT_EQ(vt_test::ReadFile(dir + "/n4"), "new bytes");
    // The mode is the one passed in; the 0755 of the passed-over "n0" has no influence.
    EXPECT_EQ(ModeOf(dir + "/n4"), 0600u);
    EXPECT_EQ(vt_test::ReadFile(dir + "/n0"), "kept");
    // Writing through the dangling link "n3" would have created this file.
    EXPECT_FALSE(fs::exists(dir + "/elsewhere"));

    // The flags show how far each attempt got. Four tries reach only n0 to n3, all unusable, so
    // the bytes are already staged when EEXIST comes and must be cleared away. The 100000 bytes
    // exceed the 4096 limit, so that file is created but not fully written.
    const struct {
        const char* what;
        std::string folder;
        int tries;
        size_t bytes;
        bool created;
        bool written;
        int error;
    } failures[] = {
        {"no folder", dir + "/missing", 10, 10, false, false, ENOENT},
        {"every name taken", dir, 4, 10, true, true, EEXIST},
        {"a full disk", dir, 10, 100000, true, false, EFBIG},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        const PlacedFile failed = vt_test::WithFileSizeLimit(
            4096, [&] { return WriteUnderFreeName(f.folder, std::string(f.bytes, 'x'), f.tries, names); });
        EXPECT_TRUE(failed.path.empty());
        EXPECT_EQ(failed.created, f.created);
        EXPECT_EQ(failed.written, f.written);
        EXPECT_EQ(failed.error, f.error);
        EXPECT_EQ(CountStagedFiles(dir), 0);
        // "n4" was taken by the successful call above, so "n5" is the name a failed call would
        // have left behind.
        EXPECT_FALSE(fs::exists(dir + "/n5"));
    }
}

TEST(StagedWrite, ConcurrentReplacesAlwaysLeaveOneCompleteVersion)
{
    std::string dir = vt_test::MakeTempDir("staged");
    std::string target = dir + "/shared.txt";
    ASSERT_TRUE(AtomicReplaceFile(target, std::string(50000, 'a'), false));
    // Set by the writers when a replacement fails and by the reader when it sees a mixed or short
    // file, hence atomic.
    std::atomic<bool> torn {false};
    std::vector<std::thread> writers;
    // The three writers share one pid, so their staged names can differ only by clock and attempt.
    // A clash would show up as a failed or mixed replacement.
    for (char c : {'b', 'c', 'd'}) {
        writers.emplace_back([&, c] {
            for (int i = 0; i < 40; ++i) {
                if (!AtomicReplaceFile(target, std::string(50000, c), false))
                    torn = true;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        std::string seen = vt_test::ReadFile(target);
        // The size is tested first, so seen[0] is read only from a full string. A complete version
        // is 50000 copies of one letter; a second letter means that two versions were mixed.
        if (seen.size() != 50000 || seen.find_first_not_of(seen[0]) != std::string::npos)
            torn = true;
    }
    // The writers are joined before the count, as a replacement still under way would have its
    // staged file in the folder.
    for (auto& t : writers)
        t.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(CountStagedFiles(dir), 0);
}

// Start-up clean-up: a staged file goes when its writer is gone (no such process, or the file is
// older than the program); everything else stays, including look-alike names, links (and what
// they point to), folders, and files deeper than the sweep reaches.
TEST(StagedWrite, StartUpRemovesOnlyStagedFilesOfGoneWriters)
{
    const std::string root = vt_test::MakeTempDir("leftovers");
    // This file has the staged form and a pid with no process, so only its place outside the root
    // protects it. A sweep that followed the link made below would remove it.
    const std::string outside = vt_test::MakeTempDir("outside") + "/.vantorell-2147480000-1-0.tmp";
    ASSERT_TRUE(vt_test::WriteFile(outside, "not ours to remove"));
    fs::create_directories(root + "/chat/attachments/deep");
    const std::string live = std::to_string(::getpid());
    // The program's start as the file system's clock tells it, which stamps the files below (the
    // wall clock may be another one under a clock-faking run).
    const std::time_t start = [] {
        // The wall clock serves only if the mark file cannot be written or its time cannot be
        // read.
        const std::string mark = vt_test::MakeTempDir("clock") + "/start";
        struct stat info {};
        return vt_test::WriteFile(mark, "") && ::stat(mark.c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
    }();
    struct Case {
        const char* name;  // relative to root
        bool old;          // modified well before the program started
        bool removed;
    };
    // The look-alike names are all marked old, so their age cannot be what saves them: they stay
    // because the name does not parse. The two null rows stand for names that hold the running pid
    // and are filled in by nameOf.
    const std::vector<Case> cases = {
        {".vantorell-2147480000-5-0.tmp", false, true},         // writer's process is gone
        {"chat/.vantorell-2147480000-5-63.tmp", false, true},   // in a chat folder
        {"chat/attachments/.vantorell-2147480001-9-1.tmp", false, true},
        {"chat/attachments/deep/.vantorell-2147480000-5-0.tmp", false, false},  // below the depth
        {nullptr, false, false},                                 // placeholder for the live writer
        {nullptr, true, true},                                   // same pid, but older: reused
        {".vantorell-x-5-0.tmp", true, false},
        {".vantorell-2147480000-5.tmp", true, false},
        {".vantorell-2147480000-5-0.tmpx", true, false},
        {"vantorell-2147480000-5-0.tmp", true, false},
        {".vantorell--5-0.tmp", true, false},
        {"chat.json", true, false},
        {"chat/.tmp-XXXXXX", true, false},
    };
    const std::string liveNew = ".vantorell-" + live + "-7-0.tmp";
    const std::string liveOld = "chat/.vantorell-" + live + "-8-0.tmp";
    // Rows 4 and 5 are found by position, so a row added above them must shift the index here as
    // well.
    auto nameOf = [&](size_t i) { return std::string(cases[i].name ? cases[i].name : i == 4 ? liveNew : liveOld); };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = root + "/" + nameOf(i);
        ASSERT_TRUE(vt_test::WriteFile(path, "x")) << path;
        if (cases[i].old) {
            // Sets access and modification time to an hour before the start. This has to follow
            // the write, which would stamp the file with the present time again.
            struct timespec times[2] = {{start - 3600, 0}, {start - 3600, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        }
    }
    // A link and a folder under a staged name are not files this program wrote.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/.vantorell-2147480000-6-0.tmp").c_str()), 0);
    fs::create_directories(root + "/.vantorell-2147480000-7-0.tmp");

    // Depth 2 reaches root, "chat" and "chat/attachments" but not "deep". The four removed are the
    // three files of gone writers within reach and the old one under the running pid.
    EXPECT_EQ(RemoveAbandonedStagedFiles(root, 2, start), 4u);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(fs::exists(root + "/" + nameOf(i)), !cases[i].removed) << nameOf(i);
    // Tests the link itself; fs::exists would follow it and report on the outside file.
    EXPECT_TRUE(fs::is_symlink(root + "/.vantorell-2147480000-6-0.tmp"));
    EXPECT_EQ(vt_test::ReadFile(outside), "not ours to remove");
    EXPECT_TRUE(fs::is_directory(root + "/.vantorell-2147480000-7-0.tmp"));
    // A root that does not exist counts as nothing to remove.
    EXPECT_EQ(RemoveAbandonedStagedFiles(root + "/missing", 2, start), 0u);

    long long pid = 0;
    // The pid is the first of the three numbers; the clock value after it is too large for 32 bits
    // and must still parse.
    EXPECT_TRUE(ParseStagedName(".vantorell-42-1700000000000-3.tmp", pid));
    EXPECT_EQ(pid, 42);
}
