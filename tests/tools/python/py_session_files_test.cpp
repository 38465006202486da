// Kernel folders (private root, fresh names, planted names passed over), capture-file cap and
// salvage, lossy UTF-8 repair and the tags of the result card.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_env.h"
#include "tests/tools/python/py_session_support.h"
#include "tools/python/py_session.h"
#include "tools/python/py_session_result.h"

namespace {

// Exercises the helpers around a kernel session directly, with no exec started. The folder tests
// steer them through the process-wide XDG_RUNTIME_DIR and TMPDIR, so the variables must be set
// before the first call that looks for a root. Modes are read back with ModeOf, which uses lstat
// and so reports a link as a link, not as the folder it leads to. The capture tests work on files
// in a temporary folder, and the card tests turn hand-made results into texts and tags.
mode_t ModeOf(const std::string& path)
{
    // Zeroed because the result of lstat is not checked: a missing path gives mode 0, which is no
    // folder. The check after the cleanup below relies on this.
    struct stat st{};
    ::lstat(path.c_str(), &st);
    return st.st_mode;
}

TEST(PySessionFolders, FreshPrivateFoldersWithDistinctNames)
{
    const std::string root = py_test::UsePrivateRuntimeDir();
    std::string error;
    const std::string a = MakeSessionTempDir(error);
    const std::string b = MakeSessionTempDir(error);
    ASSERT_FALSE(a.empty()) << error;
    ASSERT_FALSE(b.empty()) << error;
    EXPECT_NE(a, b);
    const std::regex name("s" + std::to_string(::getpid()) + "_[0-9]+_[0-9]+");
    for (const std::string& dir : {a, b}) {
        // The length plus one takes in the slash, so the folder must lie under the root itself and
        // not under a sibling with the same prefix.
        EXPECT_EQ(dir.substr(0, root.size() + 1), root + "/");
        EXPECT_TRUE(std::regex_match(dir.substr(root.size() + 1), name)) << dir;
        EXPECT_EQ(ModeOf(dir) & 07777, 0700u);
    }
    EXPECT_EQ(ModeOf(root) & 07777, 0700u);

    // Plant a folder and a link at every name the next calls could pick in the next second.
    std::smatch m;
    // A named string is needed: the matches in m point into it and are read further down.
    const std::string base = b.substr(root.size() + 1);
    ASSERT_TRUE(std::regex_match(base, m, std::regex("s[0-9]+_([0-9]+)_([0-9]+)")));
    const long n = std::stol(m[1]);
    const long ms = std::stol(m[2]);
    const std::string victim = vt_test::MakeTempDir("victim");
    std::set<std::string> planted;
    // If b ended in s812_2_345, this plants s812_3_345 to s812_3_1344 as folders and s812_4_345 to
    // s812_4_1344 as links, 2000 names in all.
    for (long k = n + 1; k <= n + 2; ++k) {
        for (long t = ms; t < ms + 1000; ++t) {
            const std::string path = root + "/s" + std::to_string(::getpid()) + "_" + std::to_string(k) + "_" +
                                     std::to_string(t);
            if (k == n + 1)
                ::mkdir(path.c_str(), 0700);
            else
                ::symlink(victim.c_str(), path.c_str());
            planted.insert(path);
        }
    }
    const std::string c = MakeSessionTempDir(error);
    ASSERT_FALSE(c.empty()) << error;
    EXPECT_EQ(planted.count(c), 0u) << c;
    // A planted link to the victim folder would fail here, since ModeOf does not follow it.
    EXPECT_TRUE(S_ISDIR(ModeOf(c)));
    CleanupSessionTempDir(c);
    EXPECT_FALSE(S_ISDIR(ModeOf(c)));
}

TEST(PySessionFolders, UntrustedRootsAreRefused)
{
    // A runtime folder that is not private is not used: the temporary folder's root is.
    const std::string open_runtime = vt_test::MakeTempDir("open-runtime");
    ::chmod(open_runtime.c_str(), 0755);
    ::setenv("XDG_RUNTIME_DIR", open_runtime.c_str(), 1);
    const std::string tmp = vt_test::MakeTempDir("tmp");
    ::setenv("TMPDIR", tmp.c_str(), 1);
    std::string error;
    const std::string base = tmp + "/Vantorell-" + std::to_string(::geteuid());
    // This call also leaves the folders in place that the next steps loosen, remove and replace.
    EXPECT_EQ(PySessionsRoot(error), base + "/PySessions") << error;

    ::chmod(base.c_str(), 0755);
    EXPECT_EQ(PySessionsRoot(error), "");
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;

    ::rmdir((base + "/PySessions").c_str());
    ::rmdir(base.c_str());
    // The link's target is itself private, so a check of the mode alone would accept it; the
    // refusal has to come from the link.
    const std::string elsewhere = vt_test::MakeTempDir("elsewhere");
    ::chmod(elsewhere.c_str(), 0700);
    // Fails if the old folder is still there, so it also confirms that both removals above worked.
    ASSERT_EQ(::symlink(elsewhere.c_str(), base.c_str()), 0);
    EXPECT_EQ(PySessionsRoot(error), "") << "a link in place of the folder is refused";
    EXPECT_TRUE(MakeSessionTempDir(error).empty());
    ::unsetenv("TMPDIR");
}

TEST(PySessionCapture, CapAndSalvage)
{
    const std::string dir = vt_test::MakeTempDir("capture");
    const std::string over = dir + "/over.log";
    const std::string exact = dir + "/exact.log";
    // The cap is 4 MiB plus one byte, 4194305. This file is one byte over and loses that byte; the
    // next sits on the cap and keeps its size.
    vt_test::WriteFile(over, std::string(4194306, 'a'));
    vt_test::WriteFile(exact, std::string(4194305, 'b'));
    CapCaptureFile(over);
    CapCaptureFile(exact);
    CapCaptureFile(dir + "/missing.log");
    EXPECT_EQ(vt_test::ReadFile(over).size(), 4194305u);
    EXPECT_EQ(vt_test::ReadFile(exact).size(), 4194305u);

    bool truncated = false;
    vt_test::WriteFile(dir + "/big.log", std::string(300000, 'c'));
    EXPECT_EQ(ReadFileCapped(dir + "/big.log", truncated), std::string(262144, 'c'));
    EXPECT_TRUE(truncated);
    vt_test::WriteFile(dir + "/fits.log", std::string(262144, 'd') );
    // The flag is still true from the read before, so the call itself must clear it when a file of
    // exactly 262144 bytes fits.
    EXPECT_EQ(ReadFileCapped(dir + "/fits.log", truncated).size(), 262144u);
    EXPECT_FALSE(truncated);
    EXPECT_EQ(ReadFileCapped(dir + "/missing.log", truncated), "");
    EXPECT_FALSE(truncated);
}

TEST(PySessionCapture, SanitizeUtf8Lossy)
{
    // Each bad byte becomes one question mark and good sequences stay as they are: E2 82 without
    // its third byte gives two marks, and in E2 ( AC the bracket survives between two. The first
    // literal is split so that the b is not read as part of the hex escape.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xFF" "b", "a?b"},
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"x\xE2\x82", "x??"},
        {"\x80", "?"},
        {"\xF8\x80\x80\x80", "????"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
        {"\xE2(\xAC", "?(?"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(SanitizeUtf8Lossy(in), out) << in;
}

TEST(PySessionCard, Tags)
{
    struct Case {
        const char* name;
        PySessionResult r;
        std::vector<std::string> tags;
    };
    // Starts from a plain result of exec 5 and lets each row change only what it is about; ok
    // stays unset unless the row sets it.
    auto make = [](auto change) {
        PySessionResult r;
        r.interpreter = "python3";
        r.exec_number = 5;
        r.seconds = 0.03;
        change(r);
        return r;
    };
    // Tags come in a fixed order: outcome, exec number, time, session mark, interpreter,
    // truncation. Cancelled wins over timed out, and both over ok. Times under ten seconds get two
    // decimals, so 9.996 shows as 10.00s, while 12.34 shows as 12.3s. A death note or the
    // restarted flag turns "new session" into "restarted".
    const std::vector<Case> cases = {
        {"kept kernel", make([](auto& r) { r.ok = true; }), {"ok", "#5", "0.03s", "python3"}},
        {"first exec", make([](auto& r) { r.ok = true; r.exec_number = 1; r.new_session = true; }),
         {"ok", "#1", "0.03s", "new session", "python3"}},
        {"raised", make([](auto& r) { r.exc_type = "ZeroDivisionError"; }), {"ZeroDivisionError", "#5", "0.03s", "python3"}},
        {"timed out", make([](auto& r) { r.timed_out = true; r.state_lost = true; r.truncated = true; r.seconds = 9.996; }),
         {"timed out", "#5", "10.00s", "state lost", "python3", "truncated"}},
        {"cancel wins", make([](auto& r) { r.ok = true; r.timed_out = true; r.cancelled = true; r.seconds = 12.34; }),
         {"cancelled", "#5", "12.3s", "python3"}},
        {"no kernel", make([](auto& r) { r.exec_number = 0; r.interpreter.clear(); }), {"error", "0.03s"}},
        {"restarted over new", make([](auto& r) { r.ok = true; r.new_session = true; r.death_note = "was reset"; }),
         {"ok", "#5", "0.03s", "restarted", "python3"}},
        {"exited kernel", make([](auto& r) { r.ok = true; r.new_session = true; r.restarted = true; }),
         {"ok", "#5", "0.03s", "restarted", "python3"}},
    };
    for (const Case& c : cases) {
        std::string output, error;
        // The leftover entry shows that the call replaces the list and does not append to it.
        std::vector<std::string> tags{"stale"};
        BuildPySessionCardParts(c.r, output, error, tags);
        EXPECT_EQ(tags, c.tags) << c.name;
    }
}

TEST(PySessionCard, TextsJoinStderrAndTraceback)
{
    PySessionResult r;
    r.stdout_text = "out";
    r.stderr_text = "warn";
    r.traceback = "Traceback\n";
    std::string output, error;
    std::vector<std::string> tags;
    BuildPySessionCardParts(r, output, error, tags);
    EXPECT_EQ(output, "out");
    // The missing line end after "warn" is added, so the traceback starts on its own line. With no
    // stderr, as below, no blank line is put in front.
    EXPECT_EQ(error, "warn\nTraceback\n");
    r.stderr_text = "";
    BuildPySessionCardParts(r, output, error, tags);
    EXPECT_EQ(error, "Traceback\n");
}

}  // namespace
